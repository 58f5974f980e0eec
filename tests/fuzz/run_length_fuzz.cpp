// The layer-2 run-length coding on any stream.
// Invariants: decoding any stream neither crashes nor trips a sanitizer and
// writes at most 255 bytes per pair (plus a lone final byte); coding the same
// bytes and decoding the result gives them back exactly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/run_length.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto console = FreshRun();
  const std::string input = ScratchFile("input");
  const std::string decoded = ScratchFile("decoded");
  const std::string coded = ScratchFile("coded");
  const std::string restored = ScratchFile("restored");
  WriteScratchFile(input, data, size);

  RunLengthDecode(input, decoded);
  const size_t decodedSize = ReadScratchFile(decoded).size();
  Require(decodedSize <= 255 * (size / 2) + size % 2, "decoding writes at most 255 bytes a pair");

  RunLengthEncode(input, coded);
  RunLengthDecode(coded, restored);
  Require(ReadScratchFile(restored) == std::vector<uint8_t>(data, data + size), "coding then decoding restores");
  return 0;
}
