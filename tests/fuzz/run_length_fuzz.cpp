// The layer-2 run-length coding on any stream.
// Invariants: decoding any stream neither crashes nor trips a sanitizer and
// writes at most 255 bytes per pair (plus a lone final byte); coding the same
// bytes and decoding the result gives them back exactly; coding or decoding a
// stream fed in pieces of any sizes, with any room for the output, gives the
// bytes of the whole at once; a decoder that checks the coding takes every
// stream the coder wrote, and stops at the first pair that breaks the coder's
// rules, where a plain reading of the rules says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/run_length.h"
#include "fuzz_support.h"
#include "support/run_length_files.h"

namespace {

// Piece sizes of 1 to 64 bytes, drawn from the data itself.
size_t PieceSize(const uint8_t* data, size_t size, size_t at) { return size == 0 ? 1 : data[at % size] % 64 + 1; }

// The coded bytes up to and including the first pair that the coder cannot
// have written, from the rules as they read: -1 when every pair fits.
int64_t FirstPairNotCoded(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 1 < size; i += 2) {
    const bool repeats = i >= 2 && data[i + 1] == data[i - 1] && data[i - 2] != 191;
    if (data[i] == 192 || repeats) return static_cast<int64_t>(i + 2);
  }
  return size % 2 == 1 && size > 1 ? static_cast<int64_t>(size) : -1;
}

std::vector<uint8_t> EncodedInPieces(const uint8_t* data, size_t size) {
  RunLengthEncoder encoder;
  std::vector<uint8_t> coded;
  uint8_t out[MaxCodedLength(64)];
  for (size_t at = 0; at < size;) {
    const size_t length = std::min(PieceSize(data, size, at), size - at);
    const size_t made = EncodeRunLengths(encoder, data + at, length, out);
    coded.insert(coded.end(), out, out + made);
    at += length;
  }
  coded.insert(coded.end(), out, out + FinishRunLengths(encoder, out));
  return coded;
}

std::vector<uint8_t> DecodedInPieces(const uint8_t* data, size_t size, bool checks = false) {
  RunLengthDecoder decoder;
  decoder.checksCoding = checks;
  std::vector<uint8_t> decoded;
  uint8_t out[64 + DecodingOvershoot];
  for (size_t at = 0; at < size;) {
    const size_t length = std::min(PieceSize(data, size, at), size - at);
    const DecodedPiece piece = DecodeRunLengths(decoder, data + at, length, out, PieceSize(data, size, at + 1));
    Require(piece.codedTaken > 0 || decoder.notCoded, "every decoding step takes a coded byte");
    decoded.insert(decoded.end(), out, out + piece.decodedMade);
    at += piece.codedTaken;
    if (decoder.notCoded) {
      Require(static_cast<int64_t>(at) == FirstPairNotCoded(data, size), "the check stops at the first bad pair");
      return decoded;
    }
  }
  decoded.insert(decoded.end(), out, out + FinishDecoding(decoder, out));
  if (checks) {
    Require((decoder.notCoded ? static_cast<int64_t>(size) : -1) == FirstPairNotCoded(data, size),
            "the check refuses exactly the streams the coder cannot write");
    if (decoder.notCoded) return decoded;
  }
  Require(decoder.bytesIn == static_cast<int64_t>(size), "the decoder counts every coded byte");
  Require(decoder.bytesOut == static_cast<int64_t>(decoded.size()), "the decoder counts every decoded byte");
  return decoded;
}

}  // namespace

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

  Require(DecodedInPieces(data, size) == ReadScratchFile(decoded), "decoding in pieces gives the whole's bytes");

  RunLengthEncode(input, coded);
  RunLengthDecode(coded, restored);
  Require(ReadScratchFile(restored) == std::vector<uint8_t>(data, data + size), "coding then decoding restores");
  Require(EncodedInPieces(data, size) == ReadScratchFile(coded), "coding in pieces gives the whole's bytes");
  const std::vector<uint8_t> codedBytes = ReadScratchFile(coded);
  Require(DecodedInPieces(codedBytes.data(), codedBytes.size(), true) == std::vector<uint8_t>(data, data + size),
          "a checking decoder takes the coder's stream");
  DecodedInPieces(data, size, true);
  return 0;
}
