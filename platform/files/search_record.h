#pragma once
// The record of a search in place: a hidden file in the search directory,
// ".dr-thulx-search-XXXXXXXXXXXXXXXX" (a hash of the patterns and the layer),
// that notes each file the search has finished, so that the same search run
// again after any ending short of its summary goes on where it stopped, and
// the other mode undoes exactly what it did. Removed at the summary.
//
// Layout (little-endian): a header of 64 bytes (magic, version, the search's
// mode, a key check, a checksum), then entries of 48 bytes, each with its own
// checksum; a torn last entry does not count.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/pass_journal.h"

enum class SearchEntryKind : uint8_t {
  Done = 1,          // the file's pass is on the disk
  OneWrite = 2,      // the file is about to be written back in one write; `hash` of what it held before
  Undone = 3,        // the file is back as it was before the search
  UndoBegins = 4,    // the other mode has begun to undo the search
  UndoOneWrite = 5,  // the file is about to be put back in one write; `hash` of what it held before
};

struct SearchEntry {
  SearchEntryKind kind = SearchEntryKind::Done;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  uint64_t hash = 0;
};

struct SearchRecord {
  int directory = -1;   // the search directory, held
  int descriptor = -1;  // the record, -1 while there is none
  std::string name;
  char mode = 'e';
  JournalKeyCheck keyCheck{};
  std::vector<SearchEntry> entries;
  int64_t end = 0;       // where the next entry goes
  int64_t syncedAt = 0;  // when the entries last reached the disk, in milliseconds of a steady clock
};

// The record's name for a search with these patterns and layer.
std::string SearchRecordName(std::string_view patterns, bool layer2);
bool IsSearchRecordName(std::string_view name);

// Opens the record `name` in the current directory, which it holds, with all
// its entries. None when there is none; Unreadable when its header cannot be
// read (`error` holds the errno where there is one).
JournalFound OpenSearchRecord(SearchRecord& record, const std::string& name, int& error);
// Makes the record, complete, under its name, with the directory synced.
// Returns 0 or the errno.
int CreateSearchRecord(SearchRecord& record, char mode, const JournalKeyCheck& keyCheck);
// Adds an entry; with `sync`, it is on the disk when this returns.
int AddSearchEntry(SearchRecord& record, const SearchEntry& entry, bool sync);
// Puts the entries added so far on the disk.
int SyncSearchRecord(SearchRecord& record);
// The same when the last time was longer ago than `milliseconds`.
int SyncSearchRecordEvery(SearchRecord& record, int64_t milliseconds);
// Removes the record and lets go of the directory.
void RemoveSearchRecord(SearchRecord& record);
void CloseSearchRecord(SearchRecord& record);

// The fingerprint of the held search directory (its device and inode).
FileFingerprint DirectoryFingerprint(const SearchRecord& record);
// The whole of a small open file, at most `most` bytes; empty when it
// cannot be read.
std::vector<uint8_t> ReadSmallFile(int descriptor, size_t most);
// The same for the file `name`, opened for the purpose.
std::vector<uint8_t> ReadSmallFileNamed(const std::string& name, size_t most);
