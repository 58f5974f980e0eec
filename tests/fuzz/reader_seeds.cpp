// Writes the seed corpora of the journal and search record readers: genuine
// first pages of journals and genuine records, made with the program's own
// encoders, key checks and proofs under the fuzz targets' fixed keys, so that the
// seeds are the same on every run. Each seed begins with the reader target's
// flag byte.
//
//   reader_seeds CORPUS_DIRECTORY   (writes journal_reader/ and search_record_reader/ in it)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cipher/content_proof.h"
#include "fuzz_keys.h"
#include "jobs/journal_format.h"
#include "search/search_record_format.h"

namespace {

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
ContentProof ProofOf(const BlockRange& block, uint8_t fill) {
  const std::vector<uint8_t> bytes(static_cast<size_t>(block.length), fill);
  return ProveContent(FuzzKeys().content, static_cast<uint64_t>(block.offset), bytes.data(), bytes.size());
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
  header.firstBlock = ProofOf(FirstBlockOf(length), 'a');
  header.lastBlock = ProofOf(LastBlockOf(length), 'a');
  return header;
}

JournalRecord RecordFor(const JournalHeader& header, uint64_t sequence, int64_t start, int64_t length) {
  JournalRecord record;
  record.sequence = sequence;
  record.start = start;
  record.length = length;
  record.committedSeconds = header.startedSeconds + static_cast<int64_t>(sequence);
  record.blockBefore = ProofOf(BlockBefore(start), 'b');
  record.blockAfter = ProofOf(BlockAfter(start + length, header.file.length), 'a');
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
  entry.proof = ProofOf({0, 4096}, static_cast<uint8_t>(inode));
  return entry;
}

SearchHeader SearchHeaderFor(char mode, uint8_t layer, const std::string& patterns, uint8_t idSeed) {
  SearchHeader header;
  header.mode = mode;
  header.layer = layer;
  header.salt = FixedSalt(2);
  header.keyCheck = FuzzKeys().check;
  for (size_t i = 0; i < header.id.size(); ++i) header.id[i] = static_cast<uint8_t>(idSeed + i);
  header.directory = {
      .device = 2049, .inode = 131073, .hasGeneration = layer == 2, .generation = layer == 2 ? 4711u : 0};
  header.patterns = patterns;
  return header;
}

// A record of `header` and `entries`, sealed under the fuzz targets' seal
// key (not the one the key derives, so that a target need not derive it).
std::vector<uint8_t> RecordOf(const SearchHeader& header, const std::vector<SearchEntry>& entries) {
  std::vector<uint8_t> bytes = EncodeSearchHeader(header, FuzzKeys().seal);
  const ContentProof headerSeal = SearchHeaderSealOf(bytes);
  const size_t headerBytes = bytes.size();
  bytes.resize(headerBytes + entries.size() * SearchEntryBytes);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = headerBytes + i * SearchEntryBytes;
    EncodeSearchEntry(entries[i], at, headerSeal, FuzzKeys().seal, bytes.data() + at);
  }
  return bytes;
}

void WriteSearchRecordSeeds(const std::filesystem::path& folder) {
  const SearchHeader fresh = SearchHeaderFor('e', 1, "*.dat\n", 0xc0);
  WriteSeed(folder / "header-only", Genuine, RecordOf(fresh, {}));
  const std::vector<SearchEntry> every = {
      EntryFor(SearchEntryKind::Done, 11, true),         EntryFor(SearchEntryKind::OneWrite, 12, false),
      EntryFor(SearchEntryKind::Done, 12, false),        EntryFor(SearchEntryKind::UndoBegins, 0, false),
      EntryFor(SearchEntryKind::UndoOneWrite, 11, true), EntryFor(SearchEntryKind::Undone, 11, true)};
  const SearchHeader undoing = SearchHeaderFor('d', 2, "*.dat\nl*.txt\n*\n", 0xd0);
  WriteSeed(folder / "every-kind", Genuine, RecordOf(undoing, every));
  WriteSeed(folder / "every-kind-repaired", RepairsSeals, RecordOf(undoing, every));
  std::vector<uint8_t> torn = RecordOf(fresh, {every[0], every[1], every[2]});
  torn.resize(torn.size() - SearchEntryBytes / 2);
  WriteSeed(folder / "torn-last-entry", Genuine, torn);
  // The third entry of another record of the same search (another id), at
  // the place it held there: its seal is bound to the other header's.
  std::vector<uint8_t> replayed = RecordOf(fresh, {every[0], every[1], every[2]});
  const std::vector<uint8_t> other = RecordOf(SearchHeaderFor('e', 1, "*.dat\n", 0xe0), every);
  const size_t third = replayed.size() - SearchEntryBytes;
  std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(third), SearchEntryBytes,
              replayed.begin() + static_cast<std::ptrdiff_t>(third));
  WriteSeed(folder / "entry-of-another-record", Genuine, replayed);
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
