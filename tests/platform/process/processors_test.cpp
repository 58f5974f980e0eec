/*
 * Checks how a CPU quota and its period, as one text or as two, become a whole number of
 * processors, and that the count for this process stays within its scheduler affinity.
 */
#include "platform/process/processors.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The quota is divided by the period and rounded up: 150000 / 100000 is 1.5 and gives 2, and even
// 1 / 100000 gives 1. No limit, a missing or non-numeric part and a zero on either side give no
// count.
TEST(ProcessorsTest, CpuMaxGivesTheProcessorsOfItsQuotaRoundedUp) {
  const struct {
    std::string text;
    std::optional<int> processors;
  } cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2},
      {"150000 100000", 2},
      {"50000 100000\n", 1},
      {"1 100000\n", 1},
      {"1600000 100000\n", 16},
      {"", std::nullopt},
      {"100000", std::nullopt},
      {"abc 100000", std::nullopt},
      {"0 100000", std::nullopt},
      {"100000 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessorsOfCpuMax(c.text), c.processors) << '"' << c.text << '"';
}

// A quota of -1 means no limit, so it gives no count.
TEST(ProcessorsTest, CfsQuotaGivesTheProcessorsOfItsQuotaRoundedUp) {
  const struct {
    std::string quota, period;
    std::optional<int> processors;
  } cases[] = {
      {"-1\n", "100000\n", std::nullopt}, {"300000\n", "100000\n", 3},    {"250000\n", "100000\n", 3},
      {"20000\n", "100000\n", 1},         {"", "100000\n", std::nullopt}, {"100000\n", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessorsOfCfsQuota(c.quota, c.period), c.processors) << c.quota << " / " << c.period;
  }
}

TEST(ProcessorsTest, NeverMoreThanTheAffinityAllows) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_GE(AllowedProcessorCount(), 1);
  EXPECT_LE(AllowedProcessorCount(), CPU_COUNT(&allowed));
}

}  // namespace
