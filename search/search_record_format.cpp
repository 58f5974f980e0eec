#include "search/search_record_format.h"

#include <algorithm>
#include <cstring>

#include "run/checked_record.h"

namespace {

constexpr uint8_t Magic[8] = {'D', 'R', 'T', 'H', 'U', 'L', 'X', 'S'};
constexpr uint32_t EntryMagic = 0x59544e45;  // "ENTY" read as bytes
constexpr uint8_t HasGeneration = 1;
// An entry's fields, before its seal.
constexpr size_t EntryFieldBytes = SearchEntryBytes - SearchSealBytes;
// Where the header's patterns begin, and their length's place.
constexpr size_t PatternsAt = SearchHeaderFixedBytes;
constexpr size_t PatternsLengthAt = 16;

static_assert(SearchHeaderFixedBytes == 80 + RecordKeyCheckBytes);

// The header's fields and patterns, without its seal: the first
// SearchHeaderFixedBytes + patterns bytes at `out`.
void PutHeaderFields(const SearchHeader& header, uint8_t* out) {
  std::memset(out, 0, SearchHeaderFixedBytes);
  std::memcpy(out, Magic, sizeof Magic);
  PutLittleEndian(out + 8, SearchRecordVersion, 4);
  out[12] = static_cast<uint8_t>(header.mode);
  out[13] = header.layer;
  out[14] = header.directory.hasGeneration ? HasGeneration : 0;
  PutLittleEndian(out + PatternsLengthAt, header.patterns.size(), 4);
  std::memcpy(out + 24, header.salt.data(), ContentSaltBytes);
  std::memcpy(out + 40, header.id.data(), SearchIdBytes);
  PutLittleEndian(out + 56, header.directory.device, 8);
  PutLittleEndian(out + 64, header.directory.inode, 8);
  PutLittleEndian(out + 72, header.directory.hasGeneration ? header.directory.generation : 0, 8);
  std::memcpy(out + 80, header.keyCheck.data(), RecordKeyCheckBytes);
  std::copy(header.patterns.begin(), header.patterns.end(), out + PatternsAt);
}

// The header's seal: over its bytes before the seal's place, which is at 0.
ContentProof HeaderSeal(const uint8_t* bytes, size_t fieldBytes, const ContentKey& seal) {
  return ProveContent(seal, 0, bytes, fieldBytes);
}

// An entry's fields, the rest of its bytes zero.
void PutEntryFields(const SearchEntry& entry, uint8_t* out) {
  std::memset(out, 0, SearchEntryBytes);
  PutLittleEndian(out, EntryMagic, 4);
  out[4] = static_cast<uint8_t>(entry.kind);
  out[5] = entry.hasGeneration ? HasGeneration : 0;
  PutLittleEndian(out + 8, entry.device, 8);
  PutLittleEndian(out + 16, entry.inode, 8);
  PutLittleEndian(out + 24, static_cast<uint64_t>(entry.length), 8);
  PutLittleEndian(out + 32, entry.hasGeneration ? entry.generation : 0, 8);
  std::memcpy(out + 40, entry.proof.data(), ContentProofBytes);
}

// An entry's seal: over its fields and the header's seal, at its offset.
ContentProof EntrySeal(const uint8_t* fields, uint64_t offset, const ContentProof& headerSeal, const ContentKey& seal) {
  uint8_t sealed[EntryFieldBytes + SearchSealBytes];
  std::memcpy(sealed, fields, EntryFieldBytes);
  std::memcpy(sealed + EntryFieldBytes, headerSeal.data(), SearchSealBytes);
  return ProveContent(seal, offset, sealed, sizeof sealed);
}

ContentProof ProofAt(const uint8_t* at) {
  ContentProof proof;
  std::memcpy(proof.data(), at, proof.size());
  return proof;
}

// The header's fields from `count` bytes, compared, never summed, with the
// lengths they hold; `headerBytes` where its entries begin.
bool DecodeHeaderFields(const uint8_t* bytes, size_t count, SearchHeader& header, size_t& headerBytes) {
  if (count < SearchHeaderFixedBytes || SearchRecordVersionOf(bytes, count) != SearchRecordVersion) return false;
  const uint64_t patternsLength = GetLittleEndian(bytes + PatternsLengthAt, 4);
  if (patternsLength > SearchPatternsMaxBytes || count - SearchHeaderFixedBytes < patternsLength ||
      count - SearchHeaderFixedBytes - patternsLength < SearchSealBytes) {
    return false;
  }
  if ((bytes[12] != 'e' && bytes[12] != 'd') || (bytes[13] != 1 && bytes[13] != 2) || bytes[14] > HasGeneration) {
    return false;
  }
  header.mode = static_cast<char>(bytes[12]);
  header.layer = bytes[13];
  header.directory.hasGeneration = bytes[14] == HasGeneration;
  std::memcpy(header.salt.data(), bytes + 24, ContentSaltBytes);
  std::memcpy(header.id.data(), bytes + 40, SearchIdBytes);
  header.directory.device = GetLittleEndian(bytes + 56, 8);
  header.directory.inode = GetLittleEndian(bytes + 64, 8);
  header.directory.generation = GetLittleEndian(bytes + 72, 8);
  std::memcpy(header.keyCheck.data(), bytes + 80, RecordKeyCheckBytes);
  const auto length = static_cast<size_t>(patternsLength);
  header.patterns.assign(reinterpret_cast<const char*>(bytes + PatternsAt), length);
  // Only the bytes the encoder writes for these fields: the bytes between
  // them and a generation the file system does not keep are zero.
  std::vector<uint8_t> made(SearchHeaderFixedBytes + length);
  PutHeaderFields(header, made.data());
  if (std::memcmp(made.data(), bytes, made.size()) != 0) return false;
  headerBytes = made.size() + SearchSealBytes;
  return true;
}

}  // namespace

