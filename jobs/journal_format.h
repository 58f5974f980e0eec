#pragma once
// The journal of a pass in place as bytes: its records, their encoding, and
// what a journal read back from the disk says. No I/O here: the journal's
// file is jobs/pass_journal.h.
//
// Layout (little-endian): a header at 0 (mode, layer, the file's identity and
// inode generation, a key check, where the pass ends, the size of a data
// area, the salt of the journal's keys, the run that owns the pass, and keyed
// proofs of the file's first and last block as they were when the pass
// began); two record slots at 512 and 1024; three data areas from 4096.
// Record n (from 1) is in slot n mod 2 and says that the bytes of the file
// range [start, start + length) lie in the journal: in area n mod 3, or, for
// its first `fromEarlier` bytes, at the end of the area of record n - 1 (a
// decryption's record reaches back into the bytes its predecessor copied, so
// that the file need not be flushed at each boundary). A record is written
// only after the bytes it names are on the disk, and the part of the file
// before its range is; the file range is written only after the record is;
// an area is written again only once no record that names its bytes is the
// latest. So the record with the highest number always has intact bytes,
// and the ranges of the file before it are done. Each record also holds
// keyed proofs of the block just before its range (as the pass wrote it) and
// of the block just after it (as it still is): a file replaced or changed
// since the cut does not show them, whatever its inode number and times.
//
// Every byte is proven under the keys the user's key and the salt give
// (cipher/content_proof.h): the header by a seal over its bytes, each record
// by a seal over its bytes and the header's seal, and its area's bytes by a
// proof the record holds. A journal changed by other hands, one record taken
// from another journal, or a record's bytes changed, is never followed.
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

constexpr size_t JournalKeyCheckBytes = RecordKeyCheckBytes;
using JournalKeyCheck = RecordKeyCheck;

// The run a pass belongs to: all zero for a single-file run, a search's
// record id for the passes of that search.
constexpr size_t JournalOwnerBytes = 16;
using JournalOwner = std::array<uint8_t, JournalOwnerBytes>;

// The version this program writes and follows.
constexpr uint32_t JournalFormatVersion = 4;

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
  ContentSalt salt{};          // of the journal's keys
  JournalOwner owner{};
  ContentProof firstBlock{};  // the file's first and last block when the pass began
  ContentProof lastBlock{};
  ContentProof seal{};  // of the header's bytes, as encoded or read
};

struct JournalRecord {
  uint64_t sequence = 0;  // 0: no record yet
  int64_t start = 0;
  int64_t length = 0;
  int64_t committedSeconds = 0;  // the wall clock when it reached the disk
  ContentProof blockBefore{};    // the block before the range, as the pass wrote it
  ContentProof blockAfter{};     // the block after the range, as it still is
  ContentSalt areaNonce{};       // makes the key of the area's proof
  ContentProof areaProof{};      // of the area's first `length - fromEarlier` bytes
  // The range's first bytes that lie at the end of the area of the record
  // before (0: the whole range lies in the record's own area), the bytes that
  // area holds in all, and their proof as that record made it.
  int64_t fromEarlier = 0;
  int64_t earlierHeld = 0;
  ContentSalt earlierNonce{};
  ContentProof earlierProof{};
};

// The largest data area a journal may have: a header that says more is no
// journal of this program's.
constexpr int64_t JournalMaxAreaBytes = int64_t{64} << 20;

constexpr size_t JournalHeaderBytes = 208;
constexpr size_t JournalRecordBytes = 168;
constexpr int JournalAreaCount = 3;
constexpr int64_t JournalSlotOffsets[2] = {512, 1024};
// The header and the slots: the first page of a journal.
constexpr int64_t JournalFirstAreaOffset = 4096;

// The header's bytes, sealed under `seal`; returns the seal.
ContentProof EncodeJournalHeader(const JournalHeader& header, const ContentKey& seal, uint8_t* out);
// False unless the bytes are a header of this format with sensible fields;
// its seal is read, not proven (that needs the key: ProveJournalImage).
bool DecodeJournalHeader(const uint8_t* in, JournalHeader& header);
// True when the header's bytes hold their seal under `seal`.
bool JournalHeaderIsSealed(const uint8_t* in, const ContentKey& seal);
// The seal of a header's or a record's bytes made again under `seal`, over
// whatever they hold (as the encoders make it): for tests that change the
// bytes and keep only what the seal does not decide. Returns the seal.
ContentProof ResealJournalHeader(uint8_t* header, const ContentKey& seal);
void ResealJournalRecord(uint8_t* record, const ContentProof& headerSeal, const ContentKey& seal);
// The version of the format the first `count` bytes of a journal say they
// are of; 0 when they do not begin as a journal does.
uint32_t JournalVersionOf(const uint8_t* bytes, size_t count);
// True when the first `count` bytes of a journal are all zero or are a
// journal's beginning cut short: what a journal's removal leaves once its
// pass is done (a journal is always made whole under another name before it
// takes its own).
bool IsEmptiedJournal(const uint8_t* bytes, size_t count);

// A record is sealed with the header's seal, so that a slot left over from
// a journal this one replaced, or one copied from another journal, never
// counts.
void EncodeJournalRecord(const JournalRecord& record, const JournalHeader& header, const ContentKey& seal,
                         uint8_t* out);
// False unless the bytes are a record of `header` sealed under `seal` that fits it.
bool DecodeJournalRecord(const uint8_t* in, const JournalHeader& header, const ContentKey& seal, JournalRecord& record);

// Where record `sequence` goes, and where its own area's bytes go.
int64_t JournalSlotOffset(uint64_t sequence);
int64_t JournalAreaOffset(const JournalHeader& header, uint64_t sequence);
// The whole journal: its first page and the areas.
int64_t JournalFileBytes(const JournalHeader& header);
// Whether the data areas lie within a journal of `journalBytes` bytes (its
// real size, as the open file says): a journal cut shorter, or whose header
// names more room than it has, is not followed.
bool JournalLiesWithin(const JournalHeader& header, int64_t journalBytes);

// A piece of a record's range and where its bytes lie in the journal.
struct JournalPart {
  int64_t journalOffset = 0;
  int64_t fileOffset = 0;
  int64_t length = 0;
};
// The parts of a record's range in the order of the file: the one at the end
// of the earlier area (empty when the record has none) and its own.
struct JournalParts {
  JournalPart earlier;
  JournalPart own;
};
JournalParts JournalPartsOf(const JournalHeader& header, const JournalRecord& record);

// What the first page of a journal says: its header and its latest complete
// record (sequence 0 when there is none).
struct JournalImage {
  JournalHeader header;
  JournalRecord last;
};
// Decodes the header of the first `count` bytes of a journal, unproven: what
// it says of its file and its salt, which gives the keys that prove it.
// False when its header cannot be read, or is not whole in them. No record
// is read (`last` has sequence 0).
bool DecodeJournalImage(const uint8_t* bytes, size_t count, JournalImage& image);
// What the keys of the header's salt say of the same bytes. OtherKey: the
// key check is not the keys'. Changed: it is, but the header is not sealed
// by them: other hands changed it. Proven: the header is sealed, and `last`
// is its latest record that is sealed and in the slot its number gives it
// (the proof of its area's bytes is for the caller, who reads them).
enum class JournalProof : uint8_t { Proven, OtherKey, Changed };
JournalProof ProveJournalImage(const uint8_t* bytes, size_t count, const RecordKeys& keys, JournalImage& image);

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
