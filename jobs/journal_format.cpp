#include "jobs/journal_format.h"

#include <algorithm>
#include <cstring>

#include "run/checked_record.h"

namespace {

constexpr uint8_t Magic[8] = {'D', 'R', 'T', 'H', 'U', 'L', 'X', 'J'};
constexpr uint32_t FormatVersion = JournalFormatVersion;
constexpr uint32_t RecordMagic = 0x44524543;  // "CERD" read as bytes

// Where the seals lie: the last bytes of the header and of a record.
constexpr size_t HeaderBody = JournalHeaderBytes - ContentProofBytes;
constexpr size_t RecordBody = JournalRecordBytes - ContentProofBytes;
// What each seal is bound to, so that no sealed bytes pass for the other's.
constexpr uint64_t HeaderContext = 0x4a48;  // "HJ"
constexpr uint64_t RecordContext = 0x4a52;  // "RJ"

static_assert(JournalSlotOffsets[0] >= static_cast<int64_t>(JournalHeaderBytes) &&
              JournalSlotOffsets[1] >= JournalSlotOffsets[0] + static_cast<int64_t>(JournalRecordBytes) &&
              JournalFirstAreaOffset >= JournalSlotOffsets[1] + static_cast<int64_t>(JournalRecordBytes));

ContentProof HeaderSeal(const uint8_t* bytes, const ContentKey& seal) {
  return ProveContent(seal, HeaderContext, bytes, HeaderBody);
}

// A record's seal covers its header's seal and its own bytes before the seal.
ContentProof RecordSeal(const uint8_t* bytes, const ContentProof& headerSeal, const ContentKey& seal) {
  uint8_t sealed[ContentProofBytes + RecordBody];
  std::memcpy(sealed, headerSeal.data(), ContentProofBytes);
  std::memcpy(sealed + ContentProofBytes, bytes, RecordBody);
  return ProveContent(seal, RecordContext, sealed, sizeof sealed);
}

ContentProof ProofAt(const uint8_t* at) {
  ContentProof proof;
  std::memcpy(proof.data(), at, proof.size());
  return proof;
}

}  // namespace

ContentProof EncodeJournalHeader(const JournalHeader& header, const ContentKey& seal, uint8_t* out) {
  std::memset(out, 0, JournalHeaderBytes);
  std::memcpy(out, Magic, sizeof Magic);
  PutLittleEndian(out + 8, FormatVersion, 4);
  out[12] = static_cast<uint8_t>(header.mode);
  out[13] = header.layer;
  out[14] = header.putsBack ? 1 : 0;
  out[15] = header.file.generationKnown ? 1 : 0;
  PutLittleEndian(out + 16, static_cast<uint64_t>(header.passEnd), 8);
  PutLittleEndian(out + 24, static_cast<uint64_t>(header.areaBytes), 8);
  PutLittleEndian(out + 32, header.file.device, 8);
  PutLittleEndian(out + 40, header.file.inode, 8);
  PutLittleEndian(out + 48, static_cast<uint64_t>(header.file.length), 8);
  PutLittleEndian(out + 56, static_cast<uint64_t>(header.file.modifiedSeconds), 8);
  PutLittleEndian(out + 64, static_cast<uint64_t>(header.file.modifiedNanoseconds), 8);
  std::memcpy(out + 72, header.keyCheck.data(), JournalKeyCheckBytes);
  PutLittleEndian(out + 104, static_cast<uint64_t>(header.startedSeconds), 8);
  PutLittleEndian(out + 112, header.file.generation, 8);
  std::memcpy(out + 120, header.salt.data(), ContentSaltBytes);
  std::memcpy(out + 136, header.owner.data(), JournalOwnerBytes);
  std::memcpy(out + 152, header.firstBlock.data(), ContentProofBytes);
  std::memcpy(out + 168, header.lastBlock.data(), ContentProofBytes);
  return ResealJournalHeader(out, seal);
}

