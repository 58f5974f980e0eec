/*
 * Plays whole sessions of the menu and its dialog with scripted keys, inside a temporary directory
 * with real files. A menu key picks the mode, then the dialog asks for the input file, the output
 * file, the key and layer 2, and asks again when a name will not do. The tests compare the screen
 * rows or the plain transcript, then the run settings, the open file pair and the names left on
 * disk. A completed dialog leaves both files open for the job; an abandoned or ended one must
 * close them and remove the output it created. Settings and files are shared state, so the table
 * tests reset the settings and remove old outputs between cases where a leftover would change the
 * result.
 */
#include "console/menu_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/interactive_run_fixture.h"
#include "jobs/file_job.h"
#include "platform/terminal/console.h"
#include "run/run_settings.h"
#include "run/screens.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string Esc = "\x1b";
const std::string InputPrompt = "Tell me the input file : ";
const std::string OutputPrompt = "Tell me what I should name the output file : ";
const std::string KeyPrompt = "Key (Max of 255 characters) : ";
const std::string Layer2Prompt = "Should I Use Encryption Layer 2??? [Y/N] : ";
const std::string Missing = "Oi, that file doesn't exist - try again...";
const std::string Taken = "Errm that file already exists - try again...";
const std::string UnusableBlock =
    "Please don't give me a silly output location...\n"
    "I'm only a mere collection of binary instructions, sadily in\n"
    "this version I don't know how to create new output directories.\n"
    "Your output directory needs to exist in the first place if you\n"
    "want me to be able to use it.\n"
    "\n";

// Iterating the directory opens a descriptor of its own, which is counted too. Since that happens
// in each call, two results can still be compared.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Adds an input file of 14 bytes to the shared fixture. Several tests check that size to show that
// the input was not overwritten.
class MenuDialogTest : public InteractiveRunTest {
 protected:
  void SetUp() override {
    InteractiveRunTest::SetUp();
    WriteFileText(dir / "plain.txt", "the plain text");
  }

  // The plain stream from the first occurrence of `start` on.
  std::string TranscriptFrom(const std::string& start) const {
    const std::string& transcript = console.Transcript();
    const size_t at = transcript.find(start);
    // A missing start gives an empty string, so the comparison fails with a readable message;
    // substr with npos would throw instead.
    return at == std::string::npos ? "" : transcript.substr(at);
  }
};

TEST_F(MenuDialogTest, MenuRowsLettersColoursAndTheOptionCursor) {
  console.StartRecording();
  // The quit key is queued in advance, because the menu would otherwise meet the end of input. The
  // screen at the first key wait is the untouched menu.
  console.Type("q");
  EXPECT_EQ(RunToEnd([] { RunMenuDialog(); }), 0);
  ASSERT_FALSE(console.ScreensAtKeyWaits().empty());
  const Screen& menu = console.ScreensAtKeyWaits()[0];
  // RowText leaves off trailing blanks, so they are put back before the comparison with the full
  // title line.
  EXPECT_EQ(RowText(menu, 1) + "           ", TitleLine());
  const struct {
    int row;
    std::string text;
    char letter;
  } entries[] = {{7, "[E]ncrypt file", 'E'}, {9, "[D]ecrypt file", 'D'}, {11, "[C]redits", 'C'}, {13, "[Q]uit", 'Q'}};
  for (const auto& entry : entries) {
    EXPECT_EQ(RowText(menu, entry.row), std::string(24, ' ') + entry.text);
    for (size_t i = 0; i < entry.text.size(); ++i) {
      const int column = 25 + static_cast<int>(i);
      // Entries start at column 25 with the bracket, so column 26 holds the letter to press, and
      // it alone is in colour 14.
      EXPECT_EQ(CellAt(menu, column, entry.row).foreground, column == 26 ? 14 : 15) << entry.text << " " << column;
    }
  }
  EXPECT_EQ(RowText(menu, 16), std::string(19, ' ') + "Option  :");
  EXPECT_EQ(CellAt(menu, 30, 16).code, ' ');
  EXPECT_EQ(CellAt(menu, 20, 16).foreground, 15);
  // "Option  :" fills columns 20 to 28, one blank follows, and the cursor waits at column 30.
  EXPECT_EQ(menu.cursorColumn, 30);
  EXPECT_EQ(menu.cursorRow, 16);
  for (int row : {2, 8, 10, 12, 14, 15, 17, 25}) EXPECT_TRUE(RowIsBlank(menu, row)) << row;
}

