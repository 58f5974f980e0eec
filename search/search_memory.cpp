#include "search/search_memory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "cipher/content_proof.h"
#include "cipher/record_keys.h"
#include "jobs/layer2_flows.h"
#include "jobs/pass_in_place.h"
#include "jobs/pass_journal.h"
#include "platform/files/file_system.h"
#include "platform/files/small_file.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
#include "platform/process/users.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"
#include "run/hidden_names.h"
#include "run/run_settings.h"
#include "run/search_state.h"
#include "search/early_flush.h"
#include "search/kept_writes.h"
#include "search/search_record.h"

namespace {

using FileKey = std::tuple<uint64_t, uint64_t, int64_t>;

// A file's state is proved by its first and its last block of this size.
constexpr int64_t ProvedBlockBytes = 4096;
// A file of at most a page is written back in one write, without a journal.
constexpr int64_t SmallFileBytes = 4096;

struct SearchMemory {
  bool active = false;
  bool undoing = false;
  SearchRecord record;
  std::map<FileKey, SearchEntry> latest;  // the latest entry of each file
  ContentKey proofKey{};                  // from the key and the record's salt, never written
  // The result of the latest one write, written with the next entry: a
  // write of its own would cost more than the file.
  std::vector<SearchEntry> held;
  // Entries written since the record was last synced.
  bool notesUnsynced = false;
};

SearchMemory memory;

char LetterOf(CipherMode mode) { return mode == CipherMode::Encrypt ? 'e' : 'd'; }

FileKey KeyOf(uint64_t device, uint64_t inode, int64_t length) { return {device, inode, length}; }

// What an entry holds of a file now: its generation, and the proof of its
// first and last block (of all of it when it is no longer than a block).
struct FileState {
  bool hasGeneration = false;
  uint64_t generation = 0;
  ContentProof proof{};
};

FileState StateOfBytes(const std::vector<uint8_t>& bytes) {
  FileState state;
  state.proof = ProveContent(memory.proofKey, bytes.size(), bytes.data(), bytes.size());
  return state;
}

// The state of the open file of `length` bytes; false when it cannot be read.
bool StateOfOpenFile(int handle, int64_t length, FileState& state) {
  const int64_t first = std::min(length, ProvedBlockBytes);
  const int64_t lastStart = std::max(first, length - ProvedBlockBytes);
  std::vector<uint8_t> blocks(static_cast<size_t>(first + (length - lastStart)));
  size_t got = 0;
  if (ReadAt(handle, "", blocks.data(), static_cast<size_t>(first), 0, got).Failed() ||
      got != static_cast<size_t>(first)) {
    return false;
  }
  if (lastStart < length &&
      (ReadAt(handle, "", blocks.data() + first, static_cast<size_t>(length - lastStart), lastStart, got).Failed() ||
       got != static_cast<size_t>(length - lastStart))) {
    return false;
  }
  state.proof = ProveContent(memory.proofKey, static_cast<uint64_t>(length), blocks.data(), blocks.size());
  state.hasGeneration = Files().generation(handle, state.generation) == 0;
  return true;
}

// The same for the file `name` in the current directory (a link is not
// followed, a pipe does not make it wait).
bool StateOfNamedFile(const std::string& name, int64_t length, FileState& state) {
  int handle = NoHandle;
  if (OpenFile(CurrentDirectoryHandle, name, OpenRead | OpenNonBlocking, 0, handle).Failed()) return false;
  const bool read = StateOfOpenFile(handle, length, state);
  CloseQuietly(handle);
  return read;
}

// Whether the file `name` of `length` bytes is still in the state `entry`
// noted of it: the same inode generation, where the entry has one, and the
// same proof. A file replaced under the same inode number, or given
// other bytes, is not.
bool ProvesAlike(const SearchEntry& entry, const std::string& name, int64_t length) {
  FileState now;
  if (!StateOfNamedFile(name, length, now)) return false;
  if (entry.hasGeneration && (!now.hasGeneration || now.generation != entry.generation)) return false;
  return SameProof(now.proof, entry.proof);
}

// Whether the small file `name` holds the bytes a one-write entry noted.
bool HoldsNoted(const SearchEntry& entry, const std::string& name) {
  return SameProof(StateOfBytes(ReadSmallFileNamed(name, static_cast<size_t>(ProvedBlockBytes))).proof, entry.proof);
}

std::string Quoted(const std::string& name) {
  std::string quoted(1, '"');
  quoted += EscapedForReport(ReportedName(name));
  quoted += '"';
  return quoted;
}

[[noreturn]] void Refuse(const std::string& why, const std::string& whatToDo) {
  EndRunWithReport(ExitJournalDoesNotFit,
                   why + " (its record " + Quoted(memory.record.name) + "); nothing was changed. " + whatToDo);
}

[[noreturn]] void ReportRecordFailure(int error) {
  IoErrorReport(ErrorWriteFailed, FileLocation("write", memory.record.name) + ": " + std::strerror(error));
}

void Add(SearchEntryKind kind, const FileFingerprint& file, const FileState& state, bool flush, bool hold = false) {
  const SearchEntry entry{kind,       file.device, file.inode, file.length, state.hasGeneration, state.generation,
                          state.proof};
  memory.latest[KeyOf(file.device, file.inode, file.length)] = entry;
  memory.held.push_back(entry);
  NoteSearchWrote();
  if (hold) return;
  const int error = AddSearchEntries(memory.record, memory.held, flush);
  memory.held.clear();
  if (error != 0) ReportRecordFailure(error);
  memory.notesUnsynced = !flush;
}

// Every note on the disk, by a sync of the record where one is not yet.
void PutNotesOnDisk() {
  if (!memory.notesUnsynced) return;
  if (const int error = SyncSearchRecord(memory.record)) ReportRecordFailure(error);
  memory.notesUnsynced = false;
}

SearchEntryKind Finished() { return memory.undoing ? SearchEntryKind::Undone : SearchEntryKind::Done; }

// The state of the job's file as its pass left it. One that cannot be read
// is noted with no proof, which no file proves alike: it is taken for a
// file like any other by the same search, and left by the other mode.
FileState ResultOfJob(int64_t length) {
  FileState state;
  StateOfOpenFile(TheFilePair.source.descriptor, length, state);
  return state;
}

void NotePassDone(const FileFingerprint& file) { Add(Finished(), file, ResultOfJob(file.length), true); }

void NoteOneWrite(const FileFingerprint& file, const std::vector<uint8_t>& content) {
  Add(memory.undoing ? SearchEntryKind::UndoOneWrite : SearchEntryKind::OneWrite, file, StateOfBytes(content), false);
}

// Once the one write is made, the file's result too, from the bytes written:
// a file given new bytes after it is then told from one the write has
// changed. It goes to the record with the next entry; until it is there the
// one-write entry says what was done. Its proof alone tells the file: the
// one-write entries carry no generation, which would cost a call a file.
void NoteOneWriteMade(const FileFingerprint& file, const std::vector<uint8_t>& written) {
  Add(Finished(), file, StateOfBytes(written), false, true);
}

// A kept write of a small file, made: its result noted as NoteOneWriteMade notes it.
void NoteKeptWriteMade(const FileFingerprint& file, const uint8_t* bytes, size_t count) {
  Add(Finished(), file, StateOfBytes(std::vector<uint8_t>(bytes, bytes + count)), false, true);
}

// Every kept write, once the notes are on the disk.
void MakeEveryKeptWrite() {
  if (!AnyKeptWrite()) return;
  PutNotesOnDisk();
  MakeKeptWrites(NoteKeptWriteMade);
}

// The one write of a small file, just noted: kept until its note is on the
// disk (search/kept_writes.h). Where it cannot be kept, every note goes to
// the disk now, the kept writes are made, and the pass makes this one.
bool KeepOneWrite(const FileFingerprint& file, const std::vector<uint8_t>& written) {
  if (written.empty()) return false;  // nothing to write
  ByteFile& target = TheFilePair.target;
  if (KeepWrite(target.descriptor, ReportedName(target.name), file, written.data(), written.size())) {
    LeaveDescriptorOpen(target);
    return true;
  }
  MakeEveryKeptWrite();
  PutNotesOnDisk();
  return false;
}

// A layer-2 result, noted under the new file's own identity.
void NoteLayer2Result(int handle) {
  FileStatus status;
  if (const FileResult looked = StatusOf(handle, memory.record.name, status); looked.Failed()) {
    // Before the names change: the file is left as it was.
    IoErrorReport(ErrorWriteFailed, FileLocation("write", memory.record.name) + ": " + std::strerror(looked.error));
  }
  FileFingerprint file;
  file.device = status.identity.device;
  file.inode = status.identity.inode;
  file.length = status.size;
  FileState state;
  StateOfOpenFile(handle, file.length, state);
  Add(Finished(), file, state, true);
}

bool Skip(const std::string& why) {
  WriteText(why);
  WriteLineEnd();
  return false;
}

// The journal beside a match, judged before the record is: a search
// follows or removes only the journals of its own passes. Read only where
// the directory's listing shows a journal.
JournalJudgement JournalBeside(const DirectoryEntry& entry) {
  const std::vector<std::string>* journals = KnownJournals();
  if (journals != nullptr && journals->empty()) {
    // The listing shows no link or pipe: one look at the journal's own name
    // for a file that would have a journal (one of a page at most has none).
    FileStatus look;
    if (entry.size <= SmallFileBytes ||
        StatusOfName(CurrentDirectoryHandle, JournalNameFor(entry.name), look).Failed() ||
        look.kind == FileKind::Regular) {
      return {};
    }
  }
  return JudgeJournalFor(entry.name, SearchRecordId(memory.record));
}

// A record at this search's name that it does not follow: named on standard
// error with `why`, neither followed nor removed, and the search runs without
// one.
void RunWithoutRecord(const std::string& why) {
  WriteStandardError("Warning: the search record " + Quoted(memory.record.name) + " in " +
                     Quoted(TheSearchState.searchDirectory) + " is not this run's to follow (" + why +
                     "); this search runs without a record.\n");
  CloseSearchRecord(memory.record);
}

std::string LeftWithJournal(const char* what, const JournalJudgement& judgement) {
  return std::string("  ") + what + " (its journal " + Quoted(judgement.journalName) + "), left as it is";
}

}  // namespace

