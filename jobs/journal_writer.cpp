#include "jobs/journal_writer.h"

#include <algorithm>
#include <system_error>

#include "platform/files/file_system.h"
#include "platform/files/unfinished_file.h"
#include "platform/process/process.h"
#include "platform/process/signals.h"

namespace {

using Held = std::unique_lock<std::mutex>;

// The writer that runs, for the way out; the pass's thread alone sets it.
JournalWriter* active = nullptr;
bool threadAlways = false;

// The first failure stops the writer: it makes no step after it.
bool Fail(JournalWriter& w, int error, const char* what) {
  if (!w.failure.Failed()) {
    w.failure.error = error;
    w.failure.what = what;
    w.failure.written = w.written;
  }
  w.changed.notify_all();
  return false;
}

// Encrypting: the oldest closed record put on the disk, then its range
// written into the file from the journal. False when there is none, or it
// failed.
// The proofs of the blocks around the record's range: the block before it
// is the pass's output, on the disk already; the block after it is still
// the input. 0 or the errno of a read.
int ProveRangeEdges(JournalWriter& w, JournalRecord& record) {
  const JournalHeader& header = w.journal->header;
  if (const int error = ProveFileBlock(w.file, w.name, header.salt, BlockBefore(record.start), record.blockBefore)) {
    return error;
  }
  return ProveFileBlock(w.file, w.name, header.salt, BlockAfter(record.start + record.length, header.file.length),
                        record.blockAfter);
}

bool CommitOldestRecord(JournalWriter& w, Held& held) {
  if (w.queued == 0) return false;
  JournalRecord record = w.queue[w.queueHead];
  const bool flushFile = w.fileFlushDue;
  const JournalHeader& header = w.journal->header;
  held.unlock();
  // The area first, which gives the range written last the most time to
  // reach the disk before its flush; the record only after both.
  const char* what = "write the journal of";
  int error = FlushJournal(*w.journal);
  if (error == 0 && flushFile) {
    what = "write";
    error = SyncData(w.file, w.name).error;
  }
  if (error == 0) {
    what = "read";
    error = ProveRangeEdges(w, record);
  }
  if (error == 0) {
    what = "write the journal of";
    error = WriteJournalRecord(*w.journal, record);
  }
  held.lock();
  if (error != 0) return Fail(w, error, what);
  w.fileFlushDue = false;
  w.committed = record.sequence;
  w.changed.notify_all();
  // The file is written only once the way out of the run would no longer
  // take the journal along.
  if (w.removedIfRunEnds && !w.removalForgotten) {
    if (!w.threaded) {
      ForgetFileToRemove();
      w.removalForgotten = true;
    }
    w.changed.wait(held, [&] { return w.removalForgotten || w.stopping; });
    if (w.stopping) return false;
  }
  held.unlock();
  // A write in place goes only where the file still reaches.
  const int64_t end = record.start + record.length;
  FileStatus status;
  const bool shorter = Files().status(w.file, status) == 0 && status.size < end;
  if (!shorter) error = CopyRecordToFile(*w.journal, w.file, true);
  held.lock();
  if (shorter) {
    w.failure.shrank = true;
    w.failure.written = w.written;
    w.changed.notify_all();
    return false;
  }
  if (error != 0) return Fail(w, error, "write");
  w.written = end;
  held.unlock();
  // The file keeps the time its journal names; the range's flush waits for
  // the next record, or the end.
  error = KeepModificationTime(w.file, header.file);
  held.lock();
  if (error != 0) return Fail(w, error, "write");
  w.fileFlushDue = true;
  w.queueHead = (w.queueHead + 1) % w.queue.size();
  --w.queued;
  w.changed.notify_all();
  return true;
}

// Encrypting: after the last record, the file's last range flushed.
bool FlushAfterLastRecord(JournalWriter& w, Held& held) {
  if (!w.noMoreRecords || w.queued > 0 || w.done) return false;
  if (w.fileFlushDue) {
    held.unlock();
    const int error = SyncData(w.file, w.name).error;
    held.lock();
    if (error != 0) return Fail(w, error, "write");
    w.fileFlushDue = false;
  }
  w.done = true;
  w.changed.notify_all();
  return true;
}

// Decrypting: the next range of the file copied into its area, once the
// range copied before it has its record (so that no latest record names
// the area's bytes any more).
bool CopyNextRange(JournalWriter& w, Held& held) {
  if (!w.latestCommitted) return false;
  const int64_t start = w.latest.sequence == 0 ? w.from : w.latest.start + w.latest.length;
  if (start >= w.to) return false;
  CopiedRange range;
  range.sequence = w.committed + 1;
  range.start = start;
  range.length = std::min(w.rangeBytes, w.to - start);
  held.unlock();
  AreaFill area;
  BeginAreaFill(*w.journal, range.sequence, area);
  const int error = CopyFileIntoJournal(*w.journal, area, w.file, range.start, range.length, w.buffer);
  range.nonce = area.nonce;
  range.proof = EndAreaFill(area);
  held.lock();
  if (error != 0) return Fail(w, error, "write the journal of");
  w.earlier = w.latest;
  w.latest = range;
  w.latestCommitted = false;
  return true;
}

// Decrypting: the record of the range copied last. It reaches back to where
// the pass has written, over the end of the range before it, so that the
// file is flushed only up to there (written a range ago, on the disk
// already for the most part), and the pass never waits for it: once the
// pass is past the start of the range before. The pass's first record
// starts where the pass does.
bool CommitLatestRange(JournalWriter& w, Held& held) {
  if (w.latestCommitted || w.latest.sequence == 0) return false;
  const bool first = w.earlier.sequence == 0;
  if (!first && w.passWritten < w.earlier.start) return false;
  const int64_t start = first ? w.latest.start : w.passWritten;
  const CopiedRange latest = w.latest;
  const CopiedRange earlier = w.earlier;
  const JournalHeader& header = w.journal->header;
  held.unlock();
  JournalRecord record;
  record.sequence = latest.sequence;
  record.start = start;
  record.length = latest.start + latest.length - start;
  record.areaNonce = latest.nonce;
  record.areaProof = latest.proof;
  record.fromEarlier = latest.start - start;
  if (record.fromEarlier > 0) {
    record.earlierHeld = earlier.length;
    record.earlierNonce = earlier.nonce;
    record.earlierProof = earlier.proof;
  }
  const char* what = "write";
  int error = 0;
  // What the pass wrote before the record's range is on the disk first.
  if (!first) error = SettleFile(w.file, header.file);
  if (error == 0) {
    what = "read";
    error = ProveRangeEdges(w, record);
  }
  if (error == 0) {
    what = "write the journal of";
    error = CommitJournalRecord(*w.journal, record);
  }
  held.lock();
  if (error != 0) return Fail(w, error, what);
  w.committed = record.sequence;
  w.covered = record.start + record.length;
  w.latestCommitted = true;
  if (w.covered >= w.to) w.done = true;
  w.changed.notify_all();
  return true;
}

bool Step(JournalWriter& w, Held& held) {
  if (w.stopping || w.failure.Failed()) return false;
  if (w.holdsOutput) return CommitOldestRecord(w, held) || FlushAfterLastRecord(w, held);
  return CommitLatestRange(w, held) || CopyNextRange(w, held);
}

bool WriterEnds(const JournalWriter& w) { return w.stopping || w.failure.Failed() || w.done; }

void WriterLoop(JournalWriter& w) {
  Held held(w.lock);
  while (!WriterEnds(w)) {
    // A step that let go of the lock may have missed the word to stop: it is
    // looked at again before the wait, or the writer would wait for ever.
    if (Step(w, held) || WriterEnds(w)) continue;
    // Whatever the pass changes, it says so: the next step may be possible then.
    w.changed.wait(held);
  }
}

// The pass's thread: the steps due, where the writer has no thread of its
// own, and what the writer did that the pass must act on.
void Catch(JournalWriter& w, Held& held) {
  if (!w.threaded) {
    while (Step(w, held)) {
    }
  }
  if (w.committed > 0 && w.removedIfRunEnds && !w.removalForgotten) {
    ForgetFileToRemove();
    w.removalForgotten = true;
    w.changed.notify_all();
  }
}

// Waits until `ready` holds or a step failed; the writer's failure, if any.
template <typename Ready>
const WriterFailure* AwaitUntil(JournalWriter& w, Ready ready) {
  Held held(w.lock);
  for (;;) {
    Catch(w, held);
    if (w.failure.Failed()) return &w.failure;
    if (ready()) return nullptr;
    if (!w.threaded) {
      // Nothing more is due and the condition cannot come: a fault of the
      // program, never of the disk.
      std::abort();
    }
    w.changed.wait(held);
  }
}

}  // namespace

