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
  SearchHeader header;        // its mode, key check, id and salt
  uint32_t foundVersion = 0;  // the version of a record found that this program does not follow, 0 when none
  FileStatus found;           // of the file found at its name
  std::vector<SearchEntry> entries;
  int64_t end = 0;       // where the next entry goes
  int64_t syncedAt = 0;  // when the entries last reached the disk, in milliseconds of a steady clock
};

// Opens the record `name` in the current directory, which it holds, with all
// its entries. None when there is none; Unreadable when its header cannot be
// read (`error` holds the errno where there is one), is of another version
// (`foundVersion` names it) or it is longer than any record (EFBIG); Foreign
// when the file at its name is not this run's to follow (see
// FollowableHiddenFile: the directory's owner stands for the file's), which
// is not read.
JournalFound OpenSearchRecord(SearchRecord& record, const std::string& name, int& error);
// Makes the record, complete, under its name, with the directory synced,
// with a new random id and salt. Returns 0 or the errno.
int CreateSearchRecord(SearchRecord& record, char mode, const JournalKeyCheck& keyCheck);
// Adds entries in one write; with `sync`, they are on the disk when this returns.
int AddSearchEntries(SearchRecord& record, const std::vector<SearchEntry>& entries, bool sync);
// Puts the entries added so far on the disk.
int SyncSearchRecord(SearchRecord& record);
// The same when the last time was longer ago than `milliseconds`.
int SyncSearchRecordEvery(SearchRecord& record, int64_t milliseconds);
// Removes the record and lets go of the directory.
void RemoveSearchRecord(SearchRecord& record);
void CloseSearchRecord(SearchRecord& record);

// The search's random id, which the journals of its passes carry.
SearchId SearchRecordId(const SearchRecord& record);

// The fingerprint of the held search directory (its device and inode).
FileFingerprint DirectoryFingerprint(const SearchRecord& record);
