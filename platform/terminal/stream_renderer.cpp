#include "platform/terminal/stream_renderer.h"

#include <algorithm>

#include "platform/terminal/cp437.h"
#include "platform/terminal/full_screen_look.h"

namespace {

// A glyph in the user's character set: UTF-8, or the ASCII stand-in.
std::string GlyphText(const StreamRenderer& renderer, uint8_t code) {
  return renderer.utf8 ? std::string(Cp437Glyph(code)) : std::string(1, AsciiStandIn(code));
}

// BIOS colours number blue 1 and red 4; ANSI numbers red 1 and blue 4.
int AnsiColour(int biosColour) {
  const int low = biosColour & 7;
  // Swaps bits 0 and 2 and keeps bit 1: 1 gives 4, 4 gives 1, and 6 gives 3.
  return (low & 2) | ((low & 1) << 2) | ((low & 4) >> 2);
}

void SendColours(StreamRenderer& renderer, uint8_t foreground, uint8_t background) {
  if (!renderer.colour) return;
  if (foreground == renderer.shownForeground && background == renderer.shownBackground) return;
  // The upper eight colours take the bright codes: 12 has the low bits 4, which give 1, so 91 is
  // sent.
  const int fg = foreground < 8 ? 30 + AnsiColour(foreground) : 90 + AnsiColour(foreground);
  const int bg = 40 + AnsiColour(background);
  // SGR: reset, then foreground and background.
  renderer.output += "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
  renderer.shownForeground = foreground;
  renderer.shownBackground = background;
}

void NewLine(StreamRenderer& renderer) {
  if (renderer.colour && renderer.shownBackground > 0) {
    // Back to the terminal's own colours first, so the new line is not painted.
    renderer.output += ColourResetSequence();
    // No colour is -1, so the next glyph sends its colours again.
    renderer.shownForeground = renderer.shownBackground = -1;
  }
  renderer.output += '\n';
  renderer.column = 1;
  renderer.pendingReturn = false;
}

void PadTo(StreamRenderer& renderer, int column) {
  while (renderer.column < column) {
    renderer.output += ' ';
    ++renderer.column;
  }
}

void RenderOnTerminal(StreamRenderer& renderer, const ConsoleEvent& event, const Screen& screen) {
  switch (event.kind) {
    case ConsoleEvent::Kind::Glyph: {
      if (renderer.pendingReturn) {
        renderer.output += '\r';
        renderer.pendingReturn = false;
      }
      const ScreenCell& cell = CellAt(screen, event.fromColumn, event.fromRow);
      SendColours(renderer, cell.foreground, cell.background);
      renderer.output += GlyphText(renderer, event.code);
      if (++renderer.column > ScreenColumns) NewLine(renderer);
      break;
    }
    case ConsoleEvent::Kind::Bell: renderer.output += '\a'; break;
    case ConsoleEvent::Kind::Backspace:
      if (renderer.column > 1) {
        renderer.output += '\b';
        --renderer.column;
      }
      break;
    case ConsoleEvent::Kind::LineFeed: NewLine(renderer); break;
    case ConsoleEvent::Kind::CarriageReturn:
      renderer.column = 1;
      renderer.pendingReturn = true;
      break;
    case ConsoleEvent::Kind::Moved:
      if (screen.cursorRow != event.fromRow) {
        if (renderer.column > 1 || renderer.pendingReturn) NewLine(renderer);
      } else if (screen.cursorColumn < renderer.column) {
        // Back along the row without erasing what stands there.
        renderer.output += "\r";
        if (screen.cursorColumn > 1)
          renderer.output += "\x1b[" + std::to_string(screen.cursorColumn - 1) + "C";  // cursor forward
        renderer.column = screen.cursorColumn;
        renderer.pendingReturn = false;
        break;
      }
      PadTo(renderer, screen.cursorColumn);
      break;
    case ConsoleEvent::Kind::Cleared:
      SendColours(renderer, screen.foreground, screen.background);
      renderer.output += "\x1b[H\x1b[2J";  // cursor home, erase the whole display
      renderer.column = 1;
      renderer.pendingReturn = false;
      break;
    case ConsoleEvent::Kind::CursorShape: break;
  }
}

// Plain streams.

void AppendColumns(std::string& out, const PendingRow& pending, int from, int to, bool utf8) {
  for (int column = from; column < to; ++column) {
    const uint8_t code = pending.codes[column];
    if (utf8) {
      out += Cp437Glyph(code);
    } else {
      out += AsciiStandIn(code);
    }
  }
}

// Writes the rest of a row and its line end; a row whose written part was
// drawn again is written again whole, on a line of its own.
void AppendFinished(std::string& out, const PendingRow& pending, bool utf8) {
  if (pending.rewritten) {
    // Without the blanks that erased characters left at its end.
    int end = pending.drawnEnd;
    while (end > 0 && pending.codes[end - 1] == ' ') --end;
    out += '\n';
    AppendColumns(out, pending, 0, end, utf8);
  } else {
    AppendColumns(out, pending, pending.written, pending.drawnEnd, utf8);
  }
  out += '\n';
}

void FinishHeld(StreamRenderer& renderer) {
  if (renderer.held.row == 0) return;
  AppendFinished(renderer.output, renderer.held, renderer.utf8);
  renderer.held = PendingRow{};
}

void FinishOpen(StreamRenderer& renderer) {
  if (renderer.open.row == 0) return;
  FinishHeld(renderer);
  AppendFinished(renderer.output, renderer.open, renderer.utf8);
  renderer.open = PendingRow{};
}

PendingRow EmptyRow(int row) {
  PendingRow pending;
  pending.row = row;
  pending.codes.fill(' ');
  return pending;
}

// The row the cursor was on has ended; `scrolled`: the screen moved up under it.
void EndRow(StreamRenderer& renderer, int row, bool scrolled) {
  if (renderer.open.row != row) FinishOpen(renderer);
  FinishHeld(renderer);
  // A line end on a row where nothing was drawn still holds an empty row, which comes out as a
  // blank line.
  PendingRow ended = renderer.open.row == row ? renderer.open : EmptyRow(row);
  renderer.open = PendingRow{};
  // The text that ended on row 25 now stands on row 24. The held row must carry that number, or
  // Draw would not find it when a glyph goes back there.
  if (scrolled) --ended.row;
  renderer.held = ended;
}

void Draw(StreamRenderer& renderer, uint8_t code, int column, int row) {
  PendingRow& open = renderer.open;
  if (open.row != row) {
    // Only possible while no other row is open; otherwise FinishOpen below writes the held row
    // too.
    if (open.row == 0 && renderer.held.row == row) {
      // Back onto the row just ended: it is not complete after all.
      open = renderer.held;
      renderer.held = PendingRow{};
    } else {
      FinishOpen(renderer);
      open = EmptyRow(row);
    }
  }
  // After a flush of 5 columns, drawing column 5 again marks the row, while column 6 simply
  // extends it.
  if (column <= open.written) open.rewritten = true;
  open.codes[column - 1] = code;
  // Columns skipped on the way keep the blanks from EmptyRow, so a jump to the right needs no
  // padding.
  open.drawnEnd = std::max(open.drawnEnd, column);
}

void RenderPlain(StreamRenderer& renderer, const ConsoleEvent& event, const Screen& screen) {
  switch (event.kind) {
    case ConsoleEvent::Kind::Glyph:
      Draw(renderer, event.code, event.fromColumn, event.fromRow);
      // A glyph in the last column ends the row just as a line feed does, and on the last row it
      // scrolls the screen too.
      if (event.fromColumn == ScreenColumns) EndRow(renderer, event.fromRow, event.fromRow == ScreenRows);
      break;
    case ConsoleEvent::Kind::LineFeed: EndRow(renderer, event.fromRow, event.fromRow == ScreenRows); break;
    case ConsoleEvent::Kind::Moved:
      if (screen.cursorRow == event.fromRow) break;
      // The held row outlasts a move only when the cursor lands on it and no other row is open.
      // Draw can then take it up again.
      if (renderer.open.row != 0 && renderer.open.row != screen.cursorRow) FinishOpen(renderer);
      if (renderer.held.row != 0 && renderer.held.row != screen.cursorRow) FinishHeld(renderer);
      break;
    case ConsoleEvent::Kind::Cleared:
      FinishOpen(renderer);
      // FinishOpen returns early when no row is open, so a row that is only held needs its own
      // call.
      FinishHeld(renderer);
      break;
    case ConsoleEvent::Kind::Bell:
    case ConsoleEvent::Kind::Backspace:
    case ConsoleEvent::Kind::CarriageReturn:
    case ConsoleEvent::Kind::CursorShape: break;
  }
}

}  // namespace

std::string ColourResetSequence() { return "\x1b[0m"; }  // SGR 0: default colours

void RenderEvent(StreamRenderer& renderer, const ConsoleEvent& event, const Screen& screen) {
  if (renderer.terminal) {
    RenderOnTerminal(renderer, event, screen);
  } else {
    RenderPlain(renderer, event, screen);
  }
}

std::string PendingRowsText(const StreamRenderer& renderer) {
  std::string text;
  if (renderer.held.row != 0) AppendFinished(text, renderer.held, renderer.utf8);
  const PendingRow& open = renderer.open;
  if (open.row != 0 && !open.rewritten) AppendColumns(text, open, open.written, open.drawnEnd, renderer.utf8);
  return text;
}

void FlushRows(StreamRenderer& renderer) {
  if (renderer.terminal) return;
  FinishHeld(renderer);
  PendingRow& open = renderer.open;
  if (open.row == 0 || open.rewritten) return;
  AppendColumns(renderer.output, open, open.written, open.drawnEnd, renderer.utf8);
  open.written = open.drawnEnd;
}
