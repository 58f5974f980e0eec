#pragma once
// The journal of a pass in place: a hidden file beside the file it protects
// (its name from run/hidden_names.h) that says how far the pass has come and
// holds the bytes needed to finish or undo the part being written. It only
// ever holds ciphertext: an encryption's output before it is written, or a
// decryption's input before it is overwritten. Its bytes are
// jobs/journal_format.h; here its file, on the file seam. The routines return
// 0 or the errno of the failure.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/journal_format.h"
#include "platform/files/file_status.h"

struct PassJournal {
  std::string name;
  int descriptor = -1;
  JournalHeader header;
  JournalRecord last;         // the latest complete record, once proven
  uint32_t version = 0;       // of an unreadable journal's format, where it names one
  FileStatus status;          // of the file at the journal's name, as it was found
  std::vector<uint8_t> page;  // its first page as it was read, until it is proven
  // The proof of the next record's area, made as its bytes go in.
  StreamProof areaProof{};
  ContentSalt areaNonce{};
  std::vector<uint8_t> buffer;  // for the bytes copied between the file and the journal
};

// No owner of the file known: only the runner's own journals are followed.
constexpr uint32_t UnknownFileOwner = UINT32_MAX;

// True when the file `fileName` has a journal beside it.
bool JournalExistsFor(const std::string& fileName);

// Emptied: a journal that holds nothing, as its removal leaves it once its
// pass is done. OtherVersion: a journal of another version of the format
// (`version` says which), which this program does not follow. Foreign: a
// file at the journal's name that is not this run's to follow (another
// user's, not a regular file, with more than one name, or writable by
// others: `status` says which); it is not read.
enum class JournalFound { None, Readable, Unreadable, Emptied, OtherVersion, Foreign };
// Opens the journal of `fileName`, if there is one, with its header, not yet
// proven (ProveJournal). Unreadable: it cannot be opened (`error` holds the errno)
// or its header cannot be read, or its areas do not lie within it (`error`
// is 0). A journal is followed only when it is owned by the runner or by
// `fileOwner` (the owner of the file it is for).
JournalFound OpenJournal(PassJournal& journal, const std::string& fileName, int& error,
                         uint32_t fileOwner = UnknownFileOwner);
// The same for the journal named `journalName`.
JournalFound OpenJournalNamed(PassJournal& journal, const std::string& journalName, int& error,
                              uint32_t fileOwner = UnknownFileOwner);
// Whether a file of this status at a journal's or record's name may be
// followed: a regular file of one name, writable by its owner alone, owned
// by the runner or by `fileOwner`.
bool FollowableHiddenFile(const FileStatus& status, uint32_t fileOwner);
// Whether the journal is the one its header says, under the run's keys for
// its salt: its header and latest record sealed (then `last` is that
// record) and that record's area holding the bytes it was made with, read
// whole now. `error` holds the errno of a read that failed (Changed then).
JournalProof ProveJournal(PassJournal& journal, int& error);
// Reads the journal `journalName` and lets go of it: what it is and, when
// Readable, its header.
JournalFound LookAtJournal(const std::string& journalName, JournalHeader& header);

// The names of the journals in the directory of `fileName` (with its
// directory part), in one listing; empty when it cannot be listed.
std::vector<std::string> JournalsBeside(const std::string& fileName);
// The open journal takes the name of the journal of `fileName` (a journal
// found under the name of a file renamed or linked since), the directory
// synced: the file's own name finds it from then on.
int RenameJournalFor(PassJournal& journal, const std::string& fileName);

// Makes the journal of `fileName` in the place of any open in `journal`: a
// complete new journal under a temporary name (exclusively, mode 0600, owned
// like the file open on `fileDescriptor`, except that root's journal of
// another user's file stays root's, so that the file's owner cannot change
// what root's next run follows; with room for both data areas, its
// header on the disk), renamed to the journal's name in one step, and the
// name in the directory on the disk. So a journal is whole or not there.
int CreateJournal(PassJournal& journal, const std::string& fileName, int fileDescriptor, const JournalHeader& header);

// Bytes of the next record, at `offset` in its area: from 0 on, in order.
int WriteJournalArea(PassJournal& journal, int64_t offset, const uint8_t* bytes, size_t count);
// The file's bytes [fileOffset, fileOffset + count) as the next record's.
int CopyFileIntoJournal(PassJournal& journal, int fileDescriptor, int64_t fileOffset, int64_t count);
// Puts the next record on the disk: its area first, then the record that
// says it covers [start, start + length), with the proofs of the blocks
// around that range. Then it is the latest.
int CommitJournalRecord(PassJournal& journal, int64_t start, int64_t length, const ContentProof& blockBefore,
                        const ContentProof& blockAfter);
// Writes the latest record's bytes over the file range it covers.
int CopyRecordToFile(const PassJournal& journal, int fileDescriptor);

// After a part of the pass is written: the file keeps the modification time
// its journal names (so that a changed file can be told from the pass's own
// writes), and its data reaches the disk.
int SettleFile(int fileDescriptor, const FileFingerprint& identity);
// The same in two steps: the time set back now, the data synced later.
int KeepModificationTime(int fileDescriptor, const FileFingerprint& identity);
// The file's modification time becomes now: the pass is done.
void TouchFile(int fileDescriptor);

// The wall clock in seconds, for a new journal's start.
int64_t CurrentWallClockSeconds();

// The identity of the open file (with its inode's generation where the file
// system keeps one); false when it cannot be read.
bool FingerprintOf(int fileDescriptor, FileFingerprint& identity);

void CloseJournal(PassJournal& journal);
// Empties and removes the journal.
int RemoveJournal(PassJournal& journal);
// Removes the journal of `fileName` without reading it.
int RemoveJournalOf(const std::string& fileName);
// Removes the journal named `journalName` without reading it.
int RemoveJournalNamed(const std::string& journalName);
// Removes what a run cut off while making a journal of `fileName` left
// under the temporary name.
void RemoveUnfinishedJournalOf(const std::string& fileName);

// "reason" for an errno, for the messages about the journal.
std::string JournalErrorText(int error);

// The largest data area; a test build may make it smaller.
int64_t JournalAreaBytes();
void SetJournalAreaBytes(int64_t bytes);
