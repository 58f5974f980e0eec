#pragma once
// Code page 437, the character set of the program's screen and of typed keys,
// and its translation to and from the UTF-8 of Linux terminals and file names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The UTF-8 glyph drawn for each code (0x01-0x1F as their pictures, 27 as "←",
// 240 as "≡"; 0 and 255 as a blank).
std::string_view Cp437Glyph(uint8_t code);

// The code whose glyph is this Unicode character, if code page 437 has one.
// Control pictures are not mapped back: U+2190 is not the Escape key.
std::optional<uint8_t> Cp437FromUnicode(char32_t character);

// Translates UTF-8 text to code page 437. Characters the code page lacks become
// `missing` when given, or keep their UTF-8 bytes when not.
std::string Cp437FromUtf8(std::string_view utf8, std::optional<char> missing = std::nullopt);

// Translates code page 437 text to UTF-8 for display.
std::string Utf8FromCp437(std::string_view cp437);
