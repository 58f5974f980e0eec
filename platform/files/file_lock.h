#pragma once
// The locks of the job that runs now: on the file it transforms and on every
// file it creates, each an exclusive advisory lock (flock) held by a descriptor
// of its own until the job ends, whatever the job closes, renames or deletes on
// the way. A second run that meets one of them leaves the file alone.
#include <string>

#include "platform/files/file_status.h"

// What the two below return when another run holds a lock on the file or its
// name no longer leads to it (another run has just put a new file there).
constexpr int LockHeldByAnotherRun = -1;

// Locks the file open on `descriptor` under `name` without waiting: for as
// long as the descriptor stays open, or with `untilJobEnds` (a job that
// replaces the file under its name and closes it first) through a descriptor
// of its own until ReleaseJobLocks. `identityAtOpen` is the file's identity
// when it was opened, nullptr when not known. Returns 0, LockHeldByAnotherRun,
// or the error number of another failure (too many open files, no locks
// left), its reason noted.
int TryLockOpenFileForJob(int descriptor, const std::string& name, const FileIdentity* identityAtOpen,
                          bool untilJobEnds);

// The same for a file the job has just created, by its descriptor.
int TryLockNewFileForJob(int descriptor);

// The text of the report on a file that is locked.
std::string LockedFileLocation(const std::string& name);

// Lets go of every lock of the job; at the end of each job.
void ReleaseJobLocks();

// The number of locks the job holds, for tests.
size_t JobLockCount();
