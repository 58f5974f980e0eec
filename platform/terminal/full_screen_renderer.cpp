#include "platform/terminal/full_screen_renderer.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/terminal/colour_choice.h"
#include "platform/terminal/terminfo.h"

// Last, and without the library's function-like macros (move, erase, ...).
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace {

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.code == b.code && a.foreground == b.foreground && a.background == b.background;
}

void SetUpColours(FullScreen& full) {
  full.palette = TerminalPalette{};
  // NO_COLOR: the look of a terminal without colours (bold, reverse).
  if (ColourTurnedOff() || !has_colors() || start_color() == ERR) return;
  full.palette = ChoosePalette(true, COLORS, COLOR_PAIRS);
  if (full.palette.depth != ColourDepth::None && full.palette.firstPair == 0) {
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
  }
  for (int combination = 0; combination < PaletteSize(full.palette); ++combination) {
    const int pair = combination + full.palette.firstPair;
    if (pair == 0) continue;
    const PairColours colours = CombinationColours(full.palette, combination);
    init_pair(static_cast<short>(pair), static_cast<short>(colours.foreground), static_cast<short>(colours.background));
  }
}

void SetCursorVisibility(FullScreen& full, int visibility) {
  if (visibility == full.shownCursor) return;
  curs_set(visibility);
  full.shownCursor = visibility;
}

void DrawCell(const FullScreen& full, int row, int column, const ScreenCell& cell) {
  const CellLook look = LookOfCell(cell, full.palette, full.utf8);
  const wchar_t text[2] = {static_cast<wchar_t>(look.glyph), L'\0'};
  const attr_t attributes = (look.bold ? A_BOLD : A_NORMAL) | (look.reverse ? A_REVERSE : A_NORMAL);
  cchar_t character{};
  setcchar(&character, text, attributes, static_cast<short>(look.pair), nullptr);
  // The last cell of the screen cannot move the cursor on; it is drawn all the same.
  mvwadd_wch(stdscr, row - 1, column - 1, &character);
}

}  // namespace

bool StartFullScreen(FullScreen& full) {
  // A terminal that cannot put the cursor anywhere (TERM=dumb) cannot show
  // the screen; the caller falls back to the stream.
  if (!LoadTerminalDescription(STDOUT_FILENO) || TerminalString("cup").empty()) return false;
  std::setlocale(LC_CTYPE, "");
  full.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return false;
  set_term(screen);
  full.started = true;
  typeahead(-1);  // draw every frame whole, even while keys are waiting
  noecho();
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  SetUpColours(full);
  ResizeFullScreen(full);
  return true;
}

void ResizeFullScreen(FullScreen& full) {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  full.columns = COLS;
  full.rows = LINES;
  full.tooSmall = full.columns < ScreenColumns || full.rows < ScreenRows;
  full.shownValid = false;
  werase(stdscr);
  clearok(stdscr, TRUE);
  if (full.tooSmall) {
    SetCursorVisibility(full, 0);
    wattrset(stdscr, A_NORMAL);
    const std::vector<std::string> lines = WrapWords(TooSmallMessage(full.columns, full.rows), full.columns);
    for (size_t line = 0; line < lines.size() && static_cast<int>(line) < full.rows; ++line) {
      mvwaddstr(stdscr, static_cast<int>(line), 0, lines[line].c_str());
    }
    wrefresh(stdscr);
  }
}

void DrawFullScreen(FullScreen& full, const Screen& screen) {
  if (!full.started || full.tooSmall) return;
  for (int row = 1; row <= ScreenRows; ++row) {
    for (int column = 1; column <= ScreenColumns; ++column) {
      const ScreenCell& cell = CellAt(screen, column, row);
      if (full.shownValid && SameCell(cell, CellAt(full.shown, column, row))) continue;
      DrawCell(full, row, column, cell);
    }
  }
  SetCursorVisibility(full, screen.cursorShape == HiddenCursorShape ? 0 : 1);
  wmove(stdscr, screen.cursorRow - 1, screen.cursorColumn - 1);
  wrefresh(stdscr);
  full.shown = screen;
  full.shownValid = true;
}

void EndFullScreen(FullScreen& full) {
  if (!full.started) return;
  endwin();
  full.started = false;
}

void ResumeFullScreen(FullScreen& full) {
  if (!full.started) return;
  // What the library would do on its own return from endwin: leaving it first
  // makes its idea of the terminal match the reset that the stop wrote.
  endwin();
  wrefresh(stdscr);
  full.shownValid = false;
}

std::string FinalScreenLead() {
  // Without an alternate screen the run's last picture would stay above the
  // final text: the terminal is cleared first ("clear": home and erase).
  return TerminalString("rmcup").empty() ? TerminalString("clear") : std::string();
}

std::string FullScreenResetBytes() {
  // Colours and attributes off, the cursor shown, the normal screen back.
  return TerminalString("sgr0") + TerminalString("cnorm") + TerminalString("rmcup");
}
