// The record of a search as bytes: a small genuine record read back after
// every cut of its length and every changed byte.
#include "search/search_record_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "run/checked_record.h"

namespace {

SearchHeader SampleHeader() {
  SearchHeader header;
  header.mode = 'd';
  for (size_t i = 0; i < header.keyCheck.size(); ++i) header.keyCheck[i] = static_cast<uint8_t>(0x31 + 7 * i);
  for (size_t i = 0; i < header.id.size(); ++i) header.id[i] = static_cast<uint8_t>(0xa0 + i);
  for (size_t i = 0; i < header.salt.size(); ++i) header.salt[i] = static_cast<uint8_t>(0x05 + 3 * i);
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

std::vector<uint8_t> SampleRecord() {
  std::vector<uint8_t> bytes(SearchHeaderBytes + SampleEntries.size() * SearchEntryBytes);
  EncodeSearchHeader(SampleHeader(), bytes.data());
  for (size_t i = 0; i < SampleEntries.size(); ++i) {
    EncodeSearchEntry(SampleEntries[i], bytes.data() + SearchHeaderBytes + i * SearchEntryBytes);
  }
  return bytes;
}

// The image holds the genuine header and exactly the first `count` entries.
void ExpectGenuine(const SearchRecordImage& image, size_t count, const std::string& what) {
  EXPECT_EQ(image.header, SampleHeader()) << what;
  const std::vector<SearchEntry> expected(SampleEntries.begin(), SampleEntries.begin() + static_cast<long>(count));
  EXPECT_EQ(image.entries, expected) << what;
  EXPECT_EQ(image.end, SearchHeaderBytes + count * SearchEntryBytes) << what;
}

TEST(SearchRecordFormatTest, TheGenuineRecordDecodesAsWritten) {
  const std::vector<uint8_t> bytes = SampleRecord();
  SearchRecordImage image;
  ASSERT_TRUE(DecodeSearchRecordImage(bytes.data(), bytes.size(), image));
  ExpectGenuine(image, SampleEntries.size(), "whole");
}

// Cut at every length: unreadable while the header is short; after it,
// the entries that are whole, a torn last one not counted.
TEST(SearchRecordFormatTest, EveryTruncationKeepsTheWholeEntriesOnly) {
  const std::vector<uint8_t> bytes = SampleRecord();
  for (size_t length = 0; length <= bytes.size(); ++length) {
    SearchRecordImage image;
    const bool read = DecodeSearchRecordImage(bytes.data(), length, image);
    if (length < SearchHeaderBytes) {
      EXPECT_FALSE(read) << length;
      continue;
    }
    ASSERT_TRUE(read) << length;
    ExpectGenuine(image, (length - SearchHeaderBytes) / SearchEntryBytes, "length " + std::to_string(length));
  }
}

// One byte changed anywhere: a changed header is unreadable; a changed entry
// is never read as another, and the entries after it do not count either
// (the next entry goes where the changed one stands).
TEST(SearchRecordFormatTest, AChangedByteIsNeverReadAsAnotherHeaderOrEntry) {
  const std::vector<uint8_t> genuine = SampleRecord();
  for (size_t at = 0; at < genuine.size(); ++at) {
    for (const uint8_t change : {0x01, 0x80, 0xff}) {
      std::vector<uint8_t> bytes = genuine;
      bytes[at] ^= change;
      SearchRecordImage image;
      const bool read = DecodeSearchRecordImage(bytes.data(), bytes.size(), image);
      if (at < SearchHeaderBytes) {
        EXPECT_FALSE(read) << "byte " << at;
        continue;
      }
      ASSERT_TRUE(read) << "byte " << at;
      ExpectGenuine(image, (at - SearchHeaderBytes) / SearchEntryBytes, "byte " + std::to_string(at));
    }
  }
}

TEST(SearchRecordFormatTest, AnEntryOfAnUnknownKindIsNotRead) {
  for (const int kind : {0, 6, 255}) {
    SCOPED_TRACE(kind);
    SearchEntry entry = SampleEntries[0];
    entry.kind = static_cast<SearchEntryKind>(kind);
    uint8_t bytes[SearchEntryBytes];
    EncodeSearchEntry(entry, bytes);  // sealed, so only the kind stands in the way
    SearchEntry read;
    EXPECT_FALSE(DecodeSearchEntry(bytes, read)) << kind;
  }
}

// Bytes the encoder never writes, sealed again so that only they stand in
// the way: the bytes between the fields, and a generation where the file
// system keeps none. A header so changed is no record; an entry so changed
// ends the entries.
TEST(SearchRecordFormatTest, OnlyWhatTheEncoderWritesIsRead) {
  const size_t noGeneration = SearchHeaderBytes + SearchEntryBytes;  // the second entry
  struct Case {
    const char* what;
    size_t at;
    size_t entriesRead;  // of a record whose header is read
  };
  const std::vector<Case> table = {
      {"a byte after the mode", 13, 0},
      {"a byte after the salt", 80, 0},
      {"a byte after an entry's flags", SearchHeaderBytes + 6, 0},
      {"a generation where there is none", noGeneration + 32, 1},
  };
  for (const Case& row : table) {
    std::vector<uint8_t> bytes = SampleRecord();
    bytes[row.at] = 0x01;
    SealRecord(bytes.data(), SearchHeaderBytes);
    for (size_t at = SearchHeaderBytes; at < bytes.size(); at += SearchEntryBytes) {
      SealRecord(bytes.data() + at, SearchEntryBytes);
    }
    SearchRecordImage image;
    const bool read = DecodeSearchRecordImage(bytes.data(), bytes.size(), image);
    if (row.at < SearchHeaderBytes) {
      EXPECT_FALSE(read) << row.what;
      continue;
    }
    ASSERT_TRUE(read) << row.what;
    ExpectGenuine(image, row.entriesRead, row.what);
  }
}

// A record of another version is never read as this one's, and its version
// is told, so that the run can name it; bytes that are no record tell none.
TEST(SearchRecordFormatTest, ARecordOfAnotherVersionIsNotReadAndNamesItsVersion) {
  const std::vector<uint8_t> genuine = SampleRecord();
  EXPECT_EQ(SearchRecordVersionOf(genuine.data(), genuine.size()), SearchRecordVersion);
  for (const uint32_t version : {1U, 3U}) {
    std::vector<uint8_t> bytes = genuine;
    bytes[8] = static_cast<uint8_t>(version);
    SealRecord(bytes.data(), SearchHeaderBytes);  // sealed, so only the version stands in the way
    SearchRecordImage image;
    EXPECT_FALSE(DecodeSearchRecordImage(bytes.data(), bytes.size(), image)) << version;
    EXPECT_EQ(SearchRecordVersionOf(bytes.data(), bytes.size()), version);
  }
  // A record of the first version: its header of 64 bytes, as that version wrote it.
  std::vector<uint8_t> first(64, 0);
  const char magic[] = "DRTHULXS";
  std::copy(magic, magic + 8, first.begin());
  first[8] = 1;
  first[12] = 'e';
  SealRecord(first.data(), first.size());
  SearchRecordImage image;
  EXPECT_FALSE(DecodeSearchRecordImage(first.data(), first.size(), image));
  EXPECT_EQ(SearchRecordVersionOf(first.data(), first.size()), 1U);
  const std::vector<uint8_t> none(SearchHeaderBytes, 0x44);
  EXPECT_EQ(SearchRecordVersionOf(none.data(), none.size()), 0U);
}

}  // namespace
