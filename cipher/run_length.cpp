#include "cipher/run_length.h"

#include <algorithm>
#include <cstring>

#include "cipher/single_byte_runs.h"

namespace {

// A count field of 8 bits: one pair stands for at most this many bytes.
constexpr int LongestRun = 255;

// The marker of a run of `count` bytes, 1 to 255: 193 for one byte, 194 to 255
// for 2 to 63, 0 to 191 for 64 to 255. The coder never writes 192.
uint8_t RunMarker(int count) { return static_cast<uint8_t>((192 + count) & 0xFF); }

// The bytes of one vector step: the data of 16 one-byte runs, half their pairs.
constexpr size_t VectorStep = 16;

// The marker of the longest run, the only pair the coder may follow with a
// pair of the same byte.
constexpr uint8_t LongestRunMarker = 191;
// The marker of no bytes at all.
constexpr uint8_t NeverWrittenMarker = 192;

// How many times a pair repeats its byte: (m - 192) mod 256, none for 192.
size_t RepeatCount(uint8_t marker) { return static_cast<size_t>((marker + 64) & 0xFF); }

}  // namespace

// Every maximal run of equal bytes becomes one pair, a run longer than 255
// becomes consecutive pairs of at most 255 each; a run is written once the
// byte after it (or the end) is seen.
size_t EncodeRunLengths(RunLengthEncoder& encoder, const uint8_t* data, size_t length, uint8_t* coded) {
  uint8_t* out = coded;
  uint8_t pending = encoder.pending;
  int count = encoder.count;
  size_t i = 0;
  while (i < length) {
    // Sixteen one-byte runs in one step, the usual case of cipher output.
    if (count == 1 && length - i >= VectorStep && CodeSixteenSingleBytes(data + i, pending, out)) {
      out += 2 * VectorStep;
      pending = data[i + VectorStep - 1];
      i += VectorStep;
      continue;
    }
    // Otherwise the next sixteen bytes one at a time.
    for (const size_t stop = std::min(length, i + VectorStep); i < stop; ++i) {
      const uint8_t current = data[i];
      if (count > 0 && current == pending && count < LongestRun) {
        ++count;
        continue;
      }
      if (count > 0) {
        *out++ = RunMarker(count);
        *out++ = pending;
      }
      pending = current;
      count = 1;
    }
  }
  encoder.pending = pending;
  encoder.count = count;
  encoder.bytesIn += static_cast<int64_t>(length);
  return static_cast<size_t>(out - coded);
}

size_t FinishRunLengths(RunLengthEncoder& encoder, uint8_t* coded) {
  size_t written = 0;
  if (encoder.bytesIn == 1) {
    coded[written++] = encoder.pending;
  } else if (encoder.count > 0) {
    coded[written++] = RunMarker(encoder.count);
    coded[written++] = encoder.pending;
  }
  encoder.count = 0;
  return written;
}

DecodedPiece DecodeRunLengths(RunLengthDecoder& decoder, const uint8_t* coded, size_t length, uint8_t* decoded,
                              size_t room) {
  if (decoder.notCoded) return {};
  uint8_t* out = decoded;
  const uint8_t* const end = decoded + room;
  const bool checks = decoder.checksCoding;
  int previous = decoder.previousByte;
  // Decodes the pair (marker, byte); false for one the coder cannot have written.
  const auto decodePair = [&](uint8_t marker, uint8_t byte) {
    if (checks && (marker == NeverWrittenMarker || byte == previous)) return false;
    previous = marker == LongestRunMarker ? -1 : byte;
    const size_t repeat = RepeatCount(marker);
    if (repeat == 1) {
      *out = byte;  // the usual pair of cipher output, without a call
    } else {
      std::memset(out, byte, repeat);
    }
    out += repeat;
    return true;
  };
  size_t i = 0;
  bool fits = true;  // every pair so far could be the coder's
  if (decoder.markerHeld && length > 0) {
    decoder.markerHeld = false;
    fits = decodePair(decoder.marker, coded[i++]);
  }
  while (fits && i + 1 < length && out < end) {
    // Sixteen pairs of one byte each in one step; the overshoot has room.
    if (length - i >= 2 * VectorStep && DecodeSixteenSingleBytes(coded + i, previous, checks, out)) {
      previous = coded[i + 2 * VectorStep - 1];
      out += VectorStep;
      i += 2 * VectorStep;
      continue;
    }
    // Otherwise the next sixteen pairs one at a time.
    for (size_t pairs = 0; pairs < VectorStep && fits && i + 1 < length && out < end; ++pairs) {
      fits = decodePair(coded[i], coded[i + 1]);
      i += 2;
    }
  }
  if (fits && i + 1 == length && out < end) {
    decoder.marker = coded[i++];
    decoder.markerHeld = true;
  }
  decoder.notCoded = !fits;
  decoder.previousByte = previous;
  const DecodedPiece piece{i, static_cast<size_t>(out - decoded)};
  decoder.bytesIn += static_cast<int64_t>(piece.codedTaken);
  decoder.bytesOut += static_cast<int64_t>(piece.decodedMade);
  return piece;
}

size_t FinishDecoding(RunLengthDecoder& decoder, uint8_t* decoded) {
  if (!decoder.markerHeld) return 0;
  decoder.markerHeld = false;
  if (decoder.checksCoding && !CoderWritesLength(decoder.bytesIn)) {
    decoder.notCoded = true;
    return 0;
  }
  decoded[0] = decoder.marker;  // the lone final byte of an odd-length stream
  ++decoder.bytesOut;
  return 1;
}
