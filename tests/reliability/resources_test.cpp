// What the running program asks of the system: the threads of a pass under a
// narrowed processor affinity, the system calls and console writes each
// file of a search costs, counted under strace, and the reads and writes of
// a file of one page, as the test file system logs them.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobs/pass_journal.h"
#include "platform/files/file_system.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "run/hidden_names.h"
#include "startup/entry.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace {

namespace fs = std::filesystem;

// The "Threads:" line of /proc/PID/status; 0 once the process has gone.
int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string field; status >> field;) {
    if (field == "Threads:") {
      int threads = 0;
      status >> threads;
      return threads;
    }
  }
  return 0;
}

// Narrows the calling thread's affinity, which a program it starts inherits,
// and puts it back at the end of the scope.
class AffinityGuard {
 public:
  // How many processors the calling thread may run on now.
  static int Allowed() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  }

  AffinityGuard() { ::sched_getaffinity(0, sizeof saved_, &saved_); }
  ~AffinityGuard() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  AffinityGuard(const AffinityGuard&) = delete;
  AffinityGuard& operator=(const AffinityGuard&) = delete;
  // The first `count` processors allowed now; false when there are fewer.
  bool Narrow(int count) {
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrowed);
        ++taken;
      }
    }
    return taken == count && ::sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
  }

 private:
  cpu_set_t saved_{};
};

// The most threads the program had while it held `file` (in `dir`) open
// for its pass of the file.
int MostThreadsWhileItPasses(int processors, const TempDir& dir, const std::string& file) {
  AffinityGuard affinity;
  if (!affinity.Narrow(processors)) return -1;
  LiveProgram program({"e", FaultKey, "N", "big"}, dir.Path().string());
  int most = 0;
  bool sawThePass = false;
  // A processor shared with other work can make the pass slow: bounded, but generously.
  constexpr Milliseconds Patience{60000};
  PollUntil(
      [&] {
        if (!OpenInodes(program.Pid(), file).empty()) {
          sawThePass = true;
          most = std::max(most, ThreadsOf(program.Pid()));
        }
        return program.WaitForExit(Milliseconds(0)).has_value();
      },
      Patience);
  EXPECT_EQ(program.WaitForExit(Patience), 0) << program.Err();
  return sawThePass ? most : -1;
}

// The most threads the program had while it held `file` open for its pass,
// a file of `length` bytes.
int MostThreadsDuringThePass(int processors, size_t length = size_t{2} << 20) {
  TempDir dir;
  const std::string file = dir / "big";
  // Long enough for helpers, short enough for one processor to pass it soon.
  WriteFileBytes(file, PseudoRandomBytes(length, 5));
  return MostThreadsWhileItPasses(processors, dir, file);
}

TEST(ResourcesTest, APassStartsNoMoreThreadsThanTheProcessorsItMayUse) {
  EXPECT_EQ(MostThreadsDuringThePass(1), 1);
  // Two processors: the pass uses both, so the look above did see a pass.
  const int onTwo = MostThreadsDuringThePass(2);
  if (onTwo == -1 && std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor only";
  EXPECT_EQ(onTwo, 2);
}

// A pass of more than one record has one thread more, which waits on the
// disk for the most part: the derivation of its journal's keys, then its
// journal's writer, never both. On one processor it has none.
TEST(ResourcesTest, APassOfMoreThanOneRecordHasOneThreadMoreForItsJournal) {
  constexpr size_t Records = size_t{17} << 20;  // three records of 8 MiB
  EXPECT_EQ(MostThreadsDuringThePass(1, Records), 1);
  const int onTwo = MostThreadsDuringThePass(2, Records);
  if (onTwo == -1 && std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor only";
  EXPECT_EQ(onTwo, 3);
}

// On many processors the crew leaves one in seven to the journal's writer,
// whose copies and flushes would otherwise hold a crew thread up: the pass
// then has no more threads than processors. On fewer than six the crew
// takes them all and the writer comes on top. Seen in the pass that
// finishes a cut one, whose keys are derived before its crew starts.
TEST(ResourcesTest, APassOfMoreThanOneRecordOnManyProcessorsLeavesOneInSevenToItsWriter) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const struct {
    int processors;
    int threads;  // the crew and the writer
  } cases[] = {{4, 5}, {8, 8}, {15, 14}};
  int ran = 0;
  for (const auto& c : cases) {
    // As many processors as the case needs, among those this run may use.
    if (AffinityGuard::Allowed() < c.processors) continue;
    ++ran;
    TempDir dir;
    const std::string file = dir / "big";
    WriteFileBytes(file, PseudoRandomBytes(size_t{17} << 20, 5));
    LiveProgramStart cut;
    cut.program = CuttableProgramPath();
    cut.environment = {"THULX_TEST_CUT=kill:12", "THULX_TEST_AREA_BYTES=1048576"};
    RunToExit({"e", FaultKey, "N", "big"}, dir.Path().string(), cut);
    ASSERT_TRUE(fs::exists(JournalNameFor(file))) << "no journal was left";
    EXPECT_EQ(MostThreadsWhileItPasses(c.processors, dir, file), c.threads) << c.processors << " processors";
  }
  if (ran == 0) GTEST_SKIP() << "fewer than four processors to run on";
}

// The journal's areas are sized with the pass where the pass has more than
// one processor: a 32nd of it, at least 4 MiB and at most 8 MiB, so that a
// shorter pass fills less before its first write and copies less after its
// last chunk. On one processor, where the pass's own thread waits for every
// record's flushes, they are the largest. The header of the journal a cut
// leaves says which.
TEST(ResourcesTest, TheJournalsAreasAreSizedWithThePassOnMoreThanOneProcessor) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  constexpr int64_t MiB = int64_t{1} << 20;
  const struct {
    int processors;
    int64_t length;
    int64_t areaBytes;
  } cases[] = {{1, 64 * MiB, 8 * MiB}, {2, 64 * MiB, 4 * MiB}, {2, 160 * MiB, 5 * MiB}, {2, 512 * MiB, 8 * MiB}};
  for (const auto& c : cases) {
    if (AffinityGuard::Allowed() < c.processors) continue;
    TempDir dir;
    const std::string file = dir / "big";
    // Zeros without the disk: the bytes do not change the areas.
    { std::ofstream{file}; }
    fs::resize_file(file, static_cast<uintmax_t>(c.length));
    AffinityGuard affinity;
    ASSERT_TRUE(affinity.Narrow(c.processors));
    LiveProgramStart cut;
    cut.program = CuttableProgramPath();
    cut.environment = {"THULX_TEST_CUT=kill:30"};
    RunToExit({"e", FaultKey, "N", "big"}, dir.Path().string(), cut);
    JournalHeader header;
    ASSERT_EQ(LookAtJournal(JournalNameFor(file), header), JournalFound::Readable) << c.length << " bytes";
    EXPECT_EQ(header.areaBytes, c.areaBytes) << c.length << " bytes on " << c.processors << " processors";
  }
}

