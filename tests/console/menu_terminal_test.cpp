// The menu and the credits of the real program in a real terminal (tmux).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/terminal/full_screen_look.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

// The trailing blank belongs to each prompt: the answer starts right after it, and the row and
// cursor checks count it.
const std::string InputPrompt = "Tell me the input file : ";
const std::string OutputPrompt = "Tell me what I should name the output file : ";
const std::string KeyPrompt = "Key (Max of 255 characters) : ";
const std::string Layer2Prompt = "Should I Use Encryption Layer 2??? [Y/N] : ";

// The program, started without parameters in `directory`.
std::vector<std::string> ProgramIn(const TempDir& directory) {
  // The && keeps the program from starting in the wrong directory if cd fails. With exec the
  // program replaces the shell, so the exit code the session sees is its own.
  return {"sh", "-c", "cd " + ShellQuoted(directory.Path().string()) + " && exec " + ShellQuoted(ExecutablePath())};
}

// A prompt as the captured pane shows it, without its trailing blank.
std::string Shown(const std::string& prompt) { return prompt.substr(0, prompt.find_last_not_of(' ') + 1); }

// The program ended with exit code 0 and left the terminal as it found it.
void ExpectEndedCleanly(TmuxSession& session) {
  // The wait comes first because the checks after it are about the terminal once the program has
  // gone.
  EXPECT_EQ(session.WaitForExit(), 0) << session.CaptureText();
  // Two empty strings would compare equal on the next line, so the mode must really have been
  // read.
  EXPECT_FALSE(session.TerminalModeBefore().empty());
  EXPECT_EQ(session.TerminalModeAfter(), session.TerminalModeBefore());
  // 0 means that the pane is back on its normal screen, and cursor_flag 1 that the cursor is
  // visible.
  EXPECT_EQ(session.Format("#{alternate_on}"), "0");
  EXPECT_EQ(session.Format("#{cursor_flag}"), "1");
}

class MenuTerminalTest : public ::testing::Test {
 protected:
  // A missing tmux fails the tests instead of skipping them.
  void SetUp() override { ASSERT_TRUE(TmuxSession::Available()) << "these tests need tmux (scripts/test installs it)"; }

  // Waits for the menu; true when it stands on the screen.
  static bool AtMenu(TmuxSession& session) { return session.WaitForText("Option  :"); }

  // Types one dialog, waiting for each prompt before answering it.
  static void RunDialog(TmuxSession& session, const std::string& menuKey, const std::vector<std::string>& answers) {
    // Answer i belongs to prompt i, so a dialog can have at most four answers.
    static const std::string prompts[] = {InputPrompt, OutputPrompt, KeyPrompt, Layer2Prompt};
    // A failed ASSERT leaves only this function, not the test that called it; the caller goes on
    // to its own waits and checks.
    ASSERT_TRUE(AtMenu(session)) << session.CaptureText();
    session.SendText(menuKey);
    for (size_t i = 0; i < answers.size(); ++i) {
      ASSERT_TRUE(session.WaitForText(Shown(prompts[i]))) << session.CaptureText();
      session.SendText(answers[i]);
      session.SendKeys({"Enter"});
    }
  }
};

