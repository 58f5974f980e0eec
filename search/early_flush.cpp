#include "search/early_flush.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files/file_system.h"
#include "platform/process/process.h"
#include "platform/process/processors.h"
#include "platform/process/signals.h"

namespace {

using Clock = std::chrono::steady_clock;

// A flush begins at least this long after the one before it began: often
// enough that the summary's sync waits for little (what the last interval
// wrote), rarely enough that a long search of many files never makes a storm
// of device flushes. Each flush also holds the search up a little (its
// writes meet the file system's commit), so that, as measured on ext4, 10 ms
// and 20 ms made a search of 100 000 small files a few percent slower than
// this, and none was faster for 2 000 files.
constexpr std::chrono::milliseconds EarlyFlushInterval{40};

struct EarlyFlusher {
  std::thread thread;
  std::mutex lock;
  std::condition_variable stop;
  bool stopping = false;            // under `lock`
  int directory = NoHandle;         // its own copy of the search directory's handle
  std::atomic<uint64_t> writes{0};  // what the search has written, counted
};

EarlyFlusher flusher;
bool earlyFlushes = true;

// One flush at a time, each at least the interval after the last began, and
// only when the search has written since. A flush that fails is let be: only
// the summary's sync counts.
void FlushLoop() {
  std::unique_lock<std::mutex> held(flusher.lock);
  uint64_t flushed = 0;
  Clock::time_point next = Clock::now() + EarlyFlushInterval;
  for (;;) {
    if (flusher.stop.wait_until(held, next, [] { return flusher.stopping; })) return;
    const uint64_t written = flusher.writes.load(std::memory_order_relaxed);
    const Clock::time_point began = Clock::now();
    next = began + EarlyFlushInterval;
    if (written == flushed) continue;
    flushed = written;
    held.unlock();
    SyncFileSystem(flusher.directory, "");
    held.lock();
  }
}

}  // namespace

void SetEarlyFlushes(bool on) { earlyFlushes = on; }
bool EarlyFlushesOn() { return earlyFlushes; }

void StartEarlyFlushes(int directory) {
  if (!earlyFlushes || flusher.thread.joinable() || AllowedProcessorCount() < 2) return;
  // A copy of its own: the thread never flushes through a handle that the
  // search has closed and the system has given to another file.
  if (DuplicateHandle(directory, "", flusher.directory).Failed()) {
    flusher.directory = NoHandle;
    return;
  }
  flusher.stopping = false;
  flusher.writes.store(0, std::memory_order_relaxed);
  RegisterEndCleanUp({StopEarlyFlushes, nullptr});
  // The thread starts with end signals held back, so that the run's own
  // thread takes them.
  HoldEndSignals();
  try {
    flusher.thread = std::thread(FlushLoop);
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the search goes on without.
  }
  ReleaseEndSignals();
  if (!flusher.thread.joinable()) {
    CloseQuietly(flusher.directory);
    flusher.directory = NoHandle;
  }
}

void NoteSearchWrote() { flusher.writes.fetch_add(1, std::memory_order_relaxed); }

void StopEarlyFlushes() {
  if (!flusher.thread.joinable()) return;
  {
    const std::lock_guard<std::mutex> held(flusher.lock);
    flusher.stopping = true;
  }
  flusher.stop.notify_all();
  flusher.thread.join();
  CloseQuietly(flusher.directory);
  flusher.directory = NoHandle;
}
