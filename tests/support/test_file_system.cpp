#include "support/test_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "platform/files/file_system.h"
#include "platform/process/process.h"

namespace {

namespace fs = std::filesystem;

const FileSystemCalls& System() { return SystemFileCalls(); }

// A change of a file's data that no sync has covered yet, with what it
// replaced: a write, or a change of the file's length.
struct UnsyncedData {
  FileIdentity file;
  int handle = NoHandle;  // a handle of its own, so that the file outlives the program's
  bool resize = false;
  int64_t offset = 0;
  int64_t sizeBefore = 0;
  int64_t sizeAfter = 0;  // for a resize
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;  // for a write
};

enum class EntryKind : uint8_t { Create, Rename, Exchange, Remove };

// A directory entry made since its directory was last synced.
struct UnsyncedEntry {
  EntryKind kind = EntryKind::Create;
  std::string from;                   // a rename's, exchange's or remove's first name
  std::string to;                     // a create's name, a rename's or exchange's second name
  std::string trash;                  // where a removed or replaced file waits
  std::set<std::string> directories;  // those of its names not synced since
};

constexpr int64_t PieceBytes = 4096;
constexpr char TrashPrefix[] = ".thulx-test-trash-";

std::recursive_mutex mutex;
thread_local bool inWatcher = false;
TestFileSystemPlan plan;
std::vector<LoggedOperation> operationLog;
long numbered = 0;
long ofKindSeen = 0;  // the operations so far that plan.atKind names
int countHandle = NoHandle;
std::vector<UnsyncedData> unsyncedData;
std::vector<UnsyncedEntry> unsyncedEntries;
long trashMade = 0;
WriteWatcher watcher = nullptr;

bool Tracking() { return plan.cut == TestCut::PowerCut || plan.trackUnsynced; }
bool TrashArmed() { return plan.cut == TestCut::PowerCut; }

std::string Normal(const std::string& path) { return fs::path(path).lexically_normal().string(); }

std::string NameOfHandle(int handle) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  const ssize_t got = ::readlink(link.c_str(), target, sizeof target - 1);
  return got > 0 ? std::string(target, static_cast<size_t>(got)) : std::string();
}

// The absolute name of `name` taken from `directory`.
std::string Resolve(int directory, const char* name) {
  if (name[0] == '/') return Normal(name);
  std::string base;
  if (directory == CurrentDirectoryHandle) {
    System().currentDirectory(base);
  } else {
    base = NameOfHandle(directory);
  }
  return Normal(base + "/" + name);
}

FileIdentity IdentityOf(int handle) {
  FileStatus status;
  return System().status(handle, status) == 0 ? status.identity : FileIdentity{};
}

int64_t SizeOf(int handle) {
  FileStatus status;
  return System().status(handle, status) == 0 ? status.size : 0;
}

// Holds the file system's records for one call. The calls of a watcher pass
// straight through.
struct Guard {
  std::lock_guard<std::recursive_mutex> lock{mutex};
  bool quiet = inWatcher;
};

size_t Note(TestFileOperation kind, std::string name, FileIdentity file = {}, int64_t offset = 0, int64_t length = 0) {
  LoggedOperation operation;
  operation.kind = kind;
  operation.name = std::move(name);
  operation.file = file;
  operation.offset = offset;
  operation.length = length;
  operation.thread = std::this_thread::get_id();
  operationLog.push_back(std::move(operation));
  return operationLog.size() - 1;
}

int Done(size_t entry, int error) {
  operationLog[entry].error = error;
  return error;
}

// Synced directories keep their entries: a removed or replaced file goes for good.
void EntriesSynced(const std::string& directory) {
  std::vector<UnsyncedEntry> kept;
  for (UnsyncedEntry& entry : unsyncedEntries) {
    entry.directories.erase(directory);
    if (!entry.directories.empty()) {
      kept.push_back(std::move(entry));
    } else if (!entry.trash.empty()) {
      System().remove(CurrentDirectoryHandle, entry.trash.c_str());
    }
  }
  unsyncedEntries = std::move(kept);
}

void DataSynced(const FileIdentity& file) {
  std::erase_if(unsyncedData, [&](const UnsyncedData& change) {
    if (change.file != file) return false;
    System().close(change.handle);
    return true;
  });
}

