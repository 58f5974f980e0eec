#pragma once
// The record of a search in place as bytes. No I/O here: the record's file
// is search/search_record.h.
//
// Layout (little-endian): a header (magic, version, the search's mode and
// layer, the length of its patterns, the salt of its keys, its random id, the
// search directory's identity, the key check, the patterns themselves, and a
// seal over all of these), then entries of 72 bytes, each with a seal of its
// own over its bytes, the header's seal and its offset in the record. The
// seals are keyed proofs under the seal key that the user's key and the salt
// give (cipher/content_proof.h): a header or an entry changed by other
// hands, an entry moved within the record, or copied from another, does not
// count. A torn last entry does not count either, and the entries after one
// that does not count are not read.
//
// A record is read in two steps: what needs no key (the version, the fields,
// where the entries lie), then the seals, under the seal key the salt gives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/content_proof.h"

// The version this program writes; a record of another is never followed.
constexpr uint32_t SearchRecordVersion = 4;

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

// The search directory as the file system knows it: a record moved or copied
// from another directory is not this search's.
struct SearchDirectoryIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool hasGeneration = false;  // false where the file system keeps no inode generation
  uint64_t generation = 0;

  bool operator==(const SearchDirectoryIdentity&) const = default;
};

// The longest patterns' text a record holds: a header that says more is no
// record of this program's.
constexpr size_t SearchPatternsMaxBytes = size_t{64} << 10;

struct SearchHeader {
  char mode = 'e';    // 'e' or 'd'
  uint8_t layer = 1;  // 1 or 2
  RecordKeyCheck keyCheck{};
  SearchId id{};
  ContentSalt salt{};  // of the record's keys
  SearchDirectoryIdentity directory;
  std::string patterns;  // each followed by a line end, as the record's name is made from them

  bool operator==(const SearchHeader&) const = default;
};

// A header holds its fixed fields, its patterns, then its seal.
constexpr size_t SearchHeaderFixedBytes = 112;
constexpr size_t SearchSealBytes = ContentProofBytes;
constexpr size_t SearchHeaderMaxBytes = SearchHeaderFixedBytes + SearchPatternsMaxBytes + SearchSealBytes;
constexpr size_t SearchEntryBytes = 72;
// The most entries a record is read with (two for each of a million files
// written back in one write): a record longer than that is no search's of
// this program, and is never read whole.
constexpr size_t SearchRecordMaxEntries = size_t{1} << 21;
constexpr int64_t SearchRecordMaxBytes =
    static_cast<int64_t>(SearchHeaderMaxBytes + SearchRecordMaxEntries * SearchEntryBytes);

// The length of the header of `header`, where its entries begin.
// Pre: its patterns are at most SearchPatternsMaxBytes long.
size_t SearchHeaderBytesOf(const SearchHeader& header);
// The header's bytes, sealed under `seal`. Pre: as above.
std::vector<uint8_t> EncodeSearchHeader(const SearchHeader& header, const ContentKey& seal);
// The seal at the end of the header's bytes: what each entry is bound to.
ContentProof SearchHeaderSealOf(const std::vector<uint8_t>& header);
// Seals the header of `headerBytes` bytes at `bytes` over what they hold,
// as the encoder does: for bytes changed on purpose by a test or a fuzzer.
void SealSearchHeader(uint8_t* bytes, size_t headerBytes, const ContentKey& seal);

// The entry at `offset` in the record whose header has the seal
// `headerSeal`, sealed under `seal`: SearchEntryBytes at `out`.
void EncodeSearchEntry(const SearchEntry& entry, uint64_t offset, const ContentProof& headerSeal,
                       const ContentKey& seal, uint8_t* out);
// The same for the entry's bytes at `in`.
void SealSearchEntry(uint8_t* in, uint64_t offset, const ContentProof& headerSeal, const ContentKey& seal);
// False unless the bytes are an entry of a known kind, exactly as the encoder
// writes its fields; the seal is not looked at.
bool DecodeSearchEntryFields(const uint8_t* in, SearchEntry& entry);
// Whether the seal of the entry's bytes at `in` is that of an entry at
// `offset` of the record whose header has `headerSeal`.
bool SearchEntrySealFits(const uint8_t* in, uint64_t offset, const ContentProof& headerSeal, const ContentKey& seal);

// What a record read back from the disk says: its header, and its entries
// up to the first that does not count.
struct SearchRecordImage {
  SearchHeader header;
  ContentProof headerSeal{};
  size_t headerBytes = 0;  // where the entries begin
  std::vector<SearchEntry> entries;
  size_t end = 0;  // where the next entry goes
};

// The first step, with no key: false when the bytes are no record of this
// version, or its header is not whole in them. The entries are those whose
// fields are whole and as the encoder writes them, up to the first that is
// not; their seals, and the header's, are not looked at.
bool DecodeSearchRecordFields(const uint8_t* bytes, size_t count, SearchRecordImage& image);
// The second step, on the image the first made of the same bytes: false when
// the header's seal is not its own under `seal` (the record changed by other
// hands, or the key's seal key is another); else the entries end before the
// first whose seal is not its own at its place.
bool CheckSearchRecordSeals(const uint8_t* bytes, size_t count, const ContentKey& seal, SearchRecordImage& image);
// Both steps.
bool DecodeSearchRecordImage(const uint8_t* bytes, size_t count, const ContentKey& seal, SearchRecordImage& image);

// The version a record's first bytes name, or 0 when they are no record's.
uint32_t SearchRecordVersionOf(const uint8_t* bytes, size_t count);
// True when the bytes are none or all zero: what the removal of a record
// leaves when it is cut off (a record is emptied before its name goes, and is
// always made whole under another name before it takes its own).
bool IsEmptiedSearchRecord(const uint8_t* bytes, size_t count);
