#include "support/run_length_files.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cipher/run_length.h"

namespace {

// The codings read and write through buffers of their own, a chunk at a time.
constexpr size_t CodingChunk = 64 * 1024;

// The next chunk of the source, as much as is left of it up to the chunk's
// size; 0 at the end.
size_t ReadChunk(ByteFile& source, std::vector<uint8_t>& chunk) {
  if (AtEndOfFile(source)) return 0;
  const auto left = static_cast<uint64_t>(FileSize(source) - FilePosition(source));
  const auto length = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
  ReadBytes(source, chunk.data(), length);
  return length;
}

void EncodeFile(ByteFile& source, ByteFile& target) {
  std::vector<uint8_t> chunk(CodingChunk);
  std::vector<uint8_t> coded(MaxCodedLength(CodingChunk));
  RunLengthEncoder encoder;
  while (const size_t length = ReadChunk(source, chunk)) {
    WriteBytes(target, coded.data(), EncodeRunLengths(encoder, chunk.data(), length, coded.data()));
  }
  WriteBytes(target, coded.data(), FinishRunLengths(encoder, coded.data()));
}

void DecodeFile(ByteFile& source, ByteFile& target) {
  std::vector<uint8_t> chunk(CodingChunk);
  std::vector<uint8_t> decoded(CodingChunk + DecodingOvershoot);
  RunLengthDecoder decoder;
  while (const size_t length = ReadChunk(source, chunk)) {
    for (size_t taken = 0; taken < length;) {
      const DecodedPiece piece =
          DecodeRunLengths(decoder, chunk.data() + taken, length - taken, decoded.data(), CodingChunk);
      WriteBytes(target, decoded.data(), piece.decodedMade);
      taken += piece.codedTaken;
    }
  }
  WriteBytes(target, decoded.data(), FinishDecoding(decoder, decoded.data()));
}

// The source is opened before the target is created, so that a source that
// cannot be opened leaves no target behind and never cuts an existing one.
void CodeFileToFile(const std::string& sourceName, const std::string& targetName, const CreateOptions& targetOptions,
                    void (*code)(ByteFile&, ByteFile&)) {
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

void RunLengthEncode(const std::string& sourceName, const std::string& targetName, const CreateOptions& targetOptions) {
  CodeFileToFile(sourceName, targetName, targetOptions, EncodeFile);
}

void RunLengthDecode(const std::string& sourceName, const std::string& targetName, const CreateOptions& targetOptions) {
  CodeFileToFile(sourceName, targetName, targetOptions, DecodeFile);
}
