#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/byte_file.h"
#include "platform/dos_errors.h"
#include "platform/failure_reason.h"
#include "platform/io_error.h"

namespace {

// One descriptor per lock: a lock belongs to the open file that took it and
// stays while any descriptor of that open file is open.
std::vector<int> heldLocks;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Locks `descriptor`'s open file. Returns 0, LockHeldByAnotherRun when
// another open file holds a lock on it, or the error number.
int LockDescriptor(int descriptor) {
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return NoteSystemFailure(errno, FileOperation::Open);
    NoteFailureReason(ErrorAccessDenied, "Another run holds a lock on it");
    return LockHeldByAnotherRun;
  }
  return 0;
}

// The same through a copy of the descriptor, kept until the job ends.
int LockThroughCopy(int descriptor) {
  const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return NoteSystemFailure(errno, FileOperation::Open);
  if (const int error = LockDescriptor(copy)) {
    ::close(copy);
    return error;
  }
  heldLocks.push_back(copy);
  return 0;
}

}  // namespace

int TryLockForJob(const ByteFile& file, bool untilJobEnds) {
  if (untilJobEnds) {
    if (const int error = LockThroughCopy(file.descriptor)) return error;
  } else if (const int error = LockDescriptor(file.descriptor)) {
    return error;
  }
  // A run that held the lock may have replaced the file under its name just
  // before letting go: this run would then work on a file that no name shows.
  struct stat locked = file.statusAtOpen, named {};
  const bool lockedKnown = file.statusKnown || ::fstat(file.descriptor, &locked) == 0;
  if (!lockedKnown || ::lstat(file.name.c_str(), &named) != 0 || !SameFile(locked, named)) {
    if (untilJobEnds) {
      ::close(heldLocks.back());
      heldLocks.pop_back();
    } else {
      ::flock(file.descriptor, LOCK_UN);
    }
    NoteFailureReason(ErrorAccessDenied, "Its name leads to another file now");
    return LockHeldByAnotherRun;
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
