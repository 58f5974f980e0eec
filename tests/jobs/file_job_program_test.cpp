// One file on the command line through the real executable, in plain mode.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "cipher/chunk_words.h"
#include "cipher/cipher_test_support.h"
#include "reliability/fault_fixtures.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string& Title = PlainTitleRow;
const std::string& Banner = PlainBanner;
// A time field: decimal, no leading zeros.
const std::string Field = "(0|[1-9][0-9]*)";
// Four fields, so "0:0:12:7" matches and "00:00:12:07" does not.
const std::string Time = Field + ":" + Field + ":" + Field + ":" + Field;

// Each test gets its own directory, and the program is run from there, so the bare name "f" means
// dir / "f". The "N" keeps layer 2 off in every run made through Run.
class FileJobProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ProgramResult Run(const std::string& mode, const std::string& key, const std::string& name) {
    return RunExecutable({mode, key, "N", name}, dir.Path().string());
  }
  ScriptedConsole console;
  TempDir dir;
};

struct stat StatOf(const std::string& name) {
  // A failed stat is recorded without ending the test, and the caller then gets this zeroed
  // struct.
  struct stat status {};
  EXPECT_EQ(::stat(name.c_str(), &status), 0) << name;
  return status;
}

// The pattern has to cover the whole text, so an extra line before or after the expected ones
// fails too.
bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// Puts a backslash before each character special to a regex, so "Encrypting..." becomes
// "Encrypting\.\.\." and its dots match only dots. In the replacement, $& stands for the character
// found.
std::string Escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST_F(FileJobProgramTest, EncryptThenDecryptRestoresTheFileForEveryKeyAndLength) {
  for (size_t keyLength : {1u, 150u, 218u, 219u, 255u}) {
    const std::string key = TestKey(keyLength, static_cast<unsigned>(keyLength));
    // The keystreams are set up in the test process too, since the length added below is worked
    // out from TheKeystreamBank and has to be found again for each key.
    UseKey(key);
    SetupKeystreams();
    std::vector<int64_t> lengths = {0, 1, 2, 255, 256, 257, 20000};
    lengths.push_back(LengthsEndingOnFullBlocks(TheKeystreamBank, 1).front());
    for (int64_t length : lengths) {
      // The length is also the seed, so every run repeats the same bytes and a failure can be
      // reproduced from the two numbers in its message.
      const Bytes plain = PseudoRandomBytes(static_cast<size_t>(length), static_cast<unsigned>(length));
      WriteFileBytes(dir / "f", plain);
      ASSERT_EQ(Run("e", key, "f").exitCode, 0);
      const Bytes cipher = ReadFileBytes(dir / "f");
      // The program's bytes are the library's bytes.
      ASSERT_EQ(cipher, Transform(plain, key, CipherMode::Encrypt, dir.Path().string())) << keyLength << "/" << length;
      // The round trip alone would also pass for a program that left the file as it was; the
      // comparison with Transform above rules that out.
      ASSERT_EQ(Run("d", key, "f").exitCode, 0);
      ASSERT_EQ(ReadFileBytes(dir / "f"), plain) << "key length " << keyLength << ", length " << length;
    }
  }
}