// Puts the data written since the last syncs back, then a subset of it
// again, and undoes the entries past each directory's kept prefix.
void PlayPowerCut() {
  for (auto change = unsyncedData.rbegin(); change != unsyncedData.rend(); ++change) {
    size_t written = 0;
    System().writeAt(change->handle, change->before.data(), change->before.size(), change->offset, written);
    System().truncate(change->handle, change->sizeBefore);
  }
  std::mt19937 choose(plan.seed);
  for (const UnsyncedData& change : unsyncedData) {
    if (change.resize) {
      if (choose() % 2 == 0) System().truncate(change.handle, change.sizeAfter);
      continue;
    }
    const int64_t end = change.offset + static_cast<int64_t>(change.after.size());
    for (int64_t at = change.offset; at < end;) {
      const int64_t pieceEnd = std::min(end, (at / PieceBytes + 1) * PieceBytes);
      if (choose() % 2 == 0) {
        size_t written = 0;
        System().writeAt(change.handle, change.after.data() + (at - change.offset), static_cast<size_t>(pieceEnd - at),
                         at, written);
      }
      at = pieceEnd;
    }
  }
  for (const UnsyncedData& change : unsyncedData) System().sync(change.handle);

  std::map<std::string, size_t> pending, keep, keptSoFar;
  std::set<std::string> cut;
  for (const UnsyncedEntry& entry : unsyncedEntries) {
    for (const std::string& directory : entry.directories) ++pending[directory];
  }
  for (const auto& [directory, count] : pending) keep[directory] = choose() % (count + 1);
  std::vector<bool> kept(unsyncedEntries.size());
  for (size_t i = 0; i < unsyncedEntries.size(); ++i) {
    const auto& directories = unsyncedEntries[i].directories;
    kept[i] = std::all_of(directories.begin(), directories.end(), [&](const std::string& directory) {
      return !cut.count(directory) && keptSoFar[directory] < keep[directory];
    });
    for (const std::string& directory : directories) {
      if (kept[i]) {
        ++keptSoFar[directory];
      } else {
        cut.insert(directory);
      }
    }
  }
  for (size_t i = unsyncedEntries.size(); i-- > 0;) {
    const UnsyncedEntry& entry = unsyncedEntries[i];
    if (kept[i]) {
      if (!entry.trash.empty()) System().remove(CurrentDirectoryHandle, entry.trash.c_str());
      continue;
    }
    switch (entry.kind) {
      case EntryKind::Create: System().remove(CurrentDirectoryHandle, entry.to.c_str()); break;
      case EntryKind::Rename:
        System().rename(CurrentDirectoryHandle, entry.to.c_str(), CurrentDirectoryHandle, entry.from.c_str());
        if (!entry.trash.empty()) {
          System().rename(CurrentDirectoryHandle, entry.trash.c_str(), CurrentDirectoryHandle, entry.to.c_str());
        }
        break;
      case EntryKind::Exchange:
        System().exchange(CurrentDirectoryHandle, entry.from.c_str(), CurrentDirectoryHandle, entry.to.c_str());
        break;
      case EntryKind::Remove:
        System().rename(CurrentDirectoryHandle, entry.trash.c_str(), CurrentDirectoryHandle, entry.from.c_str());
        break;
    }
  }
}

// Numbers an operation that changes or syncs files and plays the cut planned
// for it. True when the call is to fail without being made.
bool Numbered(size_t entry) {
  operationLog[entry].number = ++numbered;
  if (countHandle != NoHandle) {
    const std::string text = std::to_string(numbered) + "\n";
    System().truncate(countHandle, 0);
    size_t written = 0;
    System().writeAt(countHandle, text.data(), text.size(), 0, written);
  }
  if (plan.atKind) {
    const LoggedOperation& operation = operationLog[entry];
    if (operation.kind != plan.atKind->kind || !operation.name.ends_with(plan.atKind->nameEnd) ||
        ++ofKindSeen != plan.atKind->occurrence) {
      return false;
    }
  } else if (numbered != plan.at) {
    return false;
  }
  switch (plan.cut) {
    case TestCut::Kill: ::raise(SIGKILL); break;
    case TestCut::Stop: ::raise(SIGSTOP); break;
    case TestCut::Fail: return true;
    case TestCut::PowerCut:
      PlayPowerCut();
      ::raise(SIGKILL);
      break;
    case TestCut::None: break;
  }
  return false;
}

