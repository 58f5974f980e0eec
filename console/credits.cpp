/*
 * Draws a fixed table of coloured, positioned texts under the title bar, holds it until one key
 * code is read, then puts the cursor back. The cursor's shape travels through SavedCursorShape, so
 * HideCursor must run before RestoreCursor, and a second HideCursor in between would overwrite the
 * shape to go back to.
 */
#include "console/credits.h"

#include "platform/terminal/console.h"
#include "run/screens.h"

uint16_t SavedCursorShape = 0;

namespace {

constexpr uint8_t Green = 2;
constexpr uint8_t Red = 4;
constexpr uint8_t Yellow = 14;

constexpr size_t LabelFieldWidth = 20;

constexpr std::string_view AuthorName = "the dr-thulx authors";

struct CreditsItem {
  uint8_t colour;
  int column, row;
  std::string text;
  bool lineEnd;
};

void WriteItem(const CreditsItem& item) {
  SetForeground(item.colour);
  GotoXY(item.column, item.row);
  WriteText(item.text);
  if (item.lineEnd) WriteLineEnd();
}

}  // namespace

std::string CreditsRow(std::string_view label, std::string_view names) {
  // A label over 20 characters is cut and a shorter one padded, so the bars line up: "Beta
  // Testers" (12) gets 8 blanks, an empty label 20.
  std::string row(label.substr(0, LabelFieldWidth));
  row.resize(LabelFieldWidth, ' ');
  row += "|  ";
  row += names;
  return row;
}

void HideCursor() {
  SavedCursorShape = ReadCursorShape();
  SetCursorShape(HiddenCursorShape);
}

void RestoreCursor() { SetCursorShape(SavedCursorShape); }

void ShowCredits() {
  DrawTitleBar();
  HideCursor();
  // The rule under the heading starts one column before it and is 15 long against 13, so it sticks
  // out by one on each side.
  const CreditsItem items[] = {
      {Yellow, 30, 5, "C R E D I T S", false},
      {Red, 29, 6, std::string(15, '='), false},
      {Green, 17, 8, "     Programmed by  :  " + std::string(AuthorName), true},
      {Red, 19, 10, std::string(34, '-') + " ", true},
      {Yellow, 19, 11, "      Shouts to the following      ", true},
      {Red, 19, 12, std::string(35, '-'), true},
      {Green, 10, 14, CreditsRow("Cipher Workshop", "Ilse Varnholt, Tobin Achterberg, Mirela Quast"), true},
      {Green, 10, 15, CreditsRow("", "Odo Pennyfeather, Sunniva Krall"), false},
      {Green, 10, 17, CreditsRow("Screen Workshop", "Harlan Voskuijl, Petra Ondrasik, Yuki Marrowby"), true},
      {Green, 10, 18, CreditsRow("", "Caspian Rudd"), false},
      {Green, 10, 20, CreditsRow("Beta Testers", "Wendeline Fosk, Arvo Tuulikki, Brann Ostergaard"), false},
  };
  // Each item sets its own colour, and the last one's stays in force on return.
  for (const CreditsItem& item : items) WriteItem(item);
  WriteLineEnd();
  // One code, not one keystroke: the second code of an extended key is the
  // menu's. At the end of input there is nothing to wait for.
  (void)ReadKeyCode();
  RestoreCursor();
}
