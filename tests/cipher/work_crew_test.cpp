#include "cipher/work_crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct Tally {
  std::vector<std::atomic<int>> runs;
  explicit Tally(int count) : runs(static_cast<size_t>(count)) {}
};

void CountRun(void* context, int task) { ++static_cast<Tally*>(context)->runs[static_cast<size_t>(task)]; }

TEST(WorkCrewTest, EveryTaskOfEveryBatchRunsOnceWhateverTheHelpers) {
  for (int helpers : {0, 1, 3, 15}) {
    WorkCrew crew;
    StartCrew(crew, helpers);
    for (int taskCount : {0, 1, 7, 100}) {
      Tally tally(taskCount);
      StartBatch(crew, CountRun, &tally, taskCount);
      FinishBatch(crew);
      for (int task = 0; task < taskCount; ++task) {
        ASSERT_EQ(tally.runs[static_cast<size_t>(task)], 1) << helpers << " helpers, task " << task << " of " << taskCount;
      }
    }
  }
}

// A crew that goes while a batch is out (a pass that ended early) finishes
// the batch first.
TEST(WorkCrewTest, ACrewThatGoesFinishesTheBatchItStarted) {
  for (int helpers : {0, 2}) {
    Tally tally(50);
    {
      WorkCrew crew;
      StartCrew(crew, helpers);
      StartBatch(crew, CountRun, &tally, 50);
    }
    for (int task = 0; task < 50; ++task) EXPECT_EQ(tally.runs[static_cast<size_t>(task)], 1) << helpers;
  }
}

TEST(WorkCrewTest, ThreadCountIsWithinBounds) {
  EXPECT_GE(CipherThreadCount(), 1);
  EXPECT_LE(CipherThreadCount(), MaxCipherThreads);
}

}  // namespace