void Watch(const std::string& name, int64_t offset, int64_t length) {
  if (watcher == nullptr) return;
  inWatcher = true;
  watcher(name, offset, length);
  inWatcher = false;
}

void RememberWrite(int handle, const FileIdentity& file, const void* bytes, size_t count, int64_t offset) {
  UnsyncedData change;
  change.file = file;
  if (System().duplicate(handle, change.handle) != 0) return;
  change.offset = offset;
  change.sizeBefore = SizeOf(handle);
  const int64_t replaced = std::clamp<int64_t>(change.sizeBefore - offset, 0, static_cast<int64_t>(count));
  change.before.resize(static_cast<size_t>(replaced));
  size_t got = 0;
  System().readAt(handle, change.before.data(), change.before.size(), offset, got);
  change.before.resize(got);
  const auto* data = static_cast<const uint8_t*>(bytes);
  change.after.assign(data, data + count);
  unsyncedData.push_back(std::move(change));
}

void RememberResize(int handle, const FileIdentity& file, int64_t sizeAfter) {
  UnsyncedData change;
  change.file = file;
  if (System().duplicate(handle, change.handle) != 0) return;
  change.resize = true;
  change.sizeBefore = SizeOf(handle);
  change.sizeAfter = sizeAfter;
  change.offset = std::min(sizeAfter, change.sizeBefore);
  change.before.resize(static_cast<size_t>(change.sizeBefore - change.offset));
  size_t got = 0;
  System().readAt(handle, change.before.data(), change.before.size(), change.offset, got);
  change.before.resize(got);
  unsyncedData.push_back(std::move(change));
}

std::string NewTrashNameBeside(const std::string& name) {
  return DirectoryPartOf(name) + "/" + TrashPrefix + std::to_string(::getpid()) + "-" + std::to_string(++trashMade);
}

std::set<std::string> DirectoriesOf(const std::string& one, const std::string& other = {}) {
  std::set<std::string> directories{DirectoryPartOf(one)};
  if (!other.empty()) directories.insert(DirectoryPartOf(other));
  return directories;
}

// What a run that ends leaves in no trash.
void EmptyTrash() {
  for (const UnsyncedEntry& entry : unsyncedEntries) {
    if (!entry.trash.empty()) System().remove(CurrentDirectoryHandle, entry.trash.c_str());
  }
}

// The calls.

int Open(int directory, const char* name, uint32_t flags, uint32_t permissions, int& handle) {
  Guard guard;
  if (guard.quiet) return System().open(directory, name, flags, permissions, handle);
  const bool creates = flags & OpenCreate;
  const std::string path = Resolve(directory, name);
  const size_t entry = Note(creates ? TestFileOperation::Create : TestFileOperation::Open, path);
  FileStatus status;
  const bool existed = !creates || System().statusOfName(directory, name, status) == 0;
  if (creates && Numbered(entry)) {
    handle = NoHandle;
    return Done(entry, plan.error);
  }
  const int error = System().open(directory, name, flags, permissions, handle);
  if (error == 0) {
    operationLog[entry].file = IdentityOf(handle);
    if (!existed && Tracking()) unsyncedEntries.push_back({EntryKind::Create, {}, path, {}, DirectoriesOf(path)});
  }
  return Done(entry, error);
}

int Close(int handle) {
  Guard guard;
  if (guard.quiet) return System().close(handle);
  const size_t entry = Note(TestFileOperation::Close, NameOfHandle(handle), IdentityOf(handle));
  return Done(entry, System().close(handle));
}

int ReadAt(int handle, void* bytes, size_t count, int64_t offset, size_t& got) {
  Guard guard;
  if (guard.quiet) return System().readAt(handle, bytes, count, offset, got);
  const size_t entry =
      Note(TestFileOperation::Read, NameOfHandle(handle), IdentityOf(handle), offset, static_cast<int64_t>(count));
  return Done(entry, System().readAt(handle, bytes, count, offset, got));
}

