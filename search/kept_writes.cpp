#include "search/kept_writes.h"

#include <algorithm>
#include <atomic>

#include "platform/files/file_failure.h"
#include "platform/files/file_system.h"
#include "platform/process/dos_errors.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
#include "run/in_place_pass.h"

namespace {

struct KeptWrite {
  int handle = NoHandle;  // the file's own, taken from its job, and with it the lock
  FileFingerprint file;
  const uint8_t* bytes = nullptr;  // in `keptBytes`
  size_t count = 0;
  std::string reportedName;  // for the reports alone, never read on a signal
};

// The writes [first, kept) wait. An end signal's handler may read them at
// any moment: an entry is whole before `kept` shows it, and a made one is
// past `first` before its handle is closed. Their bytes follow each other
// in `keptBytes`, so that small files take only the pages they fill.
KeptWrite table[MaxKeptWrites];
uint8_t keptBytes[MaxKeptWrites * KeptWriteMaxBytes];
size_t keptBytesEnd = 0;
size_t room = MaxKeptWrites;
std::atomic<size_t> first{0};
std::atomic<size_t> kept{0};
std::atomic<int> record{NoHandle};

static_assert(std::atomic<size_t>::is_always_lock_free, "read in a signal handler");

// The whole write, where the file still has the length its pass saw: 0, or
// the errno of a step, or -1 for a file whose length changed.
int WriteWhere(const KeptWrite& write, size_t& written) {
  FileStatus status;
  written = 0;
  if (const int error = Files().status(write.handle, status)) return error;
  if (status.size != write.file.length) return -1;
  return Files().writeAt(write.handle, write.bytes, write.count, 0, written);
}

// Lets go of the writes [from, upTo), made or not: past `first` before
// their handles close.
void Release(size_t from, size_t upTo) {
  first.store(upTo);
  for (size_t i = from; i < upTo; ++i) {
    Files().close(table[i].handle);
    table[i].handle = NoHandle;
    table[i].reportedName.clear();
  }
  if (upTo == kept.load()) {
    kept.store(0);
    first.store(0);
    keptBytesEnd = 0;
  }
}

// A file whose length changed since its pass: told as a pass in place tells
// it. Shorter, it is not written (it would be grown back); longer, its
// first bytes are, as the pass would have written them.
[[noreturn]] void ReportChangedLength(const KeptWrite& write) {
  const std::string location = FileLocationOfReported("read", write.reportedName);
  FileStatus status;
  if (Files().status(write.handle, status) == 0 && status.size < write.file.length) {
    IoErrorReportBecause(ErrorReadPastEnd, location + ": it became shorter during its pass", "",
                         DoneInPlaceLineOfReported(write.reportedName, 0));
  }
  size_t written = 0;
  const int error = Files().writeAt(write.handle, write.bytes, write.count, 0, written);
  if (error == 0) Files().syncData(write.handle);
  IoErrorReport(ErrorReadPastEnd, location + ": it grew during its pass",
                DoneInPlaceLineOfReported(write.reportedName, static_cast<int64_t>(written)));
}

// The record synced, then every kept write made where its file is as its
// pass saw it; nothing written where the record cannot be synced. System
// calls alone, so that an end signal's handler can make them too.
void SyncRecordAndMakeKeptWrites(size_t upTo) {
  const int handle = record.load();
  if (handle == NoHandle || Files().syncData(handle) != 0) return;
  for (size_t i = first.load(); i < upTo; ++i) {
    size_t written = 0;
    WriteWhere(table[i], written);
  }
}

// The way out of the run.
void MakeKeptWritesOnWayOut() {
  const size_t upTo = kept.load();
  if (first.load() == upTo) return;
  SyncRecordAndMakeKeptWrites(upTo);
  Release(first.load(), upTo);
}

// The same in an end signal's handler: nothing let go (the process ends).
void MakeKeptWritesOnSignal() {
  const size_t upTo = kept.load();
  if (first.load() != upTo) SyncRecordAndMakeKeptWrites(upTo);
}

}  // namespace

void SetKeptWritesRecord(int recordHandle) { record.store(recordHandle); }

void SetKeptWritesRoom(size_t writes) { room = std::min(writes, MaxKeptWrites); }

bool KeepWrite(int handle, const std::string& reportedName, const FileFingerprint& file, const uint8_t* bytes,
               size_t count) {
  const size_t at = kept.load();
  if (at >= room || count > KeptWriteMaxBytes) return false;
  KeptWrite& write = table[at];
  write.handle = handle;
  RegisterEndCleanUp({MakeKeptWritesOnWayOut, MakeKeptWritesOnSignal});
  write.file = file;
  write.bytes = keptBytes + keptBytesEnd;
  write.count = count;
  std::copy(bytes, bytes + count, keptBytes + keptBytesEnd);
  keptBytesEnd += count;
  write.reportedName = reportedName;
  kept.store(at + 1);
  return true;
}

bool AnyKeptWrite() { return first.load() != kept.load(); }

void MakeKeptWrites(void (*made)(const FileFingerprint& file, const uint8_t* bytes, size_t count)) {
  const size_t upTo = kept.load();
  const size_t from = first.load();
  for (size_t next = from; next < upTo; ++next) {
    const KeptWrite& write = table[next];
    size_t written = 0;
    const int error = WriteWhere(write, written);
    if (error != 0) {
      // Past it before the report: the way out makes the writes after it.
      first.store(next + 1);
      if (error == -1) ReportChangedLength(write);
      ReportFileFailure(FileResult{error, FileCall::Write, write.reportedName},
                        FileLocationOfReported("write", write.reportedName),
                        DoneInPlaceLineOfReported(write.reportedName, static_cast<int64_t>(written)));
    }
    made(write.file, write.bytes, write.count);
  }
  Release(from, upTo);
}
