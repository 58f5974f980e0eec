// The journal of a pass in place, end to end: the cuttable program ends a run
// at a chosen operation (kill -9, or a power cut that keeps only what was
// synced and some of the changes since), and the next run of the program
// itself must finish the file exactly, or put it back exactly.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/journal_order_check.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Small records, so that a small file makes a pass of many.
const std::string SmallRecords = "THULX_TEST_AREA_BYTES=16384";
// Long enough for a pass on three threads.
constexpr size_t FileLength = 200000;

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The program that a run needs: the cuttable one for a run cut off or
// counted, the program itself for any other.
enum class Program { Normal, Cuttable };

// A cuttable run checks the journal's order at every write as well.
Outcome RunProgram(const std::vector<std::string>& arguments, const std::string& directory,
                   std::vector<std::string> environment = {}, Program which = Program::Normal) {
  TempDir checks;
  const std::string verdict = checks / "verdict";
  LiveProgramStart start;
  if (which == Program::Cuttable) {
    environment.push_back(SmallRecords);
    environment.push_back(JournalOrderCheckedIn(verdict));
    start.program = CuttableProgramPath();
  }
  start.environment = environment;
  LiveProgram program(arguments, directory, start);
  program.CloseInput();
  Outcome run;
  run.exitCode = program.WaitForExit().value_or(-1);
  run.out = program.Out();
  run.err = program.Err();
  EXPECT_EQ(JournalOrderVerdict(verdict), "") << "the journal's order in a cuttable run";
  return run;
}

std::string JournalOf(const TempDir& dir, const std::string& name) { return dir / ("." + name + ".dr-thulx-journal"); }

// Everything in the directory but the test's own files: a journal, or a
// journal being made.
std::vector<std::string> LeftBeside(const TempDir& dir, const std::string& name) {
  std::vector<std::string> left;
  for (const std::string& entry : ListNames(dir.Path().string())) {
    if (entry != name && entry != "count") left.push_back(entry);
  }
  return left;
}

// The operations (writes and flushes) an uninterrupted job makes.
long OperationsOf(const TempDir& dir, const std::string& mode, const std::string& name) {
  const std::string count = dir / "count";
  const Outcome run = RunProgram({mode, FaultKey, "N", "./" + name}, dir.Path().string(),
                                 {"THULX_TEST_CUT_COUNT=" + count}, Program::Cuttable);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const long operations = std::stol("0" + ReadFileText(count));
  fs::remove(count);
  return operations;
}

struct Cut {
  const char* kind;  // kill or power
  const char* mode;  // the job that is cut off
};

// Names the cut in test listings as "kill e", not as the struct's bytes.
void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.kind << ' ' << cut.mode; }

class JournalCutTest : public ::testing::TestWithParam<Cut> {};

