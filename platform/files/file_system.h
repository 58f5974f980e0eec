#pragma once
// The one seam to the disk: every file and directory operation of the program
// goes through the table of calls below. The program's own table holds the
// system's calls (posix_file_system.cpp, the one file that makes them); a
// test puts in a table of its own that records every operation and can end
// the process, fail a call or play a power cut at any one of them.
//
// Each call returns 0 or the errno of its failure, retried after EINTR and
// short transfers. The free functions below the table wrap the calls into a
// FileResult that names the operation and the file, which is what a failure
// carries up to the one place that writes its report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_status.h"

// The directory a relative name is taken from when no held directory is given.
constexpr int CurrentDirectoryHandle = -100;
constexpr int NoHandle = -1;

// How a file is opened. A name is never followed when it is a symbolic link,
// unless FollowLinks says so.
enum OpenFlags : uint32_t {
  OpenRead = 1,
  OpenReadWrite = 2,
  OpenCreate = 4,     // made when missing, with the permissions given
  OpenExclusive = 8,  // with OpenCreate: fails with EEXIST when the name exists
  OpenTruncate = 16,
  OpenDirectory = 32,    // fails unless it is a directory
  OpenNonBlocking = 64,  // a pipe put in the file's place cannot make the open wait
  OpenFollowLinks = 128,
};

// The operation a FileResult speaks of.
enum class FileCall : uint8_t {
  Open,
  Create,
  Close,
  Read,
  Write,
  SyncData,
  Sync,
  StartWriteBack,
  Allocate,
  Truncate,
  SetTimes,
  Status,
  SetOwner,
  SetMode,
  Attribute,
  Lock,
  Duplicate,
  Rename,
  Exchange,
  Remove,
  ListDirectory,
  ChangeDirectory,
  CurrentDirectory,
  CopyRange,
};

// What one file operation came to: errno 0 when it succeeded. A failure names
// the operation and the file (as the caller named it).
struct FileResult {
  int error = 0;
  FileCall call = FileCall::Open;
  std::string name;

  bool Failed() const { return error != 0; }
};

// A time to give a file: seconds and nanoseconds, or one of the two marks.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool leaveAsIs = false;
  bool now = false;
};

// One entry of a directory as the system lists it.
struct ListedEntry {
  std::string name;
  FileStatus status;
  bool mountRoot = false;  // another file system, or another mount of this one, begins here
};

// The calls themselves. `directory` is a held directory or
// CurrentDirectoryHandle; names are relative to it or absolute.
struct FileSystemCalls {
  int (*open)(int directory, const char* name, uint32_t flags, uint32_t permissions, int& handle);
  int (*close)(int handle);
  // All `count` bytes at `offset`, or as many as there are before the end.
  int (*readAt)(int handle, void* bytes, size_t count, int64_t offset, size_t& got);
  // All `count` bytes at `offset` (ENOSPC for a write that makes no
  // progress); `written` says how many reached the file, when the write
  // fails as well, so that a pass in place can say how far it came.
  int (*writeAt)(int handle, const void* bytes, size_t count, int64_t offset, size_t& written);
  int (*syncData)(int handle);  // the data (fdatasync); EINVAL counts as done
  int (*sync)(int handle);      // data and metadata, a directory's entries too
  // Every file of the file system that holds `handle`, data and metadata
  // (syncfs): what many writes left without a sync of their own, in one call.
  int (*syncFileSystem)(int handle);
  // A hint to start writing the range to the disk; [0, 0) is the whole file.
  int (*startWriteBack)(int handle, int64_t offset, int64_t count);
  int (*allocate)(int handle, int64_t offset, int64_t count);  // EOPNOTSUPP where it cannot
  int (*truncate)(int handle, int64_t length);
  int (*setTimes)(int handle, const FileTime& accessed, const FileTime& modified);
  int (*status)(int handle, FileStatus& status);
  // The entry `name` itself (a symbolic link is looked at, not followed).
  int (*statusOfName)(int directory, const char* name, FileStatus& status);
  int (*setOwner)(int handle, uint32_t owner, uint32_t group);  // UINT32_MAX leaves one as it is
  int (*setMode)(int handle, uint32_t permissions);
  // Extended attributes (the access ACL is one): read (ENODATA when there
  // is none), list, write and remove.
  int (*getAttribute)(int handle, const char* name, std::string& value);
  int (*listAttributes)(int handle, std::vector<std::string>& names);
  int (*setAttribute)(int handle, const char* name, const std::string& value);
  int (*removeAttribute)(int handle, const char* name);
  // An exclusive advisory lock without waiting (EWOULDBLOCK when held), and its end.
  int (*lock)(int handle);
  int (*unlock)(int handle);
  int (*duplicate)(int handle, int& copy);
  int (*rename)(int fromDirectory, const char* from, int toDirectory, const char* to);
  // The two names exchange their files in one step (EINVAL, ENOSYS or
  // EOPNOTSUPP where the file system cannot).
  int (*exchange)(int fromDirectory, const char* from, int toDirectory, const char* to);
  int (*remove)(int directory, const char* name);  // never a directory; async-signal-safe
  int (*listDirectory)(int directory, std::vector<ListedEntry>& entries);
  int (*changeDirectory)(int directory);  // the held directory becomes current
  int (*changeDirectoryTo)(const char* path);
  int (*currentDirectory)(std::string& path);
  // `count` bytes from one file to another, inside the system where it can
  // (EIO for a source shorter than that).
  int (*copyRange)(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count);
  // The number the file system gives an inode anew each time it is used for
  // a file (EOPNOTSUPP or ENOTTY where it keeps none): a file removed and
  // another made under the same inode number differ in it.
  int (*generation)(int handle, uint64_t& generation);
  // A new file without a name in the held directory, open to read and
  // write with exactly `permissions` (EOPNOTSUPP, EISDIR or EINVAL where the
  // file system cannot make one); it is gone with its last descriptor unless
  // it is given a name.
  int (*openUnnamed)(int directory, uint32_t permissions, int& handle);
  // Gives the unnamed file `handle` the name `name` (EEXIST when it is taken).
  int (*giveName)(int handle, int directory, const char* name);
};

