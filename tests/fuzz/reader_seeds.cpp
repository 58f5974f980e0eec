// Writes the seed corpora of the journal and search record readers: genuine
// first pages of journals and genuine records, made with the program's own
// encoders, key checks and proofs under a fixed key and salts, so that the
// seeds are the same on every run. Each seed begins with the reader target's
// flag byte.
//
//   reader_seeds CORPUS_DIRECTORY   (writes journal_reader/ and search_record_reader/ in it)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cipher/content_proof.h"
#include "cipher/key_check.h"
#include "fuzz_keys.h"
#include "jobs/journal_format.h"
#include "search/search_record_format.h"

namespace {

constexpr const char* Key = FuzzKey;
constexpr uint8_t Genuine = 0;       // the reader takes the bytes as they are
constexpr uint8_t RepairsSeals = 1;  // the reader seals them again first

void WriteSeed(const std::filesystem::path& path, uint8_t flags, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.put(static_cast<char>(flags));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) {
    std::fprintf(stderr, "reader_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// What a proof of a block of `length` bytes of a file of the byte `fill` is.
ContentProof ProofOf(const ContentSalt& salt, const BlockRange& block, uint8_t fill) {
  RecordKeys keys = DeriveRecordKeys(Key, salt);
  const std::vector<uint8_t> bytes(static_cast<size_t>(block.length), fill);
  const ContentProof proof =
      ProveContent(keys.content, static_cast<uint64_t>(block.offset), bytes.data(), bytes.size());
  WipeRecordKeys(keys);
  return proof;
}

JournalHeader HeaderFor(char mode, int64_t length, int64_t areaBytes) {
  JournalHeader header;
  header.mode = mode;
  header.passEnd = length;
  header.areaBytes = areaBytes;
  header.file = {.device = 2049,
                 .inode = 131077,
                 .length = length,
                 .modifiedSeconds = 1700000000,
                 .modifiedNanoseconds = 123456789,
                 .generation = 0,
                 .generationKnown = false};
  header.keyCheck = FuzzKeys().check;
  header.startedSeconds = 1700000100;
  header.salt = FixedSalt(1);
  header.firstBlock = ProofOf(header.salt, FirstBlockOf(length), 'a');
  header.lastBlock = ProofOf(header.salt, LastBlockOf(length), 'a');
  return header;
}

JournalRecord RecordFor(const JournalHeader& header, uint64_t sequence, int64_t start, int64_t length) {
  JournalRecord record;
  record.sequence = sequence;
  record.start = start;
  record.length = length;
  record.committedSeconds = header.startedSeconds + static_cast<int64_t>(sequence);
  record.blockBefore = ProofOf(header.salt, BlockBefore(start), 'b');
  record.blockAfter = ProofOf(header.salt, BlockAfter(start + length, header.file.length), 'a');
  return record;
}

// The first page of a journal with its header and the records given, each
// in its own slot.
std::vector<uint8_t> PageOf(const JournalHeader& header, const std::vector<JournalRecord>& records) {
  std::vector<uint8_t> page(JournalFirstAreaOffset);
  JournalHeader sealed = header;
  sealed.seal = EncodeJournalHeader(header, FuzzKeys().seal, page.data());
  for (const JournalRecord& record : records) {
    EncodeJournalRecord(record, sealed, FuzzKeys().seal, page.data() + JournalSlotOffset(record.sequence));
  }
  return page;
}

// A genuine seed is proven under the fixed keys, with the latest record
// expected: otherwise the fuzzer would start from bytes no run follows.
const std::vector<uint8_t>& Proven(const std::vector<uint8_t>& page, uint64_t latest) {
  JournalImage image;
  if (!DecodeJournalImage(page.data(), page.size(), image) ||
      ProveJournalImage(page.data(), page.size(), FuzzKeys(), image) != JournalProof::Proven ||
      image.last.sequence != latest) {
    std::fprintf(stderr, "reader_seeds: a genuine journal seed is not proven\n");
    std::exit(1);
  }
  return page;
}

void WriteJournalSeeds(const std::filesystem::path& folder) {
  const JournalHeader fresh = HeaderFor('e', 40000, 40960);
  WriteSeed(folder / "fresh", Genuine, Proven(PageOf(fresh, {}), 0));
  WriteSeed(folder / "one-record", Genuine, Proven(PageOf(fresh, {RecordFor(fresh, 1, 0, 16384)}), 1));
  WriteSeed(folder / "two-records", Genuine,
            Proven(PageOf(fresh, {RecordFor(fresh, 1, 0, 16384), RecordFor(fresh, 2, 16384, 16384)}), 2));
  WriteSeed(folder / "two-records-repaired", RepairsSeals,
            PageOf(fresh, {RecordFor(fresh, 1, 0, 16384), RecordFor(fresh, 2, 16384, 16384)}));
  std::vector<uint8_t> cut = PageOf(fresh, {RecordFor(fresh, 1, 0, 16384)});
  cut.resize(JournalSlotOffsets[1] + JournalRecordBytes / 2);
  WriteSeed(folder / "cut-in-a-record", Genuine, cut);

  JournalHeader back = HeaderFor('d', 1 << 20, 1 << 20);
  back.layer = 2;
  back.putsBack = true;
  back.passEnd = 300000;
  back.file.generation = 77;
  back.file.generationKnown = true;
  back.owner.fill(0x5a);
  WriteSeed(folder / "puts-back", Genuine, Proven(PageOf(back, {RecordFor(back, 7, 4096, 8192)}), 7));

  // A decryption's record that reaches back into the end of the area of the
  // record before it.
  const JournalHeader decrypting = HeaderFor('d', 40000, 16384);
  JournalRecord reaching = RecordFor(decrypting, 2, 10000, 22768);
  reaching.fromEarlier = 6384;
  reaching.earlierHeld = 16384;
  reaching.earlierNonce = FixedSalt(3);
  WriteSeed(folder / "reaches-back", Genuine,
            Proven(PageOf(decrypting, {RecordFor(decrypting, 1, 0, 16384), reaching}), 2));

  // A record whose start and length add up past the largest signed 64-bit
  // value, with every seal and the header's seal genuine.
  JournalRecord overflow = RecordFor(fresh, 1, 0, 4096);
  overflow.start = INT64_MAX - 100;
  WriteSeed(folder / "range-overflows", Genuine, PageOf(fresh, {overflow}));
}

SearchEntry EntryFor(SearchEntryKind kind, uint64_t inode, bool hasGeneration) {
  SearchEntry entry;
  entry.kind = kind;
  entry.device = 2049;
  entry.inode = inode;
  entry.length = static_cast<int64_t>(inode * 1000);
  entry.hasGeneration = hasGeneration;
  entry.generation = hasGeneration ? inode + 9 : 0;
  entry.proof = ProofOf(FixedSalt(2), {0, 4096}, static_cast<uint8_t>(inode));
  return entry;
}

std::vector<uint8_t> RecordOf(char mode, const std::vector<SearchEntry>& entries) {
  SearchHeader header;
  header.mode = mode;
  JournalSalt keySalt{};
  for (size_t i = 0; i < keySalt.size(); ++i) keySalt[i] = static_cast<uint8_t>(i * 11);
  header.keyCheck = ComputeKeyCheck(Key, keySalt);
  for (size_t i = 0; i < header.id.size(); ++i) header.id[i] = static_cast<uint8_t>(0xc0 + i);
  header.salt = FixedSalt(2);
  std::vector<uint8_t> bytes(SearchHeaderBytes + entries.size() * SearchEntryBytes);
  EncodeSearchHeader(header, bytes.data());
  for (size_t i = 0; i < entries.size(); ++i) {
    EncodeSearchEntry(entries[i], bytes.data() + SearchHeaderBytes + i * SearchEntryBytes);
  }
  return bytes;
}

void WriteSearchRecordSeeds(const std::filesystem::path& folder) {
  WriteSeed(folder / "header-only", Genuine, RecordOf('e', {}));
  const std::vector<SearchEntry> every = {
      EntryFor(SearchEntryKind::Done, 11, true),         EntryFor(SearchEntryKind::OneWrite, 12, false),
      EntryFor(SearchEntryKind::Done, 12, false),        EntryFor(SearchEntryKind::UndoBegins, 0, false),
      EntryFor(SearchEntryKind::UndoOneWrite, 11, true), EntryFor(SearchEntryKind::Undone, 11, true)};
  WriteSeed(folder / "every-kind", Genuine, RecordOf('d', every));
  WriteSeed(folder / "every-kind-repaired", RepairsSeals, RecordOf('d', every));
  std::vector<uint8_t> torn = RecordOf('e', {every[0], every[1], every[2]});
  torn.resize(torn.size() - SearchEntryBytes / 2);
  WriteSeed(folder / "torn-last-entry", Genuine, torn);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reader_seeds CORPUS_DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  WriteJournalSeeds(corpus / "journal_reader");
  WriteSearchRecordSeeds(corpus / "search_record_reader");
  return 0;
}
