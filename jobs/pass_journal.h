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
  JournalRecord last;           // the latest complete record, once proven
  uint32_t version = 0;         // of an unreadable journal's format, where it names one
  FileStatus status;            // of the file at the journal's name, as it was found
  std::vector<uint8_t> page;    // its first page as it was read, until it is proven
  std::vector<uint8_t> buffer;  // for the bytes read back to be proven
};

// The bytes of one record's area as they go in, from its first byte on and
// in order, and their proof, made as they go.
struct AreaFill {
  uint64_t sequence = 0;  // of the record whose own area it is
  int64_t bytes = 0;      // in the area so far
  ContentSalt nonce{};
  StreamProof proof{};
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

// Begins the area of record `sequence`, empty.
void BeginAreaFill(const PassJournal& journal, uint64_t sequence, AreaFill& area);
// The area's next bytes, after those before them, proven; the disk is asked
// to start writing them back.
int WriteJournalArea(const PassJournal& journal, AreaFill& area, const uint8_t* bytes, size_t count);
// The same in parts, for bytes proven on one thread and written on
// another: `count` bytes at `offset` in the area of record `sequence`, and
// the next bytes of the area's proof.
int WriteJournalAreaAt(const PassJournal& journal, uint64_t sequence, int64_t offset, const uint8_t* bytes,
                       size_t count);
void ProveAreaBytes(AreaFill& area, const uint8_t* bytes, size_t count);
// The file's bytes [fileOffset, fileOffset + count) as the area's next
// ones, read through `buffer` a piece at a time so that they are proven as
// they go.
int CopyFileIntoJournal(const PassJournal& journal, AreaFill& area, int fileDescriptor, int64_t fileOffset,
                        int64_t count, std::vector<uint8_t>& buffer);
// The proof of the area's bytes, once the last is in.
ContentProof EndAreaFill(AreaFill& area);
// Puts `record` on the disk: the bytes it names first (the journal
// flushed), then the record in its slot, flushed, its time of commit set.
// Then it is the latest.
int CommitJournalRecord(PassJournal& journal, JournalRecord& record);
// The same in two steps, so that other flushes can come between them.
int FlushJournal(const PassJournal& journal);
int WriteJournalRecord(PassJournal& journal, JournalRecord& record);
// Writes the latest record's bytes over the file range it covers; with
// `writeBack`, a piece at a time, the disk asked to start on each.
int CopyRecordToFile(const PassJournal& journal, int fileDescriptor, bool writeBack = false);

// The proof of a block of the open file as it is now, under the keys of
// `salt`: one read. A file cut shorter meanwhile gives the proof of what is
// there (which fits nothing). 0 or the errno of the read.
int ProveFileBlock(int fileDescriptor, const std::string& name, const ContentSalt& salt, const BlockRange& block,
                   ContentProof& proof);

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
