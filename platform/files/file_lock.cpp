#include "platform/files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"

namespace {

// One descriptor per lock: a lock belongs to the open file that took it and
// stays while any descriptor of that open file is open.
std::vector<int> heldLocks;

FileIdentity IdentityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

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
  RegisterEndCleanUp({ReleaseJobLocks, nullptr});
  heldLocks.push_back(copy);
  return 0;
}

}  // namespace

int TryLockOpenFileForJob(int descriptor, const std::string& name, const FileIdentity* identityAtOpen,
                          bool untilJobEnds) {
  if (untilJobEnds) {
    if (const int error = LockThroughCopy(descriptor)) return error;
  } else if (const int error = LockDescriptor(descriptor)) {
    return error;
  }
  // A run that held the lock may have replaced the file under its name just
  // before letting go: this run would then work on a file that no name shows.
  FileIdentity locked = identityAtOpen ? *identityAtOpen : FileIdentity{};
  bool lockedKnown = identityAtOpen != nullptr;
  struct stat status {};
  if (!lockedKnown && ::fstat(descriptor, &status) == 0) {
    locked = IdentityOf(status);
    lockedKnown = true;
  }
  if (!lockedKnown || ::lstat(name.c_str(), &status) != 0 || IdentityOf(status) != locked) {
    if (untilJobEnds) {
      ::close(heldLocks.back());
      heldLocks.pop_back();
    } else {
      ::flock(descriptor, LOCK_UN);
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
