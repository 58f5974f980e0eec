#pragma once
// How many processors this process may run on: the processors its affinity
// mask allows, fewer where a CPU quota of its control group is set. A pass
// starts no more threads than that, as threads beyond it only take turns.
#include <optional>
#include <string_view>

// Looked up at the first call and remembered for the rest of the run.
// At least 1.
int AllowedProcessorCount();

// The processors a quota grants, rounded up: from a cgroup v2 "cpu.max" text
// ("max 100000" or "QUOTA PERIOD"), or from the cgroup v1 quota and period in
// microseconds (a quota of -1: none). No value when no quota is set or the
// text cannot be read.
std::optional<int> ProcessorsOfCpuMax(std::string_view cpuMax);
std::optional<int> ProcessorsOfCfsQuota(std::string_view quota, std::string_view period);
