#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/byte_file.h"
#include "platform/dos_errors.h"
#include "platform/io_error.h"

namespace {

// One descriptor per lock: a lock belongs to the open file that took it and
// stays while any descriptor of that open file is open.
std::vector<int> heldLocks;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Locks `descriptor`'s open file through a copy of the descriptor, kept until
// the job ends. Returns 0, ErrorAccessDenied when another open file holds a
// lock, or the error number.
int LockThroughCopy(int descriptor) {
  const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return DosErrorFromErrno(errno, FileOperation::Open);
  while (::flock(copy, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(copy);
    return error == EWOULDBLOCK ? ErrorAccessDenied : DosErrorFromErrno(error, FileOperation::Open);
  }
  heldLocks.push_back(copy);
  return 0;
}

}  // namespace

int TryLockForJob(const ByteFile& file) {
  if (const int error = LockThroughCopy(file.descriptor)) return error;
  // A run that held the lock may have replaced the file under its name just
  // before letting go: this run would then work on a file that no name shows.
  // The descriptor's file is the one opened, so what open existing saw of it
  // serves; only the name needs a fresh look.
  struct stat locked = file.statusAtOpen, named {};
  const bool lockedKnown = file.statusKnown || ::fstat(file.descriptor, &locked) == 0;
  if (!lockedKnown || ::lstat(file.name.c_str(), &named) != 0 || !SameFile(locked, named)) {
    ::close(heldLocks.back());
    heldLocks.pop_back();
    return ErrorAccessDenied;
  }
  return 0;
}

int TryLockNewFileForJob(int descriptor) { return LockThroughCopy(descriptor); }

std::string LockedFileLocation(const std::string& name) {
  return FileLocation("lock", name) + ": another run is working on it; it was left as it was";
}

void ReleaseJobLocks() {
  for (const int descriptor : heldLocks) ::close(descriptor);
  heldLocks.clear();
}

size_t JobLockCount() { return heldLocks.size(); }
