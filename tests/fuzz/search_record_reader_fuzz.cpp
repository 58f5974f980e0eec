// The reader of a search's record on any bytes, in both of its steps: the
// fields without a key, then the seals under the fixed seal key of the
// fuzz targets.
// Input: the first byte is a set of flags (RepairsSeals: the header and every
// whole entry after it get their seals as the encoder makes them over the
// fuzzed bytes, so that the fuzzer reaches the fields behind the seals); the
// rest is the record's bytes.
// Invariants: no crash and no sanitizer report; each step gives the same on
// the same bytes; a record read is of this version, its header lies within
// the bytes and its fields are exactly what the encoder writes for them; the
// entries are read in order from just after the header, whole, each's fields
// exactly what the encoder writes, up to one the reader does not take; the
// seals are taken only when the header's is the encoder's, and then the
// entries taken are a prefix of those, each exactly what the encoder writes
// at its place, up to one whose seal is not; once repaired, every seal is
// taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_keys.h"
#include "fuzz_support.h"
#include "search/search_record_format.h"

namespace {

constexpr uint8_t RepairsSeals = 1;
constexpr size_t EntryFieldBytes = SearchEntryBytes - SearchSealBytes;

// The seals made over the fuzzed fields through the format's own sealing, so
// that a change of the seal changes only the format.
void RepairSeals(std::vector<uint8_t>& bytes, const ContentKey& key) {
  SearchRecordImage image;
  if (!DecodeSearchRecordFields(bytes.data(), bytes.size(), image)) return;
  SealSearchHeader(bytes.data(), image.headerBytes, key);
  const ContentProof headerSeal =
      SearchHeaderSealOf({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(image.headerBytes)});
  for (size_t at = image.headerBytes; bytes.size() - at >= SearchEntryBytes; at += SearchEntryBytes) {
    SealSearchEntry(bytes.data() + at, at, headerSeal, key);
  }
}

bool SameImage(const SearchRecordImage& a, const SearchRecordImage& b) {
  return a.header == b.header && a.headerSeal == b.headerSeal && a.headerBytes == b.headerBytes &&
         a.entries == b.entries && a.end == b.end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const ContentKey key = FuzzKeys().seal;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (flags & RepairsSeals) RepairSeals(bytes, key);

  SearchRecordImage fields;
  const bool read = DecodeSearchRecordFields(bytes.data(), bytes.size(), fields);
  SearchRecordImage again;
  Require(DecodeSearchRecordFields(bytes.data(), bytes.size(), again) == read, "the fields' step is deterministic");
  if (!read) {
    Require(!DecodeSearchRecordImage(bytes.data(), bytes.size(), key, again), "no seals without the fields");
    return 0;
  }
  Require(SameImage(fields, again), "the fields' step gives the same image twice");
  Require(SearchRecordVersionOf(bytes.data(), bytes.size()) == SearchRecordVersion, "a record read is of this version");
  Require(fields.headerBytes == SearchHeaderBytesOf(fields.header) && fields.headerBytes <= bytes.size(),
          "the header lies within the bytes");
  const std::vector<uint8_t> header = EncodeSearchHeader(fields.header, key);
  Require(std::memcmp(header.data(), bytes.data(), header.size() - SearchSealBytes) == 0,
          "a header's fields are what the encoder writes");
  Require(fields.end == fields.headerBytes + fields.entries.size() * SearchEntryBytes && fields.end <= bytes.size(),
          "the entries are whole, in order, and end where the next goes");
  uint8_t entry[SearchEntryBytes];
  for (size_t i = 0; i < fields.entries.size(); ++i) {
    const size_t at = fields.headerBytes + i * SearchEntryBytes;
    EncodeSearchEntry(fields.entries[i], at, fields.headerSeal, key, entry);
    Require(std::memcmp(entry, bytes.data() + at, EntryFieldBytes) == 0,
            "an entry's fields are what the encoder writes");
  }
  SearchEntry next;
  if (bytes.size() - fields.end >= SearchEntryBytes) {
    Require(!DecodeSearchEntryFields(bytes.data() + fields.end, next), "the fields end only at an entry not taken");
  }

  SearchRecordImage sealed = fields;
  const bool sealedRead = CheckSearchRecordSeals(bytes.data(), bytes.size(), key, sealed);
  Require(sealedRead == (SearchHeaderSealOf(header) == fields.headerSeal), "the header's seal is the encoder's");
  SearchRecordImage both;
  Require(DecodeSearchRecordImage(bytes.data(), bytes.size(), key, both) == sealedRead &&
              (!sealedRead || SameImage(both, sealed)),
          "both steps at once give the same");
  if (flags & RepairsSeals) {
    Require(sealedRead && sealed.entries == fields.entries, "repaired seals are all taken");
  }
  if (!sealedRead) return 0;
  Require(sealed.entries.size() <= fields.entries.size() &&
              std::equal(sealed.entries.begin(), sealed.entries.end(), fields.entries.begin()) &&
              sealed.end == fields.headerBytes + sealed.entries.size() * SearchEntryBytes,
          "the sealed entries are a prefix of the fields'");
  for (size_t i = 0; i < sealed.entries.size(); ++i) {
    const size_t at = fields.headerBytes + i * SearchEntryBytes;
    EncodeSearchEntry(sealed.entries[i], at, sealed.headerSeal, key, entry);
    Require(std::memcmp(entry, bytes.data() + at, SearchEntryBytes) == 0, "an entry taken is what the encoder writes");
  }
  if (sealed.entries.size() < fields.entries.size()) {
    Require(!SearchEntrySealFits(bytes.data() + sealed.end, sealed.end, sealed.headerSeal, key),
            "the sealed entries end only at a seal that does not fit");
  }
  return 0;
}
