#include "search/search_record.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/files/durable_file.h"
#include "platform/files/file_system.h"
#include "platform/process/signals.h"
#include "run/hidden_names.h"

namespace {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The whole of the open record, of at most SearchRecordMaxBytes.
FileResult ReadAll(int descriptor, const std::string& name, std::vector<uint8_t>& bytes) {
  FileStatus status;
  if (FileResult looked = StatusOf(descriptor, name, status); looked.Failed()) return looked;
  bytes.resize(static_cast<size_t>(std::clamp<int64_t>(status.size, 0, SearchRecordMaxBytes)));
  size_t got = 0;
  // A read that fails keeps what came before it: the entries up to there count.
  Files().readAt(descriptor, bytes.data(), bytes.size(), 0, got);
  bytes.resize(got);
  return {};
}

// The record, complete, under its name, with the directory synced.
int MakeSearchRecord(SearchRecord& record, char mode, const JournalKeyCheck& keyCheck) {
  SearchHeader made;
  made.mode = mode;
  made.keyCheck = keyCheck;
  static_assert(SearchIdBytes == ContentSaltBytes);
  const ContentSalt id = NewContentSalt();  // random bytes, of the same size
  std::copy(id.begin(), id.end(), made.id.begin());
  made.salt = NewContentSalt();
  uint8_t header[SearchHeaderBytes];
  EncodeSearchHeader(made, header);
  int descriptor = NoHandle;
  if (const FileResult made = MakeDurableFile(record.directory, SearchRecordTemporaryName(record.name), record.name,
                                              DurableFileShape{}, header, sizeof header, descriptor);
      made.Failed()) {
    return made.error;
  }
  // Held while the search runs: another run of the same search finds it
  // locked and is refused.
  Files().lock(descriptor);
  record.descriptor = descriptor;
  record.header = made;
  record.entries.clear();
  record.end = SearchHeaderBytes;
  record.syncedAt = SteadyMilliseconds();
  return 0;
}

}  // namespace

JournalFound OpenSearchRecord(SearchRecord& record, const std::string& name, int& error) {
  CloseSearchRecord(record);
  error = 0;
  record.name = name;
  record.foundVersion = 0;
  record.entries.clear();
  if (const FileResult held =
          OpenFile(CurrentDirectoryHandle, ".", OpenRead | OpenDirectory | OpenFollowLinks, 0, record.directory);
      held.Failed()) {
    record.directory = -1;
    error = held.error;
    return JournalFound::Unreadable;
  }
  FileStatus directory;
  const uint32_t directoryOwner = Files().status(record.directory, directory) == 0 ? directory.owner : UnknownFileOwner;
  int descriptor = NoHandle;
  // Never through a link, and a pipe put there cannot make the open wait.
  if (const FileResult opened = OpenFile(record.directory, name, OpenReadWrite | OpenNonBlocking, 0, descriptor);
      opened.Failed()) {
    error = opened.error;
    if (error == ENOENT) return JournalFound::None;
    // Why it cannot be opened: a look that only ever refuses.
    if (Files().statusOfName(record.directory, name.c_str(), record.found) == 0 &&
        !FollowableHiddenFile(record.found, directoryOwner)) {
      return JournalFound::Foreign;
    }
    return JournalFound::Unreadable;
  }
  record.descriptor = descriptor;
  if (const FileResult looked = StatusOf(descriptor, name, record.found); looked.Failed()) {
    error = looked.error;
    return JournalFound::Unreadable;
  }
  if (!FollowableHiddenFile(record.found, directoryOwner)) {
    CloseQuietly(record.descriptor);
    record.descriptor = -1;
    return JournalFound::Foreign;
  }
  if (record.found.size > SearchRecordMaxBytes) {
    error = EFBIG;
    return JournalFound::Unreadable;
  }
  if (const int locked = Files().lock(descriptor)) {
    error = locked;
    return JournalFound::Unreadable;
  }
  std::vector<uint8_t> bytes;
  if (const FileResult read = ReadAll(descriptor, name, bytes); read.Failed()) {
    error = read.error;
    return JournalFound::Unreadable;
  }
  SearchRecordImage image;
  if (!DecodeSearchRecordImage(bytes.data(), bytes.size(), image)) {
    const uint32_t version = SearchRecordVersionOf(bytes.data(), bytes.size());
    if (version != SearchRecordVersion) record.foundVersion = version;
    return JournalFound::Unreadable;
  }
  record.header = image.header;
  record.entries = std::move(image.entries);
  record.end = static_cast<int64_t>(image.end);
  return JournalFound::Readable;
}

int CreateSearchRecord(SearchRecord& record, char mode, const JournalKeyCheck& keyCheck) {
  // An end signal waits until the record is whole under its name or gone.
  HoldEndSignals();
  const int error = MakeSearchRecord(record, mode, keyCheck);
  ReleaseEndSignals();
  return error;
}

int AddSearchEntries(SearchRecord& record, const std::vector<SearchEntry>& entries, bool sync) {
  std::vector<uint8_t> bytes(entries.size() * SearchEntryBytes);
  for (size_t i = 0; i < entries.size(); ++i) EncodeSearchEntry(entries[i], bytes.data() + i * SearchEntryBytes);
  if (const FileResult written = WriteAt(record.descriptor, record.name, bytes.data(), bytes.size(), record.end);
      written.Failed()) {
    return written.error;
  }
  record.end += static_cast<int64_t>(bytes.size());
  record.entries.insert(record.entries.end(), entries.begin(), entries.end());
  return sync ? SyncSearchRecord(record) : 0;
}

int SyncSearchRecord(SearchRecord& record) {
  if (record.descriptor < 0) return 0;
  record.syncedAt = SteadyMilliseconds();
  return SyncData(record.descriptor, record.name).error;
}

int SyncSearchRecordEvery(SearchRecord& record, int64_t milliseconds) {
  if (SteadyMilliseconds() - record.syncedAt < milliseconds) return 0;
  return SyncSearchRecord(record);
}

void RemoveSearchRecord(SearchRecord& record) {
  if (record.directory >= 0) RemoveName(record.directory, record.name);
  CloseSearchRecord(record);
}

void CloseSearchRecord(SearchRecord& record) {
  CloseQuietly(record.descriptor);
  CloseQuietly(record.directory);
  record.descriptor = -1;
  record.directory = -1;
}

SearchId SearchRecordId(const SearchRecord& record) { return record.header.id; }

FileFingerprint DirectoryFingerprint(const SearchRecord& record) {
  FileFingerprint fingerprint;
  FileStatus status;
  if (record.directory >= 0 && Files().status(record.directory, status) == 0) {
    fingerprint.device = status.identity.device;
    fingerprint.inode = status.identity.inode;
  }
  return fingerprint;
}
