#pragma once
// The record of a search in place as bytes. No I/O here: the record's file
// is search/search_record.h.
//
// Layout (little-endian): a header of 80 bytes (magic, version, the search's
// mode, a key check, the record's random id, a check of its own), then
// entries of 48 bytes, each
// sealed with its own check; a torn last entry does not count.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jobs/journal_format.h"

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

  bool operator==(const SearchEntry&) const = default;
};

constexpr size_t SearchHeaderBytes = 80;
constexpr size_t SearchEntryBytes = 48;

// The id of a search's record, random when it is made: the owner its
// passes write in their journals.
constexpr size_t SearchRecordIdBytes = 16;
using SearchId = std::array<uint8_t, SearchRecordIdBytes>;

void EncodeSearchHeader(char mode, const JournalKeyCheck& keyCheck, const SearchId& id, uint8_t* out);
void EncodeSearchEntry(const SearchEntry& entry, uint8_t* out);
// False unless the bytes are a sealed entry of a known kind.
bool DecodeSearchEntry(const uint8_t* in, SearchEntry& entry);

// What a record read back from the disk says: the search's mode, its key
// check, and its entries up to the first that is not whole.
struct SearchRecordImage {
  char mode = 'e';
  JournalKeyCheck keyCheck{};
  SearchId id{};
  std::vector<SearchEntry> entries;
  size_t end = 0;  // where the next entry goes
};
// False when the header cannot be read.
bool DecodeSearchRecordImage(const uint8_t* bytes, size_t count, SearchRecordImage& image);
