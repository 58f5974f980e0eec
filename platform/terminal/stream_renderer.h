#pragma once
// Turns the console's changes into a byte stream, as a teletype shows them.
//
// On a terminal the stream follows the cursor: a line end as "\n", text past
// column 80 on a new line, a move along the row padded with blanks or done
// with a cursor control, a clear as a clear of the terminal; colours as SGR
// sequences where the terminal has colours.
//
// On a plain stream (not a terminal) each row is written as it reads on the
// screen, once it is complete: a row ended by a line end is held back a moment,
// because the screen may still put a character into it (the menu's letters),
// and written when the cursor goes on to another row, when the run waits for
// a key or starts a long pass (Flush), and at the end. No escape sequence,
// backspace, bell or carriage return is ever written.
//
// Where the user's character set is not UTF-8 (the C locale), every glyph
// outside ASCII is written as the full screen's ASCII stand-in: the pause
// mark (code 240) as "=".
//
// Pure: tests read `output`.
#include <array>
#include <cstdint>
#include <string>

#include "platform/terminal/console_device.h"
#include "platform/terminal/screen.h"

// A row of a plain stream that is not yet written out whole.
struct PendingRow {
  int row = 0;  // screen row; 0: none
  std::array<uint8_t, ScreenColumns> codes{};
  int drawnEnd = 0;        // columns up to the last one drawn
  int written = 0;         // columns already written out (by a flush)
  bool rewritten = false;  // a column already written out was drawn again
};

struct StreamRenderer {
  bool terminal = false;  // cursor controls, the bell and clears may be sent
  bool colour = false;    // colours may be sent too (only on a terminal)
  bool utf8 = true;       // the user's character set is UTF-8; otherwise ASCII stand-ins
  std::string output;     // bytes not yet written out
  // Terminal streams:
  int column = 1;              // column of the next glyph on the output line
  bool pendingReturn = false;  // a carriage return not yet followed by a line feed
  int shownForeground = -1;    // colours last sent
  int shownBackground = -1;
  // Plain streams:
  PendingRow open;  // the row being drawn
  PendingRow held;  // a row ended by a line end, still to be written
};

void RenderEvent(StreamRenderer& renderer, const ConsoleEvent& event, const Screen& screen);

// Plain streams: writes the held row and what the open row shows so far, so
// that everything drawn can be read now. Nothing happens on a terminal.
void FlushRows(StreamRenderer& renderer);

// What FlushRows would add to `output` now, without changing the renderer.
std::string PendingRowsText(const StreamRenderer& renderer);

// The bytes that leave the terminal's colours as they were before the run.
std::string ColourResetSequence();
