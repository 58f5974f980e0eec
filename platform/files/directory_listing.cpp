/*
 * Lists the regular files and subdirectories of a directory, and moves the process through a tree
 * by held descriptors rather than by path. Listing and entering apply the same test, IsVisited, so
 * links, special files and other file systems are left out of both. A walk holds a subdirectory
 * through its parent's descriptor, makes it current with EnterHeldDirectory and gives it back with
 * ReleaseDirectory. The Try functions return an error number, while the others end the run on
 * failure.
 */
#include "platform/files/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"

namespace {

constexpr unsigned StatxWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_INO | STATX_NLINK;

dev_t DeviceOf(const struct statx& status) { return makedev(status.stx_dev_major, status.stx_dev_minor); }

// The mask tells whether the system reports this attribute at all; where it does not, the answer
// is false and only the device comparison in IsVisited is left.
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
  // An entry of unknown type passes, as some file systems give none; its status then decides.
  return type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

// A directory never counts as read-only here. A file .notes with mode 0444 gets archive, read-only
// and hidden; one write bit for owner, group or others is enough to drop read-only.
uint8_t AttributesOf(const char* name, const struct statx& status) {
  uint8_t attribute = 0;
  if (S_ISDIR(status.stx_mode)) {
    attribute |= AttributeDirectory;
  } else {
    attribute |= AttributeArchive;
    if ((status.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attribute |= AttributeReadOnly;
  }
  if (name[0] == '.') attribute |= AttributeHidden;
  return attribute;
}

// Pre: `status` is of an entry below the directory whose status is `here`.
bool IsVisited(const struct statx& status, const struct statx& here) {
  if (S_ISREG(status.stx_mode)) return true;
  if (!S_ISDIR(status.stx_mode)) return false;
  // The device alone would miss a bind mount of the same file system, which has the same number
  // but is a mount root.
  return DeviceOf(status) == DeviceOf(here) && !IsMountRoot(status);
}

}  // namespace

int TryListDirectory(int held, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  // A descriptor of its own for the listing, whose position the next listing
  // of the same held directory must not inherit.
  const int descriptor = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return NoteSystemFailure(errno, FileOperation::Other);
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* directory = ::fdopendir(descriptor);
  if (directory == nullptr) {
    // Saved first, because closing may change errno.
    const int error = errno;
    ::close(descriptor);
    return NoteSystemFailure(error, FileOperation::Other);
  }
  struct statx here {};
  if (!StatusOfOpenDirectory(descriptor, here)) {
    const int error = errno;
    ::closedir(directory);
    return NoteSystemFailure(error, FileOperation::Other);
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on every round because a failed status call further down may have set it.
    errno = 0;
    const dirent* found = ::readdir(directory);
    if (found == nullptr) break;
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (SkippedByType(found->d_type)) continue;
    struct statx status {};
    if (!StatusOfEntry(descriptor, name, status)) continue;  // gone since it was read
    if (!IsVisited(status, here)) continue;
    entries.push_back(DirectoryEntry{AttributesOf(name, status), static_cast<int64_t>(status.stx_size), name,
                                     DeviceOf(status), status.stx_ino, status.stx_nlink});
  }
  const int readError = errno;
  ::closedir(directory);
  if (readError != 0) {
    // A listing that broke off halfway is not handed out as if it were whole.
    entries.clear();
    return NoteSystemFailure(readError, FileOperation::Other);
  }
  // readdir gives no useful order. Names compare byte by byte, so B comes before a.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return 0;
}

std::vector<DirectoryEntry> ListDirectory(int held) {
  std::vector<DirectoryEntry> entries;
  if (const int error = TryListDirectory(held, entries)) IoErrorReport(error, "list the current directory");
  return entries;
}

// AT_FDCWD makes openat resolve the dot against the current directory, so no descriptor has to be
// held.
int TryListCurrentDirectory(std::vector<DirectoryEntry>& entries) { return TryListDirectory(AT_FDCWD, entries); }

std::vector<DirectoryEntry> ListCurrentDirectory() { return ListDirectory(AT_FDCWD); }

int HoldCurrentDirectory() {
  const int held = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) IoErrorReport(NoteSystemFailure(errno, FileOperation::ChangeDirectory), "hold the current directory");
  return held;
}

// The parent must be a real descriptor, not AT_FDCWD, since fchdir is called on it. Success leaves
// the parent current, whatever was current before; the subdirectory is entered only as a trial.
// The caller owns the descriptor in held and gets NoDirectory on failure.
int TryHoldSubdirectory(int parent, const std::string& name, int& held) {
  held = NoDirectory;
  // O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a pipe put in the
  // directory's place from blocking the open.
  const int directory = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (directory < 0) return NoteSystemFailure(errno, FileOperation::ChangeDirectory);
  struct statx status {
  }, here{};
  int error = 0;
  // The checks look at the opened directory itself, so a rename after the open cannot change what
  // they judge.
  if (!StatusOfOpenDirectory(directory, status) || !StatusOfOpenDirectory(parent, here)) {
    error = NoteSystemFailure(errno, FileOperation::ChangeDirectory);
  } else if (!IsVisited(status, here)) {
    error = NoteFailureReason(ErrorNotSameDevice, "The directory lies on another file system");
  } else if (::fchdir(directory) != 0) {
    // Readable is not enough: it must also be searchable to be made current.
    error = NoteSystemFailure(errno, FileOperation::ChangeDirectory);
  } else if (::fchdir(parent) != 0) {
    // With no way back to the parent, later relative names would resolve in the wrong directory,
    // so the run ends instead of returning an error.
    const int failure = NoteSystemFailure(errno, FileOperation::ChangeDirectory);
    ::close(directory);
    IoErrorReport(failure, FileLocation("change directory back from", name));
  }
  if (error != 0) {
    ::close(directory);
    return error;
  }
  held = directory;
  return 0;
}

void EnterHeldDirectory(int held, const std::string& name) {
  if (::fchdir(held) != 0) {
    IoErrorReport(NoteSystemFailure(errno, FileOperation::ChangeDirectory), FileLocation("change directory to", name));
  }
}

void ReleaseDirectory(int& held) {
  // Resetting the variable makes a second release harmless.
  if (held >= 0) ::close(held);
  held = NoDirectory;
}

// Both descriptors can be released at the end, because the current directory does not depend on
// them. On failure the starting directory is still current.
int TryEnterSubdirectory(const std::string& name) {
  int parent = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return NoteSystemFailure(errno, FileOperation::ChangeDirectory);
  int held = NoDirectory;
  int error = TryHoldSubdirectory(parent, name, held);
  if (error == 0 && ::fchdir(held) != 0) error = NoteSystemFailure(errno, FileOperation::ChangeDirectory);
  ReleaseDirectory(held);
  ReleaseDirectory(parent);
  return error;
}
