#pragma once
// The record of a search in place as bytes. No I/O here: the record's file
// is search/search_record.h.
//
// Layout (little-endian): a header of 96 bytes (magic, version, the search's
// mode, a key check, the search's random id, the salt of its content
// proofs, a check of its own), then entries of 64 bytes, each sealed with
// its own check; a torn last entry does not count.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/content_proof.h"
#include "jobs/journal_format.h"

// The version this program writes; a record of another is never followed.
constexpr uint32_t SearchRecordVersion = 2;

enum class SearchEntryKind : uint8_t {
  Done = 1,          // the file's pass is on the disk; `proof` of its result
  OneWrite = 2,      // the file is about to be written back in one write; `proof` of what it held before
  Undone = 3,        // the file is back as it was before the search; `proof` of what it holds then
  UndoBegins = 4,    // the other mode has begun to undo the search
  UndoOneWrite = 5,  // the file is about to be put back in one write; `proof` of what it held before
};

struct SearchEntry {
  SearchEntryKind kind = SearchEntryKind::Done;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  bool hasGeneration = false;  // false where the file system keeps no inode generation
  uint64_t generation = 0;
  ContentProof proof{};

  bool operator==(const SearchEntry&) const = default;
};

// A search's own random id: the journals of its passes carry it.
constexpr size_t SearchIdBytes = 16;
using SearchId = std::array<uint8_t, SearchIdBytes>;

struct SearchHeader {
  char mode = 'e';
  JournalKeyCheck keyCheck{};
  SearchId id{};
  ContentSalt salt{};

  bool operator==(const SearchHeader&) const = default;
};

constexpr size_t SearchHeaderBytes = 96;
constexpr size_t SearchEntryBytes = 64;
// The most entries a record is read with (two for each of a million files
// written back in one write): a record longer than that is no search's of
// this program, and is never read whole.
constexpr size_t SearchRecordMaxEntries = size_t{1} << 21;
constexpr int64_t SearchRecordMaxBytes =
    static_cast<int64_t>(SearchHeaderBytes + SearchRecordMaxEntries * SearchEntryBytes);

void EncodeSearchHeader(const SearchHeader& header, uint8_t* out);
void EncodeSearchEntry(const SearchEntry& entry, uint8_t* out);
// False unless the bytes are a sealed entry of a known kind.
bool DecodeSearchEntry(const uint8_t* in, SearchEntry& entry);

// What a record read back from the disk says: its header, and its entries
// up to the first that is not whole.
struct SearchRecordImage {
  SearchHeader header;
  std::vector<SearchEntry> entries;
  size_t end = 0;  // where the next entry goes
};
// False when the header cannot be read, or is of another version.
bool DecodeSearchRecordImage(const uint8_t* bytes, size_t count, SearchRecordImage& image);
// The version a record's first bytes name, or 0 when they are no record's.
uint32_t SearchRecordVersionOf(const uint8_t* bytes, size_t count);
