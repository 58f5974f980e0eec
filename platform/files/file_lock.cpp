#include "platform/files/file_lock.h"

#include <cerrno>
#include <vector>

#include "platform/files/file_failure.h"
#include "platform/files/file_system.h"
#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"

namespace {

// One descriptor per lock: a lock belongs to the open file that took it and
// stays while any descriptor of that open file is open.
std::vector<int> heldLocks;

// Locks `descriptor`'s open file. Returns 0, LockHeldByAnotherRun when
// another open file holds a lock on it, or the error number.
int LockDescriptor(int descriptor) {
  const FileResult locked = LockFile(descriptor, "");
  if (!locked.Failed()) return 0;
  if (locked.error != EWOULDBLOCK) return NoteFileFailure(locked);
  NoteFailureReason(ErrorAccessDenied, "Another run holds a lock on it");
  return LockHeldByAnotherRun;
}

// The same through a copy of the descriptor, kept until the job ends.
int LockThroughCopy(int descriptor) {
  int copy = NoHandle;
  if (const FileResult copied = DuplicateHandle(descriptor, "", copy); copied.Failed()) return NoteFileFailure(copied);
  if (const int error = LockDescriptor(copy)) {
    Files().close(copy);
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
  FileStatus status;
  if (!lockedKnown && Files().status(descriptor, status) == 0) {
    locked = status.identity;
    lockedKnown = true;
  }
  if (!lockedKnown || StatusOfName(CurrentDirectoryHandle, name, status).Failed() || status.identity != locked) {
    if (untilJobEnds) {
      Files().close(heldLocks.back());
      heldLocks.pop_back();
    } else {
      Files().unlock(descriptor);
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
  for (const int descriptor : heldLocks) Files().close(descriptor);
  heldLocks.clear();
}

size_t JobLockCount() { return heldLocks.size(); }
