#include "cipher/run_length.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A count field of 8 bits: one pair stands for at most this many bytes.
constexpr int LongestRun = 255;

// The marker of a run of `count` bytes, 1 to 255: 193 for one byte, 194 to 255
// for 2 to 63, 0 to 191 for 64 to 255. The coder never writes 192.
uint8_t RunMarker(int count) { return static_cast<uint8_t>((192 + count) & 0xFF); }

// How many times a pair repeats its byte: (m - 192) mod 256, none for 192.
int RepeatCount(uint8_t marker) { return (marker + 64) & 0xFF; }

// The coding reads and writes through buffers of its own, a chunk at a time:
// a byte at a time through the byte files costs several times the coding.
constexpr size_t CodingChunk = 64 * 1024;

// The next chunk of the source, as much as is left of it up to the chunk's
// size. Pre: the source is not at its end.
size_t ReadChunk(ByteFile& source, std::vector<uint8_t>& chunk) {
  const auto left = static_cast<uint64_t>(FileSize(source) - FilePosition(source));
  const auto length = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
  ReadBytes(source, chunk.data(), length);
  return length;
}

// Every maximal run of equal bytes becomes one pair, a run longer than 255
// becomes consecutive pairs of at most 255 each; a run is written once the
// byte after it (or the end) is seen. Empty codes to empty, and a one-byte
// source to that byte alone.
void EncodeStream(ByteFile& source, ByteFile& target) {
  std::vector<uint8_t> chunk(CodingChunk);
  // A chunk's pairs: two bytes per byte at most, and the run left from before.
  std::vector<uint8_t> pairs(2 * CodingChunk + 2);
  uint8_t pending = 0;
  int count = 0;  // bytes of the run of `pending` not yet written
  int64_t read = 0;
  while (!AtEndOfFile(source)) {
    const size_t length = ReadChunk(source, chunk);
    read += static_cast<int64_t>(length);
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t current = chunk[i];
      if (count > 0 && current == pending && count < LongestRun) {
        ++count;
        continue;
      }
      if (count > 0) {
        pairs[used++] = RunMarker(count);
        pairs[used++] = pending;
      }
      pending = current;
      count = 1;
    }
    WriteBytes(target, pairs.data(), used);
  }
  if (read == 1) {
    WriteByte(target, pending);
  } else if (count > 0) {
    WriteByte(target, RunMarker(count));
    WriteByte(target, pending);
  }
}

// Pairs of a marker and a byte, the byte repeated as the marker says; the last
// byte of a stream of odd length is copied as it stands.
void DecodeStream(ByteFile& source, ByteFile& target) {
  std::vector<uint8_t> chunk(CodingChunk);
  std::vector<uint8_t> bytes(CodingChunk);
  size_t used = 0;
  const auto decodePair = [&](uint8_t marker, uint8_t value) {
    const auto repeat = static_cast<size_t>(RepeatCount(marker));
    if (used + repeat > bytes.size()) {
      WriteBytes(target, bytes.data(), used);
      used = 0;
    }
    if (repeat == 1) {
      bytes[used] = value;  // the usual pair of cipher output, without a call
    } else {
      std::memset(bytes.data() + used, value, repeat);
    }
    used += repeat;
  };
  bool markerRead = false;  // a pair's marker ended the chunk before
  uint8_t marker = 0;
  while (!AtEndOfFile(source)) {
    const size_t length = ReadChunk(source, chunk);
    size_t i = 0;
    if (markerRead) {
      decodePair(marker, chunk[i++]);
      markerRead = false;
    }
    for (; i + 1 < length; i += 2) decodePair(chunk[i], chunk[i + 1]);
    if (i < length) {
      marker = chunk[i];
      markerRead = true;
    }
  }
  WriteBytes(target, bytes.data(), used);
  if (markerRead) WriteByte(target, marker);  // the lone final byte of an odd-length stream
}

// The source is opened before the target is created, so that a source that
// cannot be opened leaves no target behind and never cuts an existing one.
void CodeFileToFile(const std::string& sourceName, const std::string& targetName,
                    const CreateOptions& targetOptions, void (*code)(ByteFile&, ByteFile&)) {
  ByteFile source;
  ByteFile target;
  OpenExisting(source, sourceName);
  Create(target, targetName, targetOptions);
  code(source, target);
  SyncFile(target);
  CloseFile(source);
  CloseFile(target);
}

}  // namespace

void RunLengthEncode(const std::string& sourceName, const std::string& targetName,
                     const CreateOptions& targetOptions) {
  CodeFileToFile(sourceName, targetName, targetOptions, EncodeStream);
}

void RunLengthDecode(const std::string& sourceName, const std::string& targetName,
                     const CreateOptions& targetOptions) {
  CodeFileToFile(sourceName, targetName, targetOptions, DecodeStream);
}
