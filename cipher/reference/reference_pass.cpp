#include "cipher/reference/reference_pass.h"

#include "cipher/key_schedule.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "run/file_pair.h"

void ReferenceEncryptBlock() {
  XorChainEncode(XorPassGenerators[0]);
  ChooseMatrix();
  MixPairs();
  XorChainEncode(XorPassGenerators[1]);
  XorChainEncode(XorPassGenerators[2]);
  ScatterBlock();
  XorChainEncode(XorPassGenerators[3]);
}

void ReferenceDecryptBlock() {
  XorChainDecode(XorPassGenerators[3]);
  GatherBlock();
  XorChainDecode(XorPassGenerators[2]);
  XorChainDecode(XorPassGenerators[1]);
  ChooseMatrix();
  InvertMatrix();
  MixPairs();
  XorChainDecode(XorPassGenerators[0]);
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
    block.lastIndex = FullBlockLength(NextWord(BlockLengthGenerator)) - 1;
    block.isLastBlock = false;
  }
  const int n = BlockLength();
  ReadBytes(source, block.data.data(), static_cast<size_t>(n));
  TheFilePair.bytesConsumed += n;
}

void WriteBlock() { WriteBytes(TheFilePair.target, TheBlockBuffer.data.data(), static_cast<size_t>(BlockLength())); }

void ReferencePass(CipherMode mode) {
  const auto transform = mode == CipherMode::Encrypt ? ReferenceEncryptBlock : ReferenceDecryptBlock;
  // An empty last block is neither transformed nor written.
  do {
    ReadBlock();
    if (BlockLength() == 0) break;
    transform();
    WriteBlock();
  } while (!TheBlockBuffer.isLastBlock);
}
