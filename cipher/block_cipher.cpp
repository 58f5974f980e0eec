#include "cipher/block_cipher.h"

#include <algorithm>
#include <memory>

#include "cipher/chunk_pass.h"
#include "cipher/key_schedule.h"
#include "cipher/work_crew.h"
#include "platform/files/byte_file.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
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

// A pass held in memory: the job's source read through and kept, the
// output kept until the whole source is transformed.
struct HeldPass {
  PassSource file = JobSourceFile();
  std::vector<uint8_t> read;
  std::vector<uint8_t> written;

  HeldPass() = default;
  HeldPass(const HeldPass&) = delete;
  HeldPass& operator=(const HeldPass&) = delete;
  // Neither the plain bytes nor the output outlive the pass.
  ~HeldPass() {
    for (std::vector<uint8_t>* bytes : {&read, &written}) {
      if (!bytes->empty()) WipeMemory(bytes->data(), bytes->size());
    }
  }
};

int64_t HeldBytesAhead(void* context, int64_t wanted) {
  const PassSource& file = static_cast<HeldPass*>(context)->file;
  return file.bytesAhead(file.context, wanted);
}

void ReadAndKeep(void* context, uint8_t* data, size_t count) {
  HeldPass& held = *static_cast<HeldPass*>(context);
  held.file.read(held.file.context, data, count);
  held.read.insert(held.read.end(), data, data + count);
}

void KeepOutput(void* context, const uint8_t* data, size_t count) {
  HeldPass& held = *static_cast<HeldPass*>(context);
  held.written.insert(held.written.end(), data, data + count);
}

// The chunks of the pass into `held`, on the calling thread alone.
void TransformIntoMemory(CipherMode mode, int64_t size, HeldPass& held) {
  held.read.reserve(static_cast<size_t>(size));
  held.written.reserve(static_cast<size_t>(size));
  // Declared before the crew, as in TransformInChunks. The crew is never
  // started: without helpers there is no thread to keep the end signals from.
  auto pass = std::make_unique<ChunkedPass>();
  WorkCrew crew;
  BeginPass(*pass, mode, PassLayoutOnThreads(size, 1), TheKeystreamBank, PassSource{&held, HeldBytesAhead, ReadAndKeep},
            PassSink{&held, KeepOutput}, crew);
  while (StepPass(*pass)) {
  }
  TheKeystreamBank = pass->bank;
}

// The pass in either direction, with its console line; held in memory
// and watched when `watch` is given.
void RunStream(CipherMode mode, const HeldPassWatch* watch = nullptr) {
  WriteText(mode == CipherMode::Encrypt ? "Encrypting..." : "Decrypting...");
  const int64_t size = FileSize(TheFilePair.source);
  ReportProgress(0, size);
  HeldPass held;
  bool kept = false;
  if (watch == nullptr) {
    TransformInChunks(mode, DefaultPassLayout(size));
  } else {
    TransformIntoMemory(mode, size, held);
    if (watch->beforeWrite) watch->beforeWrite(watch->context, held.read);
    kept = watch->keepWrite != nullptr && watch->keepWrite(watch->context, held.written);
    if (!kept) WriteBytes(TheFilePair.target, held.written.data(), held.written.size());
  }
  // Whoever keeps a write looks at the length itself, just before it writes.
  if (!kept) EndRunIfSourceChangedLength(size);
  EndProgress();
  WriteLineEnd();
  if (watch != nullptr && !kept && watch->afterWrite) watch->afterWrite(watch->context, held.written);
}

}  // namespace

void EncryptStream() { RunStream(CipherMode::Encrypt); }

void DecryptStream() { RunStream(CipherMode::Decrypt); }

void TransformStream(CipherMode mode) {
  SetupKeystreams();
  RunStream(mode);
}

void TransformStreamHeld(CipherMode mode, const HeldPassWatch& watch) {
  SetupKeystreams();
  RunStream(mode, &watch);
}
