#pragma once
// Turns the bytes a keyboard sends into the program's key codes: a character
// as its code page 437 code, a key without a character as 0 and then its scan
// code. On a terminal the escape sequences of the function and cursor keys are
// decoded; on other input (a pipe, a file) every byte stands for itself.
// Pure, so that it can be tested and fuzzed on byte strings.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Scan codes of the keys without a character.
namespace ScanCode {
constexpr uint8_t F1 = 59;  // F1 to F10 are 59 to 68
constexpr uint8_t F10 = 68;
constexpr uint8_t F11 = 133;
constexpr uint8_t F12 = 134;
constexpr uint8_t Home = 71;
constexpr uint8_t Up = 72;
constexpr uint8_t PageUp = 73;
constexpr uint8_t Left = 75;
constexpr uint8_t Right = 77;
constexpr uint8_t End = 79;
constexpr uint8_t Down = 80;
constexpr uint8_t PageDown = 81;
constexpr uint8_t Insert = 82;
constexpr uint8_t Delete = 83;
}  // namespace ScanCode

// A key string the terminal's description gives, and the key it stands for.
struct KeySequence {
  std::string bytes;
  uint8_t scanCode;
};

// The terminal description's name of a key string (kf1, kcuu1, khome, ...).
struct TerminfoKey {
  const char* capability;
  uint8_t scanCode;
};
std::span<const TerminfoKey> TerminfoKeys();

// No escape sequence is longer than this; a longer run is not a key.
constexpr size_t MaxKeySequenceLength = 32;

struct KeyDecoder {
  bool terminal = false;               // decode escape sequences (a terminal) or not (a stream)
  std::vector<KeySequence> sequences;  // the terminal's own key strings, tried first
  bool afterCarriageReturn = false;    // stream: a line feed right after a CR is the same Enter
};

struct DecodedKey {
  size_t consumed = 0;  // bytes taken from the front; 0 when the key needs more bytes
  int codeCount = 0;    // 0 when the bytes were dropped, 1 for a character, 2 for 0 then a scan code
  std::array<uint8_t, 2> codes{};
};

// Decodes the key at the front of `bytes`. `settled` says that no more bytes
// follow soon (the short wait after an Escape has passed, or input has ended):
// then a beginning that could still grow is decided now (a lone Escape is the
// key 27, the bytes after it are left for the next keys) and at least one byte
// is consumed. Pre: `bytes` is not empty.
DecodedKey DecodeKey(KeyDecoder& decoder, std::span<const uint8_t> bytes, bool settled);