TEST_F(MenuTerminalTest, MainPathBothWaysThenLayer2BothWaysThenQuit) {
  TempDir work;
  const std::vector<unsigned char> plain = PseudoRandomBytes(30000, 11);
  WriteFileBytes(work / "plain.bin", plain);
  TmuxSession session(ProgramIn(work));

  // The four prompts on rows 9, 11, 14 and 16, the answers in the cells after
  // them, the key as asterisks only.
  // Function and cursor keys, through the terminal's key decoding, are dropped
  // whole at a prompt: Home's scan code is G, Up's H, Left's K.
  ASSERT_TRUE(AtMenu(session)) << session.CaptureText();
  // This dialog is typed step by step, not through RunDialog, because it needs special keys inside
  // a file name and a look at the screen before the last answer.
  session.SendText("e");
  ASSERT_TRUE(session.WaitForText(Shown(InputPrompt))) << session.CaptureText();
  session.SendText("plain");
  // If Home's scan code came through as a character, the name would read "plainG.bin" and the
  // check of row 9 would fail.
  session.SendKeys({"Home", "F1", "Up", "Left", "Delete"});
  session.SendText(".bin");
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText(Shown(OutputPrompt))) << session.CaptureText();
  session.SendText("enc.bin");
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText(Shown(KeyPrompt))) << session.CaptureText();
  session.SendText("Sesame");
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText(Shown(Layer2Prompt))) << session.CaptureText();
  // Taken at the fourth prompt, when the three answers before it are all on the screen. The vector
  // counts from 0, so rows[8] is screen row 9.
  const std::vector<std::string> rows = session.CaptureRows();
  EXPECT_EQ(rows[8], InputPrompt + "plain.bin");
  EXPECT_EQ(rows[9], "");
  EXPECT_EQ(rows[10], OutputPrompt + "enc.bin");
  // Six asterisks for the six letters of "Sesame".
  EXPECT_EQ(rows[13], KeyPrompt + "******");
  EXPECT_EQ(rows[15], Shown(Layer2Prompt));
  EXPECT_EQ(session.CaptureText().find("Sesame"), std::string::npos);
  // tmux counts the cursor from 0. The prompt is 43 characters long with its trailing blank, so
  // the cursor stands at 43,15: row 16, in the cell where the answer will begin.
  EXPECT_EQ(session.Format("#{cursor_x},#{cursor_y}"), std::to_string(Layer2Prompt.size()) + ",15");
  session.SendText("n");
  session.SendKeys({"Enter"});

  RunDialog(session, "d", {"enc.bin", "dec.bin", "Sesame", "n"});
  // The job runs in another process, so its files are read only after the dialog has gone and the
  // menu is back; earlier they could be half written.
  ASSERT_TRUE(session.WaitForTextGone(Shown(Layer2Prompt))) << session.CaptureText();
  ASSERT_TRUE(AtMenu(session)) << session.CaptureText();
  EXPECT_EQ(ReadFileBytes(work / "dec.bin"), plain);
  EXPECT_EQ(fs::file_size(work / "enc.bin"), plain.size());
  EXPECT_NE(ReadFileBytes(work / "enc.bin"), plain);

  // Layer 2: the result under the input name, the output name gone.
  for (const std::string mode : {"e", "d"}) {
    // The order matters: "d" reads the ciphertext that "e" left in plain.bin.
    RunDialog(session, mode, {"plain.bin", "layer2.out", "Sesame", "y"});
    ASSERT_TRUE(session.WaitForText("Please press any key of your choosing on the keyboard..."))
        << session.CaptureText();
    // A single key without Enter is enough to get past the notice.
    session.SendText("k");
    ASSERT_TRUE(session.WaitForTextGone("Please press any key")) << session.CaptureText();
    ASSERT_TRUE(AtMenu(session)) << session.CaptureText();
    EXPECT_FALSE(fs::exists(work / "layer2.out")) << mode;
    if (mode == "e") {
      EXPECT_NE(ReadFileBytes(work / "plain.bin"), plain) << "the layer-2 ciphertext under the input name";
    }
  }
  // Holds only after both rounds, when the second has undone the first.
  EXPECT_EQ(ReadFileBytes(work / "plain.bin"), plain);

  session.SendText("q");
  ExpectEndedCleanly(session);
  // Read after the exit, so the banner stands on the normal screen, where the user still sees it.
  EXPECT_NE(session.CaptureText().find("Thulex Version 1.0"), std::string::npos) << session.CaptureText();
}

TEST_F(MenuTerminalTest, CreditsAtTheirPlacesAndColoursWithTheCursorHiddenThenShown) {
  TempDir work;
  TmuxSession session(ProgramIn(work));
  ASSERT_TRUE(AtMenu(session)) << session.CaptureText();
  // The starting state: the 0 read on the credits screen then shows that the credits hid the
  // cursor.
  EXPECT_EQ(session.Format("#{cursor_flag}"), "1");
  session.SendText("c");
  ASSERT_TRUE(session.WaitForText("C R E D I T S")) << session.CaptureText();
  // This text is on row 20, the lowest of the rows checked below, so the cells are not captured
  // when only the title has been drawn.
  ASSERT_TRUE(session.WaitForText("Beta Testers")) << session.CaptureText();
  EXPECT_EQ(session.Format("#{cursor_flag}"), "0");

  const auto cells = session.CaptureCells();
  // Columns and rows count from 1 as on the screen, while the captured cells count from 0: the
  // title at column 30, row 5 begins in cells[4][29].
  struct Item {
    int column, row, biosColour;
    std::string text;
  };
  const Item items[] = {
      {30, 5, 14, "C R E D I T S"},
      {29, 6, 4, "==============="},
      {22, 8, 2, "Programmed by  :"},
      {19, 10, 4, "----------------------------------"},
      {25, 11, 14, "Shouts to the following"},
      {19, 12, 4, "-----------------------------------"},
      {10, 20, 2, "Beta Testers        |  "},
  };
  for (const Item& item : items) {
    for (size_t i = 0; i < item.text.size(); ++i) {
      const CapturedCell& cell = cells[item.row - 1][item.column - 1 + i];
      EXPECT_EQ(cell.glyph, std::string(1, item.text[i])) << item.text << " at " << item.column + i;
      // A blank shows no foreground colour, so only its glyph is compared.
      if (item.text[i] != ' ') {
        EXPECT_EQ(cell.foreground, TerminalColour(item.biosColour)) << item.text << " at " << item.column + i;
      }
    }
    // The cell to the left must be blank, which pins the item's first column. An item therefore
    // cannot start in column 1.
    EXPECT_EQ(cells[item.row - 1][item.column - 2].glyph, " ") << item.text;
  }
  // The separator bar in column 30, index 29; row 16 is not checked.
  for (int row : {14, 15, 17, 18}) {
    EXPECT_EQ(cells[row - 1][29].glyph, "|") << row;
    EXPECT_EQ(cells[row - 1][29].foreground, TerminalColour(2)) << row;
  }

  session.SendText("x");
  ASSERT_TRUE(session.WaitForTextGone("C R E D I T S")) << session.CaptureText();
  ASSERT_TRUE(AtMenu(session)) << session.CaptureText();
  EXPECT_EQ(session.Format("#{cursor_flag}"), "1");
  // Counted from 0, so this is column 30 on row 16.
  EXPECT_EQ(session.Format("#{cursor_x},#{cursor_y}"), "29,15") << "on the last blank of the option line";
  session.SendText("q");
  ExpectEndedCleanly(session);
}

}  // namespace