TEST_F(MenuDialogTest, MenuDropsOtherKeysAndEndsOnQuit) {
  for (const std::string quit : {"q", "Q"}) {
    console = RecordingConsole{};
    ResetRunState(console);
    TheRunSettings.interactive = true;
    console.Type("xz1 " + Esc + "\r");
    console.TypeCode(3);
    console.Type(quit);
    EXPECT_EQ(RunToEnd([] { RunMenuDialog(); }), 0) << quit;
    EXPECT_EQ(RowText(TheScreen, 1), "Thulex Version 1.0") << "the exit banner after " << quit;
    // The search starts at the option prompt, which comes after the first drawing of the entries.
    // Another "ncrypt file" beyond it would mean that a dropped key caused a redraw.
    EXPECT_EQ(TranscriptFrom("Option").find("ncrypt file"), std::string::npos) << "the menu was not redrawn";
    EXPECT_EQ(console.KeysLeft(), 0u);
  }
}

TEST_F(MenuDialogTest, MenuReadsTheScanCodeOfAnExtendedKeyAsACharacter) {
  // The menu reads single codes: the 0 is dropped like any unknown key, and 81 then counts as a
  // typed Q.
  console.PressExtended(81);  // PgDn: 81 is Q
  EXPECT_EQ(RunToEnd([] { RunMenuDialog(); }), 0);

  ResetRunState(console);
  TheRunSettings.interactive = true;
  console.PressExtended(67);  // F9: 67 is C
  console.PressExtended(81);  // closes the credits with its 0; its 81 reaches the menu
  EXPECT_EQ(RunToEnd([] { RunMenuDialog(); }), 0);
  EXPECT_NE(console.Transcript().find("C R E D I T S"), std::string::npos);
  EXPECT_EQ(ReadCursorShape(), NormalCursorShape);

  ResetRunState(console);
  TheRunSettings.interactive = true;
  // The 68 picks decryption. The Escape and Enter then answer the input prompt, which abandons the
  // dialog with the mode already set.
  console.PressExtended(68);  // F10: 68 is D
  console.Type(Esc + "\r");
  EXPECT_EQ(RunMenuDialog(), DialogOutcome::Abandoned);
  EXPECT_EQ(TheRunSettings.mode, CipherMode::Decrypt);
  EXPECT_EQ(RowText(TheScreen, 9), InputPrompt + Esc);
}

TEST_F(MenuDialogTest, CreditsThenBackToTheMenu) {
  // The c opens the credits, x closes them and C opens them again. The x must be used up by the
  // credits and not reach the menu.
  console.Type("cxC");
  console.Type("k");  // closes the second showing
  console.Type("e" + Esc + "\r");
  EXPECT_EQ(RunMenuDialog(), DialogOutcome::Abandoned);
  const std::string& transcript = console.Transcript();
  const size_t credits = transcript.find("C R E D I T S");
  ASSERT_NE(credits, std::string::npos);
  const size_t again = transcript.find("C R E D I T S", credits + 1);
  ASSERT_NE(again, std::string::npos) << "the credits twice";
  EXPECT_NE(transcript.find("[E]ncrypt file", again), std::string::npos) << "then the menu";
  EXPECT_EQ(TheRunSettings.mode, CipherMode::Encrypt);
}

