// What the running program's memory gives away: no core file and no reading
// of it by another process of the same user, and while a job runs the key
// stands in memory only where the job needs it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

// Long and unlike anything else in the process, so that every find is a copy.
const std::string DistinctKey = "Qx7-walls-Zv93-kept-once-Pw41-Lm";

std::string ProcFile(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The copies of `needle` in the process's writable memory that is small
// enough to read whole (the sanitizer's huge reserved areas are left out;
// they hold no data of the program's).
int CopiesInMemory(pid_t pid, const std::string& needle) {
  constexpr unsigned long LargestArea = 64ul << 20;
  const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return -1;
  std::istringstream maps(ProcFile(pid, "maps"));
  std::string line;
  int copies = 0;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
    if (permissions[0] != 'r' || permissions[1] != 'w' || end - start > LargestArea) continue;
    std::string bytes(end - start, '\0');
    if (::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(start)) != static_cast<ssize_t>(bytes.size())) {
      continue;
    }
    for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++copies;
  }
  ::close(memory);
  return copies;
}

TEST(MemoryExposureTest, NoCoreFileAndNoOtherProcessOfTheUserCanReadTheMemory) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
  TempDir dir;
  constexpr uid_t User = 4711;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  WriteFileBytes(dir / "big", PseudoRandomBytes(LongPassLength(), 1));
  ASSERT_EQ(::chown((dir / "big").c_str(), User, User), 0);
  LiveProgram program({"e", DistinctKey, "N", "big"}, dir.Path().string(), User);
  ASSERT_TRUE(PollUntil([&] { return !OpenInodes(program.Pid(), dir / "big").empty(); }));
  // Neither the soft nor the hard limit lets a core file be written.
  const std::string limits = ProcFile(program.Pid(), "limits");
  EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
  // Not dumpable: its /proc files belong to root, and the user cannot open its memory.
  struct stat status {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(program.Pid()) + "/mem").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  const ProgramResult asUser =
      RunProgramFile("/usr/bin/setpriv",
                     {"--reuid=4711", "--regid=4711", "--clear-groups", "--", "/bin/dd",
                      "if=/proc/" + std::to_string(program.Pid()) + "/mem", "of=/dev/null", "count=1"},
                     dir.Path().string());
  EXPECT_NE(asUser.exitCode, 0) << asUser.err;
  EXPECT_NE(asUser.err.find("Permission denied"), std::string::npos) << asUser.err;
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
}

TEST(MemoryExposureTest, WhileAJobRunsTheKeyIsHeldOnlyByTheSettingsAndTheExpandedKey) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading another process's memory needs root";
  TempDir dir;
  WriteFileBytes(dir / "big", PseudoRandomBytes(2 * LongPassLength(), 2));
  // Its command-line word and the copies the start-up made on the way are
  // wiped; the expanded key begins with the key's own characters.
  LiveProgram program({"e", DistinctKey, "N", "big"}, dir.Path().string());
  // Well into the pass, so that the key has been expanded.
  ASSERT_TRUE(PollUntil([&] { return BytesReadBy(program.Pid()) >= LongPassLength() / 2; }));
  // Stopped while it is looked at, so that the pass cannot end meanwhile.
  program.Signal(SIGSTOP);
  const int copies = CopiesInMemory(program.Pid(), DistinctKey);
  program.Signal(SIGCONT);
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
}

}  // namespace
