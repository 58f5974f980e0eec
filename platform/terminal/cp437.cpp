/*
 * Translates between code page 437 and UTF-8, with one table of glyphs serving both directions. A
 * code finds its glyph by index; the way back decodes each UTF-8 sequence to a character and
 * searches the upper half of the table for it. The string conversions walk their input once, and
 * Cp437FromUtf8 treats bytes that do not decode like characters the code page lacks.
 */
#include "platform/terminal/cp437.h"

#include <array>

namespace {

// Glyphs in code order, 16 to a row.
constexpr std::array<std::string_view, 256> Glyphs = {
    " ", "☺", "☻", "♥", "♦",  "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
    "▬", "↨", "↑", "↓", "→",  "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+",
    ",", "-", ".", "/", "0",  "1", "2", "3", "4", "5", "6", "7", "8",  "9", ":", ";", "<", "=", ">", "?", "@", "A",
    "B", "C", "D", "E", "F",  "G", "H", "I", "J", "K", "L", "M", "N",  "O", "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\\", "]", "^", "_", "`", "a", "b", "c", "d",  "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z",  "{", "|", "}", "~", "⌂", "Ç", "ü", "é", "â",
    "ä", "à", "å", "ç", "ê",  "ë", "è", "ï", "î", "ì", "Ä", "Å", "É",  "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö",
    "Ü", "¢", "£", "¥", "₧",  "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª",  "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤",  "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼",
    "╞", "╟", "╚", "╔", "╩",  "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥",  "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█",
    "▄", "▌", "▐", "▀", "α",  "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ",  "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷",  "≈", "°", "∙", "·", "√", "ⁿ", "²", "■",  " ",
};

// Decodes one UTF-8 sequence at `pos`; returns the character and advances pos,
// or returns nothing (and advances by one byte) for a malformed sequence.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& pos) {
  const auto lead = static_cast<uint8_t>(text[pos]);
  // The lead byte's top bits give the length; 0 marks a byte that cannot start a sequence, such as
  // a continuation byte.
  int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return std::nullopt;
  }
  // The mask keeps the lead byte's value bits. For é (C3 A9) the length is 2 and the mask 0x1F: 3
  // shifted by 6 is 0xC0, and 0x29 from the second byte makes 0xE9.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      // Steps over the lead byte alone, so that a valid character right after a broken sequence is
      // still decoded.
      ++pos;
      return std::nullopt;
    }
    value = (value << 6) | (next & 0x3F);
  }
  pos += length;
  return value;
}

char32_t FirstCharacter(std::string_view utf8) {
  size_t pos = 0;
  return DecodeUtf8(utf8, pos).value_or(0);
}

}  // namespace

std::string_view Cp437Glyph(uint8_t code) { return Glyphs[code]; }

std::optional<uint8_t> Cp437FromUnicode(char32_t character) {
  // ASCII keeps its number, control codes included, so a line feed stays 10.
  if (character < 0x80) return static_cast<uint8_t>(character);
  for (int code = 0x80; code < 0xFF; ++code) {
    if (FirstCharacter(Glyphs[code]) == character) return static_cast<uint8_t>(code);
  }
  // The loop stops before 0xFF, so that code is matched here.
  if (character == 0xA0) return 0xFF;  // no-break space
  return std::nullopt;
}

std::string Cp437FromUtf8(std::string_view utf8, std::optional<char> missing) {
  std::string result;
  result.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t start = pos;
    const auto character = DecodeUtf8(utf8, pos);
    const auto code = character ? Cp437FromUnicode(*character) : std::nullopt;
    if (code) {
      result.push_back(static_cast<char>(*code));
    } else if (missing) {
      result.push_back(*missing);
    } else {
      // Without a substitute the original bytes are copied, so the result can mix both encodings.
      result.append(utf8.substr(start, pos - start));
    }
  }
  return result;
}

std::string Utf8FromCp437(std::string_view cp437) {
  std::string result;
  result.reserve(cp437.size());
  for (char c : cp437) result.append(Glyphs[static_cast<uint8_t>(c)]);
  return result;
}
