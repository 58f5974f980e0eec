#include "jobs/file_job.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cipher/cipher_test_support.h"
#include "cipher/key_schedule.h"
#include "platform/process/clock.h"
#include "platform/process/io_error.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string NoticeLines =
    "\n"
    "NOTICE :  Your orignal file will be used with this option \n"
    "          i.e. There will only be 1 file at the end.\n";

class FileJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(console);
    TheRunSettings.key = "Lumpix";
  }
  ScriptedConsole console;
  TempDir dir;
};

struct stat StatOf(const std::string& name) {
  struct stat status {};
  EXPECT_EQ(::stat(name.c_str(), &status), 0) << name;
  return status;
}

// What PrepareJob leaves after a completed dialog: the input open, the output
// created, the count at 0 and the key expanded.
void PrepareAsTheDialogDoes(const std::string& input, const std::string& output) {
  TheFilePair.bytesConsumed = 0;
  OpenExisting(TheFilePair.source, input);
  Create(TheFilePair.target, output);
  ExpandKey();
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(FileJobTest, CommandLineJobWorksInPlaceAndWritesItsLines) {
  const std::string name = dir / "letter.txt";
  const Bytes plain = PseudoRandomBytes(70000, 2);
  WriteFileBytes(name, plain);
  ::chmod(name.c_str(), 0640);
  const struct stat before = StatOf(name);

  ProcessFile(name, name);
  EXPECT_EQ(console.Transcript(), "\nStarted : 9:5:30:7\nEncrypting...\nFinished : 9:5:30:7\n\n");
  const struct stat after = StatOf(name);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(ListNames(dir.Path().string()), std::vector<std::string>{"letter.txt"});
  EXPECT_FALSE(IsOpen(TheFilePair.source));
  EXPECT_FALSE(IsOpen(TheFilePair.target));
  const Bytes cipher = ReadFileBytes(name);
  EXPECT_NE(cipher, plain);

  // The same bytes as a pass into a separate file. The job wiped its
  // expanded key when it ended, so the pass expands it again.
  WriteFileBytes(dir / "copy", plain);
  ExpandKey();
  RunPassToFile(dir / "copy", dir / "copy.out", CipherMode::Encrypt);
  EXPECT_EQ(ReadFileBytes(dir / "copy.out"), cipher);

  TheRunSettings.mode = CipherMode::Decrypt;
  ProcessFile(name, name);
  EXPECT_EQ(ReadFileBytes(name), plain);
  EXPECT_NE(console.Transcript().find("Decrypting...\nFinished : 9:5:30:7\n\n"), std::string::npos);
}

TEST_F(FileJobTest, TheStartLineIsReadBeforeAndTheFinishLineAfterThePass) {
  static int readings;
  readings = 0;
  SetClockSource([] {
    ++readings;
    return readings == 1 ? ClockReading{9, 5, 30, 7} : ClockReading{14, 7, 3, 5};
  });
  WriteFileBytes(dir / "f", PseudoRandomBytes(300, 1));
  ProcessFile(dir / "f", dir / "f");
  EXPECT_EQ(console.Transcript(), "\nStarted : 9:5:30:7\nEncrypting...\nFinished : 14:7:3:5\n\n");
  EXPECT_EQ(readings, 2);
}

TEST_F(FileJobTest, TimeLinesHaveNoLeadingZeros) {
  const std::vector<std::pair<ClockReading, std::string>> cases = {
      {{9, 5, 30, 7}, "9:5:30:7"}, {{14, 7, 3, 5}, "14:7:3:5"}, {{0, 0, 0, 0}, "0:0:0:0"}, {{23, 59, 59, 99}, "23:59:59:99"}};
  std::string expected;
  for (const auto& [reading, text] : cases) {
    WriteTimeLine("Finished : ", reading);
    expected += "Finished : " + text + "\n";
  }
  EXPECT_EQ(console.Transcript(), expected);
}

TEST_F(FileJobTest, AFileThatCannotBeOpenedEndsTheRunRightAfterTheStartLine) {
  WriteFileText(dir / "locked", "keep me");
  ::chmod((dir / "locked").c_str(), 0444);
  ::mkdir((dir / "folder").c_str(), 0755);
  const std::vector<std::pair<std::string, int>> cases = {{"missing", 2}, {"locked", 5}, {"folder", 5}};
  for (const auto& [name, error] : cases) {
    ResetRunState(console);
    TheRunSettings.key = "Lumpix";
    const std::string path = dir / name;
    const size_t before = console.Transcript().size();
    EXPECT_EQ(RunToEnd([&] { ProcessFile(path, path); }), error) << name;
    EXPECT_EQ(console.Transcript().substr(before), "\nStarted : 9:5:30:7\n") << name;
    EXPECT_EQ(LastIoErrorReport(), "Runtime error " + std::to_string(error) + " at open \"" + path + "\".") << name;
    EXPECT_EQ(TheExpandedKey, ExpandedKey{}) << name;
  }
  EXPECT_EQ(ReadFileBytes(dir / "locked"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_EQ(StatOf(dir / "locked").st_mode & 07777, 0444u);
  EXPECT_EQ(ListNames(dir.Path().string()), (std::vector<std::string>{"folder", "locked"}));
}

// The dialog is abandoned: only the empty line, no start line, no key expanded.
TEST_F(FileJobTest, InteractiveJobHasNoStartLineAndEndsWhenTheDialogIsAbandoned) {
  TheRunSettings.interactive = true;
  console.Type("e\x1b\r");  // the Escape answer at the dialog's first prompt
  ProcessFile("nofile", "nofile");
  const std::string& transcript = console.Transcript();
  EXPECT_EQ(transcript.substr(0, 1), "\n");
  EXPECT_EQ(transcript.substr(transcript.rfind('\n') + 1), "Tell me the input file : \xE2\x86\x90")
      << "nothing after the answer, an Escape shown as its glyph";
  EXPECT_EQ(TheExpandedKey, ExpandedKey{});
  EXPECT_FALSE(IsOpen(TheFilePair.source));
  EXPECT_FALSE(IsOpen(TheFilePair.target));
}

TEST_F(FileJobTest, InteractivePassesWriteTheSeparateOutputAndLeaveTheInput) {
  TheRunSettings.interactive = true;
  const Bytes plain = PseudoRandomBytes(5000, 9);
  WriteFileBytes(dir / "in", plain);
  PrepareAsTheDialogDoes(dir / "in", dir / "out");
  RunEncryptJob("nofile");
  EXPECT_EQ(console.Transcript(), "Encrypting...\n");
  EXPECT_FALSE(IsOpen(TheFilePair.source));
  EXPECT_FALSE(IsOpen(TheFilePair.target));
  EXPECT_EQ(ReadFileBytes(dir / "in"), plain);
  const Bytes cipher = ReadFileBytes(dir / "out");
  EXPECT_EQ(cipher.size(), plain.size());
  EXPECT_EQ(cipher, Transform(plain, "Lumpix", CipherMode::Encrypt, dir.Path().string()));

  TheRunSettings.mode = CipherMode::Decrypt;
  PrepareAsTheDialogDoes(dir / "out", dir / "back");
  RunDecryptJob("nofile");
  EXPECT_FALSE(IsOpen(TheFilePair.source));
  EXPECT_FALSE(IsOpen(TheFilePair.target));
  EXPECT_EQ(ReadFileBytes(dir / "back"), plain);
  EXPECT_EQ(ReadFileBytes(dir / "out"), cipher);
}

TEST_F(FileJobTest, Layer2NoticeForEachSetting) {
  struct Case {
    bool interactive;
    CipherMode mode;
    std::string expected;
  };
  const std::string interactiveEnd =
      "          i.e. There will only be 1 file at the end.\n"
      "\n"
      "Please press any key of your choosing on the keyboard...\n";
  const std::string head = "\nNOTICE :  Your orignal file will be used with this option \n";
  const std::vector<Case> cases = {
      {false, CipherMode::Encrypt, NoticeLines},
      {false, CipherMode::Decrypt, NoticeLines},
      {true, CipherMode::Encrypt, head + "          so letter.txt will be the encrypted file\n" + interactiveEnd},
      {true, CipherMode::Decrypt, head + "          so letter.txt will be the decrypted file\n" + interactiveEnd},
  };
  for (const Case& c : cases) {
    ScriptedConsole fresh;
    ResetRunState(fresh);
    TheRunSettings.interactive = c.interactive;
    TheRunSettings.mode = c.mode;
    TheRunSettings.inputName = "letter.txt";
    fresh.Type("ab");
    ShowLayer2Notice();
    EXPECT_EQ(fresh.Transcript(), c.expected);
    EXPECT_TRUE(TheRunSettings.noticeShown);
    // The interactive notice waits for one key and drops it.
    EXPECT_EQ(fresh.KeysLeft(), c.interactive ? 1u : 2u);
  }
}

TEST_F(FileJobTest, AnExtendedKeyAfterTheNoticeIsDroppedWhole) {
  TheRunSettings.interactive = true;
  console.PressExtended(59);
  console.Type("b");
  ShowLayer2Notice();
  EXPECT_EQ(console.KeysLeft(), 1u);
}

// With the layer-2 flag the notice comes once per command-line run, before
// the first file's passes.
TEST_F(FileJobTest, CommandLineLayer2NoticeIsShownOncePerRun) {
  TheRunSettings.layer2 = true;
  WriteFileBytes(dir / "a", PseudoRandomBytes(1000, 1));
  WriteFileBytes(dir / "b", PseudoRandomBytes(1000, 2));
  ProcessFile(dir / "a", dir / "a");
  const std::string first = console.Transcript();
  EXPECT_EQ(first.substr(0, first.find("Encrypting...")), "\nStarted : 9:5:30:7\n" + NoticeLines);
  ProcessFile(dir / "b", dir / "b");
  EXPECT_EQ(CountOf(console.Transcript(), "NOTICE"), 1u);
  EXPECT_EQ(CountOf(console.Transcript(), "Finished : "), 2u);
}

// Decryption with layer 2 shows the notice and hands every pass to the flow.
TEST_F(FileJobTest, CommandLineLayer2DecryptionShowsTheNoticeBeforeThePasses) {
  TheRunSettings.layer2 = true;
  TheRunSettings.noticeShown = true;
  WriteFileBytes(dir / "a", PseudoRandomBytes(1000, 1));
  ProcessFile(dir / "a", dir / "a");  // a genuine layer-2 file to decrypt
  const size_t encryption = console.Transcript().size();
  TheRunSettings.noticeShown = false;
  TheRunSettings.mode = CipherMode::Decrypt;
  ProcessFile(dir / "a", dir / "a");
  const std::string transcript = console.Transcript().substr(encryption);
  EXPECT_EQ(transcript.substr(0, 20 + NoticeLines.size()), "\nStarted : 9:5:30:7\n" + NoticeLines);
  EXPECT_TRUE(transcript.ends_with("Finished : 9:5:30:7\n\n"));
  EXPECT_TRUE(TheRunSettings.noticeShown);
}

TEST_F(FileJobTest, NoNoticeOnceShownOrWithoutLayer2) {
  WriteFileBytes(dir / "a", PseudoRandomBytes(10, 1));
  TheRunSettings.layer2 = true;
  TheRunSettings.noticeShown = true;
  ProcessFile(dir / "a", dir / "a");
  TheRunSettings.layer2 = false;
  TheRunSettings.noticeShown = false;
  ProcessFile(dir / "a", dir / "a");
  EXPECT_EQ(CountOf(console.Transcript(), "NOTICE"), 0u);
  EXPECT_FALSE(TheRunSettings.noticeShown);
}

}  // namespace
