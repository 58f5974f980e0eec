#include "jobs/pass_in_place.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cipher/block_cipher.h"
#include "cipher/block_shape.h"
#include "cipher/chunk_pass.h"
#include "cipher/content_proof.h"
#include "cipher/key_schedule.h"
#include "cipher/pass_range.h"
#include "cipher/record_keys.h"
#include "cipher/work_crew.h"
#include "jobs/journal_writer.h"
#include "jobs/pass_journal.h"
#include "platform/files/byte_file.h"
#include "platform/files/file_failure.h"
#include "platform/files/file_system.h"
#include "platform/files/unfinished_file.h"
#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
#include "platform/process/signals.h"
#include "platform/process/users.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"
#include "run/hidden_names.h"
#include "run/in_place_pass.h"

namespace {

constexpr int64_t AreaUnit = 4096;
constexpr int64_t OnePageBytes = 4096;

PassNotes notes;
// The journal names a search's listing found in the directory it is in;
// null outside a search, where a run lists the file's directory itself.
const std::vector<std::string>* knownJournals = nullptr;

// Whether the open file is in the state the journal describes, its edge
// blocks read now (at most two reads).
JournalFit FitOfFile(const PassJournal& journal, int file, const std::string& name, const FileFingerprint& now,
                     int& error) {
  error = 0;
  if (const JournalFit fit = JournalFitsFile(journal.header, journal.last, now, {}, {});
      fit == JournalFit::OtherFile || fit == JournalFit::OtherLength) {
    return fit;
  }
  const JournalEdges edges = JournalEdgesOf(journal.header, journal.last);
  ContentProof before;
  ContentProof after;
  error = ProveFileBlock(file, name, journal.header.salt, edges.before, before);
  if (error == 0) error = ProveFileBlock(file, name, journal.header.salt, edges.after, after);
  if (error != 0) return JournalFit::OtherContent;
  return JournalFitsFile(journal.header, journal.last, now, before, after);
}

// The journal beside the file `name` that belongs to it: under its own name,
// or, for a file renamed or given another name since, any journal of the
// directory that names it by identity. The journals read are only those the
// directory holds (a search's listing knows them; a single-file run lists
// the directory once).
JournalFound FindJournalOf(PassJournal& journal, const std::string& name, const FileFingerprint& identity,
                           uint32_t fileOwner, int& error) {
  const JournalFound own = OpenJournal(journal, name, error, fileOwner);
  if (own != JournalFound::None) return own;
  const std::string ownName = JournalNameFor(name);
  const std::vector<std::string> listed = knownJournals ? std::vector<std::string>{} : JournalsBeside(name);
  for (const std::string& other : knownJournals ? *knownJournals : listed) {
    if (other == ownName) continue;
    PassJournal candidate;
    int ignored = 0;
    if (OpenJournalNamed(candidate, other, ignored, fileOwner) == JournalFound::Readable &&
        JournalNamesFile(candidate.header, identity) && candidate.header.file.length == identity.length) {
      journal = candidate;
      return JournalFound::Readable;
    }
    CloseJournal(candidate);
  }
  CloseJournal(journal);
  return JournalFound::None;
}

char LetterOf(CipherMode mode) { return mode == CipherMode::Encrypt ? 'e' : 'd'; }
const char* PassWord(char letter) { return letter == 'e' ? "encryption" : "decryption"; }

std::string Quoted(const std::string& name) {
  std::string quoted(1, '"');
  quoted += EscapedForReport(ReportedName(name));
  quoted += '"';
  return quoted;
}

int64_t RoundedToAreaUnit(int64_t bytes) { return (bytes + AreaUnit - 1) / AreaUnit * AreaUnit; }

// The areas of a pass on more than one processor are sized with the pass:
// a 32nd of it, at least 4 MiB (each record costs three flushes), at most
// the largest area and the pass itself. The first area is filled before the
// file is first written and the last one copied into the file after the
// pass's last chunk: smaller areas shorten both ends of the pass, larger ones
// keep a long pass's flushes few. On one processor the pass's own thread
// waits for every flush, so its areas are the largest.
constexpr int64_t RecordsPerPass = 32;
constexpr int64_t LeastSizedAreaBytes = int64_t{4} << 20;

PassLayout JournaledLayout(int64_t length, int64_t areaBytes);

int64_t AreaBytesFor(int64_t passLength) {
  const int64_t largest = std::max(std::min(RoundedToAreaUnit(passLength), JournalAreaBytes()), AreaUnit);
  if (JournaledLayout(passLength, largest).threads <= 1) return largest;
  const int64_t sized = std::max(RoundedToAreaUnit(passLength / RecordsPerPass), LeastSizedAreaBytes);
  return std::min(sized, largest);
}

[[noreturn]] void Refuse(const std::string& text) { EndRunWithReport(ExitJournalDoesNotFit, text); }

// A step of the journaled pass that failed: the journal keeps what the
// next run needs.
[[noreturn]] void ReportFailedStep(int error, const PassJournal& journal, const char* what, const std::string& name) {
  IoErrorReport(ErrorNumberOf(FileResult{error, FileCall::Write, name}),
                FileLocation(what, name) + ": " + ErrorText(error),
                "Its journal " + Quoted(journal.name) +
                    " keeps what is needed: the same command finishes the file, the other mode with the same key puts "
                    "it back.");
}

void Check(int error, const PassJournal& journal, const char* what, const std::string& name) {
  if (error != 0) ReportFailedStep(error, journal, what, name);
}

// What a new journal that waits for its keys needs to be made.
struct UnmadeJournal {
  JournalHeader header;
  CipherMode mode = CipherMode::Encrypt;
  bool writerThread = false;
  int error = 0;  // why it could not be made
};

// The pass's output on its way to the file, a record at a time; the steps
// that wait on the disk are the journal writer's. Encrypting, a record holds
// the output before the file gets it; decrypting, it holds the file's bytes
// before they are overwritten: either way ciphertext.
struct JournaledWrites {
  PassJournal* journal = nullptr;
  JournalWriter* writer = nullptr;
  ByteFile* target = nullptr;  // the handle whose reports say how far the pass came
  int file = -1;
  std::string name;
  bool holdsOutput = true;
  int64_t position = 0;  // where the next chunk goes
  // Encrypting: the open record's area, once its first bytes are placed in
  // it, and where its range begins.
  AreaFill area;
  bool areaOpen = false;
  int64_t groupStart = 0;
  // A new journal whose keys are derived while the pass begins: it is made
  // when the pass first writes, or sooner if its keys are there; only then
  // does the console say "Encrypting..." and show the progress. Abandoned
  // when it cannot be made: nothing of the file is written then.
  UnmadeJournal* unmade = nullptr;
  bool announced = true;
  bool abandoned = false;
  // Encrypting: where the chunk the step writes goes in the open area.
  int64_t placedAt = 0;
  // Where the chunk the step writes goes in the journal or the file, and
  // the one the step before wrote, whose write-back the crew asks for
  // beside this one's write.
  int64_t placedOnDisk = -1;
  int64_t placedBytes = 0;
  int64_t writtenOnDisk = -1;
  int64_t writtenBytes = 0;
};

// The writes of the pass under way, so that a report about the file from
// elsewhere stops the writer first and says how far it came.
JournaledWrites* writesUnderWay = nullptr;

void SettleWritesUnderWay() {
  if (writesUnderWay == nullptr) return;
  StopJournalWriter(*writesUnderWay->writer);
  if (writesUnderWay->holdsOutput) NoteWrittenInPlace(WriterWritten(*writesUnderWay->writer));
}

// Holds the writes as the ones under way for the life of the pass.
struct WritesUnderWay {
  explicit WritesUnderWay(JournaledWrites& writes) {
    writesUnderWay = &writes;
    TheInPlacePass.settleWrites = SettleWritesUnderWay;
  }
  ~WritesUnderWay() {
    writesUnderWay = nullptr;
    TheInPlacePass.settleWrites = nullptr;
  }
  WritesUnderWay(const WritesUnderWay&) = delete;
  WritesUnderWay& operator=(const WritesUnderWay&) = delete;
};

// A step of the writer that failed, reported as the pass has always
// reported that step.
[[noreturn]] void ReportWriterFailure(const JournaledWrites& w, const WriterFailure& failure) {
  StopJournalWriter(*w.writer);
  if (w.holdsOutput) NoteWrittenInPlace(failure.written);
  if (failure.shrank) EndRunAsFileShrank(*w.target);
  ReportFailedStep(failure.error, *w.journal, failure.what, w.name);
}

void CheckWriter(const JournaledWrites& w, const WriterFailure* failure) {
  if (failure) ReportWriterFailure(w, *failure);
}

// A step of the pass's own thread that failed: a failure of the writer's
// that came before it is the one reported.
void CheckOwn(const JournaledWrites& w, int error, const char* what) {
  if (error == 0) return;
  CheckWriter(w, StopJournalWriter(*w.writer));
  ReportFailedStep(error, *w.journal, what, w.name);
}

// A write in place goes only where the file still reaches: a file cut
// shorter during its pass ends the run, with what is done from its start.
void CheckLengthBefore(JournaledWrites& w, int64_t done, int64_t end) {
  NoteWrittenInPlace(done);
  EndRunIfShorter(*w.target, CurrentFileSize(*w.target), end);
}

// Encrypting: the open record goes to the writer, which puts it on the disk
// and then its range into the file.
void CloseRecord(JournaledWrites& w, bool last) {
  if (!w.areaOpen) return;
  JournalRecord record;
  record.sequence = w.area.sequence;
  record.start = w.groupStart;
  record.length = w.area.bytes;
  record.areaNonce = w.area.nonce;
  record.areaProof = EndAreaFill(w.area);
  CheckWriter(w, SubmitRecord(*w.writer, record, last));
  NoteWrittenInPlace(WriterWritten(*w.writer));
  w.groupStart += record.length;
  w.area.sequence = record.sequence + 1;
  w.areaOpen = false;
}

void MakeJournalNow(JournaledWrites& w);

// Whether the pass can write a chunk of `count` bytes now: its journal made
// (now, if its keys are there), and the chunk's area free or its range
// covered by a record on the disk. Until then the pass works ahead.
bool ReadyForWrite(void* context, size_t count) {
  JournaledWrites& w = *static_cast<JournaledWrites*>(context);
  if (w.unmade && RecordKeysReady(w.unmade->header.salt)) MakeJournalNow(w);
  if (w.unmade || w.abandoned) return false;
  const auto n = static_cast<int64_t>(count);
  if (!w.holdsOutput) return WriterReadyFor(*w.writer, 0, w.position + n);
  if (w.areaOpen && w.area.bytes + n <= w.journal->header.areaBytes) return true;
  return WriterReadyFor(*w.writer, w.areaOpen ? w.area.sequence + 1 : w.area.sequence, -1);
}

// Before the step's batch: the chunk it writes gets its place, encrypting
// in the open record's area, closing that record first where the chunk does
// not fit it.
void PlaceInJournal(void* context, size_t count) {
  JournaledWrites& w = *static_cast<JournaledWrites*>(context);
  if (w.unmade) MakeJournalNow(w);
  if (w.abandoned) return;
  const auto n = static_cast<int64_t>(count);
  w.writtenOnDisk = w.placedOnDisk;
  w.writtenBytes = w.placedBytes;
  w.placedBytes = n;
  if (!w.holdsOutput) {
    w.placedOnDisk = w.position;
    return;
  }
  if (w.areaOpen && w.area.bytes + n > w.journal->header.areaBytes) CloseRecord(w, false);
  if (!w.areaOpen) {
    // An area is written again only once no latest record names its bytes.
    CheckWriter(w, AwaitArea(*w.writer, w.area.sequence));
    BeginAreaFill(*w.journal, w.area.sequence, w.area);
    w.areaOpen = true;
  }
  w.placedAt = w.area.bytes;
  w.placedOnDisk = JournalAreaOffset(w.journal->header, w.area.sequence) + w.placedAt;
  w.area.bytes += n;
}

// A task of the step's batch: encrypting, the chunk's bytes to its area's
// proof; either way the write-back of the chunk the step before wrote.
void BesideTheWrite(void* context, const uint8_t* data, size_t count) {
  JournaledWrites& w = *static_cast<JournaledWrites*>(context);
  if (w.abandoned) return;
  if (w.holdsOutput) ProveAreaBytes(w.area, data, count);
  if (w.writtenOnDisk >= 0) {
    StartWritingBack(w.holdsOutput ? w.journal->descriptor : w.file, w.writtenOnDisk, w.writtenBytes);
  }
}

void WriteThroughJournal(void* context, const uint8_t* data, size_t count) {
  JournaledWrites& w = *static_cast<JournaledWrites*>(context);
  if (w.abandoned) return;
  const auto n = static_cast<int64_t>(count);
  if (w.holdsOutput) {
    CheckOwn(w, WriteJournalAreaAt(*w.journal, w.area.sequence, w.placedAt, data, count), "write the journal of");
  } else {
    // The range is written only under a record on the disk that holds its bytes.
    CheckWriter(w, AwaitCover(*w.writer, w.position + n));
    CheckLengthBefore(w, w.position, w.position + n);
    CheckOwn(w, WriteAt(w.file, w.name, data, count, w.position).error, "write");
    NoteWrittenInPlace(w.position + n);
    NotePassWritten(*w.writer, w.position + n);
  }
  w.position += n;
}

// After the pass's last chunk: encrypting, the last record and its range
// on the disk; decrypting, the file's last part.
void FinishWrites(JournaledWrites& w) {
  if (w.holdsOutput) {
    CloseRecord(w, true);
    CheckWriter(w, FinishJournalWriter(*w.writer));
    CheckWriter(w, StopJournalWriter(*w.writer));
    NoteWrittenInPlace(WriterWritten(*w.writer));
    return;
  }
  CheckWriter(w, FinishJournalWriter(*w.writer));
  CheckWriter(w, StopJournalWriter(*w.writer));
  Check(SettleFile(w.file, w.journal->header.file), *w.journal, "write", w.name);
}

// The job's file as the pass's source, read as the job reads it, its
// progress shown once the pass is announced.
int64_t FileBytesAheadOfPass(void*, int64_t wanted) { return JobSourceFile().bytesAhead(nullptr, wanted); }

void ReadFileForPass(void* context, uint8_t* data, size_t count) {
  const JournaledWrites& w = *static_cast<const JournaledWrites*>(context);
  ReadBytes(TheFilePair.source, data, count);
  TheFilePair.bytesConsumed += static_cast<int64_t>(count);
  if (w.announced) ReportProgress(TheFilePair.bytesConsumed, FileSize(TheFilePair.source));
}

// What a journaled pass needs before it writes: its layout, its crew and
// its buffers, the generators at its start, and its writer. For a new
// journal they are made while the journal's keys are derived.
struct PassSetUp {
  PassLayout layout;
  JournalWriter writer;
  JournaledWrites writes;
  std::unique_ptr<ChunkedPass> pass;
  WorkCrew crew;  // the last to be made: a batch of it ends before the pass's buffers go
};

// No chunk larger than a record's area; where the chunks end changes no byte.
PassLayout FittedToArea(PassLayout layout, int64_t areaBytes) {
  layout.chunkCapacity = static_cast<int32_t>(std::min<int64_t>(layout.chunkCapacity, areaBytes));
  return layout;
}

// The layout of a pass over `length` bytes of a journal of `areaBytes`.
PassLayout JournaledLayout(int64_t length, int64_t areaBytes) {
  return FittedToArea(DefaultPassLayout(length), areaBytes);
}

// Whether the journal's writer takes a thread of its own: where the pass
// has another processor and more than one record to keep behind it.
bool WriterGetsAThread(const PassLayout& layout, int64_t length, int64_t areaBytes) {
  return (layout.threads > 1 || WriterThreadAlways()) && length > areaBytes;
}

// Whether a new journal's pass over a file of `length` bytes has its writer
// on a thread of its own.
bool PassGetsAThread(int64_t length) {
  const int64_t areaBytes = AreaBytesFor(length);
  return WriterGetsAThread(JournaledLayout(length, areaBytes), length, areaBytes);
}

// How far the crew works ahead of the writes where the writer has a thread:
// while a new journal's keys are derived, and while the writer is behind. Up
// to 1 MiB, in four chunks at most: each chunk held is written in a step of
// its own after the pass's last read.
constexpr int64_t HeldBytes = int64_t{1} << 20;
constexpr int MostHeldChunks = 4;

// The threads of a pass of `threads` whose writer has a thread of its own:
// one processor in seven is left to the writer. Its copies and flushes take
// a processor for milliseconds at a time, and a crew thread they put off
// holds every other thread up at the end of its step; on fewer than six
// processors the crew needs every one of them more.
int ThreadsBesideWriter(int threads) { return threads - (threads + 1) / 7; }

// The layout of a pass over `length` bytes of a journal of `areaBytes`,
// with the chunks it may hold where its writer has a thread.
PassLayout HoldingLayout(int64_t length, int64_t areaBytes) {
  PassLayout layout = JournaledLayout(length, areaBytes);
  if (WriterGetsAThread(layout, length, areaBytes)) {
    if (const int threads = ThreadsBesideWriter(layout.threads); threads != layout.threads) {
      layout = FittedToArea(PassLayoutOnThreads(length, threads), areaBytes);
    }
    layout.heldChunks =
        static_cast<int>(std::min<int64_t>(MostHeldChunks, HeldBytes / std::max<int64_t>(layout.chunkCapacity, 1)));
  }
  return layout;
}

// The pass in `mode` from the file's start, its generators seeded; the
// sink is the set-up's own writes.
void BeginSetUp(PassSetUp& setUp, CipherMode mode) {
  setUp.pass = std::make_unique<ChunkedPass>();
  StartCrew(setUp.crew, setUp.layout.threads - 1);
  BeginPass(*setUp.pass, mode, setUp.layout, TheKeystreamBank,
            PassSource{&setUp.writes, FileBytesAheadOfPass, ReadFileForPass},
            PassSink{&setUp.writes, WriteThroughJournal, PlaceInJournal, BesideTheWrite, ReadyForWrite}, setUp.crew);
}

// A new journal's pass over the whole file, readied before the journal is made.
void PrepareWholePass(PassSetUp& setUp, CipherMode mode, int64_t length, int64_t areaBytes) {
  SetupKeystreams();
  setUp.layout = HoldingLayout(length, areaBytes);
  BeginSetUp(setUp, mode);
}

void AnnouncePass(CipherMode mode) { WriteText(mode == CipherMode::Encrypt ? "Encrypting..." : "Decrypting..."); }

int ProveEnds(JournalHeader& header, int file, const std::string& name);

// The journal made under its name: the pass announced and its writer
// started; or, where it cannot be made, the pass abandoned, nothing of the
// file written.
void MakeJournalNow(JournaledWrites& w) {
  UnmadeJournal& unmade = *w.unmade;
  w.unmade = nullptr;
  const ByteFile& file = TheFilePair.source;
  unmade.header.keyCheck = RecordKeysFor(unmade.header.salt).check;
  // Until its first record the journal protects nothing: a run that ends
  // before it (an I/O error, memory that runs out) takes it along.
  int failed = ProveEnds(unmade.header, file.descriptor, file.name);
  HoldEndSignals();
  if (failed == 0) failed = CreateJournal(*w.journal, file.name, file.descriptor, unmade.header);
  if (failed == 0) RemoveFileIfRunEnds(w.journal->name);
  ReleaseEndSignals();
  if (failed != 0) {
    unmade.error = failed;
    w.abandoned = true;
    return;
  }
  AnnouncePass(unmade.mode);
  ReportProgress(TheFilePair.bytesConsumed, unmade.header.file.length);
  w.announced = true;
  StartJournalWriter(*w.writer, unmade.writerThread);
}

// The pass in `mode` over [from, to) of the file, under the journal, which
// goes when the pass is done. Prepared (by PrepareWholePass) with `unmade`,
// the journal is made once its keys are there; false when it could not be,
// and nothing was written.
bool RunJournaledPass(PassJournal& journal, CipherMode mode, int64_t from, int64_t to, bool fresh = false,
                      PassSetUp* prepared = nullptr, UnmadeJournal* unmade = nullptr) {
  ByteFile& source = TheFilePair.source;
  const int64_t length = unmade ? unmade->header.file.length : journal.header.file.length;
  const int64_t areaBytes = unmade ? unmade->header.areaBytes : journal.header.areaBytes;
  if (!unmade) AnnouncePass(mode);
  if (from < to) {
    PassSetUp own;
    PassSetUp& setUp = prepared ? *prepared : own;
    if (!prepared) {
      SetupKeystreams();
      if (!SkipKeystreamsTo(TheKeystreamBank, length, from)) {
        Refuse("The journal " + Quoted(journal.name) + " does not fit " + Quoted(source.name) +
               "; nothing was changed.");
      }
      setUp.layout = HoldingLayout(to - from, areaBytes);
    }
    MoveToOffset(source, from);
    TheFilePair.bytesConsumed = from;
    if (!unmade) ReportProgress(from, length);
    const uint64_t firstRecord = journal.last.sequence + 1;
    JournalWriter& writer = setUp.writer;
    writer.journal = &journal;
    writer.file = source.descriptor;
    writer.name = source.name;
    writer.holdsOutput = mode == CipherMode::Encrypt;
    writer.from = from;
    writer.to = to;
    writer.removedIfRunEnds = fresh;
    writer.rangeBytes = areaBytes;
    const bool writerThread = WriterGetsAThread(setUp.layout, to - from, areaBytes);
    if (unmade) {
      unmade->writerThread = writerThread;
    } else {
      StartJournalWriter(writer, writerThread);
    }
    JournaledWrites& writes = setUp.writes;
    writes.journal = &journal;
    writes.writer = &writer;
    writes.target = &TheFilePair.target;
    writes.file = source.descriptor;
    writes.name = source.name;
    writes.holdsOutput = mode == CipherMode::Encrypt;
    writes.position = writes.groupStart = from;
    writes.area.sequence = firstRecord;
    writes.unmade = unmade;
    writes.announced = unmade == nullptr;
    const WritesUnderWay underWay(writes);
    if (!prepared) BeginSetUp(setUp, mode);
    ChunkedPass& pass = *setUp.pass;
    if (to < length) pass.stopAt = to;
    pass.planned = from;
    while (StepPass(pass)) {
      if (writes.abandoned) return false;
    }
    if (writes.abandoned) return false;
    FinishWrites(writes);
    EndProgress();
  }
  if (notes.passDone) notes.passDone(journal.header.file);
  // The journal goes before the file's time moves on: a journal left by a cut
  // here still fits the file, and finishes nothing more.
  Check(RemoveJournal(journal), journal, "remove the journal of", source.name);
  ForgetFileToRemove();
  TouchFile(source.descriptor);
  // A file that grew during its pass has a tail the pass never read.
  const int64_t lengthNow = CurrentFileSize(source);
  EndRunIfShorter(TheFilePair.target, lengthNow, length);
  if (lengthNow > length) EndRunAsFileGrew(source, length);
  WriteLineEnd();
  return true;
}

void RunPassWithoutJournal(CipherMode mode) { TransformStream(mode); }

// A pass over a large file without its journal: a cut leaves the file part
// done, which no command finishes, so the way out does not say that the same
// command goes on.
void RunPassWithoutJournalHoldingNote(CipherMode mode) {
  HoldLeavingNote(true);
  RunPassWithoutJournal(mode);
  HoldLeavingNote(false);
}

// Refusals name the file, the journal and what to do.
[[noreturn]] void RefuseForJournal(const PassJournal& journal, const std::string& why, const std::string& whatToDo) {
  Refuse(why + " (its journal " + Quoted(journal.name) + "); nothing was changed. " + whatToDo);
}

// The name in the file's directory that the file the journal was made for
// has now; empty when no file there is that one.
std::string NameOfJournalsFile(const JournalHeader& header, const std::string& fileName) {
  std::vector<ListedEntry> entries;
  if (ListDirectoryEntries(CurrentDirectoryHandle, DirectoryPartOf(fileName), entries).Failed()) return "";
  const size_t cut = fileName.find_last_of('/');
  const std::string prefix = cut == std::string::npos ? "" : fileName.substr(0, cut + 1);
  for (const ListedEntry& entry : entries) {
    if (entry.status.kind == FileKind::Regular && entry.status.identity.device == header.file.device &&
        entry.status.identity.inode == header.file.inode) {
      return prefix + entry.name;
    }
  }
  return "";
}

// A file that is not in the state its journal describes: never finished or
// put back, since the journal's bytes would then go over bytes they were not
// made for.
[[noreturn]] void RefuseChangedFile(const PassJournal& journal, JournalFit fit, const FileFingerprint& now) {
  const std::string& name = TheFilePair.source.name;
  const JournalHeader& header = journal.header;
  std::string why = Quoted(name) + " has changed since the unfinished " + PassWord(header.mode) + " of it began: ";
  if (fit == JournalFit::OtherFile) {
    why += "it is another file under the same name";
  } else if (fit == JournalFit::OtherLength) {
    why += "it holds " + std::to_string(now.length) + " bytes, the file the run was cut off on " +
           std::to_string(header.file.length);
  } else {
    why += "its bytes are not those the cut left";
  }
  if (fit == JournalFit::OtherFile) {
    if (const std::string owner = NameOfJournalsFile(header, name); !owner.empty() && owner != name) {
      RefuseForJournal(journal, why,
                       "The journal belongs to " + Quoted(owner) +
                           ", renamed since: run the command on that name to finish it, or the other mode to put "
                           "it back; then this file is free.");
    }
  }
  RefuseForJournal(journal, why,
                   "The journal finishes or puts back only the file the cut left: if that file was moved, renamed "
                   "or replaced, put it back under this name and run the command again. If you no longer have it, "
                   "the journal is of no use and can be deleted.");
}

// The header of a new journal over the file: the run's salt and owner (its
// key check comes from the keys, its proofs from ProveEnds).
JournalHeader NewHeader(char mode, const FileFingerprint& identity) {
  JournalHeader header;
  header.mode = mode;
  header.passEnd = identity.length;
  header.areaBytes = AreaBytesFor(identity.length);
  header.file = identity;
  header.startedSeconds = CurrentWallClockSeconds();
  // The run's salt: one derivation of the keys for all its journals, whose
  // key check goes in once they are there.
  header.salt = RunSalt();
  header.owner = notes.owner;
  return header;
}

// The proofs of the file's first and last block as the journal's salt sees them.
int ProveEnds(JournalHeader& header, int file, const std::string& name) {
  if (const int error = ProveFileBlock(file, name, header.salt, FirstBlockOf(header.file.length), header.firstBlock)) {
    return error;
  }
  return ProveFileBlock(file, name, header.salt, LastBlockOf(header.file.length), header.lastBlock);
}

// True when a pass over a file of `length` bytes can start (or stop) at
// `offset` under the run's key: the generators skip there, on a copy.
bool StartsABlock(int64_t length, int64_t offset) {
  if (offset == 0) return true;
  SetupKeystreams();
  KeystreamBank trial = TheKeystreamBank;
  const bool fits = SkipKeystreamsTo(trial, length, offset);
  WipeMemory(&trial, sizeof trial);
  return fits;
}

// The journal is followed only as its run wrote it: under the key of that
// run, every byte of its header, its latest record and that record's area
// as they were sealed.
void ProveOrRefuse(PassJournal& journal) {
  const std::string& name = TheFilePair.source.name;
  int error = 0;
  switch (ProveJournal(journal, error)) {
    case JournalProof::Proven: return;
    case JournalProof::OtherKey:
      RefuseForJournal(
          journal,
          std::string("The key does not fit the unfinished ") + PassWord(journal.header.mode) + " of " + Quoted(name),
          "Run the command again with the key of that run.");
    case JournalProof::Changed:
      if (error != 0) IoErrorReport(NoteSystemFailure(error, FileOperation::Read), FileLocation("read", journal.name));
      RefuseForJournal(journal, Quoted(name) + " has a journal whose bytes are not those its run wrote",
                       "It proves nothing, so it is not followed: if a run was cut off on this file, the file is left "
                       "part done. Move the journal aside only if you know the file is as you want it.");
  }
}

void ResumeFromJournal(PassJournal& journal, CipherMode mode, const FileFingerprint& identity) {
  ByteFile& file = TheFilePair.source;
  const std::string& name = file.name;
  const JournalHeader header = journal.header;
  const char letter = LetterOf(mode);
  if (header.layer != 1) {
    RefuseForJournal(journal, Quoted(name) + " has an unfinished pass of another layer",
                     "Run the command of that pass again.");
  }
  if (const JournalFit fit = JournalFitsFile(header, journal.last, identity, {}, {});
      fit == JournalFit::OtherFile || fit == JournalFit::OtherLength) {
    RefuseChangedFile(journal, fit, identity);
  }
  ProveOrRefuse(journal);
  int error = 0;
  if (const JournalFit fit = FitOfFile(journal, file.descriptor, name, identity, error); fit != JournalFit::Fits) {
    if (error != 0) IoErrorReport(NoteSystemFailure(error, FileOperation::Read), FileLocation("read", name));
    RefuseChangedFile(journal, fit, identity);
  }
  if (header.putsBack && letter != header.mode) {
    RefuseForJournal(journal, Quoted(name) + " is being put back as it was",
                     std::string("Run the command again with \"") + header.mode + "\" to finish putting it back.");
  }
  // A journal found under another name (the file was renamed, or this is
  // another of its names) takes this name's before a byte is written.
  // The last check before the first byte: the pass can start or stop only
  // where a block of the key's begins.
  const int64_t edge = journal.last.sequence == 0 ? 0
                       : header.mode == 'e'       ? journal.last.start + journal.last.length
                                                  : journal.last.start;
  if (!StartsABlock(header.file.length, edge)) {
    Refuse("The journal " + Quoted(journal.name) + " does not fit " + Quoted(name) + "; nothing was changed.");
  }
  Check(RenameJournalFor(journal, name), journal, "rename the journal of", name);
  // The latest record's bytes go over the range it covers: the file then
  // holds the pass's output before a block boundary and its input after it.
  int64_t boundary = 0;
  if (journal.last.sequence > 0) {
    Check(CopyRecordToFile(journal, file.descriptor), journal, "write", name);
    Check(SettleFile(file.descriptor, header.file), journal, "write", name);
    boundary = header.mode == 'e' ? journal.last.start + journal.last.length : journal.last.start;
  }
  const std::string progress = std::to_string(boundary) + " of " + std::to_string(header.passEnd) + " bytes";
  if (letter == header.mode) {
    WriteText(header.putsBack ? "Putting back " : std::string("Finishing the ") + PassWord(letter) + " of ");
    WriteFileName(name);
    WriteLine(std::string(", cut off after ") + progress + " in an earlier run.");
    RunJournaledPass(journal, mode, boundary, header.passEnd);
    return;
  }
  WriteText("Putting back ");
  WriteFileName(name);
  WriteLine(std::string(" as it was before the ") + PassWord(header.mode) + " cut off after " + progress +
            " in an earlier run.");
  JournalHeader back = header;
  back.mode = letter;
  back.putsBack = true;
  back.passEnd = boundary;
  back.areaBytes = AreaBytesFor(boundary);
  back.owner = notes.owner;
  // The salt stays, and with it the run's key for it; the proofs are of the
  // file as the put back begins.
  Check(ProveEnds(back, file.descriptor, name), journal, "read", name);
  Check(CreateJournal(journal, name, file.descriptor, back), journal, "write the journal of", name);
  RunJournaledPass(journal, mode, 0, boundary);
}

// An empty journal: only the removal of a journal whose pass was done leaves
// one. It holds nothing, so it goes; the file is as that pass left it, and
// the command is not run over it, since it may be the one that pass ran.
[[noreturn]] void RemoveEmptiedJournal(PassJournal& journal) {
  const std::string& name = TheFilePair.source.name;
  const std::string journalName = journal.name;
  const int error = RemoveJournal(journal);
  if (error != 0) {
    IoErrorReport(NoteSystemFailure(error, FileOperation::Write),
                  FileLocation("remove", journalName) + ": " + ErrorText(error));
  }
  Refuse("The journal " + Quoted(journalName) + " of " + Quoted(name) +
         " was empty: an earlier run had finished its pass on the file and was cut off while removing the journal. "
         "The journal is removed and the file was not changed; it is as that run left it. Run the command again "
         "to start a new pass over the file as it is.");
}

// A file at the journal's name that this run does not follow: whose it is,
// what is wrong with it, and who can take it away.
[[noreturn]] void RefuseForeignJournal(const PassJournal& journal) {
  const std::string& name = TheFilePair.source.name;
  const FileStatus& status = journal.status;
  std::string what;
  if (status.kind == FileKind::SymbolicLink) {
    what = "a symbolic link";
  } else if (status.kind == FileKind::Directory) {
    what = "a directory";
  } else if (status.kind != FileKind::Regular) {
    what = "not a regular file";
  } else if (status.linkCount != 1) {
    what = "a file of " + std::to_string(status.linkCount) + " names";
  } else if ((status.permissions & 022) != 0) {
    what = "a file that others may write";
  } else {
    what = "a file of another user's";
  }
  const std::string owner = UserNameOf(status.owner);
  Refuse(Quoted(name) + " has a journal that is not this run's to follow (" + Quoted(journal.name) + ": " + what +
         ", owned by " + EscapedForReport(owner) + " (user " + std::to_string(status.owner) +
         ")); nothing was changed. Only its owner (" + EscapedForReport(owner) +
         ") or root can remove it; once it is gone, run the command again.");
}

[[noreturn]] void RefuseOtherVersion(const PassJournal& journal) {
  const std::string& name = TheFilePair.source.name;
  const std::string age = journal.version < JournalFormatVersion ? "earlier" : "later";
  Refuse(Quoted(name) + " has a journal of an " + age + " version (" + std::to_string(journal.version) + ") (" +
         Quoted(journal.name) +
         "); nothing was changed. This version does not follow it: finish the pass with "
         "the version of the program that wrote it (the same command), or undo it with that version (the other "
         "mode), then run this one.");
}

// A file of one page, as the open told of it: no further call for it.
FileFingerprint OnePageFile() {
  const ByteFile& file = TheFilePair.source;
  FileFingerprint identity;
  identity.device = file.statusAtOpen.identity.device;
  identity.inode = file.statusAtOpen.identity.inode;
  identity.length = FileSize(file);
  return identity;
}

void NoteBeforeOneWrite(void* identity, const std::vector<uint8_t>& read) {
  notes.beforeOneWrite(*static_cast<const FileFingerprint*>(identity), read);
}

void NoteAfterOneWrite(void* identity, const std::vector<uint8_t>& written) {
  notes.afterOneWrite(*static_cast<const FileFingerprint*>(identity), written);
}

bool KeepOneWrite(void* identity, const std::vector<uint8_t>& written) {
  return notes.keepOneWrite(*static_cast<const FileFingerprint*>(identity), written);
}

// A file of one page: one read and one write, and a search's notes made from
// the bytes read and those written.
void RunPassInOneWrite(CipherMode mode) {
  FileFingerprint identity = OnePageFile();
  HeldPassWatch watch{&identity};
  if (TheFilePair.source.statusKnown) {
    if (notes.beforeOneWrite) watch.beforeWrite = NoteBeforeOneWrite;
    if (notes.afterOneWrite) watch.afterWrite = NoteAfterOneWrite;
    if (notes.keepOneWrite) watch.keepWrite = KeepOneWrite;
  }
  TransformStreamHeld(mode, watch);
}

}  // namespace

