#pragma once
// The console services every subsystem uses: writing at the cursor in the
// current colours, moving the cursor, colours, cursor shape and keys. They act
// on the one screen of the run and show every change on the console device.
#include <cstdint>
#include <string_view>

#include "platform/terminal/console_device.h"
#include "platform/terminal/screen.h"

// The screen of the run.
extern Screen TheScreen;

// Starts the console on a device: a blank screen, light grey on black, the
// cursor at (1,1). The device must outlive the run (or the next set-up).
void SetUpConsole(ConsoleDevice& device);
ConsoleDevice& CurrentConsoleDevice();

void ClearScreen();
void GotoXY(int column, int row);
int WhereX();
int WhereY();
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);

// Writes code page 437 text at the cursor: 7 sounds the bell, 8 steps left (not
// past column 1), 10 moves down, 13 moves to column 1, every other code is drawn.
void WriteText(std::string_view text);
void WriteChar(uint8_t code);
// A line end: carriage return, then line feed.
void WriteLineEnd();
void WriteLine(std::string_view text);
// A number in decimal, as many digits as it needs, a minus sign when negative.
void WriteNumber(int64_t value);
// A file name as the file system spells it (UTF-8), shown in code page 437;
// characters the code page lacks show as "?".
void WriteFileName(std::string_view utf8Name);

uint16_t ReadCursorShape();
void SetCursorShape(uint16_t shape);

bool KeyWaiting();
// Waits until a key is waiting, without reading it; false when input has ended.
bool WaitForKey();
// One key code; waits for a key. NoMoreKeys when input has ended for good.
int ReadKeyCode();
bool KeyboardEnded();

// Progress of a long pass, shown behind the cursor once the pass has run for
// a second, at most four times a second, as a percentage; EndProgress takes it
// away, so the screen and the line read exactly as before.
void ReportProgress(int64_t done, int64_t total);
void EndProgress();
// Tests: the time source of the progress display (nullptr: the steady clock), in milliseconds.
void SetProgressClock(int64_t (*milliseconds)());

// From here on writes are dropped: the run is about to end with an error report.
void DropConsoleWrites();