// At a spread of moments of the job, cut it off; then the same command
// gives the uninterrupted result, and the other mode gives the file as it
// was; either way no journal is left. A cut before the journal exists
// leaves the file untouched, one after it went leaves the file done.
TEST_P(JournalCutTest, TheNextRunFinishesOrPutsBackExactly) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Cut cut = GetParam();
  const std::string mode = cut.mode;
  const std::string other = mode == "e" ? "d" : "e";
  const Bytes plain = PseudoRandomBytes(FileLength, 7);
  const Bytes cipher = CipherUnder(FaultKey, plain);
  const Bytes& before = mode == "e" ? plain : cipher;
  const Bytes& after = mode == "e" ? cipher : plain;
  TempDir dir;
  const std::string file = dir / "f.dat";
  WriteFileBytes(file, before);
  const long operations = OperationsOf(dir, mode, "f.dat");
  ASSERT_GT(operations, 20);
  ASSERT_EQ(ReadFileBytes(file), after);
  constexpr long Moments = 9;
  for (long i = 0; i < Moments; ++i) {
    const long at = 1 + i * (operations - 1) / (Moments - 1);
    for (const std::string& next : {mode, other}) {
      SCOPED_TRACE(std::string(cut.kind) + " at operation " + std::to_string(at) + " of " + mode + ", then " + next);
      WriteFileBytes(file, before);
      const std::string where = std::string(cut.kind) + ":" + std::to_string(at) + ":" + std::to_string(at);
      const Outcome cutOff = RunProgram({mode, FaultKey, "N", "./f.dat"}, dir.Path().string(),
                                        {"THULX_TEST_CUT=" + where}, Program::Cuttable);
      ASSERT_EQ(cutOff.exitCode, 128 + SIGKILL);
      if (!fs::exists(JournalOf(dir, "f.dat"))) {
        // Cut before the journal was made, or after it went.
        const Bytes left = ReadFileBytes(file);
        EXPECT_TRUE(left == before || left == after);
        continue;
      }
      const Outcome resumed = RunProgram({next, FaultKey, "N", "./f.dat"}, dir.Path().string());
      EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
      EXPECT_TRUE(ReadFileBytes(file) == (next == mode ? after : before));
      EXPECT_EQ(LeftBeside(dir, "f.dat"), std::vector<std::string>{});
      const std::string said = next == mode ? "Finishing the " : "Putting back ";
      EXPECT_NE(resumed.out.find(said), std::string::npos) << resumed.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, JournalCutTest,
                         ::testing::Values(Cut{"kill", "e"}, Cut{"kill", "d"}, Cut{"power", "e"}, Cut{"power", "d"}),
                         [](const auto& info) {
                           return std::string(info.param.kind) + (info.param.mode[0] == 'e' ? "Encrypt" : "Decrypt");
                         });

// A run that puts a file back can itself be cut off: the same command then
// finishes putting it back, and the first job's command is refused.
TEST(JournalTest, PuttingBackThatIsCutOffIsFinishedByTheSameCommand) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Bytes plain = PseudoRandomBytes(FileLength, 8);
  TempDir dir;
  const std::string file = dir / "f.dat";
  WriteFileBytes(file, plain);
  const long operations = OperationsOf(dir, "e", "f.dat");
  WriteFileBytes(file, plain);
  const std::string middle = "THULX_TEST_CUT=kill:" + std::to_string(operations / 2);
  ASSERT_EQ(RunProgram({"e", FaultKey, "N", "./f.dat"}, dir.Path().string(), {middle}, Program::Cuttable).exitCode,
            128 + SIGKILL);
  ASSERT_EQ(
      RunProgram({"d", FaultKey, "N", "./f.dat"}, dir.Path().string(), {"THULX_TEST_CUT=kill:12"}, Program::Cuttable)
          .exitCode,
      128 + SIGKILL);
  const Bytes cutTwice = ReadFileBytes(file);
  const Outcome refused = RunProgram({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(refused.exitCode, 66);
  EXPECT_NE(refused.err.find("is being put back as it was"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(file), cutTwice);
  const Outcome finished = RunProgram({"d", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_TRUE(ReadFileBytes(file) == plain);
  EXPECT_EQ(LeftBeside(dir, "f.dat"), std::vector<std::string>{});
}

struct Refusal {
  const char* name;
  std::vector<std::string> command;
  void (*change)(const std::string& file);  // what happens to the file meanwhile; may be null
  const char* message;
};

void Touch(const std::string& file) {
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}
void Grow(const std::string& file) {
  Bytes bytes = ReadFileBytes(file);
  bytes.push_back(1);
  WriteFileBytes(file, bytes);
}

// A command that does not fit the unfinished job is refused with exit 66 and
// a message naming the file; the file and the journal stay as they were.
TEST(JournalTest, ACommandThatDoesNotFitTheUnfinishedJobChangesNothing) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const std::vector<Refusal> refusals = {
      {"wrong key", {"e", "another key", "N", "./f.dat"}, nullptr, "The key does not fit the unfinished encryption of"},
      {"wrong key, other mode", {"d", "another key", "N", "./f.dat"}, nullptr, "The key does not fit"},
      {"changed time", {"e", FaultKey, "N", "./f.dat"}, Touch, "has changed since the unfinished encryption"},
      {"changed length", {"e", FaultKey, "N", "./f.dat"}, Grow, "has changed since"},
      {"layer 2", {"e", FaultKey, "Y", "./f.dat"}, nullptr, "has an unfinished pass without layer 2"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    TempDir dir;
    const std::string file = dir / "f.dat";
    WriteFileBytes(file, PseudoRandomBytes(FileLength, 9));
    ASSERT_EQ(
        RunProgram({"e", FaultKey, "N", "./f.dat"}, dir.Path().string(), {"THULX_TEST_CUT=kill:30"}, Program::Cuttable)
            .exitCode,
        128 + SIGKILL);
    if (refusal.change) refusal.change(file);
    const Bytes cutOff = ReadFileBytes(file);
    const Bytes journal = ReadFileBytes(JournalOf(dir, "f.dat"));
    const Outcome run = RunProgram(refusal.command, dir.Path().string());
    EXPECT_EQ(run.exitCode, 66);
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"./f.dat\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFileBytes(file) == cutOff);
    EXPECT_TRUE(ReadFileBytes(JournalOf(dir, "f.dat")) == journal);
  }
}

// The journal is the only record of how far the pass came: without it the
// next run takes the part-done file for a whole one.
TEST(JournalTest, ADeletedJournalLeavesThePartDoneFileToAFreshJob) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Bytes plain = PseudoRandomBytes(FileLength, 10);
  TempDir dir;
  const std::string file = dir / "f.dat";
  WriteFileBytes(file, plain);
  ASSERT_EQ(
      RunProgram({"e", FaultKey, "N", "./f.dat"}, dir.Path().string(), {"THULX_TEST_CUT=kill:30"}, Program::Cuttable)
          .exitCode,
      128 + SIGKILL);
  ASSERT_TRUE(fs::remove(JournalOf(dir, "f.dat")));
  const Bytes partDone = ReadFileBytes(file);
  EXPECT_TRUE(IsPrefixDoneRestUntouched(partDone, CipherUnder(FaultKey, plain), plain));
  const Outcome run = RunProgram({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(ReadFileBytes(file) == CipherUnder(FaultKey, partDone));
  EXPECT_EQ(LeftBeside(dir, "f.dat"), std::vector<std::string>{});
}

// A second run while the first is stopped in the middle of its pass is
// refused by the lock and touches neither the file nor the journal; the first
// then finishes as if alone.
TEST(JournalTest, ASecondRunWhileTheFirstWorksIsRefusedByTheLock) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Bytes plain = PseudoRandomBytes(FileLength, 11);
  TempDir dir;
  const std::string file = dir / "f.dat";
  WriteFileBytes(file, plain);
  LiveProgramStart start;
  start.environment = {SmallRecords, "THULX_TEST_CUT=stop:30"};
  start.program = CuttableProgramPath();
  LiveProgram first({"e", FaultKey, "N", "./f.dat"}, dir.Path().string(), start);
  first.CloseInput();
  ASSERT_TRUE(PollUntil([&] {
    return ReadFileText("/proc/" + std::to_string(first.Pid()) + "/stat").find(") T ") != std::string::npos;
  }));
  const Bytes midway = ReadFileBytes(file);
  const Bytes journal = ReadFileBytes(JournalOf(dir, "f.dat"));
  for (const char* mode : {"e", "d"}) {
    const Outcome second = RunProgram({mode, FaultKey, "N", "./f.dat"}, dir.Path().string());
    EXPECT_EQ(second.exitCode, 5) << second.err;
    EXPECT_TRUE(ReadFileBytes(file) == midway);
    EXPECT_TRUE(ReadFileBytes(JournalOf(dir, "f.dat")) == journal);
  }
  first.Signal(SIGCONT);
  EXPECT_EQ(first.WaitForExit(), 0);
  EXPECT_TRUE(ReadFileBytes(file) == CipherUnder(FaultKey, plain));
  EXPECT_EQ(LeftBeside(dir, "f.dat"), std::vector<std::string>{});
}

// Where no journal can be made (a directory in which no name can be made, a
// disk without room for it), the pass runs as without one, after a warning.
TEST(JournalTest, WhereNoJournalCanBeWrittenThePassRunsAfterAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "the immutable attribute and mounting need root";
  const Bytes plain = PseudoRandomBytes(FileLength, 12);
  {
    TempDir dir;
    WriteFileBytes(dir / "f.dat", plain);
    ImmutableDirectory locked(dir.Path().string());
    if (!locked.Active()) GTEST_SKIP() << "this file system has no immutable attribute";
    const Outcome run = RunProgram({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
    locked.Release();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("Warning: no journal can be written for \"./f.dat\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the file is left part done"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFileBytes(dir / "f.dat") == CipherUnder(FaultKey, plain));
    EXPECT_EQ(LeftBeside(dir, "f.dat"), std::vector<std::string>{});
  }
  TempDir dir;
  // Room for the file and less than a journal needs.
  SizedTmpfs disk(dir / "disk", 212 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  WriteFileBytes(dir / "disk/f.dat", plain);
  const Outcome run = RunProgram({"e", FaultKey, "N", "./f.dat"}, dir / "disk");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("Warning: no journal can be written for \"./f.dat\" (No space left on device)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadFileBytes(dir / "disk/f.dat") == CipherUnder(FaultKey, plain));
  EXPECT_EQ(ListNames(dir / "disk"), std::vector<std::string>{"f.dat"});
}

}  // namespace
