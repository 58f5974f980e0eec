// The reader of a pass's journal on any first page, proven under fixed keys.
// Input: the first byte is a set of flags (RepairsSeals: the header and both
// record slots get their seals under the fixed keys, as the encoder would make
// them over the fuzzed fields, so that the fuzzer reaches the fields behind
// the seals); the rest is the journal's first bytes.
// Invariants: no crash and no sanitizer report; decoding and proving the same
// bytes twice gives the same image; a header and a record that are taken
// encode to exactly the bytes they were read from (with their seals, when
// proven); a record is taken only from a proven header; a record taken lies in the file, its
// parts make up its range, each fits its data area, and the areas lie in the journal; the blocks whose
// proofs tell the file's state lie in the file and are at most a proof's
// block; a journal that is read is neither emptied nor of another version;
// the fit of the file the journal names, as the journal knows it, is Fits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_keys.h"
#include "fuzz_support.h"
#include "jobs/journal_format.h"

namespace {

constexpr uint8_t RepairsSeals = 1;

// The seals made again over the fuzzed fields under the fixed keys.
void RepairSeals(uint8_t* page) {
  const ContentProof headerSeal = ResealJournalHeader(page, FuzzKeys().seal);
  for (const int64_t slot : JournalSlotOffsets) ResealJournalRecord(page + slot, headerSeal, FuzzKeys().seal);
}

// True when [offset, offset + length) lies within [0, end), computed so that
// nothing overflows.
bool Within(int64_t offset, int64_t length, int64_t end) {
  return offset >= 0 && length >= 0 && offset <= end && length <= end - offset;
}

std::vector<uint8_t> Encoded(const JournalImage& image) {
  std::vector<uint8_t> bytes(JournalHeaderBytes + JournalRecordBytes);
  EncodeJournalHeader(image.header, FuzzKeys().seal, bytes.data());
  EncodeJournalRecord(image.last, image.header, FuzzKeys().seal, bytes.data() + JournalHeaderBytes);
  return bytes;
}

void CheckBlock(const BlockRange& block, int64_t fileLength, const char* invariant) {
  Require(Within(block.offset, block.length, fileLength) && block.length <= ProofBlockBytes, invariant);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  // The first page as the reader sees it: the bytes beyond those it is given
  // are zeros.
  const auto pageOf = [](const std::vector<uint8_t>& given) {
    std::vector<uint8_t> page(given);
    page.resize(std::max<size_t>(page.size(), JournalFirstAreaOffset));
    return page;
  };
  if (flags & RepairsSeals) {
    std::vector<uint8_t> repaired = pageOf(bytes);
    RepairSeals(repaired.data());
    std::copy_n(repaired.begin(), bytes.size(), bytes.begin());
  }
  const std::vector<uint8_t> page = pageOf(bytes);

  JournalImage image;
  const bool taken = DecodeJournalImage(bytes.data(), bytes.size(), image);
  JournalImage again;
  Require(DecodeJournalImage(bytes.data(), bytes.size(), again) == taken, "decoding is deterministic");
  if (!taken) return 0;
  Require(image.last.sequence == 0, "no record is taken before the header is proven");
  const JournalProof proof = ProveJournalImage(bytes.data(), bytes.size(), FuzzKeys(), image);
  Require(ProveJournalImage(bytes.data(), bytes.size(), FuzzKeys(), again) == proof, "proving is deterministic");
  Require(Encoded(image) == Encoded(again), "decoding gives the same image twice");
  Require(proof == JournalProof::Proven || image.last.sequence == 0, "a record is taken only from a proven header");

  const JournalHeader& header = image.header;
  uint8_t headerBytes[JournalHeaderBytes];
  EncodeJournalHeader(header, FuzzKeys().seal, headerBytes);
  const size_t compared = proof == JournalProof::Proven ? JournalHeaderBytes : JournalHeaderBytes - ContentProofBytes;
  Require(std::memcmp(headerBytes, page.data(), compared) == 0, "a header taken is what the encoder writes");
  Require(JournalVersionOf(bytes.data(), bytes.size()) == JournalFormatVersion, "a journal read is of this version");
  Require(!IsEmptiedJournal(bytes.data(), bytes.size()), "a journal read is not an emptied one");
  Require(header.areaBytes > 0 && Within(0, header.passEnd, header.file.length), "the pass lies in the file");
  Require(header.areaBytes <= (INT64_MAX - JournalFirstAreaOffset) / JournalAreaCount,
          "the journal's size is a number");

  const JournalRecord& last = image.last;
  if (last.sequence != 0) {
    const int64_t slot = JournalSlotOffset(last.sequence);
    uint8_t recordBytes[JournalRecordBytes];
    EncodeJournalRecord(last, header, FuzzKeys().seal, recordBytes);
    Require(std::memcmp(recordBytes, page.data() + slot, JournalRecordBytes) == 0,
            "a record taken is what the encoder writes, in its own slot");
    Require(last.length > 0 && Within(last.start, last.length, header.file.length), "a record's range is in the file");
    const JournalParts parts = JournalPartsOf(header, last);
    Require(parts.earlier.length + parts.own.length == last.length && parts.own.length > 0 &&
                parts.own.fileOffset == last.start + parts.earlier.length &&
                (parts.earlier.length == 0 || parts.earlier.fileOffset == last.start),
            "a record's parts make up its range");
    Require(parts.own.length <= header.areaBytes && last.earlierHeld <= header.areaBytes &&
                parts.earlier.length <= last.earlierHeld,
            "a record's bytes fit its areas");
    Require(Within(JournalAreaOffset(header, last.sequence), header.areaBytes, JournalFileBytes(header)),
            "a record's area is in the journal");
    if (last.fromEarlier > 0) {
      Require(last.sequence > 1 && Within(parts.earlier.journalOffset, parts.earlier.length, JournalFileBytes(header)),
              "the area before is in the journal");
    }
  }

  const JournalEdges edges = JournalEdgesOf(header, last);
  CheckBlock(edges.before, header.file.length, "the block before lies in the file");
  CheckBlock(edges.after, header.file.length, "the block after lies in the file");
  const ContentProof& before = last.sequence == 0 ? header.firstBlock : last.blockBefore;
  const ContentProof& after = last.sequence == 0 ? header.lastBlock : last.blockAfter;
  Require(JournalNamesFile(header, header.file), "a journal names its own file");
  Require(JournalFitsFile(header, last, header.file, before, after) == JournalFit::Fits,
          "the file as the journal knows it fits");
  FileFingerprint longer = header.file;
  longer.length = header.file.length == INT64_MAX ? 0 : header.file.length + 1;
  Require(JournalFitsFile(header, last, longer, before, after) == JournalFit::OtherLength,
          "a file of another length does not fit");
  return 0;
}
