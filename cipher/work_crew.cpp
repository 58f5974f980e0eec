#include "cipher/work_crew.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/process/processors.h"
#include "platform/process/signals.h"

namespace {

// Takes and runs tasks while any are left. Called with the lock held; returns
// with it held.
void RunTasksWhileAny(WorkCrew& crew, std::unique_lock<std::mutex>& held) {
  while (crew.nextTask < crew.taskCount) {
    const int task = crew.nextTask++;
    const CrewTask run = crew.task;
    void* const context = crew.context;
    held.unlock();
    run(context, task);
    held.lock();
    if (++crew.tasksDone == crew.taskCount) crew.batchFinished.notify_all();
  }
}

// How long a helper out of tasks watches for the next batch before it sleeps:
// about the pause between two batches of a pass, not much more, as watching
// keeps a processor busy.
constexpr auto WatchTime = std::chrono::microseconds(100);
// Looks at the batch count this many times between two looks at the clock.
constexpr int LooksPerClockReading = 64;

void WatchForNextBatch(WorkCrew& crew) {
  const long seen = crew.batchesStarted.load(std::memory_order_acquire);
  const auto until = std::chrono::steady_clock::now() + WatchTime;
  do {
    for (int look = 0; look < LooksPerClockReading; ++look) {
      if (crew.batchesStarted.load(std::memory_order_acquire) != seen) return;
    }
  } while (std::chrono::steady_clock::now() < until);
}

void HelperLoop(WorkCrew& crew) {
  std::unique_lock<std::mutex> held(crew.lock);
  for (;;) {
    if (!crew.stopping && crew.nextTask == crew.taskCount) {
      held.unlock();
      WatchForNextBatch(crew);
      held.lock();
    }
    crew.batchStarted.wait(held, [&] { return crew.stopping || crew.nextTask < crew.taskCount; });
    if (crew.stopping) return;
    RunTasksWhileAny(crew, held);
  }
}

}  // namespace

void StartCrew(WorkCrew& crew, int helperCount) {
  // Helpers start with end signals held back, so that the run's own thread
  // takes them and ends the run in one known place.
  HoldEndSignals();
  for (int i = 0; i < helperCount; ++i) {
    try {
      crew.helpers.emplace_back(HelperLoop, std::ref(crew));
    } catch (const std::system_error&) {
      break;  // no more threads to be had (a process limit): the crew works with those it has
    }
  }
  ReleaseEndSignals();
}

void StartBatch(WorkCrew& crew, CrewTask task, void* context, int taskCount) {
  {
    const std::lock_guard<std::mutex> held(crew.lock);
    crew.task = task;
    crew.context = context;
    crew.taskCount = taskCount;
    crew.nextTask = 0;
    crew.tasksDone = 0;
    crew.batchesStarted.fetch_add(1, std::memory_order_release);
  }
  if (!crew.helpers.empty()) crew.batchStarted.notify_all();
}

void FinishBatch(WorkCrew& crew) {
  std::unique_lock<std::mutex> held(crew.lock);
  RunTasksWhileAny(crew, held);
  crew.batchFinished.wait(held, [&] { return crew.tasksDone == crew.taskCount; });
}

WorkCrew::~WorkCrew() {
  FinishBatch(*this);
  {
    const std::lock_guard<std::mutex> held(lock);
    stopping = true;
  }
  batchStarted.notify_all();
  for (std::thread& helper : helpers) helper.join();
}

int CipherThreadCount() { return std::clamp(AllowedProcessorCount(), 1, MaxCipherThreads); }
