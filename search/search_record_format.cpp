#include "search/search_record_format.h"

#include <cstring>

#include "run/checked_record.h"

namespace {

constexpr uint8_t Magic[8] = {'D', 'R', 'T', 'H', 'U', 'L', 'X', 'S'};
constexpr uint32_t FormatVersion = 2;
constexpr uint32_t EntryMagic = 0x59544e45;  // "ENTY" read as bytes

}  // namespace

void EncodeSearchHeader(char mode, const JournalKeyCheck& keyCheck, const SearchId& id, uint8_t* out) {
  std::memset(out, 0, SearchHeaderBytes);
  std::memcpy(out, Magic, sizeof Magic);
  PutLittleEndian(out + 8, FormatVersion, 4);
  out[12] = static_cast<uint8_t>(mode);
  std::memcpy(out + 16, keyCheck.data(), JournalKeyCheckBytes);
  std::memcpy(out + 48, id.data(), SearchRecordIdBytes);
  SealRecord(out, SearchHeaderBytes);
}

void EncodeSearchEntry(const SearchEntry& entry, uint8_t* out) {
  std::memset(out, 0, SearchEntryBytes);
  PutLittleEndian(out, EntryMagic, 4);
  out[4] = static_cast<uint8_t>(entry.kind);
  PutLittleEndian(out + 8, entry.device, 8);
  PutLittleEndian(out + 16, entry.inode, 8);
  PutLittleEndian(out + 24, static_cast<uint64_t>(entry.length), 8);
  PutLittleEndian(out + 32, entry.hash, 8);
  SealRecord(out, SearchEntryBytes);
}

bool DecodeSearchEntry(const uint8_t* in, SearchEntry& entry) {
  if (GetLittleEndian(in, 4) != EntryMagic || !IsSealed(in, SearchEntryBytes)) return false;
  if (in[4] < 1 || in[4] > 5) return false;
  entry.kind = static_cast<SearchEntryKind>(in[4]);
  entry.device = GetLittleEndian(in + 8, 8);
  entry.inode = GetLittleEndian(in + 16, 8);
  entry.length = static_cast<int64_t>(GetLittleEndian(in + 24, 8));
  entry.hash = GetLittleEndian(in + 32, 8);
  return true;
}

bool DecodeSearchRecordImage(const uint8_t* bytes, size_t count, SearchRecordImage& image) {
  if (count < SearchHeaderBytes || std::memcmp(bytes, Magic, sizeof Magic) != 0 ||
      GetLittleEndian(bytes + 8, 4) != FormatVersion || !IsSealed(bytes, SearchHeaderBytes)) {
    return false;
  }
  image.mode = static_cast<char>(bytes[12]);
  std::memcpy(image.keyCheck.data(), bytes + 16, JournalKeyCheckBytes);
  std::memcpy(image.id.data(), bytes + 48, SearchRecordIdBytes);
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
