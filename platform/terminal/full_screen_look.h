#pragma once
// How the full-screen console shows a cell on a terminal: its glyph, its
// colour pair and attributes, for terminals with 16, 8 or no colours. Pure, so
// the choices are tested without a terminal; full_screen_renderer draws them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/screen.h"

enum class ColourDepth : uint8_t {
  None,     // no colours: bright text bold, text on a coloured background reversed
  Eight,    // eight colours: bright foregrounds drawn bold
  Sixteen,  // sixteen colours: every colour as it is
};

struct TerminalPalette {
  ColourDepth depth = ColourDepth::None;
  int firstPair = 1;  // pair of the first combination; 0 when pair 0 must serve as black on black
};

// The palette a terminal with these colours and colour pairs can show.
TerminalPalette ChoosePalette(bool hasColours, int colours, int pairs);

// The combinations of foreground and background the palette uses.
int PaletteSize(const TerminalPalette& palette);

// A BIOS colour (0 to 15) as the terminal's colour number: the red and blue
// bits swapped, bright colours 8 to 15.
int TerminalColour(int biosColour);

struct PairColours {
  int foreground;  // terminal colour numbers
  int background;
};
// Pre: 0 <= combination < PaletteSize(palette); the pair is combination + firstPair.
PairColours CombinationColours(const TerminalPalette& palette, int combination);

struct CellLook {
  char32_t glyph;
  int pair;
  bool bold;
  bool reverse;
};
CellLook LookOfCell(const ScreenCell& cell, const TerminalPalette& palette, bool utf8);

// The character drawn for a code: its code page 437 glyph, or an ASCII
// stand-in when the terminal's character set is not UTF-8.
char32_t GlyphCharacter(uint8_t code, bool utf8);
char AsciiStandIn(uint8_t code);

// Shown instead of the screen while the terminal is smaller than 80 x 25.
std::string TooSmallMessage(int columns, int rows);

// The text cut into lines of at most `width` characters, between words; a word
// longer than a line is cut where the line ends.
std::vector<std::string> WrapWords(std::string_view text, int width);

// The screen's text as it stays on the terminal after the run: rows in order,
// trailing blanks and trailing empty rows dropped, each row ended by "\n".
std::string FinalScreenText(const Screen& screen, bool utf8);