size_t SearchHeaderBytesOf(const SearchHeader& header) {
  return SearchHeaderFixedBytes + header.patterns.size() + SearchSealBytes;
}

std::vector<uint8_t> EncodeSearchHeader(const SearchHeader& header, const ContentKey& seal) {
  std::vector<uint8_t> bytes(SearchHeaderBytesOf(header));
  PutHeaderFields(header, bytes.data());
  SealSearchHeader(bytes.data(), bytes.size(), seal);
  return bytes;
}

ContentProof SearchHeaderSealOf(const std::vector<uint8_t>& header) {
  return ProofAt(header.data() + header.size() - SearchSealBytes);
}

void SealSearchHeader(uint8_t* bytes, size_t headerBytes, const ContentKey& seal) {
  const size_t fieldBytes = headerBytes - SearchSealBytes;
  const ContentProof made = HeaderSeal(bytes, fieldBytes, seal);
  std::memcpy(bytes + fieldBytes, made.data(), SearchSealBytes);
}

void EncodeSearchEntry(const SearchEntry& entry, uint64_t offset, const ContentProof& headerSeal,
                       const ContentKey& seal, uint8_t* out) {
  PutEntryFields(entry, out);
  SealSearchEntry(out, offset, headerSeal, seal);
}

void SealSearchEntry(uint8_t* in, uint64_t offset, const ContentProof& headerSeal, const ContentKey& seal) {
  const ContentProof made = EntrySeal(in, offset, headerSeal, seal);
  std::memcpy(in + EntryFieldBytes, made.data(), SearchSealBytes);
}

bool DecodeSearchEntryFields(const uint8_t* in, SearchEntry& entry) {
  if (GetLittleEndian(in, 4) != EntryMagic || in[4] < 1 || in[4] > 5 || in[5] > HasGeneration) return false;
  entry.kind = static_cast<SearchEntryKind>(in[4]);
  entry.hasGeneration = in[5] == HasGeneration;
  entry.device = GetLittleEndian(in + 8, 8);
  entry.inode = GetLittleEndian(in + 16, 8);
  entry.length = static_cast<int64_t>(GetLittleEndian(in + 24, 8));
  entry.generation = GetLittleEndian(in + 32, 8);
  std::memcpy(entry.proof.data(), in + 40, ContentProofBytes);
  // Only the bytes the encoder writes for these fields.
  uint8_t made[SearchEntryBytes];
  PutEntryFields(entry, made);
  return std::memcmp(made, in, EntryFieldBytes) == 0;
}

bool SearchEntrySealFits(const uint8_t* in, uint64_t offset, const ContentProof& headerSeal, const ContentKey& seal) {
  return SameProof(EntrySeal(in, offset, headerSeal, seal), ProofAt(in + EntryFieldBytes));
}

bool DecodeSearchRecordFields(const uint8_t* bytes, size_t count, SearchRecordImage& image) {
  image = SearchRecordImage{};
  if (!DecodeHeaderFields(bytes, count, image.header, image.headerBytes)) return false;
  image.headerSeal = ProofAt(bytes + image.headerBytes - SearchSealBytes);
  size_t at = image.headerBytes;
  SearchEntry entry;
  while (count - at >= SearchEntryBytes && DecodeSearchEntryFields(bytes + at, entry)) {
    image.entries.push_back(entry);
    at += SearchEntryBytes;
  }
  image.end = at;
  return true;
}

bool CheckSearchRecordSeals(const uint8_t* bytes, size_t count, const ContentKey& seal, SearchRecordImage& image) {
  // Pre: the image is the first step's of these bytes, so its header and
  // entries lie within them.
  if (image.headerBytes < SearchHeaderFixedBytes + SearchSealBytes || image.end > count) return false;
  const size_t fieldBytes = image.headerBytes - SearchSealBytes;
  if (!SameProof(HeaderSeal(bytes, fieldBytes, seal), image.headerSeal)) return false;
  size_t whole = 0;
  while (whole < image.entries.size() &&
         SearchEntrySealFits(bytes + image.headerBytes + whole * SearchEntryBytes,
                             image.headerBytes + whole * SearchEntryBytes, image.headerSeal, seal)) {
    ++whole;
  }
  image.entries.resize(whole);
  image.end = image.headerBytes + whole * SearchEntryBytes;
  return true;
}

bool DecodeSearchRecordImage(const uint8_t* bytes, size_t count, const ContentKey& seal, SearchRecordImage& image) {
  return DecodeSearchRecordFields(bytes, count, image) && CheckSearchRecordSeals(bytes, count, seal, image);
}

uint32_t SearchRecordVersionOf(const uint8_t* bytes, size_t count) {
  if (count < sizeof Magic + 4 || std::memcmp(bytes, Magic, sizeof Magic) != 0) return 0;
  return static_cast<uint32_t>(GetLittleEndian(bytes + 8, 4));
}

bool IsEmptiedSearchRecord(const uint8_t* bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}
