#include "cipher/block_cipher.h"

#include "cipher/chunk_pass.h"
#include "cipher/key_schedule.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"

namespace {

// A source that grew during its pass has a tail the pass never read, and
// one that became shorter lost part of what the pass read: either way the run
// ends rather than call the job done.
void EndRunIfSourceChangedLength(int64_t sizeAtStart) {
  const ByteFile& source = TheFilePair.source;
  ByteFile& target = TheFilePair.target;
  // In place, the last write has just looked the length up.
  const int64_t now = target.transformedInPlace ? FinishWritesInPlace(target) : CurrentFileSize(source);
  if (now < sizeAtStart || TheFilePair.bytesConsumed < sizeAtStart) EndRunAsFileShrank(source);
  if (now <= sizeAtStart) return;
  SyncFile(target);
  const std::string location = FileLocation("read", source.name) + ": it grew during its pass";
  if (!target.transformedInPlace) IoErrorReport(ErrorReadPastEnd, location);
  IoErrorReport(ErrorReadPastEnd, location, DoneInPlaceLine(target.name, TheFilePair.bytesConsumed));
}

// The pass in either direction, with its console line.
void RunStream(CipherMode mode) {
  WriteText(mode == CipherMode::Encrypt ? "Encrypting..." : "Decrypting...");
  const int64_t size = FileSize(TheFilePair.source);
  ReportProgress(0, size);
  TransformInChunks(mode, DefaultPassLayout(size));
  EndRunIfSourceChangedLength(size);
  EndProgress();
  WriteLineEnd();
}

}  // namespace

void EncryptStream() { RunStream(CipherMode::Encrypt); }

void DecryptStream() { RunStream(CipherMode::Decrypt); }

void TransformStream(CipherMode mode) {
  SetupKeystreams();
  RunStream(mode);
}
