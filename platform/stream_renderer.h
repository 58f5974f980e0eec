#pragma once
// Turns the console's changes into a byte stream, as a teletype shows them:
// rows in order, a line end as "\n", text past column 80 on a new line, a move
// along the row padded with blanks and a move to another row on a new line.
// Plain mode writes no escape sequence at all; colour mode adds the colours and
// clears the terminal where the screen is cleared. Pure: tests read `output`.
#include <cstdint>
#include <string>

#include "platform/console_device.h"

struct StreamRenderer {
  bool colour = false;
  std::string output;     // bytes not yet written out
  int column = 1;         // column of the next glyph on the output line
  bool pendingReturn = false;  // a carriage return not yet followed by a line feed
  int shownForeground = -1;    // colours last sent (colour mode)
  int shownBackground = -1;
};

void RenderEvent(StreamRenderer& renderer, const ConsoleEvent& event, const Screen& screen);

// The bytes that leave the terminal's colours as they were before the run.
std::string ColourResetSequence();
