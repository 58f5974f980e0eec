#include "platform/stream_renderer.h"

#include "platform/cp437.h"

namespace {

// BIOS colours number blue 1 and red 4; ANSI numbers red 1 and blue 4.
int AnsiColour(int biosColour) {
  const int low = biosColour & 7;
  return (low & 2) | ((low & 1) << 2) | ((low & 4) >> 2);
}

void SendColours(StreamRenderer& renderer, uint8_t foreground, uint8_t background) {
  if (foreground == renderer.shownForeground && background == renderer.shownBackground) return;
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

}  // namespace

std::string ColourResetSequence() { return "\x1b[0m"; }  // SGR 0: default colours

void RenderEvent(StreamRenderer& renderer, const ConsoleEvent& event, const Screen& screen) {
  switch (event.kind) {
    case ConsoleEvent::Kind::Glyph: {
      if (renderer.pendingReturn) {
        renderer.output += '\r';
        renderer.pendingReturn = false;
      }
      if (renderer.colour) {
        const ScreenCell& cell = CellAt(screen, event.fromColumn, event.fromRow);
        SendColours(renderer, cell.foreground, cell.background);
      }
      renderer.output += Cp437Glyph(event.code);
      if (++renderer.column > ScreenColumns) NewLine(renderer);
      break;
    }
    case ConsoleEvent::Kind::Bell:
      if (renderer.colour) renderer.output += '\a';
      break;
    case ConsoleEvent::Kind::Backspace:
      if (renderer.column > 1) {
        renderer.output += '\b';
        --renderer.column;
      }
      break;
    case ConsoleEvent::Kind::LineFeed:
      NewLine(renderer);
      break;
    case ConsoleEvent::Kind::CarriageReturn:
      renderer.column = 1;
      renderer.pendingReturn = true;
      break;
    case ConsoleEvent::Kind::Moved:
      if (screen.cursorRow != event.fromRow) {
        if (renderer.column > 1 || renderer.pendingReturn) NewLine(renderer);
      } else if (screen.cursorColumn < renderer.column) {
        if (renderer.colour) {
          // Back along the row without erasing what stands there.
          renderer.output += "\r";
          if (screen.cursorColumn > 1) renderer.output += "\x1b[" + std::to_string(screen.cursorColumn - 1) + "C";  // cursor forward
          renderer.column = screen.cursorColumn;
          renderer.pendingReturn = false;
          break;
        }
        // A plain stream cannot go back: what follows goes on a line of its own.
        NewLine(renderer);
      }
      PadTo(renderer, screen.cursorColumn);
      break;
    case ConsoleEvent::Kind::Cleared:
      if (renderer.colour) {
        SendColours(renderer, screen.foreground, screen.background);
        renderer.output += "\x1b[H\x1b[2J";  // cursor home, erase the whole display
        renderer.column = 1;
        renderer.pendingReturn = false;
      } else if (renderer.column > 1) {
        NewLine(renderer);
      }
      break;
    case ConsoleEvent::Kind::CursorShape:
      break;
  }
}
