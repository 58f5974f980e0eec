#include "search/search_memory.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "jobs/pass_in_place.h"
#include "jobs/pass_journal.h"
#include "platform/files/small_file.h"
#include "platform/process/io_error.h"
#include "platform/terminal/console.h"
#include "run/hidden_names.h"
#include "run/run_settings.h"
#include "run/search_state.h"
#include "search/search_record.h"

namespace {

using FileKey = std::tuple<uint64_t, uint64_t, int64_t>;

// Entries of one-write files reach the disk at least this often (a flush a
// file would cost more than the files); those of files with a journal each
// at once.
constexpr int64_t OneWriteFlushMilliseconds = 1000;
constexpr size_t OnePageBytes = 4096;

struct SearchMemory {
  bool active = false;
  bool undoing = false;
  SearchRecord record;
  std::map<FileKey, SearchEntry> latest;  // the latest entry of each file
  uint64_t hashKey = 0;                   // from the key, never written: the hashes tell nothing of the files
};

SearchMemory memory;

char LetterOf(CipherMode mode) { return mode == CipherMode::Encrypt ? 'e' : 'd'; }

FileKey KeyOf(uint64_t device, uint64_t inode, int64_t length) { return {device, inode, length}; }

// A keyed hash of a small file's bytes.
uint64_t ContentHash(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL ^ memory.hashKey;
  for (const uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
  return (hash ^ (hash >> 29)) * 0xbf58476d1ce4e5b9ULL;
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

void Add(SearchEntryKind kind, const FileFingerprint& file, uint64_t hash, bool flush) {
  const SearchEntry entry{kind, file.device, file.inode, file.length, hash};
  int error = AddSearchEntry(memory.record, entry, flush);
  if (error == 0 && !flush) error = SyncSearchRecordEvery(memory.record, OneWriteFlushMilliseconds);
  if (error != 0) {
    IoErrorReport(ErrorWriteFailed, FileLocation("write", memory.record.name) + ": " + std::strerror(error));
  }
  memory.latest[KeyOf(file.device, file.inode, file.length)] = entry;
}

void NotePassDone(const FileFingerprint& file) {
  Add(memory.undoing ? SearchEntryKind::Undone : SearchEntryKind::Done, file, 0, true);
}

void NoteOneWrite(const FileFingerprint& file, const std::vector<uint8_t>& content) {
  Add(memory.undoing ? SearchEntryKind::UndoOneWrite : SearchEntryKind::OneWrite, file, ContentHash(content), false);
}

// The hash of the small file `name` as it is now.
uint64_t HashNow(const std::string& name) { return ContentHash(ReadSmallFileNamed(name, OnePageBytes)); }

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
  if (journals != nullptr && journals->empty()) return {};
  return JudgeJournalFor(entry.name, SearchRecordId(memory.record));
}

std::string LeftWithJournal(const char* what, const JournalJudgement& judgement) {
  return std::string("  ") + what + " (its journal " + Quoted(judgement.journalName) + "), left as it is";
}

}  // namespace

void BeginSearchMemory() {
  memory = SearchMemory{};
  const RunSettings& settings = TheRunSettings;
  // Layer 2 replaces each file whole and needs no record; without a key there
  // is nothing to check a record against.
  if (settings.layer2 || settings.interactive || settings.key.empty()) return;
  const SearchState& search = TheSearchState;
  std::string patterns;
  for (size_t i = 0; i < search.patternCount; ++i) patterns += search.patterns[i] + '\n';
  int error = 0;
  const JournalFound found = OpenSearchRecord(memory.record, SearchRecordName(patterns, false), error);
  if (found == JournalFound::Unreadable) {
    Refuse("The search of " + Quoted(search.searchDirectory) + " has a record that cannot be read (" +
               std::string(JournalErrorText(error)) + ")",
           "If no other run is working on this search and none was cut off, delete the record.");
  }
  FileFingerprint salt = DirectoryFingerprint(memory.record);
  salt.length = -1;
  const JournalKeyCheck check = KeyCheckOf(salt);
  salt.length = -2;
  const JournalKeyCheck secret = KeyCheckOf(salt);
  std::memcpy(&memory.hashKey, secret.data(), sizeof memory.hashKey);
  const char letter = LetterOf(settings.mode);
  if (found == JournalFound::None) {
    if (CreateSearchRecord(memory.record, letter, check) != 0) {
      // Without a record the search runs as it always has: each file its own.
      CloseSearchRecord(memory.record);
      return;
    }
  } else {
    if (memory.record.keyCheck != check) {
      Refuse("The key does not fit the unfinished search of " + Quoted(search.searchDirectory),
             "Run it again with the key of that run.");
    }
    bool undoBegun = false;
    for (const SearchEntry& entry : memory.record.entries) {
      if (entry.kind == SearchEntryKind::UndoBegins) {
        undoBegun = true;
        continue;
      }
      memory.latest[KeyOf(entry.device, entry.inode, entry.length)] = entry;
    }
    memory.undoing = letter != memory.record.mode;
    if (undoBegun && !memory.undoing) {
      Refuse("The search of " + Quoted(search.searchDirectory) + " is being undone",
             std::string("Run it again with \"") + (letter == 'e' ? 'd' : 'e') + "\" to finish undoing it.");
    }
    if (memory.undoing && !undoBegun) Add(SearchEntryKind::UndoBegins, FileFingerprint{}, 0, true);
    WriteLine(memory.undoing ? "Undoing what an earlier run of this search did before it was cut off."
                             : "Going on with this search where an earlier run was cut off.");
  }
  memory.active = true;
  SetPassNotes(PassNotes{NotePassDone, NoteOneWrite, SearchRecordId(memory.record)});
}

bool MatchGoesToJob(const DirectoryEntry& entry) {
  if (!memory.active) return true;
  const JournalJudgement journal = JournalBeside(entry);
  switch (journal.verdict) {
    case JournalVerdict::OtherRun: return Skip(LeftWithJournal("has an unfinished pass of another run", journal));
    case JournalVerdict::Changed: return Skip(LeftWithJournal("changed since the earlier run", journal));
    case JournalVerdict::Unfollowable: return Skip(LeftWithJournal("has a journal this run cannot follow", journal));
    case JournalVerdict::Emptied:
      // Left by the removal of a finished pass's journal: it holds nothing.
      RemoveJournalNamed(journal.journalName);
      break;
    case JournalVerdict::None:
    case JournalVerdict::Follow: break;
  }
  const bool ownJournal = journal.verdict == JournalVerdict::Follow;
  const auto found = memory.latest.find(KeyOf(entry.device, entry.inode, entry.size));
  const SearchEntry* latest = found == memory.latest.end() ? nullptr : &found->second;
  const auto kind = latest ? latest->kind : SearchEntryKind::UndoBegins;
  if (!memory.undoing) {
    if (kind == SearchEntryKind::Done) {
      // Noted done just before its journal went: the journal has nothing left to do.
      if (ownJournal) RemoveJournalNamed(journal.journalName);
      return Skip("  done in an earlier run");
    }
    // Written in one write, or about to be: done unless it holds what it held before.
    if (kind == SearchEntryKind::OneWrite && HashNow(entry.name) != latest->hash) {
      return Skip("  done in an earlier run");
    }
    return true;
  }
  switch (kind) {
    case SearchEntryKind::Done: return true;
    case SearchEntryKind::OneWrite:
      if (HashNow(entry.name) == latest->hash) return Skip("  not changed by the earlier run, left as it is");
      return true;
    case SearchEntryKind::UndoOneWrite:
      if (HashNow(entry.name) == latest->hash) return true;
      return Skip("  put back in an earlier run");
    case SearchEntryKind::Undone: return Skip("  put back in an earlier run");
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
  if (memory.record.directory >= 0) RemoveSearchRecord(memory.record);
  memory = SearchMemory{};
}
