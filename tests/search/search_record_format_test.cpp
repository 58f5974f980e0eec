// The record of a search as bytes: a small genuine record read back after
// every cut of its length and every changed byte, its entries moved, copied
// from another record or sealed under another key.
#include "search/search_record_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/checked_record.h"

namespace {

ContentKey SampleSeal(uint8_t seed = 0x42) {
  ContentKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 13 * i);
  return key;
}

SearchHeader SampleHeader() {
  SearchHeader header;
  header.mode = 'd';
  header.layer = 2;
  for (size_t i = 0; i < header.keyCheck.size(); ++i) header.keyCheck[i] = static_cast<uint8_t>(0x31 + 7 * i);
  for (size_t i = 0; i < header.id.size(); ++i) header.id[i] = static_cast<uint8_t>(0xa0 + i);
  for (size_t i = 0; i < header.salt.size(); ++i) header.salt[i] = static_cast<uint8_t>(0x05 + 3 * i);
  header.directory = {0x0801, 0x1234567, true, 0x9abcdef0ULL};
  header.patterns = "*.dat\nl*.txt\n";
  return header;
}

ContentProof SampleProof(uint8_t seed) {
  ContentProof proof{};
  for (size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<uint8_t>(seed + 11 * i);
  return proof;
}

const std::vector<SearchEntry> SampleEntries = {
    {SearchEntryKind::Done, 0x0801, 1001, 70000, true, 0x7fe0c3d1ULL, SampleProof(1)},
    {SearchEntryKind::OneWrite, 0x0801, 1002, 300, false, 0, SampleProof(2)},
    {SearchEntryKind::UndoBegins, 0, 0, 0, false, 0, ContentProof{}},
    {SearchEntryKind::Undone, 0x0801, 1003, 4096, true, 0, SampleProof(3)},
};

const size_t HeaderBytes = SearchHeaderBytesOf(SampleHeader());

size_t EntryOffset(size_t index) { return HeaderBytes + index * SearchEntryBytes; }

std::vector<uint8_t> RecordOf(const SearchHeader& header, const std::vector<SearchEntry>& entries,
                              const ContentKey& seal = SampleSeal()) {
  std::vector<uint8_t> bytes = EncodeSearchHeader(header, seal);
  const ContentProof headerSeal = SearchHeaderSealOf(bytes);
  const size_t headerBytes = bytes.size();
  bytes.resize(headerBytes + entries.size() * SearchEntryBytes);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = headerBytes + i * SearchEntryBytes;
    EncodeSearchEntry(entries[i], at, headerSeal, seal, bytes.data() + at);
  }
  return bytes;
}

std::vector<uint8_t> SampleRecord() { return RecordOf(SampleHeader(), SampleEntries); }

// The image holds the genuine header and exactly the first `count` entries.
void ExpectGenuine(const SearchRecordImage& image, size_t count, const std::string& what) {
  EXPECT_EQ(image.header, SampleHeader()) << what;
  const std::vector<SearchEntry> expected(SampleEntries.begin(), SampleEntries.begin() + static_cast<long>(count));
  EXPECT_EQ(image.entries, expected) << what;
  EXPECT_EQ(image.headerBytes, HeaderBytes) << what;
  EXPECT_EQ(image.end, EntryOffset(count)) << what;
}

TEST(SearchRecordFormatTest, TheGenuineRecordDecodesAsWrittenInBothSteps) {
  const std::vector<uint8_t> bytes = SampleRecord();
  SearchRecordImage fields;
  ASSERT_TRUE(DecodeSearchRecordFields(bytes.data(), bytes.size(), fields));
  ExpectGenuine(fields, SampleEntries.size(), "fields");
  ASSERT_TRUE(CheckSearchRecordSeals(bytes.data(), bytes.size(), SampleSeal(), fields));
  ExpectGenuine(fields, SampleEntries.size(), "sealed");
  SearchRecordImage image;
  ASSERT_TRUE(DecodeSearchRecordImage(bytes.data(), bytes.size(), SampleSeal(), image));
  ExpectGenuine(image, SampleEntries.size(), "both");
  EXPECT_EQ(image.headerSeal, SearchHeaderSealOf(EncodeSearchHeader(SampleHeader(), SampleSeal())));
}