// The fault tests take the bytes of a long job done from an uninterrupted
// run of the program; here those bytes are held to the library's, for a file
// of more than one chunk, with and without layer 2, and back again.
TEST(ProgramOutputTest, ALongFileGetsTheLibrarysBytesWithAndWithoutLayer2) {
  TempDir dir;
  // At 4097 bytes over MaxChunkCapacity the file cannot fit in one chunk.
  const Bytes plain = PseudoRandomBytes(MaxChunkCapacity + 4097, 9);
  for (const std::string layer2 : {"N", "Y"}) {
    SCOPED_TRACE("layer 2 " + layer2);
    WriteFileBytes(dir / "f", plain);
    ProgramResult run = RunExecutable({"e", FaultKey, layer2, "./f"}, dir.Path().string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A mismatch is reported without the bytes, as EXPECT_TRUE sees only the result of the
    // comparison.
    EXPECT_TRUE(ReadFileBytes(dir / "f") ==
                (layer2 == "Y" ? LibraryLayer2Cipher(FaultKey, plain) : LibraryCipherUnder(FaultKey, plain)));
    run = RunExecutable({"d", FaultKey, layer2, "./f"}, dir.Path().string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(dir / "f") == plain);
  }
}

TEST_F(FileJobProgramTest, ConsoleLinesOfAJob) {
  WriteFileBytes(dir / "f", PseudoRandomBytes(1000, 1));
  // The order matters: the second run decrypts what the first one left in the file.
  for (const auto& [mode, pass] : {std::pair{"e", "Encrypting..."}, std::pair{"d", "Decrypting..."}}) {
    const ProgramResult result = Run(mode, "Lumpix", "f");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(Matches(result.out, Escaped(Title) + "\nStarted : " + Time + "\n" + Escaped(pass) +
                                        "\nFinished : " + Time + "\n\n" + Escaped(Banner)))
        << result.out;
  }
}

TEST_F(FileJobProgramTest, TheFileKeepsItsInodeModeAndLengthAndNoOtherFileIsMade) {
  // A file made anew with mode 0666 or 0600 under the usual umask 022 would end as 0644 or 0600,
  // so neither of these modes could come back by chance.
  for (const mode_t mode : {mode_t{0640}, mode_t{0602}}) {
    WriteFileBytes(dir / "f", PseudoRandomBytes(3000, 1));
    ::chmod((dir / "f").c_str(), mode);
    // Taken after the write and the chmod, so that any later difference comes from the program. It
    // serves both passes: the decrypted file is held to the state before encryption.
    const struct stat before = StatOf(dir / "f");
    for (const std::string pass : {"e", "d"}) {
      ASSERT_EQ(Run(pass, "Lumpix", dir / "f").exitCode, 0);
      const struct stat after = StatOf(dir / "f");
      // The same inode means the file was rewritten in place, not replaced by a renamed copy, so
      // hard links to it would still hold.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(ListNames(dir.Path().string()), std::vector<std::string>{"f"});
    }
    EXPECT_EQ(ReadFileBytes(dir / "f"), PseudoRandomBytes(3000, 1));
  }
}

TEST_F(FileJobProgramTest, AFileThatCannotBeOpenedIsReportedAfterTheStartLine) {
  // Root may open a 0444 file for writing, so under root the expected refusal can come only from
  // the program looking at the permission bits.
  WriteFileText(dir / "locked", "keep me");
  ::chmod((dir / "locked").c_str(), 0444);
  ::mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string name;
    int error;
    std::string reason;  // the second line: what the system or the program says
  };
  // The locked file and the folder share code 5, so only the reason line tells them apart.
  const std::vector<Case> cases = {{"missing", 2, "No such file or directory."},
                                   {"locked", 5, "It is read-only: it has no write permission bit."},
                                   {"folder", 5, "It is a directory."}};
  for (const auto& [name, error, reason] : cases) {
    const ProgramResult result = Run("e", "Lumpix", name);
    EXPECT_EQ(result.exitCode, error) << name;
    // The output stops after the start line: no pass line, no finish time and no banner once the
    // open has failed.
    EXPECT_TRUE(Matches(result.out, Escaped(Title) + "\nStarted : " + Time + "\n")) << result.out;
    EXPECT_EQ(result.err,
              "Runtime error " + std::to_string(error) + " at open \"" + name + "\".\nReason: " + reason + "\n");
  }
  // A refused job leaves everything as it was: the bytes, the mode and the names in the directory,
  // with no file made for "missing".
  EXPECT_EQ(ReadFileBytes(dir / "locked"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_EQ(StatOf(dir / "locked").st_mode & 07777, 0444u);
  EXPECT_EQ(ListNames(dir.Path().string()), (std::vector<std::string>{"folder", "locked"}));
}

// The way to undo a decryption under a wrong key, as the manual page gives
// it: the other mode with the same wrong key puts back exactly what the wrong
// decryption found, and the right key then gives the original. Without layer
// 2, for a file written in one write and one under a journal, alone and in a
// search.
TEST(WrongKeyUndoTest, EncryptingWithTheWrongKeyUndoesADecryptionWithIt) {
  struct Case {
    std::string name;
    size_t length;
    bool search;
  };
  const std::vector<Case> cases = {
      {"small.txt", 700, false}, {"large.txt", 300000, false}, {"small.txt", 700, true}, {"large.txt", 300000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.search ? " in a search" : " alone"));
    TempDir dir;
    const std::string root = dir.Path().string();
    const Bytes plain = PseudoRandomBytes(c.length, 8);
    WriteFileBytes(dir / c.name, plain);
    const std::string argument = c.search ? root + "/*.txt" : "./" + c.name;
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"e", "right"}, {"d", "wrong"}, {"e", "wrong"}, {"d", "right"}};
    Bytes afterRight;
    for (const auto& [mode, key] : steps) {
      const ProgramResult run = RunExecutable({mode, key, "N", argument}, root);
      ASSERT_EQ(run.exitCode, 0) << mode << " " << key << ": " << run.err;
      if (mode == "e" && key == "right") afterRight = ReadFileBytes(dir / c.name);
      if (mode == "d" && key == "wrong") {
        EXPECT_NE(ReadFileBytes(dir / c.name), plain);
      } else if (mode == "e" && key == "wrong") {
        EXPECT_EQ(ReadFileBytes(dir / c.name), afterRight);
      }
    }
    EXPECT_EQ(ReadFileBytes(dir / c.name), plain);
    EXPECT_EQ(ListNames(root), Names{c.name});
  }
}

}  // namespace
