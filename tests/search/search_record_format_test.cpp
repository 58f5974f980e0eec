// The record of a search as bytes: a small genuine record read back after
// every cut of its length and every changed byte.
#include "search/search_record_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

JournalKeyCheck SampleCheck() {
  JournalKeyCheck check{};
  for (size_t i = 0; i < check.size(); ++i) check[i] = static_cast<uint8_t>(0x31 + 7 * i);
  return check;
}

SearchId SampleId() {
  SearchId id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xc1 + 3 * i);
  return id;
}

const std::vector<SearchEntry> SampleEntries = {
    {SearchEntryKind::Done, 0x0801, 1001, 70000, 0},
    {SearchEntryKind::OneWrite, 0x0801, 1002, 300, 0x1234567890abcdefULL},
    {SearchEntryKind::UndoBegins, 0, 0, 0, 0},
};

std::vector<uint8_t> SampleRecord() {
  std::vector<uint8_t> bytes(SearchHeaderBytes + SampleEntries.size() * SearchEntryBytes);
  EncodeSearchHeader('d', SampleCheck(), SampleId(), bytes.data());
  for (size_t i = 0; i < SampleEntries.size(); ++i) {
    EncodeSearchEntry(SampleEntries[i], bytes.data() + SearchHeaderBytes + i * SearchEntryBytes);
  }
  return bytes;
}

// The image holds the genuine header and exactly the first `count` entries.
void ExpectGenuine(const SearchRecordImage& image, size_t count, const std::string& what) {
  EXPECT_EQ(image.mode, 'd') << what;
  EXPECT_EQ(image.keyCheck, SampleCheck()) << what;
  EXPECT_EQ(image.id, SampleId()) << what;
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
    SearchEntry entry = SampleEntries[0];
    entry.kind = static_cast<SearchEntryKind>(kind);
    uint8_t bytes[SearchEntryBytes];
    EncodeSearchEntry(entry, bytes);  // sealed, so only the kind stands in the way
    SearchEntry read;
    EXPECT_FALSE(DecodeSearchEntry(bytes, read)) << kind;
  }
}

}  // namespace
