#include "cipher/work_crew.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/shell_command.h"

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
        ASSERT_EQ(tally.runs[static_cast<size_t>(task)], 1)
            << helpers << " helpers, task " << task << " of " << taskCount;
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

// The test binary run again on the given processors (taskset), as far as
// this test: it prints the thread count a pass there would take.
constexpr char PrintThreadCount[] = "THULX_TEST_PRINT_CIPHER_THREADS";

int ThreadCountOn(const std::string& processors) {
  const CommandResult result = RunShellCommand(std::string(PrintThreadCount) + "=1 taskset -c " + processors + " " +
                                               ShellQuoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
                                               " --gtest_filter=WorkCrewTest.ThreadCountIsTheProcessorsTheRunMayUse");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const size_t at = result.output.find("threads=");
  if (at == std::string::npos) return -1;
  return std::stoi(result.output.substr(at + 8));
}

// One processor gives a pass one thread, two give it two, wherever the run
// may use two (a CPU quota can allow fewer).
TEST(WorkCrewTest, ThreadCountIsTheProcessorsTheRunMayUse) {
  if (std::getenv(PrintThreadCount)) {
    std::printf("threads=%d\n", CipherThreadCount());
    return;
  }
  ASSERT_TRUE(ProgramOnPath("taskset"));
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  }
  EXPECT_EQ(ThreadCountOn(std::to_string(processors.at(0))), 1);
  if (processors.size() >= 2 && CipherThreadCount() >= 2) {
    EXPECT_EQ(ThreadCountOn(std::to_string(processors[0]) + "," + std::to_string(processors[1])), 2);
  }
}

}  // namespace
