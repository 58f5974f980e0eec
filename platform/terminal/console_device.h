#pragma once
// What the console is shown on and what keys are read from. Abstract so that
// tests can script the keys and read the screen; the terminal devices put the
// same screen on a real terminal or stream.
#include <cstdint>
#include <string_view>

#include "platform/terminal/screen.h"

// One change to the screen, as a teletype would see it.
struct ConsoleEvent {
  enum class Kind : uint8_t {
    Glyph,  // `code` drawn at the old cursor in the current colours; the cursor advanced
    Bell,
    Backspace,       // the cursor moved one column left (or stayed at column 1)
    LineFeed,        // the cursor moved down one row (the screen may have scrolled)
    CarriageReturn,  // the cursor moved to column 1
    Moved,           // the cursor was put at a position
    Cleared,         // every cell blank, the cursor at (1,1)
    CursorShape,     // the cursor's shape changed
  };
  Kind kind;
  uint8_t code = 0;
  int fromColumn = 1, fromRow = 1;  // the cursor before the change
};

// Returned by ReadKey when no key will ever come again (input closed).
constexpr int NoMoreKeys = -1;

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // Called after the screen model has taken the change.
  virtual void Show(const ConsoleEvent& event, const Screen& screen) = 0;
  // Brings the device up to date with the screen; called before every wait for a key.
  virtual void Present(const Screen& screen) = 0;
  virtual bool KeyWaiting() = 0;
  // One code (0 to 255), waiting for a key if none is waiting; NoMoreKeys at the end of input.
  virtual int ReadKey() = 0;
  // Shows how far a long pass is, right at the cursor, without changing the
  // screen; an empty text takes it away again. Devices that cannot overwrite
  // what they wrote (a plain stream) show nothing.
  virtual void ShowProgress(std::string_view /*text*/) {}
  // A short pass begins on the cursor's line (a long one gets Present). A
  // terminal shows the line now; a device that writes to a file or a pipe may
  // keep it waiting a moment.
  virtual void PassBegins(const Screen& screen) { Present(screen); }
  // Leaves the device as it was found; the final screen is the one given.
  virtual void Restore(const Screen& screen) = 0;
};
