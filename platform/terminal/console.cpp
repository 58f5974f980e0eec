/*
 * Keeps a model of the screen in memory and tells one device of changes to its cells and cursor
 * once the model has taken them. Text goes byte by byte through PutCode, which sends an event with
 * the cursor's old position, so that the device sees both ends of the move. Keys come the other
 * way, through a buffer of one key that lets WaitForKey look ahead. SetUpConsole must come before
 * keys are read; without a device, writes change the model alone. After DropConsoleWrites, text,
 * clearing and cursor moves do nothing until the next set-up.
 */
#include "platform/terminal/console.h"

#include <cassert>
#include <chrono>
#include <string>
#include <utility>

#include "platform/process/process.h"
#include "platform/terminal/cp437.h"

Screen TheScreen;

namespace {

ConsoleDevice* device = nullptr;
bool writesDropped = false;
bool inputEnded = false;
int heldKey = NoMoreKeys;  // a code read by WaitForKey and not yet taken

// The progress display of the pass under way.
constexpr int64_t ProgressDelayMilliseconds = 1000;
constexpr int64_t ProgressIntervalMilliseconds = 250;
int64_t (*progressClock)() = nullptr;
// A pass over this many bytes takes long enough for its line to be worth a write.
constexpr int64_t PassShownAtOnceBytes = 64 * 1024;
bool progressRunning = false;
int64_t progressStart = 0;
int64_t progressShownAt = 0;
// -1 means that no percentage is on show, so there is nothing for EndProgress to take away.
int progressShownPercent = -1;

int64_t ProgressNow() {
  if (progressClock) return progressClock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Notify(ConsoleEvent::Kind kind, int fromColumn, int fromRow, uint8_t code = 0) {
  if (device) device->Show(ConsoleEvent{kind, code, fromColumn, fromRow}, TheScreen);
}

// The freed bottom row takes the current colours, not those of the row above it.
void ScrollUp() {
  for (int row = 0; row + 1 < ScreenRows; ++row) TheScreen.cells[row] = TheScreen.cells[row + 1];
  for (ScreenCell& cell : TheScreen.cells[ScreenRows - 1]) {
    cell = ScreenCell{' ', TheScreen.foreground, TheScreen.background};
  }
}

// The column stays, so a line feed alone at column 5 goes on at column 5 of the next row.
void MoveDown() {
  if (TheScreen.cursorRow == ScreenRows) {
    ScrollUp();
  } else {
    ++TheScreen.cursorRow;
  }
}

void PutCode(uint8_t code) {
  const int column = TheScreen.cursorColumn;
  const int row = TheScreen.cursorRow;
  switch (code) {
    case 7: Notify(ConsoleEvent::Kind::Bell, column, row); return;
    case 8:
      if (TheScreen.cursorColumn > 1) --TheScreen.cursorColumn;
      Notify(ConsoleEvent::Kind::Backspace, column, row);
      return;
    case 10:
      MoveDown();
      Notify(ConsoleEvent::Kind::LineFeed, column, row);
      return;
    case 13:
      TheScreen.cursorColumn = 1;
      Notify(ConsoleEvent::Kind::CarriageReturn, column, row);
      return;
    default:
      // The cursor counts from 1, the cells from 0.
      TheScreen.cells[row - 1][column - 1] = ScreenCell{code, TheScreen.foreground, TheScreen.background};
      // A glyph in the last column wraps at once. On the bottom row that also scrolls, so the row
      // in the event is the glyph's row before the scroll.
      if (TheScreen.cursorColumn == ScreenColumns) {
        TheScreen.cursorColumn = 1;
        MoveDown();
      } else {
        ++TheScreen.cursorColumn;
      }
      Notify(ConsoleEvent::Kind::Glyph, column, row, code);
  }
}

// The console's clean-up on the way out: nothing more is written, and the
// device is left as it was found, before any last words are written.
void LeaveConsole() {
  // Comes before Restore, because it may still have to take a percentage off the device.
  DropConsoleWrites();
  if (device) device->Restore(TheScreen);
}

}  // namespace

// Also clears a key or a progress display left from an earlier set-up; the progress clock stays as
// it was set.
void SetUpConsole(ConsoleDevice& newDevice) {
  RegisterEndCleanUp({LeaveConsole, nullptr});
  device = &newDevice;
  TheScreen = Screen{};
  writesDropped = false;
  inputEnded = false;
  heldKey = NoMoreKeys;
  progressRunning = false;
  progressShownPercent = -1;
}

ConsoleDevice& CurrentConsoleDevice() {
  assert(device != nullptr);
  return *device;
}

void ClearScreen() {
  if (writesDropped) return;
  const int column = TheScreen.cursorColumn;
  const int row = TheScreen.cursorRow;
  for (auto& cells : TheScreen.cells) {
    for (ScreenCell& cell : cells) cell = ScreenCell{' ', TheScreen.foreground, TheScreen.background};
  }
  TheScreen.cursorColumn = 1;
  TheScreen.cursorRow = 1;
  Notify(ConsoleEvent::Kind::Cleared, column, row);
}

void GotoXY(int column, int row) {
  if (writesDropped) return;
  // A position off the screen is ignored whole, not clamped: column 81 leaves the row unchanged
  // too.
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return;
  const int fromColumn = TheScreen.cursorColumn;
  const int fromRow = TheScreen.cursorRow;
  TheScreen.cursorColumn = column;
  TheScreen.cursorRow = row;
  Notify(ConsoleEvent::Kind::Moved, fromColumn, fromRow);
}

int WhereX() { return TheScreen.cursorColumn; }
int WhereY() { return TheScreen.cursorRow; }

// Colours are masked to 16 for the foreground and 8 for the background. The device hears nothing
// until a later event hands it the screen.
void SetForeground(uint8_t colour) { TheScreen.foreground = colour & 0x0F; }
void SetBackground(uint8_t colour) { TheScreen.background = colour & 0x07; }

void WriteText(std::string_view text) {
  if (writesDropped) return;
  for (char c : text) PutCode(static_cast<uint8_t>(c));
}

void WriteChar(uint8_t code) {
  if (writesDropped) return;
  PutCode(code);
}

void WriteLineEnd() { WriteText("\r\n"); }

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteLineEnd();
}

