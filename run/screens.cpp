/*
 * Draws what frames a run: the title row at its start, and the banner that is written just before
 * the process ends.
 */
#include "run/screens.h"

#include <array>

#include "platform/process/process.h"
#include "platform/terminal/console.h"
#include "run/run_settings.h"

namespace {

constexpr std::string_view Title =
    "      Dromi Thulex  Version 1.0       "
    "Written by the dr-thulx authors     "
    "      ";
static_assert(Title.size() == 80, "the title line fills row 1");

constexpr std::array<std::string_view, 4> Banner = {
    "Thulex Version 1.0",
    "Written by the dr-thulx authors, 2026",
    "https://dr-thulx.example.org/",
    "https://dr-thulx.example.org/manual/",
};

}  // namespace

std::string_view TitleLine() { return Title; }

void DrawTitleBar() {
  ClearScreen();
  GotoXY(1, 1);
  SetForeground(15);
  SetBackground(4);
  WriteText(Title);
  // Only the background is reset; the foreground stays 15, so the text that follows is white on
  // black.
  SetBackground(0);
}

void ExitProgram(int exitCode) {
  SetForeground(15);
  if (TheRunSettings.interactive) {
    ClearScreen();
  } else if (WhereX() != 1 || !RowIsBlank(TheScreen, WhereY())) {
    // Needed when the cursor is past column 1 or its row holds text; on a blank row at column 1
    // the banner starts right there.
    WriteLineEnd();
  }
  for (std::string_view line : Banner) WriteLine(line);
  EndProcess(exitCode);
}
