#pragma once
// The journal of a pass in place as bytes: its records, their encoding, and
// what a journal read back from the disk says. No I/O here: the journal's
// file is jobs/pass_journal.h.
//
// Layout (little-endian): a header at 0 (mode, layer, the file's identity and
// inode generation, a key check, where the pass ends, the size of a data
// area, a content salt, the run that owns the pass, and keyed proofs of the
// file's first and last block as they were when the pass began); two record slots
// at 512 and 1024; two data areas from 4096. Record n (from 1) holds the
// bytes of the file range [start, start + length) in area n mod 2, and is
// written only after its area is on the disk; the file range is written only
// after the record is; the next record starts only after the file range is.
// So the record with the highest number always has intact bytes, and the
// ranges of the file before it are done. Each record also holds keyed proofs
// of the block just before its range (as the pass wrote it) and of the block
// just after it (as it still is): a file replaced or changed since the cut
// does not show them, whatever its inode number and times.
#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher/content_proof.h"

// A file as its journal knows it: its identity, length and modification
// time, and the generation of its inode where the file system keeps one (a
// file made under a reused inode number has another).
struct FileFingerprint {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  uint64_t generation = 0;
  bool generationKnown = false;

  bool operator==(const FileFingerprint&) const = default;
};

constexpr size_t JournalKeyCheckBytes = 32;
using JournalKeyCheck = std::array<uint8_t, JournalKeyCheckBytes>;

// The bytes a key check is made from for a file.
constexpr size_t JournalSaltBytes = 256;
using JournalSalt = std::array<uint8_t, JournalSaltBytes>;

// The run a pass belongs to: all zero for a single-file run, a search's
// record id for the passes of that search.
constexpr size_t JournalOwnerBytes = 16;
using JournalOwner = std::array<uint8_t, JournalOwnerBytes>;

// The version this program writes and follows.
constexpr uint32_t JournalFormatVersion = 2;

// Where a proof's block lies in the file.
struct BlockRange {
  int64_t offset = 0;
  int64_t length = 0;
};
// The largest block a proof covers.
constexpr int64_t ProofBlockBytes = 4096;

struct JournalHeader {
  char mode = 'e';  // the pass the journal protects: 'e' or 'd'
  uint8_t layer = 1;
  bool putsBack = false;  // the pass puts the file back after an unfinished pass of the other mode
  int64_t passEnd = 0;    // the pass runs from 0 to here
  int64_t areaBytes = 0;  // the room of each data area
  FileFingerprint file;
  JournalKeyCheck keyCheck{};
  int64_t startedSeconds = 0;  // the wall clock when the pass began
  ContentSalt salt{};          // of the proofs' key
  JournalOwner owner{};
  ContentProof firstBlock{};  // the file's first and last block when the pass began
  ContentProof lastBlock{};
};

struct JournalRecord {
  uint64_t sequence = 0;  // 0: no record yet
  int64_t start = 0;
  int64_t length = 0;
  int64_t committedSeconds = 0;  // the wall clock when it reached the disk
  ContentProof blockBefore{};    // the block before the range, as the pass wrote it
  ContentProof blockAfter{};     // the block after the range, as it still is
};

// The largest data area a journal may have: a header that says more is no
// journal of this program's.
constexpr int64_t JournalMaxAreaBytes = int64_t{64} << 20;

constexpr size_t JournalHeaderBytes = 192;
constexpr size_t JournalRecordBytes = 88;
constexpr int64_t JournalSlotOffsets[2] = {512, 1024};
// The header and the slots: the first page of a journal.
constexpr int64_t JournalFirstAreaOffset = 4096;

void EncodeJournalHeader(const JournalHeader& header, uint8_t* out);
// False unless the bytes are a sealed header of this format with sensible fields.
bool DecodeJournalHeader(const uint8_t* in, JournalHeader& header);
// The version of the format the first `count` bytes of a journal say they
// are of; 0 when they do not begin as a journal does.
uint32_t JournalVersionOf(const uint8_t* bytes, size_t count);
// True when the first `count` bytes of a journal are all zero or are a
// journal's beginning cut short: what a journal's removal leaves once its
// pass is done (a journal is always made whole under another name before it
// takes its own).
bool IsEmptiedJournal(const uint8_t* bytes, size_t count);
// What names the header in each of its records.
uint64_t JournalHeaderSeal(const JournalHeader& header);

// A record names the header it belongs to (`headerSeal`), so that a slot left
// over from a journal this one replaced never counts.
void EncodeJournalRecord(const JournalRecord& record, uint64_t headerSeal, uint8_t* out);
// False unless the bytes are a sealed record of `header` that fits it.
bool DecodeJournalRecord(const uint8_t* in, uint64_t headerSeal, const JournalHeader& header, JournalRecord& record);

// Where record `sequence` goes, and where its bytes go.
int64_t JournalSlotOffset(uint64_t sequence);
int64_t JournalAreaOffset(const JournalHeader& header, uint64_t sequence);
// The whole journal: its first page and both areas.
int64_t JournalFileBytes(const JournalHeader& header);
// Whether both data areas lie within a journal of `journalBytes` bytes (its
// real size, as the open file says): a journal cut shorter, or whose header
// names more room than it has, is not followed.
bool JournalLiesWithin(const JournalHeader& header, int64_t journalBytes);

// What the first page of a journal says: its header and its latest complete
// record (sequence 0 when there is none).
struct JournalImage {
  JournalHeader header;
  JournalRecord last;
};
// Decodes the first `count` bytes of a journal (those beyond its header, up
// to its first page, are read as zeros). False when its header cannot be
// read, or is not whole in them.
bool DecodeJournalImage(const uint8_t* bytes, size_t count, JournalImage& image);

// The blocks of the file whose proofs tell whether it is in the state the
// journal describes: before its first record, the file's first and last
// block; after, the blocks just before and just after the latest record's
// range. Each at most ProofBlockBytes, empty at the file's ends.
struct JournalEdges {
  BlockRange before;
  BlockRange after;
};
JournalEdges JournalEdgesOf(const JournalHeader& header, const JournalRecord& last);
BlockRange FirstBlockOf(int64_t fileLength);
BlockRange LastBlockOf(int64_t fileLength);
BlockRange BlockBefore(int64_t offset);
BlockRange BlockAfter(int64_t offset, int64_t fileLength);

// What a file is to the journal found beside it.
enum class JournalFit : uint8_t {
  Fits,
  OtherFile,     // another device or inode, or the same inode number under another generation
  OtherLength,   // the same file, another length
  OtherContent,  // the same file, but its edge blocks are not as the journal says
};
// The decision whether the file `now` is in the state the journal describes:
// the same device, inode and length, the same generation where both know one,
// and `edgesNow` (the proofs of the blocks JournalEdgesOf names, as the file
// holds them now, under the journal's key) equal to those the journal holds.
JournalFit JournalFitsFile(const JournalHeader& header, const JournalRecord& last, const FileFingerprint& now,
                           const ContentProof& beforeNow, const ContentProof& afterNow);
// Whether `now` is the file the journal was made for by identity alone (the
// device and inode, and the generation where both know one).
bool JournalNamesFile(const JournalHeader& header, const FileFingerprint& now);

// The 256 bytes the key check of `file` is made from: its identity, mixed
// with fixed words.
JournalSalt KeyCheckSaltFor(const FileFingerprint& file);