void WriteNumber(int64_t value) { WriteText(std::to_string(value)); }

void WriteFileName(std::string_view utf8Name) { WriteText(Cp437FromUtf8(utf8Name, '?')); }

uint16_t ReadCursorShape() { return TheScreen.cursorShape; }

void SetCursorShape(uint16_t shape) {
  TheScreen.cursorShape = shape;
  Notify(ConsoleEvent::Kind::CursorShape, TheScreen.cursorColumn, TheScreen.cursorRow);
}

bool KeyWaiting() {
  if (heldKey != NoMoreKeys) return true;
  if (inputEnded) return false;
  return CurrentConsoleDevice().KeyWaiting();
}

int ReadKeyCode() {
  // A held key goes out first, or keys would be taken out of order.
  if (heldKey != NoMoreKeys) return std::exchange(heldKey, NoMoreKeys);
  if (inputEnded) return NoMoreKeys;
  ConsoleDevice& console = CurrentConsoleDevice();
  console.Present(TheScreen);
  const int code = console.ReadKey();
  // The end of input is final: from now on the device is not asked for keys.
  if (code == NoMoreKeys) inputEnded = true;
  return code;
}

bool WaitForKey() {
  // At the end of input nothing is held, and a further call returns false at once, since
  // ReadKeyCode no longer waits.
  if (heldKey == NoMoreKeys) heldKey = ReadKeyCode();
  return heldKey != NoMoreKeys;
}

bool KeyboardEnded() { return inputEnded; }

// The first call of a pass only notes the time; a percentage can appear from a later call. The
// check of the total also keeps the division below from dividing by zero.
void ReportProgress(int64_t done, int64_t total) {
  if (writesDropped || device == nullptr || total <= 0) return;
  const int64_t now = ProgressNow();
  if (!progressRunning) {
    progressRunning = true;
    progressStart = now;
    // The line of a pass that takes a while shows at once on every device; a
    // file or a pipe may keep those of short ones waiting a moment, so that a
    // search of many small files writes its output in large pieces.
    if (total >= PassShownAtOnceBytes) {
      device->Present(TheScreen);
    } else {
      device->PassBegins(TheScreen);
    }
    return;
  }
  if (now - progressStart < ProgressDelayMilliseconds) return;
  // The interval counts from the last percentage shown, so the first one does not wait for it.
  if (progressShownPercent >= 0 && now - progressShownAt < ProgressIntervalMilliseconds) return;
  // Rounded down: 999 of 1000 shows 99, and 100 appears only when all is done.
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == progressShownPercent) return;
  progressShownPercent = percent;
  progressShownAt = now;
  std::string text(1, ' ');
  text += std::to_string(percent);
  text += '%';
  device->ShowProgress(text);
}

void EndProgress() {
  if (progressShownPercent >= 0 && device != nullptr) device->ShowProgress("");
  progressRunning = false;
  progressShownPercent = -1;
}

void SetProgressClock(int64_t (*milliseconds)()) { progressClock = milliseconds; }

void DropConsoleWrites() {
  EndProgress();
  writesDropped = true;
}
