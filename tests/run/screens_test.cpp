/*
 * Checks the title bar and the closing version line on an emulated screen of 80 columns and 25
 * rows. Each test starts from the state that SetUp resets, then draws or writes, and the exits run
 * inside RunToEnd, which yields the exit code. The result is read back from the screen cells and,
 * in one test, from the transcript.
 */
#include "run/screens.h"

#include <gtest/gtest.h>

#include "platform/terminal/console.h"
#include "run/run_settings.h"
#include "support/run_support.h"

namespace {

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

TEST_F(ScreensTest, TitleBarFillsRowOneWhiteOnRed) {
  WriteText("old text");
  DrawTitleBar();
  ASSERT_EQ(TitleLine().size(), 80u);
  EXPECT_EQ(TitleLine().substr(0, 38), "      Dromi Thulex  Version 1.0       ");
  EXPECT_EQ(TitleLine().substr(74), "      ");
  for (int column = 1; column <= 80; ++column) {
    const ScreenCell& cell = CellAt(TheScreen, column, 1);
    EXPECT_EQ(cell.code, static_cast<uint8_t>(TitleLine()[column - 1]));
    EXPECT_EQ(cell.foreground, 15);
    EXPECT_EQ(cell.background, 4);
  }
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(TheScreen.foreground, 15);
  EXPECT_EQ(TheScreen.background, 0);
  for (int row = 2; row <= 25; ++row) EXPECT_TRUE(RowIsBlank(TheScreen, row)) << row;
}

TEST_F(ScreensTest, InteractiveExitClearsTheScreenFirst) {
  TheRunSettings.interactive = true;
  WriteLine("a message");
  EXPECT_EQ(RunToEnd([] { ExitProgram(); }), 0);
  EXPECT_EQ(RowText(TheScreen, 1), "Thulex Version 1.0");
  EXPECT_EQ(RowText(TheScreen, 5), "");
  EXPECT_EQ(WhereY(), 5);
  EXPECT_TRUE(console.Restored());
}

TEST_F(ScreensTest, CommandLineExitKeepsWhatTheRunWrote) {
  WriteText("a summary");
  EXPECT_EQ(RunToEnd([] { ExitProgram(); }), 0);
  EXPECT_EQ(RowText(TheScreen, 1), "a summary");
  // The summary left the cursor inside row 1, so the exit has to move to row 2 before it writes.
  EXPECT_EQ(RowText(TheScreen, 2), "Thulex Version 1.0");
  EXPECT_EQ(CellAt(TheScreen, 1, 2).foreground, 15);
}

TEST_F(ScreensTest, CommandLineExitOnAnEmptyRowStartsThere) {
  WriteLine("line");
  EXPECT_EQ(RunToEnd([] { ExitProgram(3); }), 3);
  EXPECT_EQ(RowText(TheScreen, 2), "Thulex Version 1.0");
  // The 24 characters are "line" and its newline (5) plus the version line and its newline (19),
  // so an extra blank line between them would fail here.
  EXPECT_EQ(console.Transcript().substr(0, 24), "line\nThulex Version 1.0\n");
}

}  // namespace