int WriteAt(int handle, const void* bytes, size_t count, int64_t offset, size_t& written) {
  written = 0;
  Guard guard;
  if (guard.quiet) return System().writeAt(handle, bytes, count, offset, written);
  const std::string name = NameOfHandle(handle);
  const FileIdentity file = IdentityOf(handle);
  const size_t entry = Note(TestFileOperation::Write, name, file, offset, static_cast<int64_t>(count));
  if (Numbered(entry)) return Done(entry, plan.error);
  Watch(name, offset, static_cast<int64_t>(count));
  if (Tracking()) RememberWrite(handle, file, bytes, count, offset);
  return Done(entry, System().writeAt(handle, bytes, count, offset, written));
}

int AnySync(int handle, bool dataOnly) {
  Guard guard;
  if (guard.quiet) return dataOnly ? System().syncData(handle) : System().sync(handle);
  FileStatus status;
  System().status(handle, status);
  const bool directory = status.kind == FileKind::Directory;
  const std::string name = NameOfHandle(handle);
  const TestFileOperation kind = directory  ? TestFileOperation::SyncDirectory
                                 : dataOnly ? TestFileOperation::SyncData
                                            : TestFileOperation::Sync;
  const size_t entry = Note(kind, name, status.identity);
  if (Numbered(entry)) return Done(entry, plan.error);
  const int error = dataOnly ? System().syncData(handle) : System().sync(handle);
  if (error == 0 && Tracking()) {
    if (directory) {
      EntriesSynced(Normal(name));
    } else {
      DataSynced(status.identity);
    }
  }
  return Done(entry, error);
}

int SyncData(int handle) { return AnySync(handle, true); }
int Sync(int handle) { return AnySync(handle, false); }

// The one file system under test: every change of data and every entry is
// on the disk.
int SyncFileSystem(int handle) {
  Guard guard;
  if (guard.quiet) return System().syncFileSystem(handle);
  const size_t entry = Note(TestFileOperation::SyncFileSystem, NameOfHandle(handle), IdentityOf(handle));
  if (Numbered(entry)) return Done(entry, plan.error);
  const int error = System().syncFileSystem(handle);
  if (error == 0 && Tracking()) {
    for (const UnsyncedData& change : unsyncedData) System().close(change.handle);
    unsyncedData.clear();
    for (const UnsyncedEntry& made : unsyncedEntries) {
      if (!made.trash.empty()) System().remove(CurrentDirectoryHandle, made.trash.c_str());
    }
    unsyncedEntries.clear();
  }
  return Done(entry, error);
}

int StartWriteBack(int handle, int64_t offset, int64_t count) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::StartWriteBack, NameOfHandle(handle), IdentityOf(handle), offset, count);
  return System().startWriteBack(handle, offset, count);
}

int Allocate(int handle, int64_t offset, int64_t count) {
  Guard guard;
  if (guard.quiet) return System().allocate(handle, offset, count);
  const FileIdentity file = IdentityOf(handle);
  const size_t entry = Note(TestFileOperation::Allocate, NameOfHandle(handle), file, offset, count);
  if (Numbered(entry)) return Done(entry, plan.error);
  if (Tracking()) RememberResize(handle, file, std::max(SizeOf(handle), offset + count));
  return Done(entry, System().allocate(handle, offset, count));
}

int Truncate(int handle, int64_t length) {
  Guard guard;
  if (guard.quiet) return System().truncate(handle, length);
  const FileIdentity file = IdentityOf(handle);
  const size_t entry = Note(TestFileOperation::Truncate, NameOfHandle(handle), file, length);
  if (Numbered(entry)) return Done(entry, plan.error);
  if (Tracking()) RememberResize(handle, file, length);
  return Done(entry, System().truncate(handle, length));
}

int SetTimes(int handle, const FileTime& accessed, const FileTime& modified) {
  Guard guard;
  if (guard.quiet) return System().setTimes(handle, accessed, modified);
  const size_t entry = Note(TestFileOperation::SetTimes, NameOfHandle(handle), IdentityOf(handle));
  if (Numbered(entry)) return Done(entry, plan.error);
  return Done(entry, System().setTimes(handle, accessed, modified));
}