void RunPassInPlace(CipherMode mode) {
  ByteFile& file = TheFilePair.source;
  const std::string& name = file.name;
  FileFingerprint identity;
  // A file of one page at most is written back in one write of one page,
  // which a kill cannot split and a disk writes whole: it needs no journal,
  // and never had one.
  if (FileSize(file) <= OnePageBytes) {
    RunPassInOneWrite(mode);
    return;
  }
  const bool identified = FingerprintOf(file.descriptor, identity);
  FileStatus fileStatus;
  const uint32_t fileOwner = StatusOf(file.descriptor, name, fileStatus).Failed() ? UnknownFileOwner : fileStatus.owner;
  PassJournal journal;
  int error = 0;
  const JournalFound found = identified ? FindJournalOf(journal, name, identity, fileOwner, error)
                                        : OpenJournal(journal, name, error, fileOwner);
  switch (found) {
    case JournalFound::Readable:
      if (!identified) break;
      ResumeFromJournal(journal, mode, identity);
      return;
    case JournalFound::Emptied: RemoveEmptiedJournal(journal);
    case JournalFound::OtherVersion: RefuseOtherVersion(journal);
    case JournalFound::Foreign: RefuseForeignJournal(journal);
    case JournalFound::Unreadable:
      if (error != 0) IoErrorReport(NoteSystemFailure(error, FileOperation::Open), FileLocation("open", journal.name));
      Refuse(Quoted(name) + " has a journal that cannot be read (" + Quoted(journal.name) +
             "); nothing was changed. If a run was cut off on this file, its pass cannot be finished or put back "
             "without the journal: keep it. Move it aside only if you know the file is as you want it.");
    case JournalFound::None: break;
  }
  if (!identified) {
    RunPassWithoutJournalHoldingNote(mode);
    return;
  }
  int failed = 0;
  if (PassGetsAThread(identity.length)) {
    // The journal's keys are derived on a thread of their own while the
    // pass begins, working ahead as far as it may; the journal is made once
    // they are there, before the pass first writes.
    UnmadeJournal unmade;
    unmade.header = NewHeader(LetterOf(mode), identity);
    unmade.mode = mode;
    StartRecordKeysFor(unmade.header.salt);
    auto prepared = std::make_unique<PassSetUp>();
    PrepareWholePass(*prepared, mode, identity.length, unmade.header.areaBytes);
    if (RunJournaledPass(journal, mode, 0, identity.length, true, prepared.get(), &unmade)) return;
    // Nothing was written: the pass starts again without a journal.
    failed = unmade.error;
    prepared.reset();
    MoveToOffset(file, 0);
    TheFilePair.bytesConsumed = 0;
  } else {
    JournalHeader header = NewHeader(LetterOf(mode), identity);
    header.keyCheck = RecordKeysFor(header.salt).check;
    // Until its first record the journal protects nothing: a run that ends
    // before it (an I/O error, memory that runs out) takes it along.
    failed = ProveEnds(header, file.descriptor, name);
    HoldEndSignals();
    if (failed == 0) failed = CreateJournal(journal, name, file.descriptor, header);
    if (failed == 0) RemoveFileIfRunEnds(journal.name);
    ReleaseEndSignals();
    if (failed == 0) {
      RunJournaledPass(journal, mode, 0, identity.length, true);
      return;
    }
  }
  WriteStandardError("Warning: no journal can be written for " + Quoted(name) + " (" +
                     EscapedForReport(JournalErrorText(failed)) +
                     "); if this run is cut off, the file is left part done.\n");
  RunPassWithoutJournalHoldingNote(mode);
  if (notes.passDone) notes.passDone(identity);
}