// Cut at every length: unreadable while the header is short; after it,
// the entries that are whole, a torn last one not counted.
TEST(SearchRecordFormatTest, EveryTruncationKeepsTheWholeEntriesOnly) {
  const std::vector<uint8_t> bytes = SampleRecord();
  for (size_t length = 0; length <= bytes.size(); ++length) {
    SearchRecordImage image;
    const bool read = DecodeSearchRecordImage(bytes.data(), length, SampleSeal(), image);
    if (length < HeaderBytes) {
      EXPECT_FALSE(read) << length;
      continue;
    }
    ASSERT_TRUE(read) << length;
    ExpectGenuine(image, (length - HeaderBytes) / SearchEntryBytes, "length " + std::to_string(length));
  }
}

// One byte changed anywhere: a changed header is never read, whether its
// fields already fail or only its seal; a changed entry is never read as
// another, and the entries after it do not count either (the next entry goes
// where the changed one stands).
TEST(SearchRecordFormatTest, AChangedByteIsNeverReadAsAnotherHeaderOrEntry) {
  const std::vector<uint8_t> genuine = SampleRecord();
  for (size_t at = 0; at < genuine.size(); ++at) {
    for (const uint8_t change : {0x01, 0x80, 0xff}) {
      std::vector<uint8_t> bytes = genuine;
      bytes[at] ^= change;
      SearchRecordImage image;
      const bool read = DecodeSearchRecordImage(bytes.data(), bytes.size(), SampleSeal(), image);
      if (at < HeaderBytes) {
        EXPECT_FALSE(read) << "byte " << at;
        continue;
      }
      ASSERT_TRUE(read) << "byte " << at;
      ExpectGenuine(image, (at - HeaderBytes) / SearchEntryBytes, "byte " + std::to_string(at));
    }
  }
}

// Entries with genuine seals in the wrong place: moved within the record,
// copied from another record of the same key (another search's id), or
// sealed under another key. Each ends the entries where it stands.
TEST(SearchRecordFormatTest, AnEntryMovedOrFromAnotherRecordDoesNotCount) {
  SearchHeader other = SampleHeader();
  other.id[0] ^= 1;
  const std::vector<uint8_t> another = RecordOf(other, SampleEntries);
  const std::vector<uint8_t> otherKey = RecordOf(SampleHeader(), SampleEntries, SampleSeal(0x43));
  struct Case {
    const char* what;
    size_t index;                        // the place of the entry replaced
    const std::vector<uint8_t>* source;  // where its bytes come from
    size_t from;                         // and from which place
  };
  const std::vector<uint8_t> genuine = SampleRecord();
  const std::vector<Case> table = {
      {"the first entry moved to the third's place", 2, &genuine, 0},
      {"the fourth entry moved to the second's place", 1, &genuine, 3},
      {"the same entry of another record", 1, &another, 1},
      {"the same entry sealed under another key", 3, &otherKey, 3},
  };
  for (const Case& row : table) {
    std::vector<uint8_t> bytes = genuine;
    std::copy_n(row.source->begin() + static_cast<long>(EntryOffset(row.from)), SearchEntryBytes,
                bytes.begin() + static_cast<long>(EntryOffset(row.index)));
    SearchRecordImage image;
    ASSERT_TRUE(DecodeSearchRecordImage(bytes.data(), bytes.size(), SampleSeal(), image)) << row.what;
    ExpectGenuine(image, row.index, row.what);
  }
}