int Status(int handle, FileStatus& status) {
  Guard guard;
  if (guard.quiet) return System().status(handle, status);
  const size_t entry = Note(TestFileOperation::Status, NameOfHandle(handle));
  const int error = System().status(handle, status);
  operationLog[entry].file = status.identity;
  return Done(entry, error);
}

int StatusOfName(int directory, const char* name, FileStatus& status) {
  Guard guard;
  if (guard.quiet) return System().statusOfName(directory, name, status);
  const size_t entry = Note(TestFileOperation::StatusOfName, Resolve(directory, name));
  const int error = System().statusOfName(directory, name, status);
  operationLog[entry].file = status.identity;
  return Done(entry, error);
}

int SetOwner(int handle, uint32_t owner, uint32_t group) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::SetOwner, NameOfHandle(handle), IdentityOf(handle));
  return System().setOwner(handle, owner, group);
}

int SetMode(int handle, uint32_t permissions) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::SetMode, NameOfHandle(handle), IdentityOf(handle));
  return System().setMode(handle, permissions);
}

int GetAttribute(int handle, const char* name, std::string& value) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::Attribute, NameOfHandle(handle), IdentityOf(handle));
  return System().getAttribute(handle, name, value);
}

int ListAttributes(int handle, std::vector<std::string>& names) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::Attribute, NameOfHandle(handle), IdentityOf(handle));
  return System().listAttributes(handle, names);
}

int SetAttribute(int handle, const char* name, const std::string& value) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::Attribute, NameOfHandle(handle), IdentityOf(handle));
  return System().setAttribute(handle, name, value);
}

int RemoveAttribute(int handle, const char* name) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::Attribute, NameOfHandle(handle), IdentityOf(handle));
  return System().removeAttribute(handle, name);
}

int Lock(int handle) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::Lock, NameOfHandle(handle), IdentityOf(handle));
  return System().lock(handle);
}

int Unlock(int handle) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::Lock, NameOfHandle(handle), IdentityOf(handle));
  return System().unlock(handle);
}

int Duplicate(int handle, int& copy) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::Duplicate, NameOfHandle(handle), IdentityOf(handle));
  return System().duplicate(handle, copy);
}

int Rename(int fromDirectory, const char* from, int toDirectory, const char* to) {
  Guard guard;
  if (guard.quiet) return System().rename(fromDirectory, from, toDirectory, to);
  const std::string fromPath = Resolve(fromDirectory, from), toPath = Resolve(toDirectory, to);
  const size_t entry = Note(TestFileOperation::Rename, fromPath);
  operationLog[entry].otherName = toPath;
  if (Numbered(entry)) return Done(entry, plan.error);
  // A file the rename replaces keeps a second name until the directory is synced.
  std::string trash;
  FileStatus replaced;
  if (TrashArmed() && fromPath != toPath && System().statusOfName(toDirectory, to, replaced) == 0 &&
      replaced.kind != FileKind::Directory) {
    trash = NewTrashNameBeside(toPath);
    if (::link(toPath.c_str(), trash.c_str()) != 0) trash.clear();
  }
  const int error = System().rename(fromDirectory, from, toDirectory, to);
  if (error != 0 && !trash.empty()) System().remove(CurrentDirectoryHandle, trash.c_str());
  if (error == 0 && Tracking()) {
    unsyncedEntries.push_back({EntryKind::Rename, fromPath, toPath, trash, DirectoriesOf(fromPath, toPath)});
  }
  return Done(entry, error);
}

int Exchange(int fromDirectory, const char* from, int toDirectory, const char* to) {
  Guard guard;
  if (guard.quiet) return System().exchange(fromDirectory, from, toDirectory, to);
  const std::string fromPath = Resolve(fromDirectory, from), toPath = Resolve(toDirectory, to);
  const size_t entry = Note(TestFileOperation::Exchange, fromPath);
  operationLog[entry].otherName = toPath;
  if (Numbered(entry)) return Done(entry, plan.error);
  const int error = System().exchange(fromDirectory, from, toDirectory, to);
  if (error == 0 && Tracking()) {
    unsyncedEntries.push_back({EntryKind::Exchange, fromPath, toPath, {}, DirectoriesOf(fromPath, toPath)});
  }
  return Done(entry, error);
}

