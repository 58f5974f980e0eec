#include "platform/files/unfinished_file.h"

#include <algorithm>
#include <atomic>
#include <csignal>

#include "platform/files/file_lock.h"
#include "platform/files/file_system.h"
#include "platform/process/process.h"

namespace {

// Read by the end-signal handler; written only while `fileToRemoveKept` is 0.
volatile sig_atomic_t fileToRemoveKept = 0;
char fileToRemove[4096];

}  // namespace

void RemoveFileIfRunEnds(std::string_view name) {
  fileToRemoveKept = 0;
  if (name.empty() || name.size() >= sizeof fileToRemove) return;
  // The job's locks are let go after the file is gone (clean-ups run last
  // registered first), so no other run takes it up in between.
  RegisterEndCleanUp({ReleaseJobLocks, nullptr});
  RegisterEndCleanUp({RemoveUnfinishedFile, RemoveUnfinishedFile});
  std::copy_n(name.begin(), name.size(), fileToRemove);
  fileToRemove[name.size()] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the name is whole before the handler may read it
  fileToRemoveKept = 1;
}

void ForgetFileToRemove() { fileToRemoveKept = 0; }

void RemoveUnfinishedFile() {
  // The table's call itself: no result record, nothing allocated.
  if (fileToRemoveKept) Files().remove(CurrentDirectoryHandle, fileToRemove);
  fileToRemoveKept = 0;
}