void BeginSearchMemory() {
  memory = SearchMemory{};
  const RunSettings& settings = TheRunSettings;
  // Without a key there is nothing to check a record against.
  if (settings.interactive || settings.key.empty()) return;
  const SearchState& search = TheSearchState;
  std::string patterns;
  for (size_t i = 0; i < search.patternCount; ++i) patterns += search.patterns[i] + '\n';
  // Patterns longer than any record holds: the search runs as it always has.
  if (patterns.size() > SearchPatternsMaxBytes) return;
  const uint8_t layer = settings.layer2 ? 2 : 1;
  int error = 0;
  JournalFound found = OpenSearchRecord(memory.record, SearchRecordName(patterns, settings.layer2), error);
  if (found == JournalFound::Foreign) {
    // Planted or linked there by someone else: neither followed nor removed.
    const uint32_t owner = memory.record.found.owner;
    RunWithoutRecord("owned by " + EscapedForReport(UserNameOf(owner)) + ", user " + std::to_string(owner));
    return;
  }
  if (found == JournalFound::Emptied) {
    // What the removal of a finished search's record leaves when it is cut off.
    RemoveEmptiedSearchRecord(memory.record);
    found = JournalFound::None;
  }
  if (found == JournalFound::Unreadable && memory.record.foundVersion != 0) {
    Refuse("The search of " + Quoted(search.searchDirectory) + " has a record of an earlier version (" +
               std::to_string(memory.record.foundVersion) + ")",
           "Finish or undo that search with the version of the program that wrote the record, then run this one.");
  }
  if (found == JournalFound::Unreadable) {
    Refuse("The search of " + Quoted(search.searchDirectory) + " has a record that cannot be read (" +
               std::string(JournalErrorText(error)) + ")",
           "If no other run is working on this search and none was cut off, delete the record.");
  }
  const char letter = LetterOf(settings.mode);
  if (found == JournalFound::None) {
    SearchHeader header;
    header.mode = letter;
    header.layer = layer;
    header.salt = RunSalt();
    header.directory = DirectoryFingerprint(memory.record);
    header.patterns = patterns;
    // One derivation for the record and the journals of the search's files.
    const RecordKeys& keys = RecordKeysFor(header.salt);
    header.keyCheck = keys.check;
    memory.proofKey = keys.content;
    if (CreateSearchRecord(memory.record, header, keys.seal) != 0) {
      // Without a record the search runs as it always has: each file its own.
      CloseSearchRecord(memory.record);
      WipeContentKey(memory.proofKey);
      return;
    }
  } else {
    const RecordKeys& keys = RecordKeysFor(memory.record.header.salt);
    if (!SameKeyCheck(memory.record.header.keyCheck, keys.check)) {
      Refuse("The key does not fit the unfinished search of " + Quoted(search.searchDirectory),
             "Run it again with the key of that run.");
    }
    // The journals of the search's files share the record's keys.
    UseRunSalt(memory.record.header.salt);
    if (!FollowSearchRecord(memory.record, keys.seal)) {
      RunWithoutRecord("changed since this program wrote it");
      return;
    }
    switch (FitOfSearchRecord(memory.record, patterns, layer)) {
      case SearchRecordFit::OtherPatterns: RunWithoutRecord("the record of a search of other patterns"); return;
      case SearchRecordFit::OtherLayer:
        RunWithoutRecord(std::string("the record of a search ") + (layer == 2 ? "without" : "with") + " layer 2");
        return;
      case SearchRecordFit::OtherDirectory: RunWithoutRecord("made in another directory"); return;
      case SearchRecordFit::Fits: break;
    }
    memory.proofKey = keys.content;
    bool undoBegun = false;
    for (const SearchEntry& entry : memory.record.entries) {
      if (entry.kind == SearchEntryKind::UndoBegins) {
        undoBegun = true;
        continue;
      }
      memory.latest[KeyOf(entry.device, entry.inode, entry.length)] = entry;
    }
    memory.undoing = letter != memory.record.header.mode;
    if (undoBegun && !memory.undoing) {
      Refuse("The search of " + Quoted(search.searchDirectory) + " is being undone",
             std::string("Run it again with \"") + (letter == 'e' ? 'd' : 'e') + "\" to finish undoing it.");
    }
    if (memory.undoing && !undoBegun) Add(SearchEntryKind::UndoBegins, FileFingerprint{}, FileState{}, true);
    WriteLine(memory.undoing ? "Undoing what an earlier run of this search did before it was cut off."
                             : "Going on with this search where an earlier run was cut off.");
  }
  memory.active = true;
  // The kept writes take at most a quarter of the descriptors the run may
  // hold, and their room in the table is made before the early flushes'
  // thread shares it.
  const size_t keptRoom = std::min(MaxKeptWrites, static_cast<size_t>(DescriptorLimit() / 4));
  SetKeptWritesRoom(keptRoom);
  MakeRoomForDescriptors(static_cast<int>(keptRoom) + 64);
  // Early flushes only put on the disk sooner what the search has written:
  // a power cut keeps what was synced and any part of the rest, so every
  // state a cut can leave with them it can leave without them, and the
  // record's guarantees stay as they are.
  StartEarlyFlushes(memory.record.directory);
  SetKeptWritesRecord(memory.record.descriptor);
  SetPassNotes(PassNotes{NotePassDone, NoteOneWrite, NoteOneWriteMade, KeepOneWrite, SearchRecordId(memory.record)});
  SetLayer2Notes(Layer2Notes{NoteLayer2Result});
}