int Remove(int directory, const char* name) {
  Guard guard;
  if (guard.quiet) return System().remove(directory, name);
  const std::string path = Resolve(directory, name);
  const size_t entry = Note(TestFileOperation::Remove, path);
  if (Numbered(entry)) return Done(entry, plan.error);
  FileStatus status;
  if (!TrashArmed() || System().statusOfName(directory, name, status) != 0 || status.kind == FileKind::Directory) {
    const int error = System().remove(directory, name);
    if (error == 0 && Tracking()) unsyncedEntries.push_back({EntryKind::Remove, path, {}, {}, DirectoriesOf(path)});
    return Done(entry, error);
  }
  const std::string trash = NewTrashNameBeside(path);
  const int error = System().rename(directory, name, CurrentDirectoryHandle, trash.c_str());
  if (error == 0) unsyncedEntries.push_back({EntryKind::Remove, path, {}, trash, DirectoriesOf(path)});
  return Done(entry, error);
}

int ListDirectory(int directory, std::vector<ListedEntry>& entries) {
  Guard guard;
  if (guard.quiet) return System().listDirectory(directory, entries);
  const size_t entry = Note(TestFileOperation::ListDirectory, NameOfHandle(directory));
  const int error = System().listDirectory(directory, entries);
  // The program sees no file of the test's own.
  std::erase_if(entries, [](const ListedEntry& listed) { return listed.name.starts_with(TrashPrefix); });
  return Done(entry, error);
}

int ChangeDirectory(int directory) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::ChangeDirectory, NameOfHandle(directory));
  return System().changeDirectory(directory);
}

int ChangeDirectoryTo(const char* path) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::ChangeDirectory, path);
  return System().changeDirectoryTo(path);
}

int CurrentDirectory(std::string& path) {
  Guard guard;
  if (!guard.quiet) Note(TestFileOperation::CurrentDirectory, {});
  return System().currentDirectory(path);
}

int CopyRange(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) {
  Guard guard;
  if (guard.quiet) return System().copyRange(from, fromOffset, to, toOffset, count);
  const std::string name = NameOfHandle(to);
  const FileIdentity file = IdentityOf(to);
  const size_t entry = Note(TestFileOperation::CopyRange, name, file, toOffset, count);
  operationLog[entry].otherName = NameOfHandle(from);
  if (Numbered(entry)) return Done(entry, plan.error);
  Watch(name, toOffset, count);
  if (Tracking()) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    size_t got = 0;
    System().readAt(from, bytes.data(), bytes.size(), fromOffset, got);
    RememberWrite(to, file, bytes.data(), got, toOffset);
  }
  return Done(entry, System().copyRange(from, fromOffset, to, toOffset, count));
}

int OpenUnnamed(int directory, uint32_t permissions, int& handle) {
  Guard guard;
  if (guard.quiet) return System().openUnnamed(directory, permissions, handle);
  const size_t entry = Note(TestFileOperation::OpenUnnamed, Resolve(directory, "."));
  if (Numbered(entry)) {
    handle = NoHandle;
    return Done(entry, plan.error);
  }
  // No entry in the directory: nothing for a power cut to undo.
  const int error = System().openUnnamed(directory, permissions, handle);
  if (error == 0) operationLog[entry].file = IdentityOf(handle);
  return Done(entry, error);
}

int GiveName(int handle, int directory, const char* name) {
  Guard guard;
  if (guard.quiet) return System().giveName(handle, directory, name);
  const std::string path = Resolve(directory, name);
  const size_t entry = Note(TestFileOperation::GiveName, path, IdentityOf(handle));
  if (Numbered(entry)) return Done(entry, plan.error);
  const int error = System().giveName(handle, directory, name);
  if (error == 0 && Tracking()) unsyncedEntries.push_back({EntryKind::Create, {}, path, {}, DirectoriesOf(path)});
  return Done(entry, error);
}

}  // namespace

