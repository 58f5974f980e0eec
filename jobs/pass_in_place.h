#pragma once
// The pass of a command-line job without layer 2, which overwrites the file
// in place, under a journal beside the file: a run cut off at any moment
// (kill -9, a crash, a power cut) leaves the file finishable by the same
// command and restorable by the other mode with the same key.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/journal_format.h"
#include "run/run_settings.h"

// Refusals of a command that does not fit a file's unfinished pass (a wrong
// key, a changed file, another layer or mode); nothing is changed.
constexpr int ExitJournalDoesNotFit = 66;

// Pre: PrepareJob has opened and locked the file and expanded the key.
// Runs the job's pass over the whole file under a new journal, or finishes
// or undoes the pass an earlier run left unfinished, with one console line
// saying which; removes the journal at the end. Where no journal can be
// made, a warning on standard error, and the pass runs without one. Both
// handles of the file stay open.
void RunPassInPlace(CipherMode mode);

// A layer-2 job on a file with an unfinished pass in place is refused.
void RefuseUnfinishedPassInPlace();

// What a search notes of the files it works on in place: `passDone` once a
// file's pass is on the disk, before its journal goes (the file as it stood
// when its pass began); `beforeOneWrite` before a file of one page is
// written back in one write, with what the pass read of it, and
// `afterOneWrite` once that write is made, with the bytes written: the
// file is read once. Either way TheFilePair's source is the file, open.
// `keepOneWrite`, after `beforeOneWrite`, may take that write to make it
// itself once the note is on the disk (true; `afterOneWrite` is then its
// own to call); false: the note is on the disk already, and the pass makes
// the write. `owner` goes into the journals of its passes (all zero outside
// a search), so that it can tell them from another run's.
struct PassNotes {
  void (*passDone)(const FileFingerprint& file) = nullptr;
  void (*beforeOneWrite)(const FileFingerprint& file, const std::vector<uint8_t>& content) = nullptr;
  void (*afterOneWrite)(const FileFingerprint& file, const std::vector<uint8_t>& content) = nullptr;
  bool (*keepOneWrite)(const FileFingerprint& file, const std::vector<uint8_t>& content) = nullptr;
  JournalOwner owner{};
};
void SetPassNotes(const PassNotes& notes);

// The journal names (as a run names them from the current directory) that a
// search's listing found in the directory whose files it hands over, so that
// a pass finds a journal of its file under another name (the file renamed or
// linked since) without listing the directory again; null ends it, and a
// single-file run lists the file's directory itself.
void SetKnownJournals(const std::vector<std::string>* journals);
const std::vector<std::string>* KnownJournals();

// What a search finds of a file's journal before it hands the file over.
enum class JournalVerdict : uint8_t {
  None,          // no journal belongs to the file
  Follow,        // one of this search's own passes, and the file is as it left it
  Emptied,       // an empty one, left by the removal of a finished pass's journal
  OtherRun,      // another run's (a hand run, another search): left, and the file with it
  Changed,       // this search's, but the file is not in the state it describes
  Unfollowable,  // one that cannot be read, of another version, layer or key
  NotThisRuns,   // a file at the journal's name that is not this run's to follow (another user's, a link...)
};
struct JournalJudgement {
  JournalVerdict verdict = JournalVerdict::None;
  std::string journalName;
};
// The journal of the file `fileName` (its own name's, or one of the known
// journals that names it), judged for a search whose passes' owner is
// `owner`. Reads nothing but the journal and the file's edge blocks.
JournalJudgement JudgeJournalFor(const std::string& fileName, const JournalOwner& owner);
