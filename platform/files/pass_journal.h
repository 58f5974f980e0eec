#pragma once
// The journal of a pass in place: a hidden file beside the file it protects,
// ".NAME.dr-thulx-journal", that says how far the pass has come and holds the
// bytes needed to finish or undo the part being written. It only ever holds
// ciphertext: an encryption's output before it is written, or a decryption's
// input before it is overwritten.
//
// Layout (little-endian): a header at 0 (mode, layer, the file's identity, a
// key check, where the pass ends, the size of a data area); two record slots
// at 512 and 1024; two data areas from 4096. Record n (from 1) holds the
// bytes of the file range [start, start + length) in area n mod 2, and is
// written only after its area is on the disk; the file range is written only
// after the record is; the next record starts only after the file range is.
// So the record with the highest number always has intact bytes, and the
// ranges of the file before it are done.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/file_system.h"

// A file as its journal knows it (its identity, length and modification
// time): a changed file does not match.
struct FileFingerprint {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;

  bool operator==(const FileFingerprint&) const = default;
};

constexpr size_t JournalKeyCheckBytes = 32;
using JournalKeyCheck = std::array<uint8_t, JournalKeyCheckBytes>;

struct JournalHeader {
  char mode = 'e';  // the pass the journal protects: 'e' or 'd'
  uint8_t layer = 1;
  bool putsBack = false;  // the pass puts the file back after an unfinished pass of the other mode
  int64_t passEnd = 0;    // the pass runs from 0 to here
  int64_t areaBytes = 0;  // the room of each data area
  FileFingerprint file;
  JournalKeyCheck keyCheck{};
  int64_t startedSeconds = 0;  // the wall clock when the pass began
};

struct JournalRecord {
  uint64_t sequence = 0;  // 0: no record yet
  int64_t start = 0;
  int64_t length = 0;
  int64_t committedSeconds = 0;  // the wall clock when it reached the disk
};

struct PassJournal {
  std::string name;
  int descriptor = -1;
  JournalHeader header;
  JournalRecord last;  // the latest complete record
};

// ".NAME.dr-thulx-journal" beside the file NAME (the directory part kept).
std::string JournalNameFor(std::string_view fileName);
// A journal's name, or the temporary name of one being replaced: never a
// file of the user's for a search to transform.
bool IsJournalName(std::string_view name);

// True when the file `fileName` has a journal beside it.
bool JournalExistsFor(const std::string& fileName);

enum class JournalFound { None, Readable, Unreadable };
// Opens the journal of `fileName`, if there is one, with its header and its
// latest record. Unreadable: it cannot be opened (`error` holds the errno)
// or its header cannot be read (`error` is 0).
JournalFound OpenJournal(PassJournal& journal, const std::string& fileName, int& error);

// Makes the journal of `fileName` in the place of any open in `journal`: a
// complete new journal under a temporary name (exclusively, mode 0600, owned
// like the file open on `fileDescriptor`, with room for both data areas, its
// header on the disk), renamed to the journal's name in one step, and the
// name in the directory on the disk. So a journal is whole or not there.
// Returns 0 or the errno.
int CreateJournal(PassJournal& journal, const std::string& fileName, int fileDescriptor, const JournalHeader& header);

// Bytes of the next record, at `offset` in its area.
int WriteJournalArea(PassJournal& journal, int64_t offset, const uint8_t* bytes, size_t count);
// The file's bytes [fileOffset, fileOffset + count) as the next record's.
int CopyFileIntoJournal(PassJournal& journal, int fileDescriptor, int64_t fileOffset, int64_t count);
// Puts the next record on the disk: its area first, then the record that
// says it covers [start, start + length). Then it is the latest.
int CommitJournalRecord(PassJournal& journal, int64_t start, int64_t length);
// Writes the latest record's bytes over the file range it covers.
int CopyRecordToFile(const PassJournal& journal, int fileDescriptor);

// After a part of the pass is written: the file keeps the modification time
// its journal names (so that a changed file can be told from the pass's own
// writes), and its data reaches the disk. Returns 0 or the errno.
int SettleFile(int fileDescriptor, const FileFingerprint& identity);
// The same in two steps: the time set back now, the data synced later.
int KeepModificationTime(int fileDescriptor, const FileFingerprint& identity);
// The file's modification time becomes now: the pass is done.
void TouchFile(int fileDescriptor);

// True when the file is still the one the journal protects: the same device,
// inode and length, and the modification time the journal names, or one the
// pass's own writes can have given it (from its start until shortly after its
// latest record).
bool JournalFitsFile(const PassJournal& journal, const FileFingerprint& now);
// The wall clock in seconds, for a new journal's start.
int64_t CurrentWallClockSeconds();

// The identity of the open file; false when it cannot be read.
bool FingerprintOf(int fileDescriptor, FileFingerprint& identity);

void CloseJournal(PassJournal& journal);
// Empties and removes the journal. Returns 0 or the errno.
int RemoveJournal(PassJournal& journal);
// Removes the journal of `fileName` without reading it.
int RemoveJournalOf(const std::string& fileName);
// Removes what a run cut off while making a journal of `fileName` left
// under the temporary name.
void RemoveUnfinishedJournalOf(const std::string& fileName);

// "reason" for an errno, for the messages about the journal.
std::string JournalErrorText(int error);
// One line on standard error.
void WarnOnStandardError(std::string_view line);

// The largest data area; a test build may make it smaller.
int64_t JournalAreaBytes();
void SetJournalAreaBytes(int64_t bytes);
