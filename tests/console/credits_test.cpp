/*
 * Runs the credits screen on a scripted console and inspects the picture it showed while waiting
 * for a key. Queued keys go in first, ShowCredits then draws, waits for one code and returns, and
 * the recorded screen is compared cell by cell with the expected items. The cursor shape is shared
 * state: it is hidden during the showing and must be back afterwards, also when the input ends
 * instead of bringing a key.
 */
#include "console/credits.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "console/recording_console.h"
#include "platform/terminal/console.h"
#include "run/screens.h"
#include "support/run_support.h"

namespace {

class CreditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(console);
    console.StartRecording();
  }
  RecordingConsole console;
};

// The text of `length` cells from (column,row), each checked for its colour.
std::string ColouredText(const Screen& screen, int column, int row, size_t length, uint8_t colour) {
  // A wrong colour is reported per cell and the text is still returned whole, so one call can show
  // both a colour and a text mismatch.
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const ScreenCell& cell = CellAt(screen, column + static_cast<int>(i), row);
    EXPECT_EQ(cell.foreground, colour) << "at (" << column + static_cast<int>(i) << "," << row << ")";
    EXPECT_EQ(cell.background, 0);
    text.push_back(static_cast<char>(cell.code));
  }
  return text;
}

TEST_F(CreditsTest, EveryItemAtItsPlaceAndColourWithTheCursorHidden) {
  SetCursorShape(0x0D0E);
  // This single key ends the wait; the screen recorded at that wait is the one examined below.
  console.Type("x");
  ShowCredits();
  ASSERT_EQ(console.ScreensAtKeyWaits().size(), 1u);
  const Screen& shown = console.ScreensAtKeyWaits()[0];
  EXPECT_EQ(shown.cursorShape, HiddenCursorShape);
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(CellAt(shown, column, 1).code, static_cast<uint8_t>(TitleLine()[column - 1])) << column;
  }

  // Column and row count from 1. An empty text still checks that the row is blank up to its
  // column.
  struct Item {
    int column, row;
    uint8_t colour;
    std::string text;
  };
  const Item items[] = {
      {30, 5, 14, "C R E D I T S"},
      {29, 6, 4, "==============="},
      {17, 8, 2, "     Programmed by  :  "},
      {19, 10, 4, "---------------------------------- "},
      {19, 11, 14, "      Shouts to the following      "},
      {19, 12, 4, "-----------------------------------"},
      {10, 14, 2, ""},
      {10, 15, 2, "                    |  "},
      {10, 17, 2, ""},
      {10, 18, 2, "                    |  "},
      {10, 20, 2, "Beta Testers        |  "},
  };
  for (const Item& item : items) {
    EXPECT_EQ(ColouredText(shown, item.column, item.row, item.text.size(), item.colour), item.text)
        << "row " << item.row;
    // Nothing but blanks before the item: it starts at its column.
    std::string row;
    for (int column = 1; column <= 80; ++column) row.push_back(static_cast<char>(CellAt(shown, column, item.row).code));
    const std::string before(static_cast<size_t>(item.column - 1), ' ');
    EXPECT_EQ(row.substr(0, before.size() + item.text.size()), before + item.text) << "row " << item.row;
    // The first visible character must sit where the item puts it. For row 8 that is 16 blanks
    // before the item plus 5 leading blanks in its text, so index 21; an empty text on row 14
    // gives index 9, the start of column 10.
    EXPECT_EQ(row.find_first_not_of(' '), (item.text.empty() ? 0 : item.text.find_first_not_of(' ')) + before.size())
        << "row " << item.row;
  }
  // The names after the author line and on every credits row: names joined by ", ".
  EXPECT_GT(RowText(shown, 8).size(), 16u + 23u);
  const std::regex namesRow(R"([A-Z][A-Za-z.' -]*[a-z](, [A-Z][A-Za-z.' -]*[a-z])*)");
  for (int row : {14, 15, 17, 18, 20}) {
    const std::string text = RowText(shown, row);
    // A credits row is 9 blanks, a label field of 20, the 3 characters "|  " and at least one
    // character of a name, so 33 in total.
    ASSERT_GE(text.size(), 9u + 24u) << row;
    EXPECT_EQ(text.substr(9 + 20, 3), "|  ") << row;
    const std::string label = text.substr(9, 20);
    // Rows 14 and 17 open a group and carry its label; rows 15 and 18 continue one with a blank
    // label field.
    if (row == 14 || row == 17) {
      EXPECT_NE(label[0], ' ') << "a group's label, left-aligned, on row " << row;
    }
    EXPECT_TRUE(std::regex_match(text.substr(9 + 23), namesRow)) << text;
    // Called for its colour checks alone. Index 9 of the row text is column 10, so the length
    // drops by 9.
    ColouredText(shown, 10, row, text.size() - 9, 2);
  }
  for (int row : {2, 3, 4, 7, 9, 13, 16, 19, 21, 22, 23, 24, 25}) EXPECT_TRUE(RowIsBlank(shown, row)) << row;
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 21);
  EXPECT_EQ(TheScreen.foreground, 2);
  EXPECT_EQ(ReadCursorShape(), 0x0D0E);
  // The saved shape is still the odd one set at the start, which shows that it was read from the
  // screen and not assumed to be the normal one.
  EXPECT_EQ(SavedCursorShape, 0x0D0E);
}

TEST_F(CreditsTest, CreditsRowFillsTheLabelFieldToTwentyCharacters) {
  // The label has 12 characters, so 8 blanks fill the field before the bar.
  EXPECT_EQ(CreditsRow("Beta Testers", "A, B"), "Beta Testers        |  A, B");
  EXPECT_EQ(CreditsRow("", "C"), std::string(20, ' ') + "|  C");
}

TEST_F(CreditsTest, OneCodeIsReadAndTheScanCodeIsLeftForTheNextRead) {
  // An extended key is two codes, 0 and then 81. The 0 closes the screen and the 81 stays queued.
  console.PressExtended(81);
  ShowCredits();
  EXPECT_EQ(console.KeysLeft(), 1u);
  EXPECT_EQ(ReadKeyCode(), 81);
  EXPECT_EQ(ReadCursorShape(), NormalCursorShape);
}

TEST_F(CreditsTest, TheEndOfInputClosesTheScreenAtOnce) {
  ShowCredits();
  EXPECT_TRUE(KeyboardEnded());
  EXPECT_EQ(ReadCursorShape(), NormalCursorShape);
}

TEST_F(CreditsTest, HideAndRestoreKeepTheShapeThatWasThere) {
  SetCursorShape(0x0007);
  HideCursor();
  EXPECT_EQ(ReadCursorShape(), HiddenCursorShape);
  EXPECT_EQ(SavedCursorShape, 0x0007);
  RestoreCursor();
  EXPECT_EQ(ReadCursorShape(), 0x0007);
}

}  // namespace
