#include "platform/files/file_system.h"

#include <cerrno>
#include <string>

namespace {

const FileSystemCalls* inUse = nullptr;

// The calls take C strings; a name that is no C string fails as such.
std::string Terminated(std::string_view name) { return std::string(name); }

FileResult Result(int error, FileCall call, std::string_view name) {
  if (error == 0) return {};
  return FileResult{error, call, std::string(name)};
}

}  // namespace

const FileSystemCalls& Files() { return inUse ? *inUse : SystemFileCalls(); }

void SetFileSystemCalls(const FileSystemCalls& calls) {
  static FileSystemCalls kept;
  kept = calls;
  inUse = &kept;
}

FileResult OpenFile(int directory, std::string_view name, uint32_t flags, uint32_t permissions, int& handle) {
  const int error = Files().open(directory, Terminated(name).c_str(), flags, permissions, handle);
  return Result(error, (flags & OpenCreate) ? FileCall::Create : FileCall::Open, name);
}

FileResult CloseFile(int handle, std::string_view name) { return Result(Files().close(handle), FileCall::Close, name); }

FileResult ReadAt(int handle, std::string_view name, void* bytes, size_t count, int64_t offset, size_t& got) {
  return Result(Files().readAt(handle, bytes, count, offset, got), FileCall::Read, name);
}

FileResult ReadExactlyAt(int handle, std::string_view name, void* bytes, size_t count, int64_t offset) {
  size_t got = 0;
  int error = Files().readAt(handle, bytes, count, offset, got);
  if (error == 0 && got < count) error = EIO;
  return Result(error, FileCall::Read, name);
}

FileResult WriteAt(int handle, std::string_view name, const void* bytes, size_t count, int64_t offset) {
  size_t written = 0;
  return Result(Files().writeAt(handle, bytes, count, offset, written), FileCall::Write, name);
}

FileResult SyncData(int handle, std::string_view name) {
  return Result(Files().syncData(handle), FileCall::SyncData, name);
}

FileResult SyncAll(int handle, std::string_view name) { return Result(Files().sync(handle), FileCall::Sync, name); }

FileResult SyncFileSystem(int handle, std::string_view name) {
  return Result(Files().syncFileSystem(handle), FileCall::Sync, name);
}

FileResult AllocateRange(int handle, std::string_view name, int64_t offset, int64_t count) {
  return Result(Files().allocate(handle, offset, count), FileCall::Allocate, name);
}

FileResult TruncateFile(int handle, std::string_view name, int64_t length) {
  return Result(Files().truncate(handle, length), FileCall::Truncate, name);
}

FileResult SetFileTimes(int handle, std::string_view name, const FileTime& accessed, const FileTime& modified) {
  return Result(Files().setTimes(handle, accessed, modified), FileCall::SetTimes, name);
}

FileResult StatusOf(int handle, std::string_view name, FileStatus& status) {
  return Result(Files().status(handle, status), FileCall::Status, name);
}

FileResult StatusOfName(int directory, std::string_view name, FileStatus& status) {
  return Result(Files().statusOfName(directory, Terminated(name).c_str(), status), FileCall::Status, name);
}

FileResult RenameName(int fromDirectory, std::string_view from, int toDirectory, std::string_view to) {
  return Result(Files().rename(fromDirectory, Terminated(from).c_str(), toDirectory, Terminated(to).c_str()),
                FileCall::Rename, from);
}

FileResult ExchangeNames(int fromDirectory, std::string_view from, int toDirectory, std::string_view to) {
  return Result(Files().exchange(fromDirectory, Terminated(from).c_str(), toDirectory, Terminated(to).c_str()),
                FileCall::Exchange, from);
}

FileResult RemoveName(int directory, std::string_view name) {
  return Result(Files().remove(directory, Terminated(name).c_str()), FileCall::Remove, name);
}

FileResult CopyRange(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count, std::string_view name) {
  return Result(Files().copyRange(from, fromOffset, to, toOffset, count), FileCall::CopyRange, name);
}

FileResult SyncDirectory(int directory, std::string_view path) {
  int handle = NoHandle;
  if (const int error =
          Files().open(directory, Terminated(path).c_str(), OpenRead | OpenDirectory | OpenFollowLinks, 0, handle)) {
    return Result(error, FileCall::Sync, path);
  }
  const int error = Files().sync(handle);
  Files().close(handle);
  return Result(error, FileCall::Sync, path);
}

FileResult WriteAtCounted(int handle, std::string_view name, const void* bytes, size_t count, int64_t offset,
                          size_t& written) {
  return Result(Files().writeAt(handle, bytes, count, offset, written), FileCall::Write, name);
}

FileResult LockFile(int handle, std::string_view name) { return Result(Files().lock(handle), FileCall::Lock, name); }

FileResult DuplicateHandle(int handle, std::string_view name, int& copy) {
  return Result(Files().duplicate(handle, copy), FileCall::Duplicate, name);
}

FileResult ListDirectoryEntries(int directory, std::string_view name, std::vector<ListedEntry>& entries) {
  return Result(Files().listDirectory(directory, entries), FileCall::ListDirectory, name);
}

FileResult ChangeToDirectory(int directory, std::string_view name) {
  return Result(Files().changeDirectory(directory), FileCall::ChangeDirectory, name);
}

FileResult ChangeDirectoryTo(std::string_view path) {
  return Result(Files().changeDirectoryTo(Terminated(path).c_str()), FileCall::ChangeDirectory, path);
}

FileResult CurrentDirectoryPath(std::string& path) {
  return Result(Files().currentDirectory(path), FileCall::CurrentDirectory, "");
}

void StartWritingBack(int handle, int64_t offset, int64_t count) {
  // Only a hint: where the system cannot, the flush that follows does all the work.
  Files().startWriteBack(handle, offset, count);
}

void CloseQuietly(int handle) {
  if (handle >= 0) Files().close(handle);
}

std::string DirectoryPartOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(name.substr(0, slash));
}

FileResult OpenUnnamed(int directory, std::string_view name, uint32_t permissions, int& handle) {
  return Result(Files().openUnnamed(directory, permissions, handle), FileCall::Create, name);
}

FileResult GiveName(int handle, int directory, std::string_view name) {
  return Result(Files().giveName(handle, directory, Terminated(name).c_str()), FileCall::Create, name);
}
