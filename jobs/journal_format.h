#pragma once
// The journal of a pass in place as bytes: its records, their encoding, and
// what a journal read back from the disk says. No I/O here: the journal's
// file is jobs/pass_journal.h.
//
// Layout (little-endian): a header at 0 (mode, layer, the file's identity, a
// key check, where the pass ends, the size of a data area); two record slots
// at 512 and 1024; two data areas from 4096. Record n (from 1) holds the
// bytes of the file range [start, start + length) in area n mod 2, and is
// written only after its area is on the disk; the file range is written only
// after the record is; the next record starts only after the file range is.
// So the record with the highest number always has intact bytes, and the
// ranges of the file before it are done.
#include <array>
#include <cstddef>
#include <cstdint>

// A file as its journal knows it (its identity, length and modification
// time): a changed file does not match.
struct FileFingerprint {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t length = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;

  bool operator==(const FileFingerprint&) const = default;
};

constexpr size_t JournalKeyCheckBytes = 32;
using JournalKeyCheck = std::array<uint8_t, JournalKeyCheckBytes>;

// The bytes a key check is made from for a file.
constexpr size_t JournalSaltBytes = 256;
using JournalSalt = std::array<uint8_t, JournalSaltBytes>;

struct JournalHeader {
  char mode = 'e';  // the pass the journal protects: 'e' or 'd'
  uint8_t layer = 1;
  bool putsBack = false;  // the pass puts the file back after an unfinished pass of the other mode
  int64_t passEnd = 0;    // the pass runs from 0 to here
  int64_t areaBytes = 0;  // the room of each data area
  FileFingerprint file;
  JournalKeyCheck keyCheck{};
  int64_t startedSeconds = 0;  // the wall clock when the pass began
};

struct JournalRecord {
  uint64_t sequence = 0;  // 0: no record yet
  int64_t start = 0;
  int64_t length = 0;
  int64_t committedSeconds = 0;  // the wall clock when it reached the disk
};

constexpr size_t JournalHeaderBytes = 120;
constexpr size_t JournalRecordBytes = 56;
constexpr int64_t JournalSlotOffsets[2] = {512, 1024};
// The header and the slots: the first page of a journal.
constexpr int64_t JournalFirstAreaOffset = 4096;

void EncodeJournalHeader(const JournalHeader& header, uint8_t* out);
// False unless the bytes are a sealed header of this format with sensible fields.
bool DecodeJournalHeader(const uint8_t* in, JournalHeader& header);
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

// What the first page of a journal says: its header and its latest complete
// record (sequence 0 when there is none).
struct JournalImage {
  JournalHeader header;
  JournalRecord last;
};
// Decodes the first `count` bytes of a journal (those beyond are read as
// zeros). False when its header cannot be read.
bool DecodeJournalImage(const uint8_t* bytes, size_t count, JournalImage& image);

// True when the file is still the one the journal protects: the same device,
// inode and length, and the modification time the journal names, or one the
// pass's own writes can have given it (from its start until shortly after its
// latest record `last`).
bool JournalFitsFile(const JournalHeader& header, const JournalRecord& last, const FileFingerprint& now);

// The 256 bytes the key check of `file` is made from: its identity, mixed
// with fixed words.
JournalSalt KeyCheckSaltFor(const FileFingerprint& file);
