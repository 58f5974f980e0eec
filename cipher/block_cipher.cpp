#include "cipher/block_cipher.h"

#include "cipher/chunk_pass.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"

namespace {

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

// The pass in either direction, with its console line.
void RunStream(CipherMode mode) {
  WriteText(mode == CipherMode::Encrypt ? "Encrypting..." : "Decrypting...");
  const int64_t size = FileSize(TheFilePair.source);
  ReportProgress(0, size);
  TransformInChunks(mode, DefaultPassLayout(size));
  EndRunIfSourceGrew(size);
  EndProgress();
  WriteLineEnd();
}

}  // namespace

void EncryptStream() { RunStream(CipherMode::Encrypt); }

void DecryptStream() { RunStream(CipherMode::Decrypt); }
