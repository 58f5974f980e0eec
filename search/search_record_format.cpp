#include "search/search_record_format.h"

#include <cstring>

#include "run/checked_record.h"

namespace {

constexpr uint8_t Magic[8] = {'D', 'R', 'T', 'H', 'U', 'L', 'X', 'S'};
constexpr uint32_t EntryMagic = 0x59544e45;  // "ENTY" read as bytes
constexpr uint8_t HasGeneration = 1;

}  // namespace

void EncodeSearchHeader(const SearchHeader& header, uint8_t* out) {
  std::memset(out, 0, SearchHeaderBytes);
  std::memcpy(out, Magic, sizeof Magic);
  PutLittleEndian(out + 8, SearchRecordVersion, 4);
  out[12] = static_cast<uint8_t>(header.mode);
  std::memcpy(out + 16, header.keyCheck.data(), JournalKeyCheckBytes);
  std::memcpy(out + 48, header.id.data(), SearchIdBytes);
  std::memcpy(out + 64, header.salt.data(), ContentSaltBytes);
  SealRecord(out, SearchHeaderBytes);
}

void EncodeSearchEntry(const SearchEntry& entry, uint8_t* out) {
  std::memset(out, 0, SearchEntryBytes);
  PutLittleEndian(out, EntryMagic, 4);
  out[4] = static_cast<uint8_t>(entry.kind);
  out[5] = entry.hasGeneration ? HasGeneration : 0;
  PutLittleEndian(out + 8, entry.device, 8);
  PutLittleEndian(out + 16, entry.inode, 8);
  PutLittleEndian(out + 24, static_cast<uint64_t>(entry.length), 8);
  PutLittleEndian(out + 32, entry.hasGeneration ? entry.generation : 0, 8);
  std::memcpy(out + 40, entry.proof.data(), ContentProofBytes);
  SealRecord(out, SearchEntryBytes);
}

bool DecodeSearchEntry(const uint8_t* in, SearchEntry& entry) {
  if (GetLittleEndian(in, 4) != EntryMagic || !IsSealed(in, SearchEntryBytes)) return false;
  if (in[4] < 1 || in[4] > 5 || in[5] > HasGeneration) return false;
  entry.kind = static_cast<SearchEntryKind>(in[4]);
  entry.hasGeneration = in[5] == HasGeneration;
  entry.device = GetLittleEndian(in + 8, 8);
  entry.inode = GetLittleEndian(in + 16, 8);
  entry.length = static_cast<int64_t>(GetLittleEndian(in + 24, 8));
  entry.generation = GetLittleEndian(in + 32, 8);
  std::memcpy(entry.proof.data(), in + 40, ContentProofBytes);
  // Only the bytes the encoder writes for these fields: the bytes between
  // them and a generation the file system does not keep are zero.
  uint8_t made[SearchEntryBytes];
  EncodeSearchEntry(entry, made);
  return std::memcmp(made, in, SearchEntryBytes) == 0;
}

uint32_t SearchRecordVersionOf(const uint8_t* bytes, size_t count) {
  if (count < sizeof Magic + 4 || std::memcmp(bytes, Magic, sizeof Magic) != 0) return 0;
  return static_cast<uint32_t>(GetLittleEndian(bytes + 8, 4));
}

bool DecodeSearchRecordImage(const uint8_t* bytes, size_t count, SearchRecordImage& image) {
  if (count < SearchHeaderBytes || SearchRecordVersionOf(bytes, count) != SearchRecordVersion ||
      !IsSealed(bytes, SearchHeaderBytes)) {
    return false;
  }
  image.header.mode = static_cast<char>(bytes[12]);
  std::memcpy(image.header.keyCheck.data(), bytes + 16, JournalKeyCheckBytes);
  std::memcpy(image.header.id.data(), bytes + 48, SearchIdBytes);
  std::memcpy(image.header.salt.data(), bytes + 64, ContentSaltBytes);
  // Only the bytes the encoder writes for these fields.
  uint8_t made[SearchHeaderBytes];
  EncodeSearchHeader(image.header, made);
  if (std::memcmp(made, bytes, SearchHeaderBytes) != 0) return false;
  image.entries.clear();
  size_t at = SearchHeaderBytes;
  SearchEntry entry;
  while (at + SearchEntryBytes <= count && DecodeSearchEntry(bytes + at, entry)) {
    image.entries.push_back(entry);
    at += SearchEntryBytes;
  }
  image.end = at;
  return true;
}
