/*
 * Lists the current directory for a walk and steps into one of its subdirectories. Both jobs put
 * an entry's statx result beside that of the current directory and let IsVisited decide, so a
 * directory that the listing leaves out as a mount boundary is also refused on entry. Failures
 * come back as error numbers made from errno; only ListCurrentDirectory ends in an error report
 * instead.
 */
#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/io_error.h"

namespace {

constexpr unsigned StatxWanted = STATX_TYPE | STATX_MODE | STATX_SIZE;

dev_t DeviceOf(const struct statx& status) { return makedev(status.stx_dev_major, status.stx_dev_minor); }

// The mask tells whether the kernel and file system report this attribute at all. Where they
// don't, the answer is false and only the device comparison in IsVisited marks a boundary.
bool IsMountRoot(const struct statx& status) {
  return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// The status of an entry of the directory `directory`, never following a
// symbolic link nor starting an automount.
bool StatusOfEntry(int directory, const char* name, struct statx& status) {
  return ::statx(directory, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, StatxWanted, &status) == 0;
}

bool StatusOfOpenDirectory(int directory, struct statx& status) {
  return ::statx(directory, "", AT_EMPTY_PATH, StatxWanted, &status) == 0;
}

// Entry types that can never be a match or a directory to walk into; the
// status call is saved for them.
bool SkippedByType(unsigned char type) {
  // DT_UNKNOWN, which some file systems give for every entry, is not in this list, so such entries
  // go on to the status call and are judged by their mode.
  return type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

uint8_t AttributesOf(const char* name, const struct statx& status) {
  uint8_t attribute = 0;
  if (S_ISDIR(status.stx_mode)) {
    attribute |= AttributeDirectory;
  } else {
    attribute |= AttributeArchive;
    // Read-only means no write bit for anyone: a file ".a" with mode 0444 gets 32 + 1 + 2 = 35,
    // with mode 0644 it gets 34.
    if ((status.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attribute |= AttributeReadOnly;
  }
  if (name[0] == '.') attribute |= AttributeHidden;
  return attribute;
}

// Pre: `status` is of an entry below the directory whose status is `here`.
bool IsVisited(const struct statx& status, const struct statx& here) {
  if (S_ISREG(status.stx_mode)) return true;
  if (!S_ISDIR(status.stx_mode)) return false;
  // A bind mount of the same file system has the same device number, so the mount root attribute
  // is needed as well.
  return DeviceOf(status) == DeviceOf(here) && !IsMountRoot(status);
}

}  // namespace

int TryListCurrentDirectory(std::vector<DirectoryEntry>& entries) {
  entries.clear();
  DIR* directory = ::opendir(".");
  if (directory == nullptr) return DosErrorFromErrno(errno, FileOperation::Other);
  const int descriptor = ::dirfd(directory);
  struct statx here {};
  if (!StatusOfOpenDirectory(descriptor, here)) {
    // Saved first because closedir may change errno.
    const int error = errno;
    ::closedir(directory);
    return DosErrorFromErrno(error, FileOperation::Other);
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared every round, since a failed status call on a vanished entry leaves ENOENT behind,
    // which would otherwise pass for a read error.
    errno = 0;
    const dirent* found = ::readdir(directory);
    if (found == nullptr) break;
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (SkippedByType(found->d_type)) continue;
    struct statx status {};
    if (!StatusOfEntry(descriptor, name, status)) continue;  // gone since it was read
    if (!IsVisited(status, here)) continue;
    entries.push_back(DirectoryEntry{AttributesOf(name, status), static_cast<int64_t>(status.stx_size), name});
  }
  const int readError = errno;
  ::closedir(directory);
  if (readError != 0) {
    // A listing cut short by an error is dropped whole, so callers never see part of a directory.
    entries.clear();
    return DosErrorFromErrno(readError, FileOperation::Other);
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return 0;
}

std::vector<DirectoryEntry> ListCurrentDirectory() {
  std::vector<DirectoryEntry> entries;
  if (const int error = TryListCurrentDirectory(entries)) IoErrorReport(error, "list the current directory");
  return entries;
}

int TryEnterSubdirectory(const std::string& name) {
  // O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a pipe put in the
  // directory's place from blocking the open.
  const int directory = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (directory < 0) return DosErrorFromErrno(errno, FileOperation::ChangeDirectory);
  struct statx status {}, here {};
  int error = 0;
  // The status comes from the open descriptor that fchdir uses below, so the directory checked is
  // the one entered even if its name is given to another meanwhile.
  if (!StatusOfOpenDirectory(directory, status) || !StatusOfEntry(AT_FDCWD, ".", here)) {
    error = DosErrorFromErrno(errno, FileOperation::ChangeDirectory);
  } else if (!IsVisited(status, here)) {
    error = ErrorNotSameDevice;
  } else if (::fchdir(directory) != 0) {
    error = DosErrorFromErrno(errno, FileOperation::ChangeDirectory);
  }
  ::close(directory);
  return error;
}