JournalWriter::~JournalWriter() { StopJournalWriter(*this); }

void StartJournalWriter(JournalWriter& w, bool ownThread) {
  w.committed = w.journal->last.sequence;
  w.covered = w.from;
  w.written = w.from;
  w.passWritten = w.from;
  if (!w.holdsOutput) w.buffer.resize(size_t{1} << 20);
  active = &w;
  RegisterEndCleanUp({StopActiveJournalWriter, nullptr});
  if (!ownThread) return;
  // The thread starts with end signals held back, so that the run's own
  // thread takes them.
  HoldEndSignals();
  try {
    w.thread = std::thread(WriterLoop, std::ref(w));
    w.threaded = true;
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the steps run on the pass's.
  }
  ReleaseEndSignals();
}

const WriterFailure* AwaitArea(JournalWriter& w, uint64_t sequence) {
  return AwaitUntil(w, [&] { return w.committed + 2 >= sequence; });
}

bool WriterReadyFor(JournalWriter& w, uint64_t sequence, int64_t end) {
  Held held(w.lock);
  Catch(w, held);
  return w.failure.Failed() ||
         ((sequence == 0 || w.committed + 2 >= sequence) && (end < 0 || w.covered >= std::min(end, w.to)));
}

const WriterFailure* SubmitRecord(JournalWriter& w, const JournalRecord& record, bool last) {
  if (const WriterFailure* failed = AwaitUntil(w, [&] { return w.queued < w.queue.size(); })) return failed;
  {
    const Held held(w.lock);
    w.queue[(w.queueHead + w.queued) % w.queue.size()] = record;
    ++w.queued;
    if (last) w.noMoreRecords = true;
    w.changed.notify_all();
  }
  return AwaitUntil(w, [] { return true; });
}

