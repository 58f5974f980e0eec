// Layer 2 as one streamed pass: the bytes of the three steps run one after
// another, for every length and kind of data, and the refusal of a decryption
// whose first pass gives a stream the run-length coder cannot have written.
#include "cipher/layer2_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cipher/cipher_test_support.h"
#include "cipher/key_schedule.h"
#include "jobs/file_job.h"
#include "jobs/layer2_flows.h"
#include "platform/process/io_error.h"
#include "run/file_pair.h"
#include "run/run_settings.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Names = std::vector<std::string>;

const std::string Key = "Streamed";

Bytes Zeros(size_t length) { return Bytes(length, 0); }
Bytes Random(size_t length) { return PseudoRandomBytes(length, static_cast<unsigned>(length) + 7); }
// Runs of 300 to 1000 equal bytes, longer than one coded pair holds.
Bytes LongRuns(size_t length) {
  Bytes bytes;
  const Bytes values = PseudoRandomBytes(length / 300 + 1, 5);
  for (size_t i = 0; bytes.size() < length; ++i) bytes.insert(bytes.end(), 300 + (i * 137) % 700, values[i]);
  bytes.resize(length);
  return bytes;
}
Bytes Text(size_t length) {
  const std::string line = "The quick brown fox jumps over the lazy dog.\n";
  Bytes bytes;
  while (bytes.size() < length) bytes.insert(bytes.end(), line.begin(), line.end());
  bytes.resize(length);
  return bytes;
}

struct DataKind {
  const char* name;
  Bytes (*make)(size_t);
};
const std::vector<DataKind> AllKinds = {{"random", Random}, {"zeros", Zeros}, {"long runs", LongRuns}, {"text", Text}};

class Layer2StreamTest : public ::testing::Test {
 protected:
  std::optional<int> RunJob(CipherMode mode, const std::string& key, const std::string& file, bool layer2 = true) {
    ResetRunState(console);
    TheRunSettings.mode = mode;
    TheRunSettings.key = key;
    TheRunSettings.layer2 = layer2;
    return RunToEnd([&] { ProcessFile(file, file); });
  }

  // Encrypts and decrypts `plain` in place; the layer-2 ciphertext must be the
  // bytes of the three steps, and the decryption must give `plain` back.
  void ExpectSameAsThreeSteps(const Bytes& plain, const std::string& what) {
    const Bytes expected = LibraryLayer2Cipher(Key, plain);  // the pass, the coding, the pass, one after another
    const std::string file = dir / "f";
    WriteFileBytes(file, plain);
    ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, file), std::nullopt) << what << ": " << LastIoErrorReport();
    ASSERT_EQ(ReadFileBytes(file), expected) << what;
    ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, file), std::nullopt) << what << ": " << LastIoErrorReport();
    ASSERT_EQ(ReadFileBytes(file), plain) << what;
    ASSERT_EQ(ListNames(dir.Path().string()), Names{"f"}) << what;
  }

  ScriptedConsole console;
  TempDir dir;
};

TEST_F(Layer2StreamTest, GivesTheBytesOfTheThreeStepsForEveryLengthAndKind) {
  // Around one block, two blocks and the run-length pairs.
  for (size_t length : {0, 1, 2, 3, 128, 129, 255, 256, 257, 383, 384, 511, 512, 513, 4095, 65537}) {
    for (const DataKind& kind : AllKinds) {
      ExpectSameAsThreeSteps(kind.make(length), std::string(kind.name) + " of " + std::to_string(length));
    }
  }
  // Around the chunks of the first pass, and of the last one, which reads
  // about twice as many bytes when encrypting and half as many when decrypting;
  // chunks of both sizes, as words drawn and skipped ahead have their own.
  struct Case {
    DataKind kind;
    size_t length;
  };
  for (WordSupply words : {WordSupply::DrawnAhead, WordSupply::SkippedAhead}) {
    const size_t chunk = static_cast<size_t>(StreamedChunkCapacity(words));
    for (const auto& [kind, length] :
         {Case{AllKinds[0], chunk / 2 + 1}, Case{AllKinds[0], chunk - 1}, Case{AllKinds[0], chunk + 1},
          Case{AllKinds[0], 2 * chunk + 300}, Case{AllKinds[2], chunk / 2 - 1}, Case{AllKinds[2], chunk}}) {
      ExpectSameAsThreeSteps(kind.make(length), std::string(kind.name) + " of " + std::to_string(length));
    }
  }
}

// A first pass whose output holds runs gives pairs that stand for several
// bytes each: a chunk then decodes to more than the last pass takes at once,
// and the rest waits its turn. Runs of five, and of a whole chunk: a file
// whose first pass gives nothing but zeros decodes to 127 times its length.
TEST_F(Layer2StreamTest, ACodedStreamOfLongerRunsDecodesAsTheStepsWould) {
  Bytes fives;
  const Bytes values = Random(300 << 10);
  for (const unsigned char value : values) {
    if (fives.empty() || fives.back() != value) fives.insert(fives.end(), 5, value);
  }
  for (const Bytes& firstPassOutput : {fives, Zeros(1 << 20)}) {
    const std::string file = dir / "f";
    WriteFileBytes(file, firstPassOutput);
    ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, file, false), std::nullopt) << LastIoErrorReport();
    const Bytes plain = ReadFileBytes(file);
    ExpectSameAsThreeSteps(plain, "first pass giving runs of " + std::to_string(firstPassOutput.size()));
  }
}

