// The journal of a pass in place as bytes: a small genuine journal read back
// after every cut of its length and every changed byte, under its keys and
// under others, its fit to a file (identity, generation, length and the
// proofs of its edge blocks), and what an emptied or an earlier journal
// looks like.
#include "jobs/journal_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jobs/pass_in_place.h"
#include "platform/terminal/console.h"
#include "run/checked_record.h"
#include "run/run_settings.h"
#include "support/run_support.h"

namespace {

constexpr size_t ImageBytes = static_cast<size_t>(JournalFirstAreaOffset);

// The keys of the sample journal's salt, and of another key under it.
const RecordKeys& SampleKeys() {
  static const RecordKeys keys = DeriveRecordKeys(
      "journal pin key",
      ContentSalt{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f});
  return keys;
}
const RecordKeys& OtherKeys() {
  static const RecordKeys keys = DeriveRecordKeys(
      "journal pin kez",
      ContentSalt{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f});
  return keys;
}

JournalHeader SampleHeader() {
  JournalHeader header;
  header.mode = 'd';
  header.layer = 1;
  header.putsBack = true;
  header.passEnd = 70000;
  header.areaBytes = 16384;
  header.file = {
      0x0102030405060708ULL, 0x1122334455667788ULL, 100000, 1700000000, 987654321, 0x5566778899aabbccULL, true};
  header.keyCheck = SampleKeys().check;
  header.startedSeconds = 1700000100;
  for (size_t i = 0; i < 16; ++i) {
    header.salt[i] = static_cast<uint8_t>(0x10 + i);
    header.owner[i] = static_cast<uint8_t>(0x30 + i);
    header.firstBlock[i] = static_cast<uint8_t>(0x50 + i);
    header.lastBlock[i] = static_cast<uint8_t>(0x70 + i);
  }
  return header;
}

ContentProof ProofOf(uint8_t first) {
  ContentProof proof;
  for (size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<uint8_t>(first + i);
  return proof;
}

const JournalRecord FirstRecord{1, 0, 16384, 1700000200, ProofOf(0x90), ProofOf(0xb0), {0x01}, ProofOf(0x11)};
// A decryption's record: its range begins 6000 bytes before its own area's
// bytes, at the end of the first record's area.
const JournalRecord SecondRecord{2,      10384,         22384, 1700000300, ProofOf(0xc0), ProofOf(0xe0),
                                 {0x02}, ProofOf(0x22), 6000,  16384,      {0x03},        ProofOf(0x33)};

std::vector<uint8_t> Encoded(const JournalHeader& header, const RecordKeys& keys = SampleKeys()) {
  std::vector<uint8_t> bytes(JournalHeaderBytes);
  EncodeJournalHeader(header, keys.seal, bytes.data());
  return bytes;
}

// The header as its bytes seal it.
JournalHeader Sealed(JournalHeader header, const RecordKeys& keys = SampleKeys()) {
  std::vector<uint8_t> bytes(JournalHeaderBytes);
  header.seal = EncodeJournalHeader(header, keys.seal, bytes.data());
  return header;
}

void PutRecord(std::vector<uint8_t>& page, const JournalRecord& record, const JournalHeader& sealedHeader,
               const RecordKeys& keys = SampleKeys(), int64_t slot = -1) {
  EncodeJournalRecord(record, sealedHeader, keys.seal,
                      page.data() + (slot < 0 ? JournalSlotOffset(record.sequence) : slot));
}

// A genuine journal's first page: the header and both record slots filled.
std::vector<uint8_t> SampleImage() {
  std::vector<uint8_t> page(ImageBytes, 0);
  const JournalHeader header = Sealed(SampleHeader());
  EncodeJournalHeader(header, SampleKeys().seal, page.data());
  PutRecord(page, FirstRecord, header);
  PutRecord(page, SecondRecord, header);
  return page;
}

// Both steps of reading a journal: its header, then its proof under `keys`.
bool ReadImage(const std::vector<uint8_t>& page, size_t count, JournalImage& image,
               const RecordKeys& keys = SampleKeys()) {
  return DecodeJournalImage(page.data(), count, image) &&
         ProveJournalImage(page.data(), count, keys, image) == JournalProof::Proven;
}

bool SameRecord(const JournalRecord& a, const JournalRecord& b) {
  return a.sequence == b.sequence && a.start == b.start && a.length == b.length &&
         a.committedSeconds == b.committedSeconds && a.blockBefore == b.blockBefore && a.blockAfter == b.blockAfter &&
         a.areaNonce == b.areaNonce && a.areaProof == b.areaProof && a.fromEarlier == b.fromEarlier &&
         a.earlierHeld == b.earlierHeld && a.earlierNonce == b.earlierNonce && a.earlierProof == b.earlierProof;
}

std::string Shown(const JournalRecord& record) {
  return "record " + std::to_string(record.sequence) + " [" + std::to_string(record.start) + ", +" +
         std::to_string(record.length) + ")";
}

TEST(JournalFormatTest, TheGenuineImageDecodesAsWritten) {
  const std::vector<uint8_t> page = SampleImage();
  JournalImage image;
  ASSERT_TRUE(ReadImage(page, page.size(), image));
  EXPECT_EQ(Encoded(image.header), Encoded(SampleHeader()));
  EXPECT_EQ(image.header.seal, Sealed(SampleHeader()).seal);
  EXPECT_TRUE(SameRecord(image.last, SecondRecord)) << Shown(image.last);
  // The slots are where the layout puts them, after the header and before
  // the areas; the records take the three areas in turn.
  EXPECT_EQ(JournalSlotOffset(1), 1024);
  EXPECT_EQ(JournalSlotOffset(2), 512);
  EXPECT_EQ(JournalAreaOffset(SampleHeader(), 1), 4096 + 16384);
  EXPECT_EQ(JournalAreaOffset(SampleHeader(), 2), 4096 + 2 * 16384);
  EXPECT_EQ(JournalAreaOffset(SampleHeader(), 3), 4096);
  EXPECT_EQ(JournalAreaOffset(SampleHeader(), 4), 4096 + 16384);
  EXPECT_EQ(JournalFileBytes(SampleHeader()), 4096 + 3 * 16384);
}

// Where a record's bytes lie: all in its own area, or its range's first
// bytes at the end of the area of the record before.
TEST(JournalFormatTest, ARecordsBytesLieInItsAreaOrBeginAtTheEndOfTheOneBefore) {
  struct Case {
    const char* what;
    JournalRecord record;
    JournalPart earlier;
    JournalPart own;
  };
  const std::vector<Case> table = {
      {"all in its own area", FirstRecord, {0, 0, 0}, {4096 + 16384, 0, 16384}},
      {"reaching back", SecondRecord, {4096 + 16384 + 16384 - 6000, 10384, 6000}, {4096 + 2 * 16384, 16384, 16384}},
      {"reaching back over the whole area before",
       {3, 16384, 20000, 1, {}, {}, {}, {}, 16384, 16384},
       {4096 + 2 * 16384, 16384, 16384},
       {4096, 32768, 3616}},
  };
  for (const Case& row : table) {
    const JournalParts parts = JournalPartsOf(SampleHeader(), row.record);
    EXPECT_EQ(parts.earlier.length, row.earlier.length) << row.what;
    if (row.earlier.length > 0) {
      EXPECT_EQ(parts.earlier.journalOffset, row.earlier.journalOffset) << row.what;
      EXPECT_EQ(parts.earlier.fileOffset, row.earlier.fileOffset) << row.what;
    }
    EXPECT_EQ(parts.own.journalOffset, row.own.journalOffset) << row.what;
    EXPECT_EQ(parts.own.fileOffset, row.own.fileOffset) << row.what;
    EXPECT_EQ(parts.own.length, row.own.length) << row.what;
    EXPECT_EQ(parts.earlier.length + parts.own.length, row.record.length) << row.what;
  }
}

// Cut at every length: no journal while the header is short, then the
// genuine header with no record until a slot is whole, then the latest
// record that is whole.
TEST(JournalFormatTest, EveryTruncationIsNoJournalOrTheGenuineHeaderWithAWholeRecord) {
  const std::vector<uint8_t> page = SampleImage();
  const size_t secondEnd = static_cast<size_t>(JournalSlotOffset(2)) + JournalRecordBytes;
  for (size_t length = 0; length <= page.size(); ++length) {
    JournalImage image;
    const bool read = ReadImage(page, length, image);
    if (length < JournalHeaderBytes) {
      EXPECT_FALSE(read) << length;
      continue;
    }
    ASSERT_TRUE(read) << length;
    EXPECT_EQ(Encoded(image.header), Encoded(SampleHeader())) << length;
    const JournalRecord expected = length < secondEnd ? JournalRecord{} : SecondRecord;
    EXPECT_TRUE(SameRecord(image.last, expected)) << length << ": " << Shown(image.last);
  }
}

// One byte changed anywhere in the header or a slot: the header is then
// unreadable or not proven (its key check no longer the key's, or its seal
// broken), or the genuine header comes back with a genuine record (the
// other slot's, where the changed byte lay in a slot).
TEST(JournalFormatTest, AChangedByteIsNeverReadAsAnotherHeaderOrRecord) {
  const std::vector<uint8_t> genuine = SampleImage();
  const auto inSlot = [](size_t at, uint64_t sequence) {
    const auto slot = static_cast<size_t>(JournalSlotOffset(sequence));
    return at >= slot && at < slot + JournalRecordBytes;
  };
  for (size_t at = 0; at < static_cast<size_t>(JournalSlotOffsets[1]) + JournalRecordBytes; ++at) {
    for (const uint8_t change : {0x01, 0x80, 0xff}) {
      std::vector<uint8_t> page = genuine;
      page[at] ^= change;
      JournalImage image;
      if (at < JournalHeaderBytes) {
        if (!DecodeJournalImage(page.data(), page.size(), image)) continue;
        const JournalProof proof = ProveJournalImage(page.data(), page.size(), SampleKeys(), image);
        EXPECT_EQ(proof, at >= 72 && at < 104 ? JournalProof::OtherKey : JournalProof::Changed) << "byte " << at;
        EXPECT_EQ(image.last.sequence, 0u) << "byte " << at;
        continue;
      }
      ASSERT_TRUE(ReadImage(page, page.size(), image)) << "byte " << at;
      EXPECT_EQ(Encoded(image.header), Encoded(SampleHeader())) << "byte " << at;
      const JournalRecord& expected = inSlot(at, 2) ? FirstRecord : SecondRecord;
      EXPECT_TRUE(SameRecord(image.last, expected)) << "byte " << at << ": " << Shown(image.last);
    }
  }
}

// Under another key the genuine journal is not proven, and a journal made
// under another key (an outsider's forgery, whatever its fields) is not
// proven under the run's.
TEST(JournalFormatTest, OnlyTheKeysOfItsRunProveAJournal) {
  const std::vector<uint8_t> genuine = SampleImage();
  JournalImage image;
  ASSERT_TRUE(DecodeJournalImage(genuine.data(), genuine.size(), image));
  EXPECT_EQ(ProveJournalImage(genuine.data(), genuine.size(), OtherKeys(), image), JournalProof::OtherKey);

  // The pass's end moved and the header sealed again, by one who knows the
  // key check (it is in the journal) but not the keys.
  JournalHeader forged = SampleHeader();
  forged.passEnd = 20000;
  std::vector<uint8_t> page(ImageBytes, 0);
  const JournalHeader sealedByOther = Sealed(forged, OtherKeys());
  EncodeJournalHeader(forged, OtherKeys().seal, page.data());
  PutRecord(page, FirstRecord, sealedByOther, OtherKeys());
  ASSERT_TRUE(DecodeJournalImage(page.data(), page.size(), image));
  EXPECT_EQ(image.header.passEnd, 20000);
  EXPECT_EQ(ProveJournalImage(page.data(), page.size(), SampleKeys(), image), JournalProof::Changed);
  EXPECT_EQ(image.last.sequence, 0u);
}

// A record counts only in its own journal and only where it fits it.
TEST(JournalFormatTest, RecordsOfAnotherHeaderOrBeyondTheFileDoNotCount) {
  const JournalHeader header = SampleHeader();
  JournalHeader other = header;
  other.startedSeconds += 1;  // the journal this one replaced
  struct Case {
    const char* what;
    JournalRecord record;
    JournalHeader sealedBy;
    const RecordKeys* keys;
  };
  const JournalHeader own = Sealed(header);
  const std::vector<Case> table = {
      {"a slot left by the journal it replaced", SecondRecord, Sealed(other), &SampleKeys()},
      {"a record sealed under another key", SecondRecord, own, &OtherKeys()},
      {"no number", {0, 0, 100, 1, {}, {}}, own, &SampleKeys()},
      {"empty", {2, 0, 0, 1, {}, {}}, own, &SampleKeys()},
      {"longer than an area", {2, 0, 16385, 1, {}, {}}, own, &SampleKeys()},
      {"past the file's end", {2, 90000, 16384, 1, {}, {}}, own, &SampleKeys()},
      {"before the file's start", {2, -1, 100, 1, {}, {}}, own, &SampleKeys()},
      // start + length wraps round to a negative sum that seems to fit.
      {"a range whose end overflows", {2, INT64_MAX - 100, 16384, 1, {}, {}}, own, &SampleKeys()},
      {"a start at the largest offset", {2, INT64_MAX, 1, 1, {}, {}}, own, &SampleKeys()},
      {"one byte past the file's end", {2, 100000 - 16383, 16384, 1, {}, {}}, own, &SampleKeys()},
      // The parts of a range that reaches back into the area before.
      {"its own part longer than an area", {2, 0, 16385 + 10, 1, {}, {}, {}, {}, 10, 16384}, own, &SampleKeys()},
      {"nothing in its own area", {2, 0, 100, 1, {}, {}, {}, {}, 100, 16384}, own, &SampleKeys()},
      {"more from the area before than it holds", {2, 0, 200, 1, {}, {}, {}, {}, 100, 99}, own, &SampleKeys()},
      {"an area before that holds more than an area", {2, 0, 200, 1, {}, {}, {}, {}, 100, 16385}, own, &SampleKeys()},
      {"a negative part from the area before", {2, 100, 200, 1, {}, {}, {}, {}, -1, 16384}, own, &SampleKeys()},
      {"the first record reaching back", {1, 0, 200, 1, {}, {}, {}, {}, 100, 16384}, own, &SampleKeys()},
      {"an area before, yet nothing from it", {2, 0, 200, 1, {}, {}, {}, {}, 0, 16384}, own, &SampleKeys()},
      {"a proof of an area before, yet nothing from it",
       {2, 0, 200, 1, {}, {}, {}, {}, 0, 0, {}, ProofOf(1)},
       own,
       &SampleKeys()},
  };
  for (const Case& row : table) {
    std::vector<uint8_t> page(ImageBytes, 0);
    EncodeJournalHeader(header, SampleKeys().seal, page.data());
    PutRecord(page, row.record, row.sealedBy, *row.keys);
    JournalImage image;
    ASSERT_TRUE(ReadImage(page, page.size(), image)) << row.what;
    EXPECT_EQ(image.last.sequence, 0u) << row.what;
  }
}

// Bytes the encoder never writes, sealed again so that only they stand in
// the way: a header or a record is read only as the encoder writes it, and
// a record only in its own slot.
TEST(JournalFormatTest, OnlyWhatTheEncoderWritesIsRead) {
  struct Case {
    const char* what;
    int64_t at;     // the byte changed, in the first page
    uint8_t value;  // what it becomes
    bool readsHeader;
  };
  const int64_t second = JournalSlotOffset(SecondRecord.sequence);
  const std::vector<Case> table = {
      {"a put-back flag of 2", 14, 2, false},
      {"a generation flag of 2", 15, 2, false},
      {"a byte in the gap before the header's seal", 190, 1, false},
      {"a mode that is neither", 12, 'x', false},
      {"a record's magic word followed by a byte", second + 4, 1, true},
      {"a record's magic word followed by its last byte", second + 7, 0x80, true},
  };
  for (const Case& row : table) {
    std::vector<uint8_t> page = SampleImage();
    page[static_cast<size_t>(row.at)] = row.value;
    const ContentProof headerSeal = ResealJournalHeader(page.data(), SampleKeys().seal);
    ResealJournalRecord(page.data() + second, headerSeal, SampleKeys().seal);
    JournalImage image;
    ASSERT_EQ(ReadImage(page, page.size(), image), row.readsHeader) << row.what;
    if (row.readsHeader) {
      EXPECT_TRUE(SameRecord(image.last, FirstRecord)) << row.what << ": " << Shown(image.last);
    }
  }

  // Record 2 written in record 1's slot, and no other record.
  std::vector<uint8_t> page(ImageBytes, 0);
  EncodeJournalHeader(SampleHeader(), SampleKeys().seal, page.data());
  PutRecord(page, SecondRecord, Sealed(SampleHeader()), SampleKeys(), JournalSlotOffset(1));
  JournalImage image;
  ASSERT_TRUE(ReadImage(page, page.size(), image));
  EXPECT_EQ(image.last.sequence, 0u) << Shown(image.last);
}

TEST(JournalFormatTest, AHeaderThatCannotDescribeAPassIsNotRead) {
  struct Case {
    const char* what;
    void (*change)(JournalHeader&);
  };
  const std::vector<Case> table = {
      {"no data area", [](JournalHeader& h) { h.areaBytes = 0; }},
      {"a pass past the file's end", [](JournalHeader& h) { h.passEnd = h.file.length + 1; }},
      {"a pass that ends before it starts", [](JournalHeader& h) { h.passEnd = -1; }},
      {"an area past the largest", [](JournalHeader& h) { h.areaBytes = JournalMaxAreaBytes + 1; }},
      {"an area whose double overflows", [](JournalHeader& h) { h.areaBytes = INT64_MAX / 2 + 1; }},
      {"a file of negative length",
       [](JournalHeader& h) {
         h.file.length = -1;
         h.passEnd = -1;
       }},
      {"a journal larger than any offset", [](JournalHeader& h) { h.areaBytes = INT64_MAX; }},
  };
  for (const Case& row : table) {
    JournalHeader header = SampleHeader();
    row.change(header);
    JournalHeader read;
    EXPECT_FALSE(DecodeJournalHeader(Encoded(header).data(), read)) << row.what;
  }
}

// A journal is followed only when its areas lie within its real size.
TEST(JournalFormatTest, TheAreasMustLieWithinTheJournalsRealSize) {
  const JournalHeader header = SampleHeader();
  const int64_t whole = JournalFirstAreaOffset + 3 * header.areaBytes;
  EXPECT_TRUE(JournalLiesWithin(header, whole));
  EXPECT_TRUE(JournalLiesWithin(header, whole + 1));
  EXPECT_FALSE(JournalLiesWithin(header, whole - 1));
  EXPECT_FALSE(JournalLiesWithin(header, JournalFirstAreaOffset));
  EXPECT_FALSE(JournalLiesWithin(header, JournalFirstAreaOffset + 2 * header.areaBytes));
  JournalHeader huge = header;
  huge.areaBytes = INT64_MAX / 3 + 1;  // three times that wraps round to a negative size
  EXPECT_FALSE(JournalLiesWithin(huge, INT64_MAX));
}

// Every field of the header, the salt, owner and proofs among them, is
// kept: a changed one gives another header and another seal.
TEST(JournalFormatTest, EveryHeaderFieldIsKept) {
  struct Case {
    const char* what;
    void (*change)(JournalHeader&);
  };
  const std::vector<Case> table = {
      {"generation", [](JournalHeader& h) { h.file.generation ^= 1; }},
      {"generation known", [](JournalHeader& h) { h.file.generationKnown = false; }},
      {"salt", [](JournalHeader& h) { h.salt[15] ^= 1; }},
      {"owner", [](JournalHeader& h) { h.owner[0] ^= 1; }},
      {"first block", [](JournalHeader& h) { h.firstBlock[7] ^= 1; }},
      {"last block", [](JournalHeader& h) { h.lastBlock[15] ^= 0x80; }},
  };
  for (const Case& row : table) {
    JournalHeader header = SampleHeader();
    row.change(header);
    JournalHeader read;
    ASSERT_TRUE(DecodeJournalHeader(Encoded(header).data(), read)) << row.what;
    EXPECT_EQ(Encoded(read), Encoded(header)) << row.what;
    EXPECT_NE(Encoded(read), Encoded(SampleHeader())) << row.what;
    EXPECT_NE(Sealed(header).seal, Sealed(SampleHeader()).seal) << row.what;
  }
}

// A journal that an earlier version wrote is told apart by its version, not
// read as this one's.
TEST(JournalFormatTest, AnEarlierVersionIsNamedAndNotRead) {
  std::vector<uint8_t> page = SampleImage();
  EXPECT_EQ(JournalVersionOf(page.data(), page.size()), JournalFormatVersion);
  EXPECT_EQ(JournalFormatVersion, 4u);
  for (const uint8_t version : {1, 2, 3}) {
    std::vector<uint8_t> earlier = page;
    earlier[8] = version;  // the version field, then sealed as those versions sealed their headers
    if (version == 3) {
      ResealJournalHeader(earlier.data(), SampleKeys().seal);  // the same layout, its keys derived otherwise
    } else {
      SealRecord(earlier.data(), version == 1 ? 120 : 192);
    }
    EXPECT_EQ(JournalVersionOf(earlier.data(), earlier.size()), version);
    JournalImage image;
    EXPECT_FALSE(DecodeJournalImage(earlier.data(), earlier.size(), image)) << int{version};
  }
  const std::vector<uint8_t> other(ImageBytes, 0x44);
  EXPECT_EQ(JournalVersionOf(other.data(), other.size()), 0u);
}

// What the removal of a journal can leave (nothing, zeros, the beginning of
// a header) is told from a journal and from bytes that are none.
TEST(JournalFormatTest, AnEmptiedJournalIsToldFromOthers) {
  const std::vector<uint8_t> genuine = SampleImage();
  const std::vector<uint8_t> zeros(ImageBytes, 0);
  const std::vector<uint8_t> garbage(ImageBytes, 0x5a);
  struct Case {
    const char* what;
    const uint8_t* bytes;
    size_t count;
    bool emptied;
  };
  const std::vector<Case> table = {
      {"no bytes", zeros.data(), 0, true},
      {"a page of zeros", zeros.data(), zeros.size(), true},
      {"some zeros", zeros.data(), 100, true},
      {"the header's first bytes", genuine.data(), 20, true},
      {"the magic cut short", genuine.data(), 5, true},
      {"a whole journal", genuine.data(), genuine.size(), false},
      {"a whole header", genuine.data(), JournalHeaderBytes, false},
      {"other bytes", garbage.data(), garbage.size(), false},
      {"other bytes, short", garbage.data(), 20, false},
  };
  for (const Case& row : table) EXPECT_EQ(IsEmptiedJournal(row.bytes, row.count), row.emptied) << row.what;
}

TEST(JournalFormatTest, TheEdgeBlocksAreThoseAroundTheLatestRecordOrTheFilesEnds) {
  struct Case {
    const char* what;
    JournalRecord last;
    int64_t length;
    BlockRange before;
    BlockRange after;
  };
  const std::vector<Case> table = {
      {"no record", {}, 100000, {0, 4096}, {100000 - 4096, 4096}},
      {"no record, a short file", {}, 3000, {0, 3000}, {0, 3000}},
      {"the first record", FirstRecord, 100000, {0, 0}, {16384, 4096}},
      {"a record in the middle", SecondRecord, 100000, {10384 - 4096, 4096}, {32768, 4096}},
      {"a record near the end", {3, 90000, 8000, 1, {}, {}}, 100000, {90000 - 4096, 4096}, {98000, 2000}},
      {"a record to the end", {3, 90000, 10000, 1, {}, {}}, 100000, {90000 - 4096, 4096}, {100000, 0}},
      {"a record just after the start", {3, 1000, 8000, 1, {}, {}}, 100000, {0, 1000}, {9000, 4096}},
  };
  for (const Case& row : table) {
    JournalHeader header = SampleHeader();
    header.file.length = row.length;
    const JournalEdges edges = JournalEdgesOf(header, row.last);
    EXPECT_EQ(edges.before.offset, row.before.offset) << row.what;
    EXPECT_EQ(edges.before.length, row.before.length) << row.what;
    EXPECT_EQ(edges.after.offset, row.after.offset) << row.what;
    EXPECT_EQ(edges.after.length, row.after.length) << row.what;
  }
}

// The decision: the same file by identity and generation (where both know
// one), its length, and the proofs of the edge blocks the journal names;
// the modification time no longer decides.
TEST(JournalFormatTest, AJournalFitsOnlyTheFileInTheStateItDescribes) {
  const JournalHeader header = SampleHeader();
  const FileFingerprint& then = header.file;
  const auto with = [&](void (*change)(FileFingerprint&)) {
    FileFingerprint now = then;
    change(now);
    return now;
  };
  struct Case {
    const char* what;
    FileFingerprint now;
    bool withRecord;
    ContentProof before;
    ContentProof after;
    JournalFit fit;
  };
  const ContentProof first = header.firstBlock;
  const ContentProof last = header.lastBlock;
  const ContentProof other = ProofOf(0x01);
  const std::vector<Case> table = {
      {"the file as it was", then, false, first, last, JournalFit::Fits},
      {"the file as the record left it", then, true, FirstRecord.blockBefore, FirstRecord.blockAfter, JournalFit::Fits},
      {"touched since", with([](FileFingerprint& f) { f.modifiedSeconds += 1000; }), true, FirstRecord.blockBefore,
       FirstRecord.blockAfter, JournalFit::Fits},
      {"another inode", with([](FileFingerprint& f) { f.inode += 1; }), true, FirstRecord.blockBefore,
       FirstRecord.blockAfter, JournalFit::OtherFile},
      {"another device", with([](FileFingerprint& f) { f.device += 1; }), true, FirstRecord.blockBefore,
       FirstRecord.blockAfter, JournalFit::OtherFile},
      {"the inode number reused", with([](FileFingerprint& f) { f.generation += 1; }), true, FirstRecord.blockBefore,
       FirstRecord.blockAfter, JournalFit::OtherFile},
      {"no generation kept now", with([](FileFingerprint& f) {
         f.generationKnown = false;
         f.generation = 0;
       }),
       true, FirstRecord.blockBefore, FirstRecord.blockAfter, JournalFit::Fits},
      {"another length", with([](FileFingerprint& f) { f.length -= 1; }), true, FirstRecord.blockBefore,
       FirstRecord.blockAfter, JournalFit::OtherLength},
      {"new bytes before the range", then, true, other, FirstRecord.blockAfter, JournalFit::OtherContent},
      {"new bytes after the range", then, true, FirstRecord.blockBefore, other, JournalFit::OtherContent},
      {"the ends' proofs under a record", then, true, first, last, JournalFit::OtherContent},
      {"new first block", then, false, other, last, JournalFit::OtherContent},
      {"new last block", then, false, first, other, JournalFit::OtherContent},
      {"the record's proofs before any record", then, false, FirstRecord.blockBefore, FirstRecord.blockAfter,
       JournalFit::OtherContent},
  };
  for (const Case& row : table) {
    const JournalRecord record = row.withRecord ? FirstRecord : JournalRecord{};
    EXPECT_EQ(JournalFitsFile(header, record, row.now, row.before, row.after), row.fit) << row.what;
  }
  // Without a generation in the journal, the inode number and the proofs decide.
  JournalHeader unknown = header;
  unknown.file.generationKnown = false;
  EXPECT_EQ(JournalFitsFile(unknown, FirstRecord, with([](FileFingerprint& f) { f.generation += 1; }),
                            FirstRecord.blockBefore, FirstRecord.blockAfter),
            JournalFit::Fits);
}

}  // namespace