TEST_F(MenuDialogTest, CompletedDialogWithTheFourPromptsOnTheirRows) {
  ::chmod((dir / "plain.txt").c_str(), 0640);
  // The notice flag and the key start with stale values, so the checks below fail if the dialog
  // leaves either one as it was.
  TheRunSettings.noticeShown = true;
  TheRunSettings.key = "old key";
  Keys("e", {"plain.txt", "out.bin", "my key", "y"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  EXPECT_EQ(RowText(TheScreen, 9), InputPrompt + "plain.txt");
  EXPECT_TRUE(RowIsBlank(TheScreen, 10));
  EXPECT_EQ(RowText(TheScreen, 11), OutputPrompt + "out.bin");
  EXPECT_TRUE(RowIsBlank(TheScreen, 12));
  EXPECT_TRUE(RowIsBlank(TheScreen, 13));
  // The key prompt is two blank rows below the output prompt on this direct path. Paths that
  // passed through a retry use other spacing, which the tests further down pin.
  EXPECT_EQ(RowText(TheScreen, 14), KeyPrompt + "******");
  EXPECT_TRUE(RowIsBlank(TheScreen, 15));
  EXPECT_EQ(RowText(TheScreen, 16), Layer2Prompt + "y");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 17);
  EXPECT_EQ(CellAt(TheScreen, 1, 9).foreground, 15);

  EXPECT_EQ(TheRunSettings.mode, CipherMode::Encrypt);
  EXPECT_EQ(TheRunSettings.key, "my key");
  EXPECT_TRUE(TheRunSettings.layer2);
  EXPECT_FALSE(TheRunSettings.noticeShown);
  EXPECT_EQ(TheRunSettings.inputName, "plain.txt");
  EXPECT_EQ(TheRunSettings.outputName, "out.bin");
  ASSERT_TRUE(IsOpen(TheFilePair.source));
  ASSERT_TRUE(IsOpen(TheFilePair.target));
  EXPECT_EQ(TheFilePair.source.name, "plain.txt");
  // The job starts from these open files, so the source must stand at its beginning and the new
  // target must be empty.
  EXPECT_EQ(FilePosition(TheFilePair.source), 0);
  EXPECT_EQ(FileSize(TheFilePair.source), 14);
  EXPECT_EQ(TheFilePair.target.name, "out.bin");
  EXPECT_EQ(FileSize(TheFilePair.target), 0);
  EXPECT_EQ(fs::file_size(dir / "out.bin"), 0u);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "out.bin").c_str(), &status), 0);
  // The mask removes the file type bits from st_mode and leaves the permission bits to compare
  // with the 0640 set above.
  EXPECT_EQ(status.st_mode & 07777, 0640u) << "the output has the input's permission bits";
}

TEST_F(MenuDialogTest, ModeAndLayer2ChoiceFromTheAnswers) {
  // The first character of the layer 2 answer decides: "Yn" is yes and "nY" is no. An Escape after
  // a first Y does not abandon the dialog.
  const struct {
    std::string menuKey, layer2Answer;
    CipherMode mode;
    bool layer2;
  } cases[] = {
      {"e", "Yn", CipherMode::Encrypt, true},      {"E", "nY", CipherMode::Encrypt, false},
      {"d", "y", CipherMode::Decrypt, true},       {"D", "N", CipherMode::Decrypt, false},
      {"e", "Y" + Esc, CipherMode::Encrypt, true},
  };
  for (const auto& c : cases) {
    ResetRunState(console);
    TheRunSettings.interactive = true;
    // Starting from the opposite value proves that the answer sets the flag in both directions.
    TheRunSettings.layer2 = !c.layer2;
    // The case before left out.bin behind, and an existing name would lead to the retry prompt
    // instead of completion.
    fs::remove(dir / "out.bin");
    Keys(c.menuKey, {"plain.txt", "out.bin", "k", c.layer2Answer});
    ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed) << c.layer2Answer;
    EXPECT_EQ(TheRunSettings.mode, c.mode) << c.menuKey;
    EXPECT_EQ(TheRunSettings.layer2, c.layer2) << c.layer2Answer;
  }
}

