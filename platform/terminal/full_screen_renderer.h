#pragma once
// The 80 x 25 screen drawn on a terminal through the screen library
// (ncursesw): colours, code page 437 glyphs, the cursor, only changed cells.
#include <string>

#include "platform/terminal/full_screen_look.h"
#include "platform/terminal/screen.h"

struct FullScreen {
  bool started = false;
  bool utf8 = false;  // the user's character set is UTF-8
  TerminalPalette palette;
  bool tooSmall = false;  // the terminal is below 80 x 25: the message shows
  int columns = 0, rows = 0;
  bool shownValid = false;  // `shown` is what the terminal shows
  Screen shown;
  int shownCursor = -1;  // the cursor visibility last set
};

// Starts the screen library on standard input and output, in the user's
// locale. False when the terminal cannot be driven (an unknown TERM).
bool StartFullScreen(FullScreen& full);

// Takes the terminal's present size; afterwards every cell is drawn again, or
// the message shows while the terminal is too small.
void ResizeFullScreen(FullScreen& full);

// Brings the terminal up to `screen`: the cells that changed, then the cursor.
void DrawFullScreen(FullScreen& full, const Screen& screen);

// Leaves the screen library: the terminal's normal screen and mode come back.
void EndFullScreen(FullScreen& full);

// After the run was stopped with the terminal given back behind the screen
// library's back: it takes the terminal again (alternate screen, its modes,
// the cursor), and the next draw puts up every cell.
void ResumeFullScreen(FullScreen& full);

// Written before the final text once the screen library has ended: a clear
// of the terminal where it has no alternate screen to leave, else nothing.
std::string FinalScreenLead();

// What puts the terminal back when there is no time for the screen library:
// colours reset, cursor shown, normal screen. Pre: StartFullScreen succeeded.
std::string FullScreenResetBytes();
