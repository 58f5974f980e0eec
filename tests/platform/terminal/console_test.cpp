/*
 * Checks the screen model behind the console calls: cursor movement, wrapping, scrolling, colours,
 * keys and the progress display. SetUp makes a scripted console the current one, and the tests
 * then write through free functions and read the result back from TheScreen or from the console's
 * own record. Columns and rows count from 1. Keys are queued on the scripted console before they
 * are read.
 */
#include "platform/terminal/console.h"

#include <gtest/gtest.h>

#include "support/run_support.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

TEST_F(ConsoleTest, TextEndingAtColumn80LeavesTheCursorOnTheNextRow) {
  // The wrap happens as soon as column 80 is filled, not when the next character arrives.
  WriteText(std::string(80, 'x'));
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
  WriteText("y");
  EXPECT_EQ(RowText(TheScreen, 2), "y");
}

TEST_F(ConsoleTest, BackspaceStopsAtColumnOneAndErasesNothing) {
  // Two letters leave the cursor in column 3 and the backspace takes it to 2; the b stays on the
  // screen.
  WriteText("ab\b");
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(RowText(TheScreen, 1), "ab");
  WriteText("\b\b\b");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, LineFeedKeepsTheColumnAndCarriageReturnKeepsTheRow) {
  WriteText("abc\n");
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 2);
  WriteText("\r");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, MovingDownFromTheLastRowScrollsUp) {
  // The line end after "row 25" has no row to move to, so the screen scrolls once: "row 1" is lost
  // and row 25 is empty.
  for (int row = 1; row <= 25; ++row) WriteLine("row " + std::to_string(row));
  EXPECT_EQ(WhereY(), 25);
  EXPECT_EQ(RowText(TheScreen, 1), "row 2");
  EXPECT_EQ(RowText(TheScreen, 24), "row 25");
  EXPECT_EQ(RowText(TheScreen, 25), "");
  // Filling the last cell wraps at once and therefore scrolls, which is why the z is found in row
  // 24.
  GotoXY(80, 25);
  WriteText("z");
  EXPECT_EQ(RowText(TheScreen, 24), std::string(79, ' ') + "z");
  EXPECT_EQ(WhereY(), 25);
}

TEST_F(ConsoleTest, EveryOtherCodeIsDrawnAsAGlyph) {
  // The length is given because the text holds a zero byte, which would otherwise end it after two
  // characters.
  WriteText(std::string("\x1b\xf0\x00\x07", 4));
  EXPECT_EQ(CellAt(TheScreen, 1, 1).code, 27);
  EXPECT_EQ(CellAt(TheScreen, 2, 1).code, 240);
  EXPECT_EQ(CellAt(TheScreen, 3, 1).code, 0);
  EXPECT_EQ(WhereX(), 4);  // the bell draws nothing
}

TEST_F(ConsoleTest, TextTakesTheCurrentColoursAndClearUsesThem) {
  SetForeground(14);
  SetBackground(4);
  WriteText("a");
  EXPECT_EQ(CellAt(TheScreen, 1, 1).foreground, 14);
  EXPECT_EQ(CellAt(TheScreen, 1, 1).background, 4);
  ClearScreen();
  // The far corner was never written to, so its background can only come from the clear.
  EXPECT_EQ(CellAt(TheScreen, 80, 25).background, 4);
  EXPECT_EQ(CellAt(TheScreen, 1, 1).code, ' ');
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, KeysComeOneCodeAtATimeAndEndForGood) {
  console.Type("a");
  // An extended key takes two reads, first 0 and then its scan code.
  console.PressExtended(71);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 'a');
  EXPECT_EQ(ReadKeyCode(), 0);
  EXPECT_EQ(ReadKeyCode(), 71);
  EXPECT_FALSE(KeyWaiting());
  // With the script used up, waiting reports false instead of blocking, and reads give NoMoreKeys
  // from then on.
  EXPECT_FALSE(WaitForKey());
  EXPECT_EQ(ReadKeyCode(), NoMoreKeys);
  EXPECT_TRUE(KeyboardEnded());
}

TEST_F(ConsoleTest, WaitForKeyHoldsTheKeyForTheNextRead) {
  console.Type("xy");
  // Waiting does not take the key: both letters are still read afterwards, in order.
  EXPECT_TRUE(WaitForKey());
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 'x');
  EXPECT_EQ(ReadKeyCode(), 'y');
}

TEST_F(ConsoleTest, DroppedWritesLeaveTheScreenAlone) {
  WriteText("kept");
  DropConsoleWrites();
  WriteLine("lost");
  ClearScreen();
  EXPECT_EQ(RowText(TheScreen, 1), "kept");
}

TEST_F(ConsoleTest, FileNamesShowInCodePage437WithQuestionMarksForTheRest) {
  // The é is two bytes in UTF-8 and becomes the single code 0x82; the three bytes of the euro
  // sign, which has no code, become one question mark.
  WriteFileName("caf\xc3\xa9-\xe2\x82\xac");
  EXPECT_EQ(RowText(TheScreen, 1), std::string("caf\x82-?"));
}

// At namespace scope, so the clock lambdas can read it without a capture.
int64_t fakeMilliseconds = 0;

TEST_F(ConsoleTest, ProgressAppearsAfterASecondAtMostFourTimesASecondAndGoesAway) {
  SetProgressClock([] { return fakeMilliseconds; });
  WriteText("Encrypting...");
  const std::vector<std::pair<int64_t, int64_t>> reports = {
      // {milliseconds, bytes done of 1000}
      {0, 0}, {500, 100}, {999, 200}, {1000, 300}, {1100, 400}, {1249, 450}, {1250, 500}, {1600, 500}, {2000, 990},
  };
  for (const auto& [milliseconds, done] : reports) {
    fakeMilliseconds = milliseconds;
    ReportProgress(done, 1000);
  }
  EndProgress();
  SetProgressClock(nullptr);
  // The first display comes at 1000 ms with 30%. The reports at 1100 and 1249 fall within 250 ms
  // of it, 1250 shows 50%, and 1600 brings no new percentage. The last, empty entry is the display
  // being taken away.
  EXPECT_EQ(console.ProgressShown(), (std::vector<std::string>{" 30%", " 50%", " 99%", ""}));
  EXPECT_EQ(RowText(TheScreen, 1), "Encrypting...");
  // The 13 letters leave the cursor in column 14, and the progress display must not move it.
  EXPECT_EQ(WhereX(), 14);
}

TEST_F(ConsoleTest, AShortPassShowsNoProgressAtAll) {
  SetProgressClock([] { return fakeMilliseconds; });
  fakeMilliseconds = 0;
  ReportProgress(0, 10);
  // Even the report that completes the work stays hidden, because a second has not passed.
  fakeMilliseconds = 900;
  ReportProgress(10, 10);
  EndProgress();
  SetProgressClock(nullptr);
  EXPECT_TRUE(console.ProgressShown().empty());
}

}  // namespace