// The calls that strace counts for one run of the program, on the run's own
// thread, which makes every call of a small file of a search (the threads
// beside it, the lanes of the keys' derivation and the early flushes, make
// calls that come with time, and a sanitizer build's runtime some of its
// own there): those named in `only`, or all but the console's writes
// (counted on their own, as they depend on time), the memory mappings of the
// allocator, which a sanitizer build makes many more of, and the waits on
// the other threads and the summary's sync.
int SystemCallsOf(const std::string& arguments, const std::string& directory, const std::string& only = "") {
  const std::string summary = directory + "/../calls.txt";
  const std::string filter =
      " -e trace=" + (only.empty() ? "'!write,mmap,munmap,mprotect,madvise,brk,futex,syncfs'" : only);
  const CommandResult run =
      RunShellCommand("cd " + ShellQuoted(directory) + " && strace -c" + filter + " -o " + ShellQuoted(summary) + " " +
                      ShellQuoted(ExecutablePath()) + " " + arguments + " >/dev/null");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::ifstream table(summary);
  for (std::string line; std::getline(table, line);) {
    // "100.00    0.000123           1       129         4 total"
    if (line.size() > 6 && line.ends_with(" total")) {
      std::istringstream fields(line);
      std::string percent, seconds, usecs;
      int calls = 0;
      fields >> percent >> seconds >> usecs >> calls;
      return calls;
    }
  }
  ADD_FAILURE() << "no summary from strace";
  return -1;
}

// Two trees with the same directories and 10 and 40 files of 1 KiB: the
// difference is what the 30 files more cost, whatever the start and the walk.
TEST(ResourcesTest, AFileOfASearchCostsAtMostElevenSystemCallsBesideAFewConsoleWrites) {
  ASSERT_TRUE(ProgramOnPath("strace")) << "this test needs strace (scripts/test installs it)";
  TempDir dir;
  const auto makeTree = [&](const std::string& root, int files) {
    for (int d = 0; d < 2; ++d) fs::create_directories(root + "/d" + std::to_string(d));
    for (int f = 0; f < files; ++f) {
      WriteFileBytes(root + "/d" + std::to_string(f % 2) + "/f" + std::to_string(f) + ".dat",
                     PseudoRandomBytes(1024, static_cast<unsigned>(f)));
    }
  };
  makeTree(dir / "few/S", 10);
  makeTree(dir / "many/S", 40);
  const std::string search = ShellQuoted("S/*.dat");
  const int few = SystemCallsOf("e " + FaultKey + " N " + search, dir / "few");
  const int many = SystemCallsOf("e " + FaultKey + " N " + search, dir / "many");
  // The listing's look; a look, the open and a look at the open file; the
  // lock and a look at the name; one read, a look for growth and one write;
  // the close; and the record's entries for the file, written in one write.
  EXPECT_LE(many - few, 30 * 11) << few << " calls for 10 files, " << many << " for 40";
  // The listing and the time lines of 30 files more go out in a few large
  // writes (one line at a time, they would take about 180).
  const int fewWrites = SystemCallsOf("d " + FaultKey + " N " + search, dir / "few", "write");
  const int manyWrites = SystemCallsOf("d " + FaultKey + " N " + search, dir / "many", "write");
  EXPECT_LE(manyWrites - fewWrites, 5) << fewWrites << " writes for 10 files, " << manyWrites << " for 40";
}

