/*
 * Turns a screen cell into what a terminal can show, by plain calculation with no terminal calls.
 * The palette chosen from the terminal's colour and pair counts fixes how pairs are numbered. The
 * renderer sets up its pairs through CombinationColours and LookOfCell later picks among them, so
 * both must number them alike. The rest makes plain text: the notice for a small terminal, word
 * wrapping and the text left after the run.
 */
#include "platform/terminal/full_screen_look.h"

#include <algorithm>

#include <string_view>

#include "platform/terminal/cp437.h"

namespace {

constexpr int BiosColours = 16;
constexpr int BackgroundColours = 8;

// Stand-ins for the pictures of codes 0 to 31, for codes 128 to 175 and for
// codes 224 to 254; box drawing and blocks are built from - | + = #.
constexpr std::string_view LowStandIns = " oo****.ooomfdd*><|!PS-|^v><L-^v";
constexpr std::string_view AccentStandIns = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--24!<>";
constexpr std::string_view GreekStandIns = "aBGpSsmtFTOd8fen=+><()/~o..Vn2#";
// AsciiStandIn indexes these strings by code without a bounds check, so their lengths must match
// its ranges exactly.
static_assert(LowStandIns.size() == 32 && AccentStandIns.size() == 48 && GreekStandIns.size() == 31);

// Needs one non-empty, well-formed glyph. The lead byte's mask keeps its payload bits, then each
// further byte adds six: E2 89 A1 gives 0x2261.
char32_t DecodeGlyph(std::string_view utf8) {
  const auto lead = static_cast<uint8_t>(utf8[0]);
  if (lead < 0x80) return lead;
  const int length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) value = (value << 6) | (static_cast<uint8_t>(utf8[i]) & 0x3F);
  return value;
}

}  // namespace

TerminalPalette ChoosePalette(bool hasColours, int colours, int pairs) {
  if (!hasColours || colours < 8) return {ColourDepth::None, 1};
  // With exactly 128 pairs there is none to spare, so numbering starts at 0, where combination 0
  // is black on black. Sixteen colours with fewer than 128 pairs fall through to the eight-colour
  // test.
  if (colours >= 16 && pairs >= 128) return {ColourDepth::Sixteen, pairs > 128 ? 1 : 0};
  if (pairs >= 64) return {ColourDepth::Eight, pairs > 64 ? 1 : 0};
  return {ColourDepth::None, 1};
}

int PaletteSize(const TerminalPalette& palette) {
  switch (palette.depth) {
    case ColourDepth::Sixteen: return BiosColours * BackgroundColours;
    case ColourDepth::Eight: return 8 * BackgroundColours;
    case ColourDepth::None: return 0;
  }
  return 0;
}

int TerminalColour(int biosColour) {
  const int low = biosColour & 7;
  // Bit 3 (bright) and bit 1 (green) stay, bits 0 and 2 change places: 1 becomes 4, and 14 becomes
  // 11.
  return (biosColour & 8) | (low & 2) | ((low & 1) << 2) | ((low & 4) >> 2);
}

// Undoes the numbering in LookOfCell, background times foregrounds plus foreground: at sixteen
// colours, 30 is foreground 14 on background 1.
PairColours CombinationColours(const TerminalPalette& palette, int combination) {
  const int foregrounds = palette.depth == ColourDepth::Sixteen ? BiosColours : 8;
  return {TerminalColour(combination % foregrounds), TerminalColour(combination / foregrounds)};
}

CellLook LookOfCell(const ScreenCell& cell, const TerminalPalette& palette, bool utf8) {
  const char32_t glyph = GlyphCharacter(cell.code, utf8);
  const int foreground = cell.foreground & 15;
  const int background = cell.background & 7;
  const bool bright = foreground >= 8;
  switch (palette.depth) {
    case ColourDepth::Sixteen: return {glyph, palette.firstPair + background * BiosColours + foreground, false, false};
    // Foreground 14 on background 1 with firstPair 1 gives pair 1 + 8 + 6 = 15, and bold carries
    // the lost bright bit.
    case ColourDepth::Eight: return {glyph, palette.firstPair + background * 8 + (foreground & 7), bright, false};
    case ColourDepth::None: break;
  }
  return {glyph, 0, bright, background != 0};
}

char32_t GlyphCharacter(uint8_t code, bool utf8) {
  if (!utf8) return static_cast<char32_t>(AsciiStandIn(code));
  return DecodeGlyph(Cp437Glyph(code));
}

char AsciiStandIn(uint8_t code) {
  if (code < 32) return LowStandIns[code];
  if (code < 127) return static_cast<char>(code);
  if (code == 127) return '^';
  if (code < 176) return AccentStandIns[code - 128];
  // The single and double lines must be tested before the range 180 to 218, which contains three
  // of them and would make them '+'.
  if (code == 179 || code == 186) return '|';
  if (code == 196) return '-';
  if (code == 205) return '=';
  if (code >= 180 && code <= 218) return '+';
  if (code < 224) return '#';  // shades and blocks
  if (code < 255) return GreekStandIns[code - 224];
  return ' ';
}

std::string TooSmallMessage(int columns, int rows) {
  return "This program needs a terminal of at least 80 x 25; this one is " + std::to_string(columns) + " x " +
         std::to_string(rows) + ". Please enlarge it.";
}

std::vector<std::string> WrapWords(std::string_view text, int width) {
  std::vector<std::string> lines;
  if (width <= 0) return lines;
  const auto room = static_cast<size_t>(width);
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(text.find(' ', start), text.size());
    std::string_view word = text.substr(start, end - start);
    pos = end;
    // A word too long for any line also passes this test, so the pending line goes out before the
    // word's pieces and the order holds.
    if (!line.empty() && line.size() + 1 + word.size() > room) {
      lines.push_back(line);
      line.clear();
    }
    while (word.size() > room) {  // a word longer than the line itself
      lines.emplace_back(word.substr(0, room));
      word.remove_prefix(room);
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string FinalScreenText(const Screen& screen, bool utf8) {
  std::string text;
  size_t kept = 0;  // length of the text up to the last row with something on it
  for (int row = 1; row <= ScreenRows; ++row) {
    std::string line;
    for (const ScreenCell& cell : screen.cells[row - 1]) {
      if (utf8) {
        line += Cp437Glyph(cell.code);
      } else {
        line += AsciiStandIn(cell.code);
      }
    }
    // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole row is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
    if (!line.empty()) kept = text.size();
  }
  // Empty rows between filled ones stay; a wholly blank screen gives an empty string.
  text.resize(kept);
  return text;
}
