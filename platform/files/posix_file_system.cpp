// The system's file calls: the one file of the program that makes them. Each
// is retried after EINTR and after a short transfer, and returns 0 or the
// errno of its failure.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files/file_system.h"

static_assert(CurrentDirectoryHandle == AT_FDCWD);

namespace {

// The errno of the call that just failed, as the calls return it.
int Failure() { return errno; }

int OpenFlagsFor(uint32_t flags) {
  int system = O_CLOEXEC | O_NOCTTY;
  system |= (flags & OpenReadWrite) ? O_RDWR : O_RDONLY;
  if (flags & OpenCreate) system |= O_CREAT;
  if (flags & OpenExclusive) system |= O_EXCL;
  if (flags & OpenTruncate) system |= O_TRUNC;
  if (flags & OpenDirectory) system |= O_DIRECTORY;
  if (flags & OpenNonBlocking) system |= O_NONBLOCK;
  if (!(flags & OpenFollowLinks)) system |= O_NOFOLLOW;
  return system;
}

int Open(int directory, const char* name, uint32_t flags, uint32_t permissions, int& handle) {
  for (;;) {
    handle = ::openat(directory, name, OpenFlagsFor(flags), static_cast<mode_t>(permissions & 07777));
    if (handle >= 0) return 0;
    if (errno != EINTR) {
      handle = NoHandle;
      return Failure();
    }
  }
}

int Close(int handle) {
  // Linux lets go of the descriptor even when close reports EINTR.
  if (::close(handle) != 0 && errno != EINTR) return Failure();
  return 0;
}

int ReadAt(int handle, void* bytes, size_t count, int64_t offset, size_t& got) {
  got = 0;
  auto* data = static_cast<uint8_t*>(bytes);
  while (got < count) {
    const ssize_t n = ::pread(handle, data + got, count - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure();
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int WriteAt(int handle, const void* bytes, size_t count, int64_t offset, size_t& written) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  written = 0;
  while (written < count) {
    const ssize_t n = ::pwrite(handle, data + written, count - written, offset + static_cast<int64_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure();
    if (n == 0) return ENOSPC;
    written += static_cast<size_t>(n);
  }
  return 0;
}

int SyncData(int handle) {
  while (::fdatasync(handle) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync this kind of file has nothing to keep.
    return errno == EINVAL ? 0 : Failure();
  }
  return 0;
}

int Sync(int handle) {
  while (::fsync(handle) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL ? 0 : Failure();
  }
  return 0;
}

int SyncFileSystem(int handle) {
  while (::syncfs(handle) != 0) {
    if (errno != EINTR) return Failure();
  }
  return 0;
}

int StartWriteBack(int handle, int64_t offset, int64_t count) {
  return ::sync_file_range(handle, offset, count, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : Failure();
}

int Allocate(int handle, int64_t offset, int64_t count) {
  while (::fallocate(handle, 0, offset, count) != 0) {
    if (errno != EINTR) return Failure();
  }
  return 0;
}

int Truncate(int handle, int64_t length) {
  while (::ftruncate(handle, length) != 0) {
    if (errno != EINTR) return Failure();
  }
  return 0;
}

timespec TimeSpecFor(const FileTime& time) {
  if (time.leaveAsIs) return {0, UTIME_OMIT};
  if (time.now) return {0, UTIME_NOW};
  return {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)};
}

int SetTimes(int handle, const FileTime& accessed, const FileTime& modified) {
  const timespec times[2] = {TimeSpecFor(accessed), TimeSpecFor(modified)};
  return ::futimens(handle, times) == 0 ? 0 : Failure();
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  return FileKind::Other;
}

constexpr unsigned StatxWanted = STATX_BASIC_STATS;

FileStatus StatusFrom(const struct statx& status) {
  constexpr int64_t BlockUnit = 512;  // stx_blocks counts in these
  FileStatus out;
  out.identity = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
  out.size = static_cast<int64_t>(status.stx_size);
  out.allocatedBytes = static_cast<int64_t>(status.stx_blocks) * BlockUnit;
  out.linkCount = status.stx_nlink;
  out.kind = KindOf(status.stx_mode);
  out.owner = status.stx_uid;
  out.group = status.stx_gid;
  out.permissions = status.stx_mode & 07777u;
  out.modified = {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
  out.changed = {status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec};
  out.mountRoot =
      (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return out;
}

int Status(int handle, FileStatus& status) {
  struct statx found {};
  if (::statx(handle, "", AT_EMPTY_PATH, StatxWanted, &found) != 0) return Failure();
  status = StatusFrom(found);
  return 0;
}

int StatusOfName(int directory, const char* name, FileStatus& status) {
  struct statx found {};
  if (::statx(directory, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, StatxWanted, &found) != 0) return Failure();
  status = StatusFrom(found);
  return 0;
}

static_assert(sizeof(uid_t) == sizeof(uint32_t) && sizeof(gid_t) == sizeof(uint32_t));

int SetOwner(int handle, uint32_t owner, uint32_t group) {
  return ::fchown(handle, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0 ? 0 : Failure();
}

int SetMode(int handle, uint32_t permissions) {
  return ::fchmod(handle, static_cast<mode_t>(permissions & 07777)) == 0 ? 0 : Failure();
}

int GetAttribute(int handle, const char* name, std::string& value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(handle, name, nullptr, 0);
    if (size < 0) return Failure();
    value.resize(static_cast<size_t>(size));
    const ssize_t got = ::fgetxattr(handle, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return Failure();  // ERANGE: it grew in between
  }
}

int ListAttributes(int handle, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  for (;;) {
    const ssize_t size = ::flistxattr(handle, nullptr, 0);
    if (size < 0) return Failure();
    if (size == 0) return 0;
    list.resize(static_cast<size_t>(size));
    const ssize_t got = ::flistxattr(handle, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return Failure();
  }
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find('\0', start);
    names.push_back(list.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}

int SetAttribute(int handle, const char* name, const std::string& value) {
  return ::fsetxattr(handle, name, value.data(), value.size(), 0) == 0 ? 0 : Failure();
}

int RemoveAttribute(int handle, const char* name) { return ::fremovexattr(handle, name) == 0 ? 0 : Failure(); }

int Lock(int handle) {
  while (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return Failure();
  }
  return 0;
}

int Unlock(int handle) { return ::flock(handle, LOCK_UN) == 0 ? 0 : Failure(); }

int Duplicate(int handle, int& copy) {
  copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 ? 0 : Failure();
}

// Names taken from the current directory go through the plain calls, the ones
// the program has always made (and that a trace of it names).
int Rename(int fromDirectory, const char* from, int toDirectory, const char* to) {
  if (fromDirectory == AT_FDCWD && toDirectory == AT_FDCWD) return ::rename(from, to) == 0 ? 0 : Failure();
  return ::renameat(fromDirectory, from, toDirectory, to) == 0 ? 0 : Failure();
}

int Exchange(int fromDirectory, const char* from, int toDirectory, const char* to) {
  return ::renameat2(fromDirectory, from, toDirectory, to, RENAME_EXCHANGE) == 0 ? 0 : Failure();
}

int Remove(int directory, const char* name) {
  if (directory == AT_FDCWD) return ::unlink(name) == 0 ? 0 : Failure();
  return ::unlinkat(directory, name, 0) == 0 ? 0 : Failure();
}

// Entry types that can never be a match or a directory to walk into: the
// status call is saved for them, and they are not listed.
bool SkippedByType(unsigned char type) {
  return type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

// The regular files and directories of the held directory, "." and ".."
// left out, and entries that vanish while they are looked at.
int ListDirectory(int held, std::vector<ListedEntry>& entries) {
  entries.clear();
  // A descriptor of its own for the listing, whose position the next listing
  // of the same held directory must not inherit.
  const int descriptor = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return Failure();
  DIR* directory = ::fdopendir(descriptor);
  if (directory == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return error;
  }
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(directory);
    if (found == nullptr) break;
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (SkippedByType(found->d_type)) continue;
    struct statx status {};
    if (::statx(descriptor, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, StatxWanted | STATX_INO, &status) != 0) {
      continue;  // gone since it was read
    }
    const FileStatus entry = StatusFrom(status);
    entries.push_back(ListedEntry{name, entry, entry.mountRoot});
  }
  const int readError = errno;
  ::closedir(directory);
  if (readError != 0) {
    entries.clear();
    return readError;
  }
  return 0;
}

int ChangeDirectory(int directory) { return ::fchdir(directory) == 0 ? 0 : Failure(); }

int ChangeDirectoryTo(const char* path) { return ::chdir(path) == 0 ? 0 : Failure(); }

int CurrentDirectory(std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Failure();
    buffer.resize(buffer.size() * 2);
  }
  path = buffer.data();
  return 0;
}

constexpr size_t CopyBufferBytes = size_t{256} << 10;

// Where the system cannot copy between the two files: through a buffer.
int CopyThroughBuffer(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) {
  static const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(CopyBufferBytes);
  while (count > 0) {
    const size_t step = static_cast<size_t>(std::min<int64_t>(count, CopyBufferBytes));
    size_t got = 0;
    if (const int error = ReadAt(from, buffer.get(), step, fromOffset, got)) return error;
    if (got < step) return EIO;
    size_t written = 0;
    if (const int error = WriteAt(to, buffer.get(), step, toOffset, written)) return error;
    fromOffset += static_cast<int64_t>(step);
    toOffset += static_cast<int64_t>(step);
    count -= static_cast<int64_t>(step);
  }
  return 0;
}

int CopyRange(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) {
  while (count > 0) {
    loff_t in = fromOffset, out = toOffset;
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(count), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      return CopyThroughBuffer(from, fromOffset, to, toOffset, count);
    }
    if (copied < 0) return Failure();
    if (copied == 0) return EIO;
    fromOffset += copied;
    toOffset += copied;
    count -= copied;
  }
  return 0;
}

int Generation(int handle, uint64_t& generation) {
  int value = 0;
  if (::ioctl(handle, FS_IOC_GETVERSION, &value) != 0) return Failure();
  generation = static_cast<uint32_t>(value);
  return 0;
}

int OpenUnnamed(int directory, uint32_t permissions, int& handle) {
  for (;;) {
    handle = ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions & 07777));
    if (handle >= 0) return 0;
    if (errno != EINTR) {
      handle = NoHandle;
      return Failure();
    }
  }
}

int GiveName(int handle, int directory, const char* name) {
  // Through /proc, which needs no privilege; where it is not mounted, by the
  // descriptor itself, which needs the privilege to read any directory.
  const std::string path = "/proc/self/fd/" + std::to_string(handle);
  if (::linkat(AT_FDCWD, path.c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return Failure();
  return ::linkat(handle, "", directory, name, AT_EMPTY_PATH) == 0 ? 0 : Failure();
}

}  // namespace

const FileSystemCalls& SystemFileCalls() {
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
      .generation = Generation,
      .openUnnamed = OpenUnnamed,
      .giveName = GiveName,
  };
  return calls;
}

std::string ErrorText(int error) { return std::strerror(error); }

bool NotSupportedHere(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL || error == ENOTTY;
}
