#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <cassert>
#include <optional>

#include "platform/terminal/cp437.h"

namespace {

constexpr uint8_t EscapeByte = 0x1B;
constexpr uint8_t EnterCode = 13;
constexpr uint8_t BackspaceCode = 8;

constexpr std::array<TerminfoKey, 22> TerminfoKeyTable = {{
    {"kf1", 59},   {"kf2", 60},   {"kf3", 61},   {"kf4", 62},   {"kf5", 63},   {"kf6", 64},
    {"kf7", 65},   {"kf8", 66},   {"kf9", 67},   {"kf10", 68},  {"kf11", 133}, {"kf12", 134},
    {"kcuu1", 72}, {"kcud1", 80}, {"kcub1", 75}, {"kcuf1", 77}, {"khome", 71}, {"kend", 79},
    {"kpp", 73},   {"knp", 81},   {"kich1", 82}, {"kdch1", 83},
}};

DecodedKey Dropped(size_t consumed) { return DecodedKey{consumed, 0, {}}; }
DecodedKey Character(size_t consumed, uint8_t code) { return DecodedKey{consumed, 1, {code, 0}}; }
DecodedKey Extended(size_t consumed, uint8_t scanCode) { return DecodedKey{consumed, 2, {0, scanCode}}; }
DecodedKey NeedsMore() { return DecodedKey{}; }

// A beginning that is not a key: the Escape alone, the rest left for the next keys.
DecodedKey LoneEscape() { return Character(1, 27); }

// Waits for more bytes, or decides for a lone Escape once none come.
DecodedKey Unfinished(bool settled) { return settled ? LoneEscape() : NeedsMore(); }

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

size_t Utf8Length(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;  // a continuation byte or no lead at all
}

// A typed character in UTF-8, as its code page 437 code; dropped when the code
// page lacks it or the bytes are not UTF-8.
DecodedKey DecodeUtf8Character(std::span<const uint8_t> bytes, bool settled) {
  const size_t length = Utf8Length(bytes[0]);
  if (length == 0) return Dropped(1);
  const size_t present = std::min(length, bytes.size());
  for (size_t i = 1; i < present; ++i) {
    if (!IsContinuation(bytes[i])) return Dropped(i);
  }
  if (present < length) return settled ? Dropped(present) : NeedsMore();
  char32_t value = bytes[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (bytes[i] & 0x3F);
  // An overlong form of a plain character is not that character.
  if (value < 0x80) return Dropped(length);
  const std::optional<uint8_t> code = Cp437FromUnicode(value);
  return code ? Character(length, *code) : Dropped(length);
}

// A byte that is not the start of an escape sequence or a line end.
DecodedKey DecodeCharacter(std::span<const uint8_t> bytes, bool settled) {
  const uint8_t byte = bytes[0];
  if (byte == 0) return Dropped(1);  // would read as the first half of an extended key
  if (byte == 127 || byte == 8) return Character(1, BackspaceCode);
  if (byte == 13 || byte == 10) return Character(1, EnterCode);
  if (byte < 0x80) return Character(1, byte);
  return DecodeUtf8Character(bytes, settled);
}

std::optional<uint8_t> TildeKey(int number) {
  switch (number) {
    case 1:
    case 7: return ScanCode::Home;
    case 2: return ScanCode::Insert;
    case 3: return ScanCode::Delete;
    case 4:
    case 8: return ScanCode::End;
    case 5: return ScanCode::PageUp;
    case 6: return ScanCode::PageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<uint8_t>(ScanCode::F1 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<uint8_t>(ScanCode::F1 + 5 + number - 17);
    case 23: return ScanCode::F11;
    case 24: return ScanCode::F12;
    default: return std::nullopt;
  }
}

// The final letter of a CSI or SS3 sequence: cursor keys, Home, End, F1 to F4.
std::optional<uint8_t> LetterKey(uint8_t final) {
  switch (final) {
    case 'A': return ScanCode::Up;
    case 'B': return ScanCode::Down;
    case 'C': return ScanCode::Right;
    case 'D': return ScanCode::Left;
    case 'H': return ScanCode::Home;
    case 'F': return ScanCode::End;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return static_cast<uint8_t>(ScanCode::F1 + final - 'P');
    default: return std::nullopt;
  }
}

bool IsParameterByte(uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool IsIntermediateByte(uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool IsFinalByte(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

// The number before the first ";" of the parameters; a modifier after it is dropped.
int FirstParameter(std::span<const uint8_t> parameters) {
  int number = 0;
  for (uint8_t byte : parameters) {
    if (byte < '0' || byte > '9') break;
    number = std::min(number * 10 + (byte - '0'), 1000);
  }
  return number;
}

// ESC [ parameters intermediates final, or ESC O parameters final; the
// introducer is two bytes. Unknown well-formed sequences are consumed and dropped.
DecodedKey DecodeControlSequence(std::span<const uint8_t> bytes, bool settled) {
  const bool ss3 = bytes[1] == 'O';
  if (!ss3 && bytes.size() >= 3 && bytes[2] == '[') {
    // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
    if (bytes.size() < 4) return Unfinished(settled);
    if (!IsFinalByte(bytes[3])) return LoneEscape();
    if (bytes[3] >= 'A' && bytes[3] <= 'E') return Extended(4, static_cast<uint8_t>(ScanCode::F1 + bytes[3] - 'A'));
    return Dropped(4);
  }
  size_t end = 2;
  while (end < bytes.size() && IsParameterByte(bytes[end])) ++end;
  const size_t parametersEnd = end;
  while (!ss3 && end < bytes.size() && IsIntermediateByte(bytes[end])) ++end;
  if (end >= MaxKeySequenceLength) return LoneEscape();
  if (end == bytes.size()) return Unfinished(settled);
  const uint8_t final = bytes[end];
  if (!IsFinalByte(final)) return LoneEscape();
  const size_t length = end + 1;
  const std::span<const uint8_t> parameters = bytes.subspan(2, parametersEnd - 2);
  const bool plain = parametersEnd == end && (parameters.empty() || parameters[0] < 0x3C);
  if (!plain) return Dropped(length);  // private parameters or intermediates: a report, not a key
  const std::optional<uint8_t> key = !ss3 && final == '~' ? TildeKey(FirstParameter(parameters)) : LetterKey(final);
  return key ? Extended(length, *key) : Dropped(length);
}

// The terminal's own key string at the front of the bytes, the longest first.
const KeySequence* KnownSequenceAt(const KeyDecoder& decoder, std::span<const uint8_t> bytes) {
  const KeySequence* found = nullptr;
  for (const KeySequence& sequence : decoder.sequences) {
    if (sequence.bytes.size() > bytes.size() || (found && found->bytes.size() >= sequence.bytes.size())) continue;
    if (std::equal(sequence.bytes.begin(), sequence.bytes.end(), bytes.begin())) found = &sequence;
  }
  return found;
}

bool BeginsKnownSequence(const KeyDecoder& decoder, std::span<const uint8_t> bytes) {
  return std::any_of(decoder.sequences.begin(), decoder.sequences.end(), [&](const KeySequence& sequence) {
    return sequence.bytes.size() > bytes.size() && std::equal(bytes.begin(), bytes.end(), sequence.bytes.begin());
  });
}

DecodedKey DecodeEscape(const KeyDecoder& decoder, std::span<const uint8_t> bytes, bool settled) {
  if (const KeySequence* known = KnownSequenceAt(decoder, bytes)) return Extended(known->bytes.size(), known->scanCode);
  if (!settled && BeginsKnownSequence(decoder, bytes)) return NeedsMore();
  if (bytes.size() == 1) return Unfinished(settled);
  if (bytes[1] == '[' || bytes[1] == 'O') return DecodeControlSequence(bytes, settled);
  return LoneEscape();  // Escape, then an ordinary key
}

DecodedKey DecodeStreamKey(KeyDecoder& decoder, std::span<const uint8_t> bytes, bool settled) {
  const uint8_t byte = bytes[0];
  const bool afterReturn = decoder.afterCarriageReturn;
  decoder.afterCarriageReturn = byte == 13;
  if (byte == 10 && afterReturn) return Dropped(1);
  if (byte == EscapeByte) return Character(1, 27);
  return DecodeCharacter(bytes, settled);
}

}  // namespace

std::span<const TerminfoKey> TerminfoKeys() { return TerminfoKeyTable; }

DecodedKey DecodeKey(KeyDecoder& decoder, std::span<const uint8_t> bytes, bool settled) {
  assert(!bytes.empty());
  if (!decoder.terminal) return DecodeStreamKey(decoder, bytes, settled);
  const DecodedKey key =
      bytes[0] == EscapeByte ? DecodeEscape(decoder, bytes, settled) : DecodeCharacter(bytes, settled);
  assert(!settled || key.consumed > 0);
  return key;
}