// The table in use: the system's own unless a test put another in.
const FileSystemCalls& Files();
const FileSystemCalls& SystemFileCalls();
void SetFileSystemCalls(const FileSystemCalls& calls);

// The wrapped forms: the result names the call and the file.
FileResult OpenFile(int directory, std::string_view name, uint32_t flags, uint32_t permissions, int& handle);
FileResult CloseFile(int handle, std::string_view name);
FileResult ReadAt(int handle, std::string_view name, void* bytes, size_t count, int64_t offset, size_t& got);
// Exactly `count` bytes: EIO when the file ends before them.
FileResult ReadExactlyAt(int handle, std::string_view name, void* bytes, size_t count, int64_t offset);
FileResult WriteAt(int handle, std::string_view name, const void* bytes, size_t count, int64_t offset);
FileResult SyncData(int handle, std::string_view name);
FileResult SyncAll(int handle, std::string_view name);
FileResult SyncFileSystem(int handle, std::string_view name);
FileResult AllocateRange(int handle, std::string_view name, int64_t offset, int64_t count);
FileResult TruncateFile(int handle, std::string_view name, int64_t length);
FileResult SetFileTimes(int handle, std::string_view name, const FileTime& accessed, const FileTime& modified);
FileResult StatusOf(int handle, std::string_view name, FileStatus& status);
FileResult StatusOfName(int directory, std::string_view name, FileStatus& status);
FileResult RenameName(int fromDirectory, std::string_view from, int toDirectory, std::string_view to);
FileResult ExchangeNames(int fromDirectory, std::string_view from, int toDirectory, std::string_view to);
FileResult RemoveName(int directory, std::string_view name);
FileResult CopyRange(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count, std::string_view name);
// Opens the directory `path` and puts its entries on the disk.
FileResult SyncDirectory(int directory, std::string_view path);
FileResult WriteAtCounted(int handle, std::string_view name, const void* bytes, size_t count, int64_t offset,
                          size_t& written);
FileResult LockFile(int handle, std::string_view name);
FileResult DuplicateHandle(int handle, std::string_view name, int& copy);
FileResult ListDirectoryEntries(int directory, std::string_view name, std::vector<ListedEntry>& entries);
// The held directory becomes current; `name` is what the report calls it.
FileResult ChangeToDirectory(int directory, std::string_view name);
FileResult ChangeDirectoryTo(std::string_view path);
FileResult CurrentDirectoryPath(std::string& path);

// A hint; nothing fails.
void StartWritingBack(int handle, int64_t offset, int64_t count);
// Closes without a word, for clean-up on paths that already failed.
void CloseQuietly(int handle);

// The directory part of `name` ("." when it has none, "/" for the root).
std::string DirectoryPartOf(std::string_view name);

// The system's words for an errno.
std::string ErrorText(int error);
// True when the errno says the file system cannot do what was asked (as
// opposed to a failure of the call).
bool NotSupportedHere(int error);

// A new file without a name in the held directory (see openUnnamed), and its
// naming; a failure of either is a create of `name`, the name it is to take.
FileResult OpenUnnamed(int directory, std::string_view name, uint32_t permissions, int& handle);
FileResult GiveName(int handle, int directory, std::string_view name);