ContentProof ResealJournalHeader(uint8_t* header, const ContentKey& seal) {
  const ContentProof sealed = HeaderSeal(header, seal);
  std::memcpy(header + HeaderBody, sealed.data(), ContentProofBytes);
  return sealed;
}

void ResealJournalRecord(uint8_t* record, const ContentProof& headerSeal, const ContentKey& seal) {
  const ContentProof sealed = RecordSeal(record, headerSeal, seal);
  std::memcpy(record + RecordBody, sealed.data(), ContentProofBytes);
}

bool DecodeJournalHeader(const uint8_t* in, JournalHeader& header) {
  if (std::memcmp(in, Magic, sizeof Magic) != 0 || GetLittleEndian(in + 8, 4) != FormatVersion) return false;
  // The flags are 0 or 1 and the gap before the seal is zero, as the encoder writes them.
  if (in[14] > 1 || in[15] > 1 || !std::all_of(in + 184, in + HeaderBody, [](uint8_t b) { return b == 0; })) {
    return false;
  }
  header.mode = static_cast<char>(in[12]);
  header.layer = in[13];
  header.putsBack = in[14] != 0;
  header.file.generationKnown = in[15] != 0;
  header.passEnd = static_cast<int64_t>(GetLittleEndian(in + 16, 8));
  header.areaBytes = static_cast<int64_t>(GetLittleEndian(in + 24, 8));
  header.file.device = GetLittleEndian(in + 32, 8);
  header.file.inode = GetLittleEndian(in + 40, 8);
  header.file.length = static_cast<int64_t>(GetLittleEndian(in + 48, 8));
  header.file.modifiedSeconds = static_cast<int64_t>(GetLittleEndian(in + 56, 8));
  header.file.modifiedNanoseconds = static_cast<int64_t>(GetLittleEndian(in + 64, 8));
  std::memcpy(header.keyCheck.data(), in + 72, JournalKeyCheckBytes);
  header.startedSeconds = static_cast<int64_t>(GetLittleEndian(in + 104, 8));
  header.file.generation = GetLittleEndian(in + 112, 8);
  std::memcpy(header.salt.data(), in + 120, ContentSaltBytes);
  std::memcpy(header.owner.data(), in + 136, JournalOwnerBytes);
  header.firstBlock = ProofAt(in + 152);
  header.lastBlock = ProofAt(in + 168);
  header.seal = ProofAt(in + HeaderBody);
  return (header.mode == 'e' || header.mode == 'd') && header.areaBytes > 0 &&
         header.areaBytes <= JournalMaxAreaBytes && header.file.length >= 0 && header.passEnd >= 0 &&
         header.passEnd <= header.file.length;
}

bool JournalHeaderIsSealed(const uint8_t* in, const ContentKey& seal) {
  return SameProof(HeaderSeal(in, seal), ProofAt(in + HeaderBody));
}

void EncodeJournalRecord(const JournalRecord& record, const JournalHeader& header, const ContentKey& seal,
                         uint8_t* out) {
  std::memset(out, 0, JournalRecordBytes);
  PutLittleEndian(out, RecordMagic, 4);
  PutLittleEndian(out + 8, record.sequence, 8);
  PutLittleEndian(out + 16, static_cast<uint64_t>(record.start), 8);
  PutLittleEndian(out + 24, static_cast<uint64_t>(record.length), 8);
  PutLittleEndian(out + 32, static_cast<uint64_t>(record.committedSeconds), 8);
  std::memcpy(out + 40, record.blockBefore.data(), ContentProofBytes);
  std::memcpy(out + 56, record.blockAfter.data(), ContentProofBytes);
  std::memcpy(out + 72, record.areaNonce.data(), ContentSaltBytes);
  std::memcpy(out + 88, record.areaProof.data(), ContentProofBytes);
  PutLittleEndian(out + 104, static_cast<uint64_t>(record.fromEarlier), 8);
  PutLittleEndian(out + 112, static_cast<uint64_t>(record.earlierHeld), 8);
  std::memcpy(out + 120, record.earlierNonce.data(), ContentSaltBytes);
  std::memcpy(out + 136, record.earlierProof.data(), ContentProofBytes);
  ResealJournalRecord(out, header.seal, seal);
}

