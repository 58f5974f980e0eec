#include "cipher/block_cipher.h"

#include "cipher/block_steps.h"
#include "cipher/chunk_pass.h"
#include "cipher/key_schedule.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"

namespace {

// While this many source bytes remain, the next block is a full block.
constexpr int64_t FullBlockThreshold = 256;

// The frame both directions share: every block through `transform`, an empty
// last block neither transformed nor written.
void RunPass(void (*transform)()) {
  do {
    ReadBlock();
    if (BlockLength() == 0) break;
    transform();
    WriteBlock();
  } while (!TheBlockBuffer.isLastBlock);
}

// A source that grew during its pass has a tail the pass never read: the run
// ends rather than leave it behind as if the job were done.
void EndRunIfSourceGrew(int64_t sizeAtStart) {
  const ByteFile& source = TheFilePair.source;
  if (CurrentFileSize(source) <= sizeAtStart) return;
  ByteFile& target = TheFilePair.target;
  SyncFile(target);
  const std::string location = FileLocation("read", source.name) + ": it grew during its pass";
  if (!target.transformedInPlace) IoErrorReport(ErrorReadPastEnd, location);
  IoErrorReport(ErrorReadPastEnd, location, DoneInPlaceLine(target.name, TheFilePair.bytesConsumed));
}

}  // namespace

void EncryptBlock() {
  XorChainEncode(1);
  ChooseMatrix();
  MixPairs();
  XorChainEncode(5);
  XorChainEncode(7);
  ScatterBlock();
  XorChainEncode(6);
}

void DecryptBlock() {
  XorChainDecode(6);
  GatherBlock();
  XorChainDecode(7);
  XorChainDecode(5);
  ChooseMatrix();
  InvertMatrix();
  MixPairs();
  XorChainDecode(1);
}

void ReadBlock() {
  ByteFile& source = TheFilePair.source;
  // The size as the byte file last saw it, so a file that changes during the
  // pass is noticed without a system call per block.
  const int64_t remaining = FileSize(source) - TheFilePair.bytesConsumed;
  if (remaining < 0) IoErrorReport(ErrorReadPastEnd, FileLocation("read", source.name));
  BlockBuffer& block = TheBlockBuffer;
  if (remaining < FullBlockThreshold) {
    block.lastIndex = static_cast<int32_t>(remaining) - 1;
    block.isLastBlock = true;
  } else {
    block.lastIndex = NextWord(BlockLengthGenerator) % 128 + 128;
    block.isLastBlock = false;
  }
  const int n = BlockLength();
  ReadBytes(source, block.data.data(), static_cast<size_t>(n));
  TheFilePair.bytesConsumed += n;
}

void WriteBlock() {
  WriteBytes(TheFilePair.target, TheBlockBuffer.data.data(), static_cast<size_t>(BlockLength()));
}

void TransformBlockByBlock(CipherMode mode) { RunPass(mode == CipherMode::Encrypt ? EncryptBlock : DecryptBlock); }

void EncryptStream() {
  WriteText("Encrypting...");
  const int64_t size = FileSize(TheFilePair.source);
  ReportProgress(0, size);
  TransformInChunks(CipherMode::Encrypt, DefaultPassLayout(size));
  EndRunIfSourceGrew(size);
  EndProgress();
  WriteLineEnd();
}

void DecryptStream() {
  WriteText("Decrypting...");
  const int64_t size = FileSize(TheFilePair.source);
  ReportProgress(0, size);
  TransformInChunks(CipherMode::Decrypt, DefaultPassLayout(size));
  EndRunIfSourceGrew(size);
  EndProgress();
  WriteLineEnd();
}