const char* NameOf(TestFileOperation operation) {
  static const char* const names[] = {
      "open",
      "create",
      "close",
      "read",
      "write",
      "sync data",
      "sync",
      "sync directory",
      "start write-back",
      "allocate",
      "truncate",
      "set times",
      "status",
      "status of name",
      "set owner",
      "set mode",
      "attribute",
      "lock",
      "duplicate",
      "rename",
      "exchange",
      "remove",
      "list directory",
      "change directory",
      "current directory",
      "copy range",
      "open unnamed",
      "give name",
      "sync file system",
  };
  return names[static_cast<size_t>(operation)];
}

void InstallTestFileSystem(const TestFileSystemPlan& given) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  plan = given;
  operationLog.clear();
  numbered = 0;
  ofKindSeen = 0;
  if (!plan.countFile.empty()) {
    System().open(CurrentDirectoryHandle, plan.countFile.c_str(), OpenReadWrite | OpenCreate | OpenTruncate, 0600,
                  countHandle);
  }
  RegisterEndCleanUp({EmptyTrash, nullptr});
  static const FileSystemCalls calls{
      .open = Open,
      .close = Close,
      .readAt = ReadAt,
      .writeAt = WriteAt,
      .syncData = SyncData,
      .sync = Sync,
      .syncFileSystem = SyncFileSystem,
      .startWriteBack = StartWriteBack,
      .allocate = Allocate,
      .truncate = Truncate,
      .setTimes = SetTimes,
      .status = Status,
      .statusOfName = StatusOfName,
      .setOwner = SetOwner,
      .setMode = SetMode,
      .getAttribute = GetAttribute,
      .listAttributes = ListAttributes,
      .setAttribute = SetAttribute,
      .removeAttribute = RemoveAttribute,
      .lock = Lock,
      .unlock = Unlock,
      .duplicate = Duplicate,
      .rename = Rename,
      .exchange = Exchange,
      .remove = Remove,
      .listDirectory = ListDirectory,
      .changeDirectory = ChangeDirectory,
      .changeDirectoryTo = ChangeDirectoryTo,
      .currentDirectory = CurrentDirectory,
      .copyRange = CopyRange,
      .generation = SystemFileCalls().generation,
      .openUnnamed = OpenUnnamed,
      .giveName = GiveName,
  };
  SetFileSystemCalls(calls);
}

const std::vector<LoggedOperation>& TestFileLog() { return operationLog; }

long TestFileOperationCount() { return numbered; }

void SetWriteWatcher(WriteWatcher given) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  watcher = given;
}

std::optional<std::vector<uint8_t>> SyncedImageOf(const std::string& given) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const std::string path = Normal(given);
  // Where the disk keeps the file of that name, by the latest entry not synced.
  std::string source = path;
  for (auto entry = unsyncedEntries.rbegin(); entry != unsyncedEntries.rend(); ++entry) {
    if (entry->kind == EntryKind::Create && entry->to == path) return std::nullopt;
    if (entry->kind == EntryKind::Remove && entry->from == path) {
      if (entry->trash.empty()) return std::nullopt;
      source = entry->trash;
      break;
    }
    if (entry->kind == EntryKind::Rename && entry->to == path) {
      if (entry->trash.empty()) return std::nullopt;
      source = entry->trash;
      break;
    }
    if (entry->kind == EntryKind::Rename && entry->from == path) {
      source = entry->to;
      break;
    }
    if (entry->kind == EntryKind::Exchange && (entry->from == path || entry->to == path)) {
      source = entry->from == path ? entry->to : entry->from;
      break;
    }
  }
  int handle = NoHandle;
  if (System().open(CurrentDirectoryHandle, source.c_str(), OpenRead, 0, handle) != 0) return std::nullopt;
  FileStatus status;
  System().status(handle, status);
  std::vector<uint8_t> image(static_cast<size_t>(status.size));
  size_t got = 0;
  System().readAt(handle, image.data(), image.size(), 0, got);
  System().close(handle);
  image.resize(got);
  for (auto change = unsyncedData.rbegin(); change != unsyncedData.rend(); ++change) {
    if (change->file != status.identity) continue;
    const size_t end = static_cast<size_t>(change->offset) + change->before.size();
    if (image.size() < end) image.resize(end);
    std::copy(change->before.begin(), change->before.end(), image.begin() + change->offset);
    image.resize(static_cast<size_t>(change->sizeBefore));
  }
  return image;
}
