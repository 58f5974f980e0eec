#include "search/search_record.h"

#include <algorithm>
#include <cerrno>

#include "platform/files/durable_file.h"
#include "platform/files/file_system.h"
#include "platform/process/signals.h"
#include "run/hidden_names.h"

namespace {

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
int MakeSearchRecord(SearchRecord& record, const SearchHeader& header, const ContentKey& seal) {
  SearchHeader made = header;
  static_assert(SearchIdBytes == ContentSaltBytes);
  const ContentSalt id = NewContentSalt();  // random bytes, of the same size
  std::copy(id.begin(), id.end(), made.id.begin());
  const std::vector<uint8_t> bytes = EncodeSearchHeader(made, seal);
  int descriptor = NoHandle;
  if (const FileResult result = MakeDurableFile(record.directory, SearchRecordTemporaryName(record.name), record.name,
                                                DurableFileShape{}, bytes.data(), bytes.size(), descriptor);
      result.Failed()) {
    return result.error;
  }
  // Held while the search runs: another run of the same search finds it
  // locked and is refused.
  Files().lock(descriptor);
  record.descriptor = descriptor;
  record.header = made;
  record.headerSeal = SearchHeaderSealOf(bytes);
  record.seal = seal;
  record.entries.clear();
  record.end = static_cast<int64_t>(bytes.size());
  // What its removal checks its name against.
  StatusOf(descriptor, record.name, record.found);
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
  if (IsEmptiedSearchRecord(bytes.data(), bytes.size())) return JournalFound::Emptied;
  SearchRecordImage image;
  if (!DecodeSearchRecordFields(bytes.data(), bytes.size(), image)) {
    const uint32_t version = SearchRecordVersionOf(bytes.data(), bytes.size());
    if (version != SearchRecordVersion) record.foundVersion = version;
    return JournalFound::Unreadable;
  }
  record.header = std::move(image.header);
  record.headerSeal = image.headerSeal;
  record.entries = std::move(image.entries);
  record.end = static_cast<int64_t>(image.end);
  record.bytes = std::move(bytes);
  return JournalFound::Readable;
}

bool FollowSearchRecord(SearchRecord& record, const ContentKey& seal) {
  SearchRecordImage image;
  image.header = record.header;
  image.headerSeal = record.headerSeal;
  image.headerBytes = SearchHeaderBytesOf(record.header);
  image.entries = std::move(record.entries);
  image.end = static_cast<size_t>(record.end);
  const bool sealed = CheckSearchRecordSeals(record.bytes.data(), record.bytes.size(), seal, image);
  record.entries = std::move(image.entries);
  record.end = static_cast<int64_t>(image.end);
  const bool tail = record.bytes.size() > image.end;
  record.bytes = std::vector<uint8_t>{};
  if (!sealed) return false;
  record.seal = seal;
  // Entries that do not count are gone before the next is added: one past
  // them that a run wrote would count again once they are overwritten.
  if (tail) TruncateFile(record.descriptor, record.name, record.end);
  return true;
}

void RemoveEmptiedSearchRecord(SearchRecord& record) {
  RemoveName(record.directory, record.name);
  SyncAll(record.directory, ".");
  CloseQuietly(record.descriptor);
  record.descriptor = -1;
}

SearchRecordFit FitOfSearchRecord(const SearchRecord& record, std::string_view patterns, uint8_t layer) {
  if (record.header.patterns != patterns) return SearchRecordFit::OtherPatterns;
  if (record.header.layer != layer) return SearchRecordFit::OtherLayer;
  if (record.header.directory != DirectoryFingerprint(record)) return SearchRecordFit::OtherDirectory;
  return SearchRecordFit::Fits;
}

int CreateSearchRecord(SearchRecord& record, const SearchHeader& header, const ContentKey& seal) {
  // An end signal waits until the record is whole under its name or gone.
  HoldEndSignals();
  const int error = MakeSearchRecord(record, header, seal);
  ReleaseEndSignals();
  return error;
}

int AddSearchEntries(SearchRecord& record, const std::vector<SearchEntry>& entries, bool sync) {
  std::vector<uint8_t> bytes(entries.size() * SearchEntryBytes);
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t offset = static_cast<uint64_t>(record.end) + i * SearchEntryBytes;
    EncodeSearchEntry(entries[i], offset, record.headerSeal, record.seal, bytes.data() + i * SearchEntryBytes);
  }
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
  return SyncData(record.descriptor, record.name).error;
}

void RemoveSearchRecord(SearchRecord& record) {
  // The files written back in one write were never synced one by one: they
  // are on the disk before the record that would finish or undo them goes.
  // Where they cannot be, the record stays, whole, for the next run.
  if (record.directory >= 0 && SyncFileSystem(record.directory, record.name).Failed()) {
    CloseSearchRecord(record);
    return;
  }
  // Emptied first, through its descriptor, wherever its name now is: a cut
  // before the name goes leaves it empty, which the next run removes.
  if (record.descriptor >= 0 && !TruncateFile(record.descriptor, record.name, 0).Failed()) {
    SyncData(record.descriptor, record.name);
  }
  // A file put at its name meanwhile is not this run's to remove.
  FileStatus now;
  if (record.directory >= 0 && StatusOfName(record.directory, record.name, now).error == 0 &&
      now.identity == record.found.identity && !RemoveName(record.directory, record.name).Failed()) {
    SyncAll(record.directory, ".");
  }
  CloseSearchRecord(record);
}

void CloseSearchRecord(SearchRecord& record) {
  CloseQuietly(record.descriptor);
  CloseQuietly(record.directory);
  record.descriptor = -1;
  record.directory = -1;
  WipeContentKey(record.seal);
  record.bytes = std::vector<uint8_t>{};
}

SearchId SearchRecordId(const SearchRecord& record) { return record.header.id; }

SearchDirectoryIdentity DirectoryFingerprint(const SearchRecord& record) {
  SearchDirectoryIdentity identity;
  FileStatus status;
  if (record.directory >= 0 && Files().status(record.directory, status) == 0) {
    identity.device = status.identity.device;
    identity.inode = status.identity.inode;
    identity.hasGeneration = Files().generation(record.directory, identity.generation) == 0;
    if (!identity.hasGeneration) identity.generation = 0;
  }
  return identity;
}
