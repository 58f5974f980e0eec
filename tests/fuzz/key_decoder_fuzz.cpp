// The terminal key decoder on any byte sequence, as a terminal and as a stream.
// Invariants: no crash and no sanitizer report; with the input settled every
// call takes at least one byte and no more than are left, so decoding ends; a
// key is one code that is not 0, or 0 followed by a scan code, or nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "platform/terminal/key_decoder.h"

namespace {

void DecodeAll(KeyDecoder& decoder, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const DecodedKey key = DecodeKey(decoder, bytes, true);
    Require(key.consumed >= 1 && key.consumed <= bytes.size(), "a settled call takes at least one byte");
    Require(key.codeCount >= 0 && key.codeCount <= 2, "a key is at most two codes");
    if (key.codeCount == 1) Require(key.codes[0] != 0, "a character is not the code 0");
    if (key.codeCount == 2) Require(key.codes[0] == 0, "an extended key starts with 0");
    bytes = bytes.subspan(key.consumed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  KeyDecoder terminal{.terminal = true, .sequences = {{"\x1bOP", ScanCode::F1}, {"\x1b[H", ScanCode::Home}}};
  DecodeAll(terminal, bytes);
  KeyDecoder stream{.terminal = false};
  DecodeAll(stream, bytes);
  return 0;
}
