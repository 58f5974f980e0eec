#pragma once
// Sets over the 256 character codes, and the four sets the dialog's prompts
// accept.
#include <array>
#include <cstdint>

// Code n is bit (n mod 8), counted from the least significant bit, of byte
// (n div 8).
struct CharSet {
  std::array<uint8_t, 32> bits{};
};

constexpr bool Contains(const CharSet& set, uint8_t code) { return (set.bits[code / 8] >> (code % 8)) & 1; }

constexpr void AddChar(CharSet& set, uint8_t code) {
  set.bits[code / 8] = static_cast<uint8_t>(set.bits[code / 8] | (1u << (code % 8)));
}

constexpr void RemoveChar(CharSet& set, uint8_t code) {
  set.bits[code / 8] = static_cast<uint8_t>(set.bits[code / 8] & ~(1u << (code % 8)));
}

constexpr void AddRange(CharSet& set, uint8_t first, uint8_t last) {
  for (int code = first; code <= last; ++code) AddChar(set, static_cast<uint8_t>(code));
}

constexpr int CountChars(const CharSet& set) {
  int count = 0;
  for (int code = 0; code < 256; ++code) count += Contains(set, static_cast<uint8_t>(code));
  return count;
}

constexpr uint8_t EscapeChar = 27;
constexpr uint8_t BackspaceChar = 8;
constexpr uint8_t EnterChar = 13;

namespace char_sets_detail {

constexpr CharSet MakeFileNameChars() {
  CharSet set;
  AddChar(set, EscapeChar);
  AddChar(set, ' ');
  AddChar(set, '\'');
  AddRange(set, '-', ':');  // hyphen, full stop, slash, the digits, colon
  AddRange(set, 'A', 'Z');
  AddChar(set, '\\');
  AddChar(set, '^');
  AddChar(set, '_');
  AddRange(set, 'a', 'z');
  return set;
}

constexpr CharSet MakeFileNameCharsNoEscape() {
  CharSet set = MakeFileNameChars();
  RemoveChar(set, EscapeChar);
  return set;
}

constexpr CharSet MakeKeyChars() {
  CharSet set;
  AddChar(set, EscapeChar);
  AddRange(set, ' ', '_');
  AddRange(set, 'a', '}');
  AddChar(set, 156);  // the pound sign
  return set;
}

constexpr CharSet MakeYesNoChars() {
  CharSet set;
  for (uint8_t code : {EscapeChar, uint8_t{'N'}, uint8_t{'Y'}, uint8_t{'n'}, uint8_t{'y'}}) AddChar(set, code);
  return set;
}

}  // namespace char_sets_detail

// File names at the dialog's name prompts.
inline constexpr CharSet FileNameChars = char_sets_detail::MakeFileNameChars();
// File names at the prompt that follows an unusable output location.
inline constexpr CharSet FileNameCharsNoEscape = char_sets_detail::MakeFileNameCharsNoEscape();
// The key.
inline constexpr CharSet KeyChars = char_sets_detail::MakeKeyChars();
// The layer-2 answer.
inline constexpr CharSet YesNoChars = char_sets_detail::MakeYesNoChars();
