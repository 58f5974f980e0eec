#include "cipher/block_cipher.h"

#include <algorithm>

#include "cipher/chunk_pass.h"
#include "cipher/key_schedule.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"
#include "run/in_place_pass.h"

namespace {

// A source that grew during its pass has a tail the pass never read, and
// one that became shorter lost part of what the pass read: either way the run
// ends rather than call the job done.
void EndRunIfSourceChangedLength(int64_t sizeAtStart) {
  const ByteFile& source = TheFilePair.source;
  // In place, the last write has just looked the length up.
  const int64_t now = InPlacePassOn() ? FinishWritesInPlace() : CurrentFileSize(source);
  EndRunIfShorter(source, std::min(now, TheFilePair.bytesConsumed), sizeAtStart);
  if (now <= sizeAtStart) return;
  SyncFile(TheFilePair.target);
  EndRunAsFileGrew(source, TheFilePair.bytesConsumed);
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