void RefuseUnfinishedPassInPlace() {
  const std::string& name = TheFilePair.source.name;
  PassJournal journal;
  int error = 0;
  FileStatus fileStatus;
  const uint32_t fileOwner =
      StatusOf(TheFilePair.source.descriptor, name, fileStatus).Failed() ? UnknownFileOwner : fileStatus.owner;
  const JournalFound found = OpenJournal(journal, name, error, fileOwner);
  if (found == JournalFound::None) return;
  if (found == JournalFound::Emptied) RemoveEmptiedJournal(journal);
  if (found == JournalFound::Foreign) RefuseForeignJournal(journal);
  Refuse(Quoted(name) + " has an unfinished pass without layer 2 (its journal " + Quoted(journal.name) +
         "); nothing was changed. Run the command again with N to finish it, or the other mode with N to put it back.");
}

void SetPassNotes(const PassNotes& given) { notes = given; }

void SetKnownJournals(const std::vector<std::string>* journals) { knownJournals = journals; }

const std::vector<std::string>* KnownJournals() { return knownJournals; }

JournalJudgement JudgeJournalFor(const std::string& fileName, const JournalOwner& owner) {
  JournalJudgement judgement;
  int file = NoHandle;
  if (OpenFile(CurrentDirectoryHandle, fileName, OpenRead | OpenNonBlocking, 0, file).Failed()) return judgement;
  FileFingerprint identity;
  FileStatus fileStatus;
  const uint32_t fileOwner = StatusOf(file, fileName, fileStatus).Failed() ? UnknownFileOwner : fileStatus.owner;
  PassJournal journal;
  int error = 0;
  const JournalFound found =
      FingerprintOf(file, identity) ? FindJournalOf(journal, fileName, identity, fileOwner, error) : JournalFound::None;
  judgement.journalName = journal.name;
  switch (found) {
    case JournalFound::None: judgement.verdict = JournalVerdict::None; break;
    case JournalFound::Foreign: judgement.verdict = JournalVerdict::NotThisRuns; break;
    case JournalFound::Emptied: judgement.verdict = JournalVerdict::Emptied; break;
    case JournalFound::Unreadable:
    case JournalFound::OtherVersion: judgement.verdict = JournalVerdict::Unfollowable; break;
    case JournalFound::Readable:
      if (journal.header.owner != owner) {
        judgement.verdict = JournalVerdict::OtherRun;
      } else if (journal.header.layer != 1 || ProveJournal(journal, error) != JournalProof::Proven) {
        judgement.verdict = JournalVerdict::Unfollowable;
      } else {
        judgement.verdict = FitOfFile(journal, file, fileName, identity, error) == JournalFit::Fits
                                ? JournalVerdict::Follow
                                : JournalVerdict::Changed;
      }
      break;
  }
  CloseJournal(journal);
  CloseQuietly(file);
  return judgement;
}
