#pragma once
// The record of a search in place: a hidden file in the search directory
// (its name from run/hidden_names.h: a hash of the patterns and the layer)
// that notes each file the search has finished, so that the same search run
// again after any ending short of its summary goes on where it stopped, and
// the other mode undoes exactly what it did. Emptied and removed at the
// summary. Its bytes are search/search_record_format.h; here its file, on the
// file seam.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/pass_journal.h"
#include "search/search_record_format.h"

struct SearchRecord {
  int directory = -1;   // the search directory, held
  int descriptor = -1;  // the record, -1 while there is none
  std::string name;
  SearchHeader header;        // its mode, layer, key check, id, salt, directory and patterns
  ContentProof headerSeal{};  // what its entries are bound to
  ContentKey seal{};          // of its entries, once its seals are checked or it is made; never written
  uint32_t foundVersion = 0;  // the version of a record found that this program does not follow, 0 when none
  FileStatus found;           // of the file found at its name, or of the record made
  std::vector<SearchEntry> entries;
  int64_t end = 0;             // where the next entry goes
  std::vector<uint8_t> bytes;  // as read, until its seals are checked
};

// Opens the record `name` in the current directory, which it holds, and
// reads what needs no key: its header's fields and its entries, their seals
// not yet checked (see FollowSearchRecord). None when there is none; Emptied
// when it holds nothing (what a removal cut off leaves), which is held and
// locked for RemoveEmptiedSearchRecord; Unreadable when its header cannot be
// read (`error` holds the errno where there is one), is of another version
// (`foundVersion` names it) or it is longer than any record (EFBIG); Foreign
// when the file at its name is not this run's to follow (see
// FollowableHiddenFile: the directory's owner stands for the file's), which
// is not read.
JournalFound OpenSearchRecord(SearchRecord& record, const std::string& name, int& error);
// Of a record found Readable: whether its header's seal is its own under
// `seal` (the seal key of its salt); false when it was changed by other
// hands. When it is, its entries end before the first whose seal is not its
// own at its place (as a torn tail, which is cut off the file), and the
// record keeps `seal` for the entries it adds.
bool FollowSearchRecord(SearchRecord& record, const ContentKey& seal);
// Removes the emptied record found at its name, the directory synced; the
// directory stays held for the record made in its place.
void RemoveEmptiedSearchRecord(SearchRecord& record);

// Whether the record found is one of the search of `patterns` with `layer`
// in the held directory: another search whose name hashes alike, or a
// record moved or copied from another directory, is not.
enum class SearchRecordFit : uint8_t { Fits, OtherPatterns, OtherLayer, OtherDirectory };
SearchRecordFit FitOfSearchRecord(const SearchRecord& record, std::string_view patterns, uint8_t layer);

// Makes the record, complete, under its name, with the directory synced,
// with `header` (its mode, layer, key check, salt, directory and patterns)
// and a new random id, sealed under `seal`. Returns 0 or the errno.
int CreateSearchRecord(SearchRecord& record, const SearchHeader& header, const ContentKey& seal);
// Adds entries in one write; with `sync`, they are on the disk when this returns.
int AddSearchEntries(SearchRecord& record, const std::vector<SearchEntry>& entries, bool sync);
// Puts the entries added so far on the disk.
int SyncSearchRecord(SearchRecord& record);
// Puts the files of the search's file system on the disk, then empties the
// record through its descriptor (on the disk when it can), then removes its
// name, when that is still the record's, with the directory synced, and lets
// go of the directory: a copy of the record moved away meanwhile holds
// nothing. A record whose files cannot be put on the disk stays as it is.
void RemoveSearchRecord(SearchRecord& record);
void CloseSearchRecord(SearchRecord& record);

// The search's random id, which the journals of its passes carry.
SearchId SearchRecordId(const SearchRecord& record);

// The identity of the held search directory (its device and inode, and its
// inode's generation where the file system keeps one).
SearchDirectoryIdentity DirectoryFingerprint(const SearchRecord& record);