const WriterFailure* AwaitCover(JournalWriter& w, int64_t end) {
  // Past the pass's end (a file that grew) no record covers the file.
  const int64_t needed = std::min(end, w.to);
  return AwaitUntil(w, [&] { return w.covered >= needed; });
}

void NotePassWritten(JournalWriter& w, int64_t end) {
  const Held held(w.lock);
  w.passWritten = end;
  w.changed.notify_all();
}

const WriterFailure* FinishJournalWriter(JournalWriter& w) {
  {
    Held held(w.lock);
    if (w.holdsOutput) w.noMoreRecords = true;
    w.changed.notify_all();
  }
  return AwaitUntil(w, [&] { return w.done || (!w.holdsOutput && w.covered >= w.to); });
}

const WriterFailure* StopJournalWriter(JournalWriter& w) {
  {
    const Held held(w.lock);
    w.stopping = true;
    w.changed.notify_all();
  }
  if (w.thread.joinable()) w.thread.join();
  if (active == &w) active = nullptr;
  return w.failure.Failed() ? &w.failure : nullptr;
}

int64_t WriterWritten(JournalWriter& w) {
  const Held held(w.lock);
  return w.written;
}

void StopActiveJournalWriter() {
  if (active) StopJournalWriter(*active);
}

void SetWriterThreadAlways(bool always) { threadAlways = always; }
bool WriterThreadAlways() { return threadAlways; }
