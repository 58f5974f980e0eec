// The reader of a search's record on any bytes.
// Input: the first byte is a set of flags (RepairsSeals: the header and every
// whole entry get their seals as the encoder would make them over the fuzzed
// fields, so that the fuzzer reaches the fields behind the seals); the rest
// is the record's bytes.
// Invariants: no crash and no sanitizer report; decoding the same bytes twice
// gives the same image; a header and entries that are taken encode to
// exactly the bytes they were read from; the entries are read in order from
// just after the header, whole, and end where the next entry goes, within the
// bytes; the entry there, if whole, is one the reader does not take; a record
// read is of this version.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "run/checked_record.h"
#include "search/search_record_format.h"

namespace {

constexpr uint8_t RepairsSeals = 1;

// The seals recomputed over the fuzzed fields: the one place that knows how a
// record is sealed, so that a change of the seal changes only this.
void RepairSeals(std::vector<uint8_t>& bytes) {
  if (bytes.size() < SearchHeaderBytes) return;
  SealRecord(bytes.data(), SearchHeaderBytes);
  for (size_t at = SearchHeaderBytes; at + SearchEntryBytes <= bytes.size(); at += SearchEntryBytes) {
    SealRecord(bytes.data() + at, SearchEntryBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (flags & RepairsSeals) RepairSeals(bytes);

  SearchRecordImage image;
  const bool taken = DecodeSearchRecordImage(bytes.data(), bytes.size(), image);
  SearchRecordImage again;
  Require(DecodeSearchRecordImage(bytes.data(), bytes.size(), again) == taken, "decoding is deterministic");
  if (!taken) return 0;
  Require(image.header == again.header && image.entries == again.entries && image.end == again.end,
          "decoding gives the same image twice");

  Require(SearchRecordVersionOf(bytes.data(), bytes.size()) == SearchRecordVersion, "a record read is of this version");
  uint8_t header[SearchHeaderBytes];
  EncodeSearchHeader(image.header, header);
  Require(std::memcmp(header, bytes.data(), SearchHeaderBytes) == 0, "a header taken is what the encoder writes");

  Require(image.end == SearchHeaderBytes + image.entries.size() * SearchEntryBytes && image.end <= bytes.size(),
          "the entries are whole, in order, and end where the next goes");
  for (size_t i = 0; i < image.entries.size(); ++i) {
    uint8_t entry[SearchEntryBytes];
    EncodeSearchEntry(image.entries[i], entry);
    Require(std::memcmp(entry, bytes.data() + SearchHeaderBytes + i * SearchEntryBytes, SearchEntryBytes) == 0,
            "an entry taken is what the encoder writes");
    SearchEntry alone;
    Require(DecodeSearchEntry(entry, alone) && alone == image.entries[i], "an entry taken reads alone as itself");
  }
  if (image.end + SearchEntryBytes <= bytes.size()) {
    SearchEntry next;
    Require(!DecodeSearchEntry(bytes.data() + image.end, next), "the reading stops only at an entry it cannot take");
  }
  return 0;
}