// A search over files of one page, each way, in this process over the test
// file system: each file is read once and written back once, and the
// search's record gets the file's entry between the two (the record's notes
// are made from the bytes the pass read and wrote, not from reads of their
// own). An empty file is neither read nor written.
TEST(ResourcesTest, AFileOfOnePageInASearchIsReadOnceAndWrittenOnceAfterItsEntry) {
  struct Case {
    std::string name;
    size_t size;
  };
  const std::vector<Case> cases = {{"empty.dat", 0}, {"one.dat", 1}, {"some.dat", 300}, {"page.dat", 4096}};
  TempDir dir;
  const std::string root = fs::weakly_canonical(dir.Path()).string() + "/S";
  fs::create_directories(root);
  std::map<std::string, Bytes> plain;
  for (const Case& c : cases) {
    plain[c.name] = PseudoRandomBytes(c.size, static_cast<unsigned>(c.size));
    WriteFileBytes(root + "/" + c.name, plain[c.name]);
  }
  const fs::path startedIn = fs::current_path();
  for (const std::string mode : {"e", "d"}) {
    SCOPED_TRACE(mode);
    ScriptedConsole console;
    ResetRunState(console);
    InstallTestFileSystem(TestFileSystemPlan{});
    const std::optional<int> ended = RunToEnd([&] { RunProgram({mode, FaultKey, "N", root + "/*.dat"}); });
    const std::vector<LoggedOperation> log = TestFileLog();
    SetFileSystemCalls(SystemFileCalls());
    fs::current_path(startedIn);
    ASSERT_EQ(ended, 0) << console.Transcript();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = root + "/" + c.name;
      std::vector<size_t> reads, writes;
      size_t recordWrite = 0;  // the record's latest write before the file's
      for (size_t i = 0; i < log.size(); ++i) {
        const LoggedOperation& operation = log[i];
        if (operation.kind == TestFileOperation::Read && operation.name == path) reads.push_back(i);
        if (operation.kind != TestFileOperation::Write) continue;
        if (operation.name == path) {
          writes.push_back(i);
          EXPECT_EQ(operation.offset, 0);
          EXPECT_EQ(operation.length, static_cast<int64_t>(c.size));
        } else if (writes.empty() && fs::path(operation.name).filename().string().starts_with(".dr-thulx-search-")) {
          recordWrite = i;
        }
      }
      const size_t expected = c.size == 0 ? 0 : 1;
      ASSERT_EQ(reads.size(), expected);
      ASSERT_EQ(writes.size(), expected);
      if (c.size > 0) {
        EXPECT_LT(reads[0], recordWrite);
        EXPECT_LT(recordWrite, writes[0]);
      }
      EXPECT_EQ(ReadFileBytes(path), mode == std::string("e") ? CipherUnder(FaultKey, plain[c.name]) : plain[c.name]);
    }
  }
}

// Room is reserved before a pass in place only where the file has holes: a
// file whose blocks cover its size passes on a full disk, one with holes is
// refused before a byte of it changes.
TEST(ResourcesTest, OnAFullDiskAFileWithoutHolesPassesAndOneWithHolesIsLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  SizedTmpfs disk(dir / "disk", 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  const std::string where = dir / "disk";
  const Bytes plain = PseudoRandomBytes(300 << 10, 7);
  WriteFileBytes(where + "/solid", plain);
  const Bytes start = PseudoRandomBytes(4096, 8);
  WriteFileBytes(where + "/holes", start);
  fs::resize_file(where + "/holes", 4 << 20);
  const Bytes withHoles = ReadFileBytes(where + "/holes");
  {
    // The rest of the disk taken.
    std::ofstream filler(where + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i) {
    }
  }
  const ProgramResult solid = RunExecutable({"e", FaultKey, "N", "solid"}, where);
  EXPECT_EQ(solid.exitCode, 0) << solid.err;
  EXPECT_EQ(ReadFileBytes(where + "/solid"), CipherUnder(FaultKey, plain));
  const ProgramResult sparse = RunExecutable({"e", FaultKey, "N", "holes"}, where);
  EXPECT_EQ(sparse.exitCode, 101) << sparse.err;
  EXPECT_NE(sparse.err.find("make room for"), std::string::npos) << sparse.err;
  EXPECT_EQ(ReadFileBytes(where + "/holes"), withHoles);
}

}  // namespace
