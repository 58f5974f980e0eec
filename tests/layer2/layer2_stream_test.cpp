// Layer 2 as one streamed pass: the bytes of the three steps run one after
// another, for every length and kind of data, and the refusal of a decryption
// whose decoding shows that the key or the layer-2 answer does not fit.
#include "cipher/layer2_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "jobs/file_job.h"
#include "jobs/layer2_flows.h"
#include "platform/process/io_error.h"
#include "reliability/fault_fixtures.h"
#include "run/file_pair.h"
#include "run/run_settings.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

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
    const Bytes expected = Layer2Cipher(Key, plain);  // the pass, the coding, the pass, one after another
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
  for (WordsAhead words : {WordsAhead::Drawn, WordsAhead::Skipped}) {
    const size_t chunk = static_cast<size_t>(StreamedChunkCapacity(words));
    for (const auto& [kind, length] : {Case{AllKinds[0], chunk / 2 + 1}, Case{AllKinds[0], chunk - 1},
                                       Case{AllKinds[0], chunk + 1}, Case{AllKinds[0], 2 * chunk + 300},
                                       Case{AllKinds[2], chunk / 2 - 1}, Case{AllKinds[2], chunk}}) {
      ExpectSameAsThreeSteps(kind.make(length), std::string(kind.name) + " of " + std::to_string(length));
    }
  }
}

// No coder makes it, but a layer-2 file may hold a coded stream whose pairs
// each stand for several bytes, within what a genuine file could give: a
// chunk then decodes to more than the last pass takes at once, and the rest
// waits its turn.
TEST_F(Layer2StreamTest, ACodedStreamOfLongerRunsDecodesAsTheStepsWould) {
  Bytes coded;
  Bytes decoded;
  const Bytes values = Random(600 << 10);
  for (const unsigned char value : values) {
    coded.insert(coded.end(), {0xC5, value});  // five bytes a pair: 2.5 per coded byte
    decoded.insert(decoded.end(), 5, value);
  }
  const std::string file = dir / "f";
  WriteFileBytes(file, decoded);
  ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, file, false), std::nullopt) << LastIoErrorReport();
  const Bytes expected = ReadFileBytes(file);

  WriteFileBytes(file, CipherUnder(TweakedKey(Key), coded));
  ASSERT_EQ(RunJob(CipherMode::Decrypt, Key, file), std::nullopt) << LastIoErrorReport();
  EXPECT_EQ(ReadFileBytes(file), expected);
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
      {"wrong key", Key, "Wrong", 5000},
      {"random bytes, a large file", "-", Key, 16 << 20},
      {"longer key", Key, Key + "X", 300},
      {"no layer 2", "", Key, 5000},
      {"no layer 2, a few bytes", "", Key, 40},
      {"random bytes", "-", Key, 5000},
  };
  for (const Refusal& refusal : cases) {
    const Bytes plain = Random(refusal.length);
    const Bytes stored = refusal.encryptKey.empty() ? CipherUnder(Key, plain)
                         : refusal.encryptKey == "-" ? plain
                                                     : Layer2Cipher(refusal.encryptKey, plain);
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