bool DecodeJournalRecord(const uint8_t* in, const JournalHeader& header, const ContentKey& seal,
                         JournalRecord& record) {
  if (GetLittleEndian(in, 8) != RecordMagic ||
      !SameProof(RecordSeal(in, header.seal, seal), ProofAt(in + RecordBody))) {
    return false;
  }
  record.sequence = GetLittleEndian(in + 8, 8);
  record.start = static_cast<int64_t>(GetLittleEndian(in + 16, 8));
  record.length = static_cast<int64_t>(GetLittleEndian(in + 24, 8));
  record.committedSeconds = static_cast<int64_t>(GetLittleEndian(in + 32, 8));
  record.blockBefore = ProofAt(in + 40);
  record.blockAfter = ProofAt(in + 56);
  std::memcpy(record.areaNonce.data(), in + 72, ContentSaltBytes);
  record.areaProof = ProofAt(in + 88);
  record.fromEarlier = static_cast<int64_t>(GetLittleEndian(in + 104, 8));
  record.earlierHeld = static_cast<int64_t>(GetLittleEndian(in + 112, 8));
  std::memcpy(record.earlierNonce.data(), in + 120, ContentSaltBytes);
  record.earlierProof = ProofAt(in + 136);
  // Compared without a sum: the values come from the disk, and a start near
  // the largest offset must not wrap round to a range that seems to fit.
  if (record.sequence == 0 || record.start < 0 || record.length <= 0 || record.start > header.file.length ||
      record.length > header.file.length - record.start) {
    return false;
  }
  // The record's own area holds the range's last bytes, at least one.
  if (record.fromEarlier < 0 || record.fromEarlier >= record.length ||
      record.length - record.fromEarlier > header.areaBytes) {
    return false;
  }
  if (record.fromEarlier == 0) {
    // No earlier part: nothing of one, as the encoder writes it.
    return record.earlierHeld == 0 && std::all_of(in + 120, in + 152, [](uint8_t b) { return b == 0; });
  }
  // The earlier part is the end of the area of the record before.
  return record.sequence > 1 && record.earlierHeld >= record.fromEarlier && record.earlierHeld <= header.areaBytes;
}

int64_t JournalSlotOffset(uint64_t sequence) { return JournalSlotOffsets[sequence % 2]; }

int64_t JournalAreaOffset(const JournalHeader& header, uint64_t sequence) {
  return JournalFirstAreaOffset + static_cast<int64_t>(sequence % JournalAreaCount) * header.areaBytes;
}

int64_t JournalFileBytes(const JournalHeader& header) {
  return JournalFirstAreaOffset + JournalAreaCount * header.areaBytes;
}

JournalParts JournalPartsOf(const JournalHeader& header, const JournalRecord& record) {
  JournalParts parts;
  if (record.fromEarlier > 0) {
    parts.earlier = {JournalAreaOffset(header, record.sequence - 1) + record.earlierHeld - record.fromEarlier,
                     record.start, record.fromEarlier};
  }
  parts.own = {JournalAreaOffset(header, record.sequence), record.start + record.fromEarlier,
               record.length - record.fromEarlier};
  return parts;
}

bool JournalLiesWithin(const JournalHeader& header, int64_t journalBytes) {
  // A decoded header's area is at most JournalMaxAreaBytes: the sum cannot wrap.
  return header.areaBytes > 0 && header.areaBytes <= JournalMaxAreaBytes && JournalFileBytes(header) <= journalBytes;
}

