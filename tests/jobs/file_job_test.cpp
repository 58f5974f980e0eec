/*
 * Runs whole file jobs on real files in a temporary directory with a scripted console, then checks
 * the console text, the bytes on disk and the state left in the globals. Settings go in through
 * TheRunSettings, the open files travel in TheFilePair and the expanded key sits in
 * TheExpandedKey, so a test resets the run state first and sets key and mode after that.
 * Command-line jobs go through ProcessFile with one name for input and output. Interactive jobs
 * either meet the dialog through typed keys or skip it, with PrepareAsTheDialogDoes opening the
 * pair and RunJob doing the rest.
 */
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

// The command-line form of the notice, compared character for character. The dialog's form shares
// its first lines but also names the file and asks for a key.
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

// On failure the expectation is recorded but the test goes on with a zeroed struct, so later
// comparisons see zeros and not garbage.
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

// Matches may overlap, because the search resumes one character after the last hit: "aa" is found
// twice in "aaa", at 0 and at 1. The part must not be empty, or every position would count.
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
  // Taken before the job, so that the same inode afterwards proves the bytes were written into the
  // existing file and not into a new one renamed over it.
  const struct stat before = StatOf(name);

  ProcessFile(name, name);
  EXPECT_EQ(console.Transcript(), "\nStarted : 9:5:30:7\nEncrypting...\nFinished : 9:5:30:7\n\n");
  const struct stat after = StatOf(name);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
  // The job may leave no helper file beside the one it worked on.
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

  // The console still holds the encryption's text, so the decryption's lines are searched for
  // below and not compared as a whole.
  TheRunSettings.mode = CipherMode::Decrypt;
  ProcessFile(name, name);
  EXPECT_EQ(ReadFileBytes(name), plain);
  EXPECT_NE(console.Transcript().find("Decrypting...\nFinished : 9:5:30:7\n\n"), std::string::npos);
}

TEST_F(FileJobTest, TheStartLineIsReadBeforeAndTheFinishLineAfterThePass) {
  // Static, so that the lambda can count its calls without a capture. It is set to 0 by a separate
  // statement because the initial value would not come back if the test ran again in the same
  // process.
  static int readings;
  readings = 0;
  SetClockSource([] {
    ++readings;
    // The first reading gives the start time and later ones the finish time. The count checked at
    // the end rules out extra readings between the two.
    return readings == 1 ? ClockReading{9, 5, 30, 7} : ClockReading{14, 7, 3, 5};
  });
  WriteFileBytes(dir / "f", PseudoRandomBytes(300, 1));
  ProcessFile(dir / "f", dir / "f");
  EXPECT_EQ(console.Transcript(), "\nStarted : 9:5:30:7\nEncrypting...\nFinished : 14:7:3:5\n\n");
  EXPECT_EQ(readings, 2);
}

TEST_F(FileJobTest, TimeLinesHaveNoLeadingZeros) {
  // The fields are joined by colons as plain numbers: {9, 5, 30, 7} gives "9:5:30:7", not
  // "09:05:30:07".
  const std::vector<std::pair<ClockReading, std::string>> cases = {{{9, 5, 30, 7}, "9:5:30:7"},
                                                                   {{14, 7, 3, 5}, "14:7:3:5"},
                                                                   {{0, 0, 0, 0}, "0:0:0:0"},
                                                                   {{23, 59, 59, 99}, "23:59:59:99"}};
  std::string expected;
  for (const auto& [reading, text] : cases) {
    WriteTimeLine("Finished : ", reading);
    expected += "Finished : " + text + "\n";
  }
  EXPECT_EQ(console.Transcript(), expected);
}