// StreamLayer2 on `threads` threads from the file `input` into the new file
// `output`, with the generators seeded as the jobs seed them.
void StreamOnThreads(CipherMode mode, const std::string& input, const std::string& output, int threads) {
  Layer2Stream stream;
  stream.mode = mode;
  stream.threads = threads;
  const std::string& firstKey = mode == CipherMode::Encrypt ? Key : TweakedKey(Key);
  const std::string& lastKey = mode == CipherMode::Encrypt ? TweakedKey(Key) : Key;
  UseKey(firstKey);
  SetupKeystreams();
  stream.firstBank = TheKeystreamBank;
  UseKey(lastKey);
  SetupKeystreams();
  stream.lastBank = TheKeystreamBank;
  OpenExisting(TheFilePair.source, input);
  Create(TheFilePair.target, output);
  TheFilePair.bytesConsumed = 0;
  EXPECT_EQ(StreamLayer2(stream), Layer2Outcome::Done);
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
}

// The passes take turns on one thread and share the crew's batches on more;
// the bytes are those of the three steps on every count.
TEST_F(Layer2StreamTest, GivesTheBytesOfTheThreeStepsOnOneToFifteenThreads) {
  // Two chunks of each pass where the words are drawn ahead (up to 8
  // threads), one where they are skipped.
  const Bytes random = Random(256 << 10);
  // A plain file whose first pass is all zeros: the decoding gives 127 bytes
  // a coded byte, more than the last pass takes at once.
  ResetRunState(console);
  WriteFileBytes(dir / "zeros", Zeros(384 << 10));
  RunPassInPlace(dir / "zeros", CipherMode::Decrypt);
  const Bytes longRuns = ReadFileBytes(dir / "zeros");
  std::vector<std::pair<Bytes, Bytes>> plainAndLayered;
  for (const Bytes& plain : {random, longRuns}) plainAndLayered.emplace_back(plain, LibraryLayer2Cipher(Key, plain));
  for (int threads = 1; threads <= 15; ++threads) {
    for (const auto& [plain, layered] : plainAndLayered) {
      // The long runs where the passes take turns, on the fewest and the
      // most threads that draw the words ahead, and on those that skip them.
      const bool longRunsHere = threads == 1 || threads == 2 || threads == 8 || threads == 9 || threads == 15;
      if (&plain == &plainAndLayered.back().first && !longRunsHere) continue;
      ResetRunState(console);
      WriteFileBytes(dir / "plain", plain);
      StreamOnThreads(CipherMode::Encrypt, dir / "plain", dir / "layered", threads);
      ASSERT_EQ(ReadFileBytes(dir / "layered"), layered) << threads << " threads, " << layered.size() << " bytes";
      StreamOnThreads(CipherMode::Decrypt, dir / "layered", dir / "back", threads);
      ASSERT_EQ(ReadFileBytes(dir / "back"), plain) << threads << " threads, " << layered.size() << " bytes";
      std::filesystem::remove(dir / "layered");
      std::filesystem::remove(dir / "back");
    }
  }
}

TEST_F(Layer2StreamTest, WritesALineAsEachStageStarts) {
  const std::string file = dir / "f";
  WriteFileBytes(file, Random(3000));
  ASSERT_EQ(RunJob(CipherMode::Encrypt, Key, file), std::nullopt) << LastIoErrorReport();
  EXPECT_NE(console.Transcript().find("Encrypting...\nCalculating Layer 2...\nEncrypting...\nFinished : "),
            std::string::npos)
      << console.Transcript();
  ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, file), std::nullopt) << LastIoErrorReport();
  EXPECT_NE(console.Transcript().find("Decrypting...\nCalculating Layer 2...\nDecrypting...\nFinished : "),
            std::string::npos)
      << console.Transcript();
}

// A decryption that is refused leaves the file as it was and nothing beside it.
struct Refusal {
  const char* what;
  std::string encryptKey;  // empty: the file was encrypted without layer 2; "-": not at all
  std::string decryptKey;
  size_t length;
};

TEST_F(Layer2StreamTest, RefusesAWrongKeyOrAFileWithoutLayer2Early) {
  const std::vector<Refusal> cases = {
      {"wrong key", Key, "Wrong", 5000},          {"random bytes, a large file", "-", Key, 16 << 20},
      {"longer key", Key, Key + "X", 3000},       {"no layer 2", "", Key, 5000},
      {"no layer 2, an odd length", "", Key, 41}, {"random bytes", "-", Key, 5000},
  };
  for (const Refusal& refusal : cases) {
    const Bytes plain = Random(refusal.length);
    const Bytes stored = refusal.encryptKey.empty()  ? LibraryCipherUnder(Key, plain)
                         : refusal.encryptKey == "-" ? plain
                                                     : LibraryLayer2Cipher(refusal.encryptKey, plain);
    const std::string file = dir / "REPORT.TXT";
    WriteFileBytes(file, stored);
    EXPECT_EQ(RunJob(CipherMode::Decrypt, refusal.decryptKey, file), ExitLayer2DoesNotFit) << refusal.what;
    EXPECT_EQ(LastIoErrorReport(),
              "The key or the layer 2 answer does not fit \"" + file + "\"; the file is left as it was.")
        << refusal.what;
    EXPECT_EQ(ReadFileBytes(file), stored) << refusal.what;
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"REPORT.TXT"}) << refusal.what;
    EXPECT_EQ(console.Transcript().find("Finished"), std::string::npos) << refusal.what;
    // The decision comes within the first chunks, long before the end of the file.
    EXPECT_LE(TheFilePair.bytesConsumed, 4 * int64_t{MaxChunkCapacity}) << refusal.what;
  }
}

}  // namespace