TEST_F(MenuDialogTest, TwoMissingInputNamesInARow) {
  // The first refusal puts a blank line before its message and the second does not, so the prompts
  // fall on rows 9, 13 and 16.
  Keys("e", {"nope1", "nope2", "plain.txt", "out.bin", "k", "n"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  EXPECT_EQ(RowText(TheScreen, 9), InputPrompt + "nope1");
  EXPECT_TRUE(RowIsBlank(TheScreen, 10)) << "a blank line before the first message";
  EXPECT_EQ(RowText(TheScreen, 11), Missing);
  EXPECT_TRUE(RowIsBlank(TheScreen, 12));
  EXPECT_EQ(RowText(TheScreen, 13), InputPrompt + "nope2");
  EXPECT_EQ(RowText(TheScreen, 14), Missing) << "no blank line before the second";
  EXPECT_TRUE(RowIsBlank(TheScreen, 15));
  EXPECT_EQ(RowText(TheScreen, 16), InputPrompt + "plain.txt");
  EXPECT_TRUE(RowIsBlank(TheScreen, 17));
  EXPECT_EQ(RowText(TheScreen, 18), OutputPrompt + "out.bin");
  EXPECT_EQ(TheRunSettings.inputName, "plain.txt");
}

TEST_F(MenuDialogTest, InputThatCannotBeOpenedIsTurnedAway) {
  WriteFileText(dir / "readonly.txt", "r");
  ::chmod((dir / "readonly.txt").c_str(), 0444);
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  // The read-only file is refused as well, so being readable is not enough for an input. The
  // directory, the FIFO and the path through a missing folder get the same message.
  for (const std::string name : {"missing.txt", "readonly.txt", "folder", "pipe", "folder/missing"}) {
    ResetRunState(console);
    TheRunSettings.interactive = true;
    // The valid name after the refused one shows that the retry works, and the Escape at the
    // output prompt then ends the pass without creating a file.
    Keys("e", {name, "plain.txt", Esc});
    ASSERT_EQ(RunMenuDialog(), DialogOutcome::Abandoned) << name;
    EXPECT_EQ(RowText(TheScreen, 11), Missing) << name;
    EXPECT_EQ(RowText(TheScreen, 13), InputPrompt + "plain.txt") << name;
    EXPECT_EQ(RowText(TheScreen, 15), OutputPrompt + Esc) << name;
  }
}

TEST_F(MenuDialogTest, SameNameScreenFromRowTwoAndAskedAgain) {
  // The second and third answers both equal the input name, so the same-name screen appears twice
  // before out.bin is accepted.
  Keys("e", {"plain.txt", "plain.txt", "plain.txt", "out.bin", "k", "n"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  EXPECT_EQ(RowText(TheScreen, 1) + "           ", TitleLine());
  const std::string lines[] = {
      "Sorry mate, you can't encrypt/decrypt files over themselves in this mode.",
      "Use the command line option if you don't want additional output files.",
      "Syntax :  dr-thulx.exe <mode> <key> <layer2> <file(s)>",
      "",
      "Ok now we've learnt our mistake shall we try again??",
      "",
      OutputPrompt + "out.bin",
  };
  // Seven lines from row 2 put the new output prompt on row 8. The key prompt follows on row 10,
  // after one blank row and not two as on the direct path.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(RowText(TheScreen, 2 + i), lines[i]) << "row " << 2 + i;
  EXPECT_TRUE(RowIsBlank(TheScreen, 9));
  EXPECT_EQ(RowText(TheScreen, 10), KeyPrompt + "*");
  EXPECT_EQ(RowText(TheScreen, 12), Layer2Prompt + "n");
  // The screen was cleared twice after the first menu: once per equal name.
  const std::string& transcript = console.Transcript();
  EXPECT_NE(transcript.find(OutputPrompt + "plain.txt\n"), std::string::npos);
  // The screen rows show just the last of the two same-name screens, so the repeat has to be found
  // in the transcript.
  const size_t first = transcript.find("Sorry mate");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(transcript.find("Sorry mate", first + 1), std::string::npos);
  // Opening the output over the input would have cut it to 0 bytes.
  EXPECT_EQ(fs::file_size(dir / "plain.txt"), 14u);
}

TEST_F(MenuDialogTest, TakenNamesAskAgainAndAreNotTouched) {
  WriteFileText(dir / "exists.txt", "keep me");
  WriteFileText(dir / "other.txt", "and me");
  // PLAIN.TXT is the input's name in other letter case.
  Keys("e", {"plain.txt", "exists.txt", "PLAIN.TXT", "other.txt", "out.bin", "k", "n"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  // The first message has a blank line before it and the later ones follow the answer directly.
  // PLAIN.TXT is refused as taken and does not bring up the same-name screen: that screen needs
  // the exact name, while the search for existing files ignores letter case.
  EXPECT_EQ(TranscriptFrom(OutputPrompt + "exists.txt"),
            OutputPrompt + "exists.txt\n\n" + Taken + "\n\n" + OutputPrompt + "PLAIN.TXT\n" + Taken + "\n\n" +
                OutputPrompt + "other.txt\n" + Taken + "\n\n" + OutputPrompt + "out.bin\n\n" + KeyPrompt + "*\n\n" +
                Layer2Prompt + "n\n");
  EXPECT_EQ(ReadFileBytes(dir / "exists.txt"), std::vector<unsigned char>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_EQ(fs::file_size(dir / "other.txt"), 6u);
  // The names are the two files made here, the input and the one accepted output, so no refused
  // answer created anything.
  EXPECT_EQ(Names(), (std::vector<std::string>{"exists.txt", "other.txt", "out.bin", "plain.txt"}));
}

TEST_F(MenuDialogTest, UnusableLocationBlockAndItsPromptWithoutEscape) {
  WriteFileText(dir / "readonly.out", "r");
  ::chmod((dir / "readonly.out").c_str(), 0444);
  fs::create_directory(dir / "folder");
  // At the prompt after this block Escape is not in the allowed set. It is dropped as it is typed,
  // so Escape followed by "folder" is read as "folder" and cannot abandon the dialog.
  Keys("e", {"plain.txt", "nodir/out.bin", "readonly.out", Esc + "folder", Esc + "good.out", "k", "n"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  // The first block starts on the row below the blank line; each further one
  // on the line below the answer that could not be created either.
  EXPECT_EQ(TranscriptFrom(OutputPrompt + "nodir"), OutputPrompt + "nodir/out.bin\n\n" + UnusableBlock + OutputPrompt +
                                                        "readonly.out\n" + UnusableBlock + OutputPrompt + "folder\n" +
                                                        UnusableBlock + OutputPrompt + "good.out\n" + KeyPrompt +
                                                        "*\n\n" + Layer2Prompt + "n\n");
  EXPECT_EQ(TheRunSettings.outputName, "good.out");
  // An existing file that cannot be written counts as an unusable location, not as a taken name,
  // and keeps its one byte.
  EXPECT_EQ(fs::file_size(dir / "readonly.out"), 1u);
  EXPECT_FALSE(fs::exists(dir / "nodir"));
}

TEST_F(MenuDialogTest, TakenAfterTheUnusableBlockWithItsBlankLines) {
  WriteFileText(dir / "exists.txt", "keep me");
  // Once the block has been shown, the input's own name is refused as taken and no longer brings
  // up the same-name screen. The first taken message follows its answer directly, the second comes
  // after a blank line, and nodir/b returns to the block.
  Keys("e", {"plain.txt", "nodir/a", "exists.txt", "plain.txt", "nodir/b", "exists.txt", "good.out", "k", "n"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  EXPECT_EQ(TranscriptFrom(OutputPrompt + "nodir/a"),
            OutputPrompt + "nodir/a\n\n" + UnusableBlock +
                // TakenAfterUnusable, twice, then Unusable again
                OutputPrompt + "exists.txt\n" + Taken + "\n\n" + OutputPrompt + "plain.txt\n\n" + Taken + "\n\n" +
                OutputPrompt + "nodir/b\n" + UnusableBlock +
                // TakenAfterUnusable, then Key
                OutputPrompt + "exists.txt\n" + Taken + "\n\n" + OutputPrompt + "good.out\n\n" + KeyPrompt + "*\n\n" +
                Layer2Prompt + "n\n");
  EXPECT_EQ(fs::file_size(dir / "exists.txt"), 7u);
  EXPECT_EQ(fs::file_size(dir / "plain.txt"), 14u);
}

TEST_F(MenuDialogTest, SameNameAndTakenGoOnToTheUnusableBlock) {
  WriteFileText(dir / "exists.txt", "keep me");
  // After the same-name screen neither the taken message nor the block has a blank line before it,
  // unlike on the direct path.
  const struct {
    const char* path;
    std::vector<std::string> answers;
    std::string expected;  // the stream from the same-name screen's prompt on
  } cases[] = {
      {"same name, taken, unusable",
       {"plain.txt", "plain.txt", "exists.txt", "nodir/x", "good.out", "k", "n"},
       OutputPrompt + "exists.txt\n" + Taken + "\n\n" + OutputPrompt + "nodir/x\n" + UnusableBlock + OutputPrompt +
           "good.out\n" + KeyPrompt + "*\n\n" + Layer2Prompt + "n\n"},
      {"same name, unusable",
       {"plain.txt", "plain.txt", "nodir/x", "good.out", "k", "n"},
       OutputPrompt + "nodir/x\n" + UnusableBlock + OutputPrompt + "good.out\n" + KeyPrompt + "*\n\n" + Layer2Prompt +
           "n\n"},
  };
  for (const auto& c : cases) {
    // The transcript is searched from its end, so each case starts with a new console and holds no
    // text of the case before.
    console = RecordingConsole{};
    ResetRunState(console);
    TheRunSettings.interactive = true;
    fs::remove(dir / "good.out");
    Keys("e", c.answers);
    ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed) << c.path;
    const std::string& transcript = console.Transcript();
    const size_t screen = transcript.rfind("Ok now we've learnt our mistake shall we try again??\n\n");
    ASSERT_NE(screen, std::string::npos) << c.path;
    // The sentence has 52 characters and two line ends follow, so adding 54 lands on the first
    // character of the next output prompt.
    EXPECT_EQ(transcript.substr(screen + 54), c.expected) << c.path;
    EXPECT_EQ(TheRunSettings.outputName, "good.out") << c.path;
  }
  EXPECT_EQ(fs::file_size(dir / "exists.txt"), 7u);
}

TEST_F(MenuDialogTest, EscapeAnswerAtEachPromptLeavesNothingBehind) {
  WriteFileText(dir / "exists.txt", "keep me");
  // The prompt right after the unusable block is left out because it drops Escape; one step
  // further, after a taken name, Escape works again. At the layer 2 prompt a leading Escape is
  // enough, so Escape and Y abandons, while Y and Escape would be a yes.
  const struct {
    const char* prompt;
    std::vector<std::string> answers;
  } cases[] = {
      {"input", {Esc}},
      {"input retry", {"nope", Esc}},
      {"output", {"plain.txt", Esc}},
      {"same name", {"plain.txt", "plain.txt", Esc}},
      {"taken", {"plain.txt", "exists.txt", Esc}},
      {"taken after unusable", {"plain.txt", "nodir/a", "exists.txt", Esc}},
      {"key", {"plain.txt", "out.bin", Esc}},
      {"layer 2", {"plain.txt", "out.bin", "k", Esc}},
      {"layer 2, escape first of more", {"plain.txt", "out.bin", "k", Esc + "Y"}},
  };
  for (const auto& c : cases) {
    ResetRunState(console);
    TheRunSettings.interactive = true;
    Keys("e", c.answers);
    // One key more than the dialog needs. It must still be queued afterwards, which shows that the
    // dialog did not go back to the menu by itself.
    console.Type("!");
    EXPECT_EQ(RunMenuDialog(), DialogOutcome::Abandoned) << c.prompt;
    EXPECT_FALSE(IsOpen(TheFilePair.source)) << c.prompt;
    EXPECT_FALSE(IsOpen(TheFilePair.target)) << c.prompt;
    // In the key and layer 2 cases out.bin had already been created, so abandoning has to delete
    // it. The taken file was there before and must stay.
    EXPECT_EQ(Names(), (std::vector<std::string>{"exists.txt", "plain.txt"})) << c.prompt;
    EXPECT_EQ(console.KeysLeft(), 1u) << c.prompt << ": nothing read after the Escape answer";
    EXPECT_EQ(fs::file_size(dir / "exists.txt"), 7u) << c.prompt;
    EXPECT_EQ(TheRunSettings.key, "") << c.prompt << ": no key kept for a job that does not run";
  }
}

TEST_F(MenuDialogTest, AnswersHoldingEscapeAmongOthersAreNamesAndKeys) {
  const std::string inputName = "in" + Esc + "put";
  WriteFileText(dir / inputName, "x");
  // For names and keys the whole answer has to be a single Escape to abandon the dialog. Escape,
  // k, Escape is therefore a key of three characters, shown as three asterisks.
  Keys("e", {inputName, "o" + Esc, Esc + "k" + Esc, "n"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  EXPECT_EQ(TheRunSettings.inputName, inputName);
  EXPECT_EQ(TheRunSettings.outputName, "o" + Esc);
  EXPECT_TRUE(fs::exists(dir / ("o" + Esc)));
  EXPECT_EQ(TheRunSettings.key, Esc + "k" + Esc);
  EXPECT_EQ(RowText(TheScreen, 14), KeyPrompt + "***");
}

TEST_F(MenuDialogTest, KeyTakesAtMost150CharactersShownAsAsterisks) {
  const std::string key(160, 'K');
  Keys("e", {"plain.txt", "out.bin", key, "n"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  EXPECT_EQ(TheRunSettings.key, std::string(150, 'K'));
  std::string shown;
  // The prompt has 30 characters and the key shows 150 asterisks, 180 cells in all: two full rows
  // of 80 and 20 cells of row 16. Joining the rows gives the line back without breaks.
  for (int row = 14; row <= 16; ++row) shown += RowText(TheScreen, row);
  EXPECT_EQ(shown, KeyPrompt + std::string(150, '*'));
  EXPECT_EQ(RowText(TheScreen, 18), Layer2Prompt + "n");
}

TEST_F(MenuDialogTest, TwoHundredEscapeAnswersInARowLeakNoDescriptor) {
  WriteFileText(dir / "exists.txt", "keep me");
  // Each way stops at a different stage: no file open, the input open, after a refused output, and
  // twice with the new output open as well.
  const std::vector<std::vector<std::string>> ways = {{Esc},
                                                      {"plain.txt", Esc},
                                                      {"plain.txt", "exists.txt", Esc},
                                                      {"plain.txt", "out.bin", Esc},
                                                      {"plain.txt", "out.bin", "k", Esc}};
  // Taken before the first pass, so a single descriptor lost on any of the 200 passes would make
  // the later count differ.
  const size_t before = OpenDescriptorCount();
  for (int i = 0; i < 200; ++i) {
    // Five ways against two alternating menu keys means that every way is run in both modes within
    // ten passes. The state is not reset in between, so the dialog itself must clean up for the
    // next pass.
    const auto& answers = ways[static_cast<size_t>(i) % ways.size()];
    Keys(i % 2 ? "e" : "d", answers);
    ASSERT_EQ(RunMenuDialog(), DialogOutcome::Abandoned) << i;
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"exists.txt", "plain.txt"}));
  // out.bin was created and deleted many times above; its name must be free again for a normal
  // run.
  Keys("e", {"plain.txt", "out.bin", "k", "n"});
  EXPECT_EQ(RunMenuDialog(), DialogOutcome::Completed) << "the dialog still works";
}

TEST_F(MenuDialogTest, TheEndOfKeyboardInputEndsTheRunAfterTheCleanUp) {
  WriteFileText(dir / "exists.txt", "keep me");
  // Each key string stops in the middle of a prompt or just before one.
  // "eplain.txt\rout.bin\rsecr", for example, breaks off inside the key, when both files are
  // already open.
  const struct {
    const char* where;
    std::string keys;
  } cases[] = {
      {"menu", "x"},
      {"credits", "c"},
      {"input", "eplai"},
      {"input retry", "enope\rpla"},
      {"output", "eplain.txt\rou"},
      {"same name", "eplain.txt\rplain.txt\r"},
      {"taken", "eplain.txt\rexists.txt\r"},
      {"unusable", "eplain.txt\rnodir/a\r"},
      {"key", "eplain.txt\rout.bin\rsecr"},
      {"layer 2", "eplain.txt\rout.bin\rkey\rY"},
  };
  for (const auto& c : cases) {
    ResetRunState(console);
    TheRunSettings.interactive = true;
    console.Type(c.keys);
    // The end of input does not come back as a dialog outcome. It ends the run with code 0, and
    // RunToEnd hands that code to the test.
    EXPECT_EQ(RunToEnd([] { RunMenuDialog(); }), 0) << c.where;
    EXPECT_TRUE(KeyboardEnded()) << c.where;
    EXPECT_EQ(RowText(TheScreen, 1), "Thulex Version 1.0") << c.where << ": ended through the exit banner";
    EXPECT_FALSE(IsOpen(TheFilePair.source)) << c.where;
    EXPECT_FALSE(IsOpen(TheFilePair.target)) << c.where;
    // The cases that reach the key prompt had created out.bin, so the clean-up must delete it
    // before the run ends.
    EXPECT_EQ(Names(), (std::vector<std::string>{"exists.txt", "plain.txt"})) << c.where;
    // This matters for the credits case, where the input ends while the cursor is hidden.
    EXPECT_EQ(ReadCursorShape(), NormalCursorShape) << c.where;
  }
}

TEST_F(MenuDialogTest, EveryPassStartsAfresh) {
  // The first pass is abandoned at the key prompt with decryption chosen and out.bin created. None
  // of that may show in the second pass.
  Keys("d", {"plain.txt", "out.bin", Esc});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Abandoned);
  TheRunSettings.noticeShown = true;
  Keys("e", {"plain.txt", "out2.bin", "k2", "n"});
  ASSERT_EQ(RunMenuDialog(), DialogOutcome::Completed);
  EXPECT_EQ(TheRunSettings.mode, CipherMode::Encrypt);
  EXPECT_EQ(TheRunSettings.outputName, "out2.bin");
  EXPECT_FALSE(TheRunSettings.noticeShown);
  EXPECT_EQ(RowText(TheScreen, 9), InputPrompt + "plain.txt") << "the dialog's screen starts clean";
  // out2.bin is there because its pass was completed; out.bin went away with the abandoned one.
  EXPECT_EQ(Names(), (std::vector<std::string>{"out2.bin", "plain.txt"}));
}

}  // namespace