bool MatchGoesToJob(const DirectoryEntry& entry) {
  // A file with a journal takes long: the small files before it are not kept waiting.
  if (entry.size > SmallFileBytes) MakeEveryKeptWrite();
  const JournalJudgement journal = JournalBeside(entry);
  // Another user's file, or a link, at a journal's name is never followed,
  // with or without a record: the file is left and the search goes on.
  if (journal.verdict == JournalVerdict::NotThisRuns) {
    return Skip(LeftWithJournal("has a journal that is not this run's to follow", journal));
  }
  if (!memory.active) return true;
  switch (journal.verdict) {
    case JournalVerdict::OtherRun: return Skip(LeftWithJournal("has an unfinished pass of another run", journal));
    case JournalVerdict::Changed: return Skip(LeftWithJournal("changed since the earlier run", journal));
    case JournalVerdict::Unfollowable: return Skip(LeftWithJournal("has a journal this run cannot follow", journal));
    case JournalVerdict::Emptied:
      // Left by the removal of a finished pass's journal: it holds nothing.
      RemoveJournalNamed(journal.journalName);
      break;
    case JournalVerdict::None:
    case JournalVerdict::NotThisRuns:
    case JournalVerdict::Follow: break;
  }
  const bool ownJournal = journal.verdict == JournalVerdict::Follow;
  const auto found = memory.latest.find(KeyOf(entry.device, entry.inode, entry.size));
  const SearchEntry* latest = found == memory.latest.end() ? nullptr : &found->second;
  const auto kind = latest ? latest->kind : SearchEntryKind::UndoBegins;
  // A file done or put back counts as such only while it proves alike: one
  // decrypted by hand or given new bytes since is no longer what the record
  // says of it.
  const bool finished = (kind == SearchEntryKind::Done || kind == SearchEntryKind::Undone) &&
                        ProvesAlike(*latest, entry.name, entry.size);
  if (!memory.undoing) {
    if (kind == SearchEntryKind::Done && finished) {
      // Noted done just before its journal went: the journal has nothing left to do.
      if (ownJournal) RemoveJournalNamed(journal.journalName);
      return Skip("  done in an earlier run");
    }
    // Written in one write, or about to be: done unless it holds what it held before.
    if (kind == SearchEntryKind::OneWrite && !HoldsNoted(*latest, entry.name)) {
      return Skip("  done in an earlier run");
    }
    return true;
  }
  switch (kind) {
    case SearchEntryKind::Done:
      if (finished) return true;
      return Skip("  changed since the earlier run, left as it is");
    case SearchEntryKind::OneWrite:
      if (HoldsNoted(*latest, entry.name)) return Skip("  not changed by the earlier run, left as it is");
      return true;
    case SearchEntryKind::UndoOneWrite:
      if (HoldsNoted(*latest, entry.name)) return true;
      return Skip("  put back in an earlier run");
    case SearchEntryKind::Undone:
      if (finished) return Skip("  put back in an earlier run");
      return Skip("  changed since the earlier run, left as it is");
    case SearchEntryKind::UndoBegins: break;
  }
  // None of the earlier run's, unless it was the file under way; a journal
  // the earlier run was making when it was cut off protects nothing.
  if (ownJournal) return true;
  RemoveUnfinishedJournalOf(entry.name);
  return Skip("  not changed by the earlier run, left as it is");
}

SearchMemoryUse CurrentSearchMemoryUse() {
  if (!memory.active) return SearchMemoryUse::None;
  return memory.undoing ? SearchMemoryUse::Undoing : SearchMemoryUse::Going;
}

void EndSearchMemory() {
  SetPassNotes(PassNotes{});
  SetLayer2Notes(Layer2Notes{});
  // Made before the summary's sync, which puts them on the disk too.
  MakeEveryKeptWrite();
  SetKeptWritesRecord(NoHandle);
  // Joined before the summary's sync, the one whose result counts.
  StopEarlyFlushes();
  if (memory.record.directory >= 0) RemoveSearchRecord(memory.record);
  WipeContentKey(memory.proofKey);
  memory = SearchMemory{};
}
