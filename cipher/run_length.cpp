#include "cipher/run_length.h"

#include <cstdint>

namespace {

// A count field of 8 bits: one pair stands for at most this many bytes.
constexpr int LongestRun = 255;

// The marker of a run of `count` bytes, 1 to 255: 193 for one byte, 194 to 255
// for 2 to 63, 0 to 191 for 64 to 255. The coder never writes 192.
uint8_t RunMarker(int count) { return static_cast<uint8_t>((192 + count) & 0xFF); }

// How many times a pair repeats its byte: (m - 192) mod 256, none for 192.
int RepeatCount(uint8_t marker) { return (marker + 64) & 0xFF; }

void WritePair(ByteFile& target, int count, uint8_t value) {
  WriteByte(target, RunMarker(count));
  WriteByte(target, value);
}

// Every maximal run of equal bytes becomes one pair, a run longer than 255
// becomes consecutive pairs of at most 255 each. Empty codes to empty.
void EncodeStream(ByteFile& source, ByteFile& target) {
  if (AtEndOfFile(source)) return;
  uint8_t pending = ReadByte(source);
  if (AtEndOfFile(source)) {
    WriteByte(target, pending);  // a one-byte source is that byte alone
    return;
  }
  int count = 1;
  while (!AtEndOfFile(source)) {
    const uint8_t current = ReadByte(source);
    if (current == pending && count < LongestRun) {
      ++count;
    } else {
      WritePair(target, count, pending);
      pending = current;
      count = 1;
    }
  }
  WritePair(target, count, pending);
}

void DecodeStream(ByteFile& source, ByteFile& target) {
  while (!AtEndOfFile(source)) {
    const uint8_t marker = ReadByte(source);
    if (AtEndOfFile(source)) {
      WriteByte(target, marker);  // the lone final byte of an odd-length stream
      return;
    }
    const uint8_t value = ReadByte(source);
    for (int i = RepeatCount(marker); i > 0; --i) WriteByte(target, value);
  }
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
