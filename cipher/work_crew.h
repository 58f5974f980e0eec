#pragma once
// A crew of helper threads that runs the tasks of one batch at a time. The
// thread that starts a batch goes on with work of its own (a pass reads and
// writes its file meanwhile) and then joins in until every task is done. With
// no helpers it runs the tasks itself, in order. Tasks only write their own
// outputs, so what a batch computes never depends on the number of threads.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using CrewTask = void (*)(void* context, int task);

struct WorkCrew {
  std::vector<std::thread> helpers;
  std::mutex lock;
  std::condition_variable batchStarted;
  std::condition_variable batchFinished;
  // The current batch: tasks 0 to taskCount - 1 of `task` on `context`.
  CrewTask task = nullptr;
  void* context = nullptr;
  int taskCount = 0;
  int nextTask = 0;  // the next task nobody has taken yet
  int tasksDone = 0;
  bool stopping = false;
  // Counts the batches started; helpers watch it for a moment before they
  // sleep, as waking a thread takes longer than a pass's pause between batches.
  std::atomic<long> batchesStarted{0};

  WorkCrew() = default;
  WorkCrew(const WorkCrew&) = delete;
  WorkCrew& operator=(const WorkCrew&) = delete;
  // Finishes a batch still running (a pass that ends early, in tests) and
  // joins the helpers.
  ~WorkCrew();
};

// Starts up to `helperCount` helper threads (0 for none): as many as the
// system gives; a thread that cannot be started leaves the work to the others
// and to the calling thread.
void StartCrew(WorkCrew& crew, int helperCount);

// Hands out the tasks; returns at once. Pre: no batch is running.
void StartBatch(WorkCrew& crew, CrewTask task, void* context, int taskCount);
// Runs tasks of the batch on the calling thread until all are done.
void FinishBatch(WorkCrew& crew);

// The threads a pass may use, the caller included: the processors the run may
// use (its affinity and CPU quota), at least 1 and at most MaxCipherThreads.
constexpr int MaxCipherThreads = 16;
int CipherThreadCount();