bool DecodeJournalImage(const uint8_t* bytes, size_t count, JournalImage& image) {
  // A header is read from its own bytes, never from zeros after a cut.
  image.last = JournalRecord{};
  return count >= JournalHeaderBytes && DecodeJournalHeader(bytes, image.header);
}

JournalProof ProveJournalImage(const uint8_t* bytes, size_t count, const RecordKeys& keys, JournalImage& image) {
  image.last = JournalRecord{};
  if (!SameKeyCheck(image.header.keyCheck, keys.check)) return JournalProof::OtherKey;
  if (count < JournalHeaderBytes || !JournalHeaderIsSealed(bytes, keys.seal)) return JournalProof::Changed;
  // The slots beyond the bytes read (a journal cut short) are read as zeros.
  uint8_t page[JournalFirstAreaOffset] = {};
  std::memcpy(page, bytes, std::min(count, sizeof page));
  for (const int64_t slot : JournalSlotOffsets) {
    JournalRecord record;
    // A record counts only in the slot its number gives it.
    if (DecodeJournalRecord(page + slot, image.header, keys.seal, record) &&
        JournalSlotOffset(record.sequence) == slot && record.sequence > image.last.sequence) {
      image.last = record;
    }
  }
  return JournalProof::Proven;
}

uint32_t JournalVersionOf(const uint8_t* bytes, size_t count) {
  if (count < 12 || std::memcmp(bytes, Magic, sizeof Magic) != 0) return 0;
  return static_cast<uint32_t>(GetLittleEndian(bytes + 8, 4));
}

bool IsEmptiedJournal(const uint8_t* bytes, size_t count) {
  const size_t page = std::min(count, static_cast<size_t>(JournalFirstAreaOffset));
  if (std::all_of(bytes, bytes + page, [](uint8_t b) { return b == 0; })) return true;
  // Shorter than a header, yet begun as one: never written so, only left so.
  return count < JournalHeaderBytes && std::memcmp(bytes, Magic, std::min(count, sizeof Magic)) == 0;
}

BlockRange FirstBlockOf(int64_t fileLength) { return {0, std::min(fileLength, ProofBlockBytes)}; }

BlockRange LastBlockOf(int64_t fileLength) {
  const int64_t length = std::min(fileLength, ProofBlockBytes);
  return {fileLength - length, length};
}

BlockRange BlockBefore(int64_t offset) {
  const int64_t length = std::min(offset, ProofBlockBytes);
  return {offset - length, length};
}

BlockRange BlockAfter(int64_t offset, int64_t fileLength) {
  return {offset, std::clamp<int64_t>(fileLength - offset, 0, ProofBlockBytes)};
}

JournalEdges JournalEdgesOf(const JournalHeader& header, const JournalRecord& last) {
  const int64_t length = header.file.length;
  if (last.sequence == 0) return {FirstBlockOf(length), LastBlockOf(length)};
  return {BlockBefore(last.start), BlockAfter(last.start + last.length, length)};
}

bool JournalNamesFile(const JournalHeader& header, const FileFingerprint& now) {
  const FileFingerprint& then = header.file;
  if (now.device != then.device || now.inode != then.inode) return false;
  return !(now.generationKnown && then.generationKnown && now.generation != then.generation);
}

JournalFit JournalFitsFile(const JournalHeader& header, const JournalRecord& last, const FileFingerprint& now,
                           const ContentProof& beforeNow, const ContentProof& afterNow) {
  if (!JournalNamesFile(header, now)) return JournalFit::OtherFile;
  if (now.length != header.file.length) return JournalFit::OtherLength;
  const bool before = SameProof(beforeNow, last.sequence == 0 ? header.firstBlock : last.blockBefore);
  const bool after = SameProof(afterNow, last.sequence == 0 ? header.lastBlock : last.blockAfter);
  return before && after ? JournalFit::Fits : JournalFit::OtherContent;
}
