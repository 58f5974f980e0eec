/*
 * Works out how many processors are worth using: the affinity count, lowered to the smallest CPU
 * quota found. QuotaProcessorCount takes the control groups from /proc/self/cgroup, walks each one
 * up to its root and hands the quota files' texts to the two ProcessorsOf functions. A file that
 * cannot be read gives an empty text, which parses to no value and sets no limit, so paths that do
 * not exist can be tried freely.
 */
#include "platform/process/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace {

// A small text file (a cgroup or proc file) whole; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  ::close(descriptor);
  return text;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The whole trimmed text must be a number: "max", "12x", an empty text and a value too large for
// 64 bits give no value, while "-1" parses and is turned down later as a quota.
std::optional<int64_t> Number(std::string_view text) {
  text = Trimmed(text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> QuotaProcessors(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Rounds up: a quota of 150000 in a period of 100000 gives 249999 / 100000 = 2, and 50000 gives
  // 1.
  return static_cast<int>(std::max<int64_t>(1, (quota + period - 1) / period));
}

int AffinityProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The call fails where the kernel's mask is larger than cpu_set_t; the count of online
  // processors then stands in.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
  }
  return std::max(1, CPU_COUNT(&allowed));
}

// True when the comma-separated list holds `name`.
bool NamesController(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Whole names are compared, so "cpu" is found in "cpu,cpuacct" but not in "cpuset". Without a
    // comma the substr takes all that is left.
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The directory of each level of a cgroup path, the group's own first, up to
// the root of the hierarchy: a quota anywhere above limits the group too.
template <typename Visit>
void ForGroupAndParents(std::string path, Visit visit) {
  // "/a/b" is visited as "/a/b", "/a" and the empty path; a path given as "/" is visited once, in
  // that form. The visitor has to cope with both spellings of the root.
  for (;;) {
    visit(path);
    if (path.empty() || path == "/") return;
    const size_t slash = path.find_last_of('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
}

// The smallest quota set on this process's control groups, v2 and v1.
std::optional<int> QuotaProcessorCount() {
  std::optional<int> fewest;
  const auto note = [&](std::optional<int> processors) {
    if (processors && (!fewest || *processors < *fewest)) fewest = processors;
  };
  const std::string groups = ReadSmallFile("/proc/self/cgroup");
  size_t lineStart = 0;
  while (lineStart < groups.size()) {
    size_t lineEnd = groups.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = groups.size();
    // "ID:CONTROLLERS:PATH"
    const std::string_view line(groups.data() + lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    // A line without two colons is skipped. The path is everything after the second one, so it may
    // hold colons itself.
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    // An empty controller list, as in "0::/a", marks the v2 hierarchy.
    if (controllers.empty()) {
      ForGroupAndParents(path, [&](const std::string& group) {
        note(ProcessorsOfCpuMax(ReadSmallFile("/sys/fs/cgroup" + group + "/cpu.max")));
      });
      continue;
    }
    if (!NamesController(controllers, "cpu")) continue;
    // The v1 controller may be mounted under either name. If both lead to the same group, the
    // quota is noted twice, which leaves the minimum as it was.
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      ForGroupAndParents(path, [&](const std::string& group) {
        const std::string directory = mount + (group == "/" ? std::string() : group);
        note(ProcessorsOfCfsQuota(ReadSmallFile(directory + "/cpu.cfs_quota_us"),
                                  ReadSmallFile(directory + "/cpu.cfs_period_us")));
      });
    }
  }
  return fewest;
}

}  // namespace

std::optional<int> ProcessorsOfCpuMax(std::string_view cpuMax) {
  cpuMax = Trimmed(cpuMax);
  const size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> quota = Number(cpuMax.substr(0, space));
  const std::optional<int64_t> period = Number(cpuMax.substr(space + 1));
  if (!quota || !period) return std::nullopt;  // "max": no quota
  return QuotaProcessors(*quota, *period);
}

std::optional<int> ProcessorsOfCfsQuota(std::string_view quota, std::string_view period) {
  const std::optional<int64_t> microseconds = Number(quota);
  const std::optional<int64_t> each = Number(period);
  if (!microseconds || !each) return std::nullopt;
  return QuotaProcessors(*microseconds, *each);
}

int AllowedProcessorCount() {
  // A static local is initialised once, even when several threads make the first call together.
  // With 8 processors in the mask and a quota of 250000 per 100000, the result is 3.
  static const int allowed = [] {
    int processors = AffinityProcessorCount();
    if (const std::optional<int> quota = QuotaProcessorCount()) processors = std::min(processors, *quota);
    return std::max(1, processors);
  }();
  return allowed;
}
