#pragma once
// The record of a search in place: a hidden file in the search directory
// (its name from run/hidden_names.h: a hash of the patterns and the layer)
// that notes each file the search has finished, so that the same search run
// again after any ending short of its summary goes on where it stopped, and
// the other mode undoes exactly what it did. Removed at the summary. Its
// bytes are search/search_record_format.h; here its file, on the file seam.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/pass_journal.h"
#include "search/search_record_format.h"

struct SearchRecord {
  int directory = -1;   // the search directory, held
  int descriptor = -1;  // the record, -1 while there is none
  std::string name;
  char mode = 'e';
  JournalKeyCheck keyCheck{};
  SearchId id{};  // random when the record is made
  std::vector<SearchEntry> entries;
  int64_t end = 0;       // where the next entry goes
  int64_t syncedAt = 0;  // when the entries last reached the disk, in milliseconds of a steady clock
};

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

// The record's id: the owner its passes write in their journals.
std::array<uint8_t, 16> SearchRecordId(const SearchRecord& record);

// The fingerprint of the held search directory (its device and inode).
FileFingerprint DirectoryFingerprint(const SearchRecord& record);
