#pragma once
// The line editor behind every prompt of the dialog: it accepts only the
// characters of a set, keeps the answer within a length range, echoes what it
// accepts and takes back the last character on Backspace. It writes no prompt
// and ends no line; the caller does both.
//
// Each read gives nothing (an empty optional) once the keyboard has ended for
// good, so that no caller waits for ever on a closed input.
#include <cstdint>
#include <optional>
#include <string>

#include "console/char_set.h"

// One whole keystroke: a character, or the scan code of a key without one.
struct CharacterKey {
  uint8_t character = 0;
  bool extended = false;  // a key without a character; `character` is its scan code
};

// Reads one keystroke; the zero of an extended key and its scan code are one
// keystroke.
[[nodiscard]] std::optional<CharacterKey> ReadCharacterKey();

// The next ordinary keystroke whose character is in `allowed`; every other
// keystroke, extended keys included, is dropped without a sign.
[[nodiscard]] std::optional<uint8_t> ReadAllowedKey(const CharSet& allowed);

// Reads an answer of `minLength` to `maxLength` characters of `allowed`, ended
// by Enter. With `maskEcho` each character shows as an asterisk.
// Pre: minLength <= maxLength.
[[nodiscard]] std::optional<std::string> ReadFilteredLine(const CharSet& allowed, uint8_t minLength, uint8_t maxLength,
                                                          bool maskEcho = false);

// Appends the character and echoes it when the answer is shorter than
// `maxLength`; drops it silently otherwise.
void AppendTypedChar(std::string& answer, uint8_t character, uint8_t maxLength, bool maskEcho);

// Takes back the last character and blanks its echo (backspace, blank,
// backspace); does nothing on an empty answer.
void EraseTypedChar(std::string& answer);
