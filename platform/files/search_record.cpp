/*
 * Keeps an append-only, checksummed log of a search's progress in the directory it runs in.
 * OpenSearchRecord comes first: it takes hold of the directory and sets the name, and when it
 * finds no record both stay in place for CreateSearchRecord to use. AddSearchEntry then appends at
 * `end`, which opening or creating has set, and flushes at once or leaves that to the sync calls.
 * File operations on the record go through the held directory descriptor, so they do not depend on
 * the current directory after opening. Closing lets go of both descriptors.
 */
#include "platform/files/search_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/file_write_layer.h"
#include "platform/files/record_bytes.h"
#include "platform/process/signals.h"

namespace {

// For calls whose failure changes nothing: the step is a courtesy.
template <typename Result>
void IgnoreResult(Result) {}

constexpr char Prefix[] = ".dr-thulx-search-";
constexpr char TemporarySuffix[] = "-new";
constexpr uint8_t Magic[8] = {'D', 'R', 'T', 'H', 'U', 'L', 'X', 'S'};
constexpr uint32_t FormatVersion = 1;
constexpr int64_t HeaderBytes = 64;
constexpr int64_t EntryBytes = 48;
constexpr uint32_t EntryMagic = 0x59544e45;  // "ENTY" read as bytes

// The checksum is written last because it covers the 40 bytes before it, including the unused
// bytes 5 to 7, which the memset makes zero. DecodeEntry reads the same offsets, so a change to
// the layout has to be made in both and in FormatVersion.
void EncodeEntry(const SearchEntry& entry, uint8_t* out) {
  std::memset(out, 0, EntryBytes);
  PutLittleEndian(out, EntryMagic, 4);
  out[4] = static_cast<uint8_t>(entry.kind);
  PutLittleEndian(out + 8, entry.device, 8);
  PutLittleEndian(out + 16, entry.inode, 8);
  PutLittleEndian(out + 24, static_cast<uint64_t>(entry.length), 8);
  PutLittleEndian(out + 32, entry.hash, 8);
  PutLittleEndian(out + 40, RecordChecksum(out, 40), 8);
}

bool DecodeEntry(const uint8_t* in, SearchEntry& entry) {
  if (GetLittleEndian(in, 4) != EntryMagic || GetLittleEndian(in + 40, 8) != RecordChecksum(in, 40)) return false;
  // The bounds are the first and last values of SearchEntryKind; a new kind needs a higher limit
  // here, or reading would stop at its first entry.
  if (in[4] < 1 || in[4] > 5) return false;
  entry.kind = static_cast<SearchEntryKind>(in[4]);
  entry.device = GetLittleEndian(in + 8, 8);
  entry.inode = GetLittleEndian(in + 16, 8);
  entry.length = static_cast<int64_t>(GetLittleEndian(in + 24, 8));
  entry.hash = GetLittleEndian(in + 32, 8);
  return true;
}

// The monotonic clock keeps the sync interval right when the wall clock is set. For example, 12 s
// and 345678901 ns give 12345.
int64_t SteadyMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int ReadAll(int descriptor, std::vector<uint8_t>& bytes) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return errno;
  bytes.resize(static_cast<size_t>(status.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(descriptor, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that shrank after the fstat gives fewer bytes than its size promised; the vector is cut
  // to what was read, so no zero filler is taken for content.
  bytes.resize(got);
  return 0;
}

// The record, complete, under its name, with the directory synced.
int MakeSearchRecord(SearchRecord& record, char mode, const JournalKeyCheck& keyCheck) {
  const std::string temporary = record.name + TemporarySuffix;
  ::unlinkat(record.directory, temporary.c_str(), 0);
  // O_EXCL makes sure the file is a new one, which is why a leftover under the temporary name is
  // unlinked first.
  const int descriptor =
      ::openat(record.directory, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return errno;
  uint8_t header[HeaderBytes] = {};
  std::memcpy(header, Magic, sizeof Magic);
  PutLittleEndian(header + 8, FormatVersion, 4);
  header[12] = static_cast<uint8_t>(mode);
  std::memcpy(header + 16, keyCheck.data(), JournalKeyCheckBytes);
  PutLittleEndian(header + 56, RecordChecksum(header, 56), 8);
  int error = WriteAllAt(descriptor, header, sizeof header, 0);
  // The header must be on the disk before the rename, or a crash could leave the final name on a
  // file without its content.
  if (error == 0) error = SyncFileData(descriptor);
  if (error == 0 && ::renameat(record.directory, temporary.c_str(), record.directory, record.name.c_str()) != 0) {
    error = errno;
  }
  // EINVAL is let pass because some file systems cannot sync a directory.
  if (error == 0 && ::fsync(record.directory) != 0 && errno != EINVAL) error = errno;
  if (error != 0) {
    ::close(descriptor);
    ::unlinkat(record.directory, temporary.c_str(), 0);
    return error;
  }
  IgnoreResult(::flock(descriptor, LOCK_EX | LOCK_NB));
  record.descriptor = descriptor;
  record.mode = mode;
  record.keyCheck = keyCheck;
  record.entries.clear();
  record.end = HeaderBytes;
  record.syncedAt = SteadyMilliseconds();
  return 0;
}

}  // namespace

std::string SearchRecordName(std::string_view patterns, bool layer2) {
  uint64_t hash = RecordChecksum(reinterpret_cast<const uint8_t*>(patterns.data()), patterns.size());
  // One more round of the same hash mixes in the layer, so the same patterns with another layer
  // get a different name. The 64 bits become 16 hex digits, highest first.
  hash = (hash ^ (layer2 ? 'Y' : 'N')) * 0x100000001b3ULL;
  static constexpr char Digits[] = "0123456789abcdef";
  std::string name = Prefix;
  for (int shift = 60; shift >= 0; shift -= 4) name += Digits[(hash >> shift) & 15];
  return name;
}

// Matches the temporary name as well, since its suffix comes after the same prefix.
bool IsSearchRecordName(std::string_view name) { return name.starts_with(Prefix); }

JournalFound OpenSearchRecord(SearchRecord& record, const std::string& name, int& error) {
  CloseSearchRecord(record);
  error = 0;
  record.name = name;
  record.entries.clear();
  record.directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (record.directory < 0) {
    error = errno;
    return JournalFound::Unreadable;
  }
  const int descriptor = ::openat(record.directory, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    error = errno;
    return error == ENOENT ? JournalFound::None : JournalFound::Unreadable;
  }
  record.descriptor = descriptor;
  // The lock does not wait: while another run holds the record, the result is Unreadable with the
  // errno of flock.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    return JournalFound::Unreadable;
  }
  std::vector<uint8_t> bytes;
  if ((error = ReadAll(descriptor, bytes)) != 0) return JournalFound::Unreadable;
  // The size test must come first, as the other tests read fixed offsets within the header.
  if (bytes.size() < HeaderBytes || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0 ||
      GetLittleEndian(bytes.data() + 8, 4) != FormatVersion ||
      GetLittleEndian(bytes.data() + 56, 8) != RecordChecksum(bytes.data(), 56)) {
    return JournalFound::Unreadable;
  }
  record.mode = static_cast<char>(bytes[12]);
  std::memcpy(record.keyCheck.data(), bytes.data() + 16, JournalKeyCheckBytes);
  int64_t at = HeaderBytes;
  SearchEntry entry;
  // Reading ends at the first entry that is cut short or fails its check, and `end` stays there,
  // so the next entry overwrites it. A file of 132 bytes has one entry at 64; the next would need
  // 112 to 160, so `end` is 112.
  while (at + EntryBytes <= static_cast<int64_t>(bytes.size()) && DecodeEntry(bytes.data() + at, entry)) {
    record.entries.push_back(entry);
    at += EntryBytes;
  }
  record.end = at;
  return JournalFound::Readable;
}

int CreateSearchRecord(SearchRecord& record, char mode, const JournalKeyCheck& keyCheck) {
  // An end signal waits until the record is whole under its name or gone.
  HoldEndSignals();
  const int error = MakeSearchRecord(record, mode, keyCheck);
  ReleaseEndSignals();
  return error;
}

int AddSearchEntry(SearchRecord& record, const SearchEntry& entry, bool sync) {
  uint8_t bytes[EntryBytes];
  EncodeEntry(entry, bytes);
  // A failed write leaves `end` and `entries` as they were, so a later entry goes to the same
  // place. A failed sync is different: the entry has already been added when the error is
  // returned.
  if (const int error = WriteAllAt(record.descriptor, bytes, sizeof bytes, record.end)) return error;
  record.end += EntryBytes;
  record.entries.push_back(entry);
  return sync ? SyncSearchRecord(record) : 0;
}

int SyncSearchRecord(SearchRecord& record) {
  if (record.descriptor < 0) return 0;
  // Taken before the flush, so the time the flush itself needs counts towards the next interval.
  record.syncedAt = SteadyMilliseconds();
  return SyncFileData(record.descriptor);
}

int SyncSearchRecordEvery(SearchRecord& record, int64_t milliseconds) {
  if (SteadyMilliseconds() - record.syncedAt < milliseconds) return 0;
  return SyncSearchRecord(record);
}

void RemoveSearchRecord(SearchRecord& record) {
  // Unlinked before the close, so a lock held on the record lasts until its name is gone.
  if (record.directory >= 0) ::unlinkat(record.directory, record.name.c_str(), 0);
  CloseSearchRecord(record);
}

void CloseSearchRecord(SearchRecord& record) {
  if (record.descriptor >= 0) ::close(record.descriptor);
  if (record.directory >= 0) ::close(record.directory);
  record.descriptor = -1;
  record.directory = -1;
}

// Length and times stay 0, so changes to the directory's contents do not affect a comparison of
// two such fingerprints. With no directory held, all fields are 0.
FileFingerprint DirectoryFingerprint(const SearchRecord& record) {
  struct stat status {};
  FileFingerprint fingerprint;
  if (record.directory >= 0 && ::fstat(record.directory, &status) == 0) {
    fingerprint.device = status.st_dev;
    fingerprint.inode = status.st_ino;
  }
  return fingerprint;
}

// A result of exactly `most` bytes may be only the beginning of a longer file. Reading by position
// leaves the descriptor's own offset alone.
std::vector<uint8_t> ReadSmallFile(int descriptor, size_t most) {
  std::vector<uint8_t> bytes(most);
  size_t got = 0;
  while (got < most) {
    const ssize_t n = ::pread(descriptor, bytes.data() + got, most - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::vector<uint8_t> ReadSmallFileNamed(const std::string& name, size_t most) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_NOFOLLOW refuses a
  // symbolic link as the last part of the name.
  const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return {};
  std::vector<uint8_t> bytes = ReadSmallFile(descriptor, most);
  ::close(descriptor);
  return bytes;
}