// Three ways for the open to fail. The run must end with the error's code, after the start line
// but before the "Encrypting..." line, and must leave the directory as it was.
TEST_F(FileJobTest, AFileThatCannotBeOpenedEndsTheRunRightAfterTheStartLine) {
  WriteFileText(dir / "locked", "keep me");
  ::chmod((dir / "locked").c_str(), 0444);
  ::mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string name;
    int error;
    std::string reason;
  };
  const std::vector<Case> cases = {{"missing", 2, "No such file or directory."},
                                   {"locked", 5, "It is read-only: it has no write permission bit."},
                                   {"folder", 5, "It is a directory."}};
  for (const auto& [name, error, reason] : cases) {
    ResetRunState(console);
    TheRunSettings.key = "Lumpix";
    const std::string path = dir / name;
    // The loop's passes share one console, so the text is compared from this point on.
    const size_t before = console.Transcript().size();
    // RunToEnd yields the exit code when the run ends and nothing when the job returns, so a job
    // that merely came back would fail this comparison too.
    EXPECT_EQ(RunToEnd([&] { ProcessFile(path, path); }), error) << name;
    EXPECT_EQ(console.Transcript().substr(before), "\nStarted : 9:5:30:7\n") << name;
    EXPECT_EQ(LastIoErrorReport(),
              "Runtime error " + std::to_string(error) + " at open \"" + path + "\".\nReason: " + reason)
        << name;
    // Equal to a default-built value: the failed job leaves no expanded key behind.
    EXPECT_EQ(TheExpandedKey, ExpandedKey{}) << name;
  }
  EXPECT_EQ(ReadFileBytes(dir / "locked"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_EQ(StatOf(dir / "locked").st_mode & 07777, 0444u);
  // "missing" is absent from the list, so the failed open did not create it.
  EXPECT_EQ(ListNames(dir.Path().string()), (std::vector<std::string>{"folder", "locked"}));
}

// The dialog is abandoned: only the empty line, no start line, no key expanded.
TEST_F(FileJobTest, InteractiveJobHasNoStartLineAndEndsWhenTheDialogIsAbandoned) {
  TheRunSettings.interactive = true;
  console.Type("e\x1b\r");  // the Escape answer at the dialog's first prompt
  ProcessFile("nofile", "nofile");
  const std::string& transcript = console.Transcript();
  EXPECT_EQ(transcript.substr(0, 1), "\n");
  // Takes what follows the last line break. The three bytes are the UTF-8 form of the left arrow,
  // U+2190.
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
  // The name passed here belongs to no file. The pass works on the pair opened above, which RunJob
  // closes when it is done.
  RunJob("nofile");
  EXPECT_EQ(console.Transcript(), "Encrypting...\n");
  EXPECT_FALSE(IsOpen(TheFilePair.source));
  EXPECT_FALSE(IsOpen(TheFilePair.target));
  EXPECT_EQ(ReadFileBytes(dir / "in"), plain);
  const Bytes cipher = ReadFileBytes(dir / "out");
  EXPECT_EQ(cipher.size(), plain.size());
  // The expected bytes come from a separate run of the cipher, so the job is not merely compared
  // with its own inverse.
  EXPECT_EQ(cipher, Transform(plain, "Lumpix", CipherMode::Encrypt, dir.Path().string()));

  TheRunSettings.mode = CipherMode::Decrypt;
  // The pair was closed by the first job, so both files are opened anew and the key is expanded
  // again, this time with the ciphertext as the input.
  PrepareAsTheDialogDoes(dir / "out", dir / "back");
  RunJob("nofile");
  EXPECT_FALSE(IsOpen(TheFilePair.source));
  EXPECT_FALSE(IsOpen(TheFilePair.target));
  EXPECT_EQ(ReadFileBytes(dir / "back"), plain);
  EXPECT_EQ(ReadFileBytes(dir / "out"), cipher);
}

// The layer-2 notice in every setting: shown alone (its texts, the key it
// waits for in the dialog, an extended key dropped whole), and through jobs on
// the command line (once per run, before the passes in both directions, never
// once shown or without layer 2).
TEST_F(FileJobTest, Layer2NoticeForEachSetting) {
  const std::string head = "\nNOTICE :  Your orignal file will be used with this option \n";
  const std::string interactiveEnd =
      "          i.e. There will only be 1 file at the end.\n"
      "\n"
      "Please press any key of your choosing on the keyboard...\n";
  // The dialog's notice names the file from TheRunSettings.inputName, set to letter.txt for each
  // case below.
  const std::string interactiveEncrypt = head + "          so letter.txt will be the encrypted file\n" + interactiveEnd;
  const std::string started = "\nStarted : 9:5:30:7\n";
  struct Case {
    const char* what;
    bool interactive;
    CipherMode mode;
    bool layer2;
    bool shownBefore;
    int jobs;           // jobs of a command-line run, one file each; 0: the notice alone
    bool extendedKey;   // an extended key is typed first, then "b"; otherwise "ab"
    std::string start;  // the transcript's start; with no jobs, all of it
    size_t notices;
    // Shows whether the notice took a key. Of "ab", 2 left means that it did not wait, and 1 left
    // that it took the "a". After an extended key, 1 left means that the whole key was dropped and
    // the "b" was not touched.
    size_t keysLeft;
    bool shownAfter;
  };
  const std::vector<Case> cases = {
      {"alone, command line, encrypting", false, CipherMode::Encrypt, true, false, 0, false, NoticeLines, 1, 2, true},
      {"alone, command line, decrypting", false, CipherMode::Decrypt, true, false, 0, false, NoticeLines, 1, 2, true},
      {"alone, dialog, encrypting", true, CipherMode::Encrypt, true, false, 0, false, interactiveEncrypt, 1, 1, true},
      {"alone, dialog, decrypting", true, CipherMode::Decrypt, true, false, 0, false,
       head + "          so letter.txt will be the decrypted file\n" + interactiveEnd, 1, 1, true},
      {"alone, dialog, an extended key", true, CipherMode::Encrypt, true, false, 0, true, interactiveEncrypt, 1, 1,
       true},
      {"once per run of two jobs", false, CipherMode::Encrypt, true, false, 2, false,
       started + NoticeLines + "Encrypting...", 1, 2, true},
      {"before the passes of a decryption", false, CipherMode::Decrypt, true, false, 1, false,
       started + NoticeLines + "Decrypting...", 1, 2, true},
      {"not once shown", false, CipherMode::Encrypt, true, true, 1, false, started + "Encrypting...", 0, 2, true},
      {"not without layer 2", false, CipherMode::Encrypt, false, false, 1, false, started + "Encrypting...", 0, 2,
       false},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> files = {dir / "a", dir / "b"};
    // Written afresh for each case, as the jobs of the case before changed the files in place.
    for (const std::string& file : files) WriteFileBytes(file, PseudoRandomBytes(1000, 1));
    if (c.jobs > 0 && c.layer2 && c.mode == CipherMode::Decrypt) {
      // Genuine layer-2 files to decrypt.
      ScriptedConsole quiet;
      ResetRunState(quiet);
      TheRunSettings.key = "Lumpix";
      TheRunSettings.layer2 = true;
      // Marks the notice as shown, so these preparing jobs do not print it. The reset for the case
      // itself clears the way for its own setting.
      TheRunSettings.noticeShown = true;
      for (const std::string& file : files) ProcessFile(file, file);
    }
    ScriptedConsole fresh;
    ResetRunState(fresh);
    TheRunSettings.key = "Lumpix";
    TheRunSettings.interactive = c.interactive;
    TheRunSettings.mode = c.mode;
    TheRunSettings.layer2 = c.layer2;
    TheRunSettings.noticeShown = c.shownBefore;
    TheRunSettings.inputName = "letter.txt";
    if (c.extendedKey) fresh.PressExtended(59);
    fresh.Type(c.extendedKey ? "b" : "ab");
    if (c.jobs == 0) ShowLayer2Notice();
    // Each job takes its own file, so a case can ask for at most the two listed above.
    for (int job = 0; job < c.jobs; ++job)
      ProcessFile(files[static_cast<size_t>(job)], files[static_cast<size_t>(job)]);
    const std::string transcript = fresh.Transcript();
    if (c.jobs == 0) {
      EXPECT_EQ(transcript, c.start) << c.what;
    } else {
      // With jobs, the beginning alone is fixed: start line, notice if due, then the first pass.
      // What follows is checked by counting.
      EXPECT_EQ(transcript.substr(0, c.start.size()), c.start) << c.what;
      EXPECT_EQ(CountOf(transcript, "Finished : "), static_cast<size_t>(c.jobs)) << c.what;
    }
    EXPECT_EQ(CountOf(transcript, "NOTICE"), c.notices) << c.what;
    EXPECT_EQ(fresh.KeysLeft(), c.keysLeft) << c.what;
    // Without layer 2 the flag must stay false, so that a notice which was not printed is not
    // taken as shown.
    EXPECT_EQ(TheRunSettings.noticeShown, c.shownAfter) << c.what;
  }
}

}  // namespace