// Without the key, the fields are read; under another seal key the header's
// seal does not fit, so nothing of it counts.
TEST(SearchRecordFormatTest, TheFieldsReadWithoutAKeyAndTheSealsOnlyUnderTheirOwn) {
  const std::vector<uint8_t> bytes = SampleRecord();
  SearchRecordImage image;
  ASSERT_TRUE(DecodeSearchRecordFields(bytes.data(), bytes.size(), image));
  EXPECT_FALSE(CheckSearchRecordSeals(bytes.data(), bytes.size(), SampleSeal(0x43), image));
  EXPECT_FALSE(DecodeSearchRecordImage(bytes.data(), bytes.size(), SampleSeal(0x43), image));
}

TEST(SearchRecordFormatTest, AnEntryOfAnUnknownKindIsNotRead) {
  for (const int kind : {0, 6, 255}) {
    SearchEntry entry = SampleEntries[0];
    entry.kind = static_cast<SearchEntryKind>(kind);
    uint8_t bytes[SearchEntryBytes];
    EncodeSearchEntry(entry, HeaderBytes, ContentProof{}, SampleSeal(), bytes);
    SearchEntry read;
    EXPECT_FALSE(DecodeSearchEntryFields(bytes, read)) << kind;
  }
}

// Bytes the encoder never writes, sealed again so that only they stand in
// the way: the bytes between the fields, a generation where the file system
// keeps none, a mode or a layer that is none. A header so changed is no
// record; an entry so changed ends the entries.
TEST(SearchRecordFormatTest, OnlyWhatTheEncoderWritesIsRead) {
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    size_t entriesRead;  // of a record whose header is read
  };
  const std::vector<Case> table = {
      {"a byte after the flags", 15, 1, 0},
      {"a byte after the patterns' length", 20, 1, 0},
      {"a mode that is none", 12, 'x', 0},
      {"layer 0", 13, 0, 0},
      {"layer 3", 13, 3, 0},
      {"a flag that is none", 14, 2, 0},
      {"a byte after an entry's flags", EntryOffset(0) + 6, 1, 0},
      {"a generation where there is none", EntryOffset(1) + 32, 1, 1},
  };
  for (const Case& row : table) {
    std::vector<uint8_t> bytes = SampleRecord();
    bytes[row.at] = row.value;
    SealSearchHeader(bytes.data(), HeaderBytes, SampleSeal());
    const ContentProof headerSeal = SearchHeaderSealOf({bytes.begin(), bytes.begin() + static_cast<long>(HeaderBytes)});
    for (size_t i = 0; i < SampleEntries.size(); ++i) {
      SealSearchEntry(bytes.data() + EntryOffset(i), EntryOffset(i), headerSeal, SampleSeal());
    }
    SearchRecordImage image;
    const bool read = DecodeSearchRecordImage(bytes.data(), bytes.size(), SampleSeal(), image);
    if (row.at < HeaderBytes) {
      EXPECT_FALSE(read) << row.what;
      continue;
    }
    ASSERT_TRUE(read) << row.what;
    EXPECT_EQ(image.entries.size(), row.entriesRead) << row.what;
  }
}

// The patterns' length as the header holds it, set to `length` and the
// header of `headerBytes` sealed again.
std::vector<uint8_t> WithPatternsLength(std::vector<uint8_t> bytes, size_t headerBytes, uint64_t length) {
  PutLittleEndian(bytes.data() + 16, length, 4);
  SealSearchHeader(bytes.data(), headerBytes, SampleSeal());
  return bytes;
}

