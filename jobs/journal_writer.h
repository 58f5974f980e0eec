#pragma once
// The steps of a journaled pass that wait on the disk, kept behind the pass:
// an encryption's closed records put on the disk and their ranges written
// into the file from the journal; a decryption's ranges copied into the
// journal ahead of the pass, and its records put on the disk before the pass
// reaches their ranges, each reaching back over the part of the range before
// it that the file has not yet flushed (jobs/journal_format.h). They run on a
// thread of their own where the pass has the processors and the records to
// gain by it, otherwise on the pass's own thread as they fall due: in the
// same order either way, the order that keeps the journal's invariant at
// every operation. The writer never ends the run: a step that fails stops
// it, and the pass's thread reports the failure as that step has always been
// reported. No memory is taken per record.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/pass_journal.h"

// A step of the writer that failed: its errno and what the report calls the
// step ("write", "read", "write the journal of"), or a file found shorter
// than the range a step was to write.
struct WriterFailure {
  int error = 0;
  const char* what = "";
  bool shrank = false;
  int64_t written = 0;  // how far the file was written from the pass's start then

  bool Failed() const { return error != 0 || shrank; }
};

// A range of the file copied into an area ahead of a decryption, not yet
// or already named by a record.
struct CopiedRange {
  uint64_t sequence = 0;
  int64_t start = 0;
  int64_t length = 0;
  ContentSalt nonce{};
  ContentProof proof{};
};

struct JournalWriter {
  PassJournal* journal = nullptr;
  int file = -1;            // the file's descriptor
  std::string name;         // the file's name, as the reports give it
  bool holdsOutput = true;  // encrypting: records hold the pass's output
  int64_t from = 0;         // the pass's range
  int64_t to = 0;
  // A new journal: the run's way out removes it until its first record is
  // on the disk, and the pass's thread forgets that before the writer writes
  // the file.
  bool removedIfRunEnds = false;
  // Decrypting: the longest range a record's own area takes.
  int64_t rangeBytes = 0;

  std::mutex lock;
  std::condition_variable changed;
  // Under the lock.
  uint64_t committed = 0;   // the latest record on the disk
  int64_t covered = 0;      // decrypting: the pass may write up to here
  int64_t written = 0;      // encrypting: the file is written from the pass's start up to here
  int64_t passWritten = 0;  // decrypting: the pass has written up to here, a chunk's end
  bool removalForgotten = false;
  bool noMoreRecords = false;  // encrypting: the last record is in the queue
  bool done = false;           // every step made
  bool stopping = false;
  WriterFailure failure;
  // Encrypting: the closed records, oldest first, and the file's range
  // written last, whose flush waits for the next record.
  std::array<JournalRecord, 3> queue{};
  size_t queueHead = 0;
  size_t queued = 0;
  bool fileFlushDue = false;
  // Decrypting: the ranges copied ahead, the one before the latest and the
  // latest, and whether the latest is named by a record yet.
  CopiedRange earlier;
  CopiedRange latest;
  bool latestCommitted = true;
  std::vector<uint8_t> buffer;

  std::thread thread;
  bool threaded = false;

  JournalWriter() = default;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  // Stops the thread after the step it is making (a pass that ends early).
  ~JournalWriter();
};

// Starts the writer of the journal's pass over [from, to), whose latest
// record is journal.last; on a thread of its own when `ownThread` says so
// and one can be had. The way out of the run stops it before it lets go of
// the file.
void StartJournalWriter(JournalWriter& writer, bool ownThread);

// The pass's side; each returns the writer's failure, if a step failed.
// Encrypting: waits until the area of record `sequence` may be written
// again (no record that names its bytes is the latest any more).
const WriterFailure* AwaitArea(JournalWriter& writer, uint64_t sequence);
// Encrypting: a closed record, to be put on the disk and its range written
// into the file; `last` when no record follows it.
const WriterFailure* SubmitRecord(JournalWriter& writer, const JournalRecord& record, bool last);
// Decrypting: waits until a record on the disk covers the file up to `end`.
const WriterFailure* AwaitCover(JournalWriter& writer, int64_t end);
// Decrypting: the pass has written the file up to `end`, a chunk's end.
void NotePassWritten(JournalWriter& writer, int64_t end);
// Whether AwaitArea(sequence) (a sequence of 0: none) and AwaitCover(end)
// (an end of -1: none) would return without waiting, or a step failed.
bool WriterReadyFor(JournalWriter& writer, uint64_t sequence, int64_t end);
// Waits until every step is made.
const WriterFailure* FinishJournalWriter(JournalWriter& writer);
// Stops the writer after the step it is making; its failure, if any.
const WriterFailure* StopJournalWriter(JournalWriter& writer);
// How far the file is written from the pass's start, encrypting, as the
// writer last said.
int64_t WriterWritten(JournalWriter& writer);

// Whether a writer takes a thread of its own whatever the pass's processors
// (where it has more than one record to keep behind): for tests, whose
// passes are short.
void SetWriterThreadAlways(bool always);
bool WriterThreadAlways();

// Stops the writer that runs, if one does: for a report about the file that
// comes from elsewhere, so that it says how far the file is written, and for
// the way out of the run.
void StopActiveJournalWriter();
