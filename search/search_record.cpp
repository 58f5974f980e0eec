#include "search/search_record.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "cipher/content_proof.h"

#include "platform/files/durable_file.h"
#include "platform/files/file_system.h"
#include "platform/process/signals.h"
#include "run/hidden_names.h"

namespace {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The whole of the open record.
FileResult ReadAll(int descriptor, const std::string& name, std::vector<uint8_t>& bytes) {
  FileStatus status;
  if (FileResult looked = StatusOf(descriptor, name, status); looked.Failed()) return looked;
  bytes.resize(static_cast<size_t>(status.size));
  size_t got = 0;
  // A read that fails keeps what came before it: the entries up to there count.
  Files().readAt(descriptor, bytes.data(), bytes.size(), 0, got);
  bytes.resize(got);
  return {};
}

// The record, complete, under its name, with the directory synced.
int MakeSearchRecord(SearchRecord& record, char mode, const JournalKeyCheck& keyCheck) {
  uint8_t header[SearchHeaderBytes];
  const ContentSalt id = NewContentSalt();  // 16 random bytes
  std::copy(id.begin(), id.end(), record.id.begin());
  EncodeSearchHeader(mode, keyCheck, record.id, header);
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
  record.mode = mode;
  record.keyCheck = keyCheck;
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
  record.entries.clear();
  if (const FileResult held =
          OpenFile(CurrentDirectoryHandle, ".", OpenRead | OpenDirectory | OpenFollowLinks, 0, record.directory);
      held.Failed()) {
    record.directory = -1;
    error = held.error;
    return JournalFound::Unreadable;
  }
  int descriptor = NoHandle;
  if (const FileResult opened = OpenFile(record.directory, name, OpenReadWrite | OpenNonBlocking, 0, descriptor);
      opened.Failed()) {
    error = opened.error;
    return error == ENOENT ? JournalFound::None : JournalFound::Unreadable;
  }
  record.descriptor = descriptor;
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
  if (!DecodeSearchRecordImage(bytes.data(), bytes.size(), image)) return JournalFound::Unreadable;
  record.mode = image.mode;
  record.keyCheck = image.keyCheck;
  record.id = image.id;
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

int AddSearchEntry(SearchRecord& record, const SearchEntry& entry, bool sync) {
  uint8_t bytes[SearchEntryBytes];
  EncodeSearchEntry(entry, bytes);
  if (const FileResult written = WriteAt(record.descriptor, record.name, bytes, sizeof bytes, record.end);
      written.Failed()) {
    return written.error;
  }
  record.end += static_cast<int64_t>(SearchEntryBytes);
  record.entries.push_back(entry);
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

FileFingerprint DirectoryFingerprint(const SearchRecord& record) {
  FileFingerprint fingerprint;
  FileStatus status;
  if (record.directory >= 0 && Files().status(record.directory, status) == 0) {
    fingerprint.device = status.identity.device;
    fingerprint.inode = status.identity.inode;
  }
  return fingerprint;
}

std::array<uint8_t, 16> SearchRecordId(const SearchRecord& record) { return record.id; }