// Patterns of the longest length are read; a length beyond it, even with
// the bytes there to hold it, or beyond the bytes there are (the largest the
// field holds among them), is no record: it is compared with the bytes left,
// never added to an offset.
TEST(SearchRecordFormatTest, ThePatternsLengthIsBoundedAndComparedWithTheBytesThereAre) {
  SearchHeader longest = SampleHeader();
  longest.patterns.assign(SearchPatternsMaxBytes, 'p');
  std::vector<uint8_t> big = RecordOf(longest, {SampleEntries[0]});
  SearchRecordImage image;
  ASSERT_TRUE(DecodeSearchRecordImage(big.data(), big.size(), SampleSeal(), image));
  EXPECT_EQ(image.header, longest);
  EXPECT_EQ(image.entries.size(), 1u);
  big.resize(big.size() + 1000, 'p');

  const std::vector<uint8_t> header = EncodeSearchHeader(SampleHeader(), SampleSeal());
  const size_t patterns = SampleHeader().patterns.size();
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    uint64_t length;
  };
  const std::vector<Case> table = {
      {"one byte longer than the longest", &big, SearchPatternsMaxBytes + 1},
      {"the largest the field holds", &big, 0xffffffffULL},
      {"the largest the field holds, in a short header", &header, 0xffffffffULL},
      {"one byte longer than the header holds", &header, patterns + 1},
      {"the header's patterns and its seal", &header, patterns + SearchSealBytes},
  };
  for (const Case& row : table) {
    const std::vector<uint8_t> bytes = WithPatternsLength(*row.bytes, row.bytes->size(), row.length);
    EXPECT_FALSE(DecodeSearchRecordFields(bytes.data(), bytes.size(), image)) << row.what;
  }
}

// A record of another version is never read as this one's, and its version
// is told, so that the run can name it; bytes that are no record tell none.
TEST(SearchRecordFormatTest, ARecordOfAnotherVersionIsNotReadAndNamesItsVersion) {
  const std::vector<uint8_t> genuine = SampleRecord();
  EXPECT_EQ(SearchRecordVersionOf(genuine.data(), genuine.size()), SearchRecordVersion);
  for (const uint32_t version : {3U, 5U}) {
    std::vector<uint8_t> bytes = genuine;
    bytes[8] = static_cast<uint8_t>(version);
    SealSearchHeader(bytes.data(), HeaderBytes, SampleSeal());  // so that only the version stands in the way
    SearchRecordImage image;
    EXPECT_FALSE(DecodeSearchRecordImage(bytes.data(), bytes.size(), SampleSeal(), image)) << version;
    EXPECT_EQ(SearchRecordVersionOf(bytes.data(), bytes.size()), version);
  }
  // Records of the first two versions: a header of 64 and of 96 bytes with
  // an FNV check in its last 8, as those versions wrote them.
  for (const auto& [version, size] : {std::pair<uint32_t, size_t>{1, 64}, {2, 96}}) {
    std::vector<uint8_t> old(size, 0);
    const char magic[] = "DRTHULXS";
    std::copy(magic, magic + 8, old.begin());
    old[8] = static_cast<uint8_t>(version);
    old[12] = 'e';
    SealRecord(old.data(), old.size());
    SearchRecordImage image;
    EXPECT_FALSE(DecodeSearchRecordFields(old.data(), old.size(), image)) << version;
    EXPECT_EQ(SearchRecordVersionOf(old.data(), old.size()), version);
  }
  const std::vector<uint8_t> none(HeaderBytes, 0x44);
  EXPECT_EQ(SearchRecordVersionOf(none.data(), none.size()), 0U);
}

// What a cut-off removal leaves, and nothing else.
TEST(SearchRecordFormatTest, OnlyNoBytesOrZerosAreAnEmptiedRecord) {
  const std::vector<uint8_t> genuine = SampleRecord();
  std::vector<uint8_t> zerosButOne(200, 0);
  zerosButOne[150] = 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool emptied;
  };
  const std::vector<Case> table = {
      {"no bytes", {}, true},
      {"zeros", std::vector<uint8_t>(200, 0), true},
      {"zeros but one", zerosButOne, false},
      {"a genuine record", genuine, false},
      {"a genuine header", {genuine.begin(), genuine.begin() + static_cast<long>(HeaderBytes)}, false},
  };
  for (const Case& row : table)
    EXPECT_EQ(IsEmptiedSearchRecord(row.bytes.data(), row.bytes.size()), row.emptied) << row.what;
}

}  // namespace
