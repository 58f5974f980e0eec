// Command-line layer-2 jobs cut off at every operation they make: by kill -9
// and by power cuts in process (the program's own main in a child over the
// test file system), and by kill -9 in the cuttable program. The result is
// written without a name, so every cut leaves the file exactly as it was or
// exactly done and nothing beside it, but for the few calls from the
// result's naming to its directory's sync, which the tests pin down; and the
// file system that cannot make a file without a name gets the named one.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jobs/file_job.h"
#include "platform/files/file_system.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "run/run_settings.h"
#include "support/run_support.h"
#include "support/sweep_support.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace {

namespace fs = std::filesystem;

const std::string Key = "Lumpix";
const std::string File = "f.dat";

struct Direction {
  const char* mode;
  const char* intermediate;  // the name the result takes for the exchange
};
const Direction Directions[] = {{"e", "f.enc"}, {"d", "f.clr"}};

// A little over a chunk of the pass: the result takes several writes.
Bytes PlainBytes() { return PseudoRandomBytes((size_t{9} << 17) + 777, 91); }

// What a cut left, told against the file as it was and as it is done.
enum class Left { AsItWas, Done, ResultNamedBeside, OldFileBeside, Other };

const char* Describe(Left left) {
  switch (left) {
    case Left::AsItWas: return "the file as it was, alone";
    case Left::Done: return "the file done, alone";
    case Left::ResultNamedBeside: return "the file as it was, the result under the intermediate name";
    case Left::OldFileBeside: return "the file done, its old bytes under the intermediate name";
    case Left::Other: return "something else";
  }
  return "";
}

Left Classify(const Tree& left, const Direction& direction, const Bytes& before, const Bytes& after) {
  if (left == Tree{{File, before}}) return Left::AsItWas;
  if (left == Tree{{File, after}}) return Left::Done;
  if (left == Tree{{File, before}, {direction.intermediate, after}}) return Left::ResultNamedBeside;
  if (left == Tree{{File, after}, {direction.intermediate, before}}) return Left::OldFileBeside;
  return Left::Other;
}

bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// Runs `mode Key Y ./f.dat` in `work` in a child as dr-thulx's main runs it,
// its console on /dev/null, over the test file system with `plan`. Returns
// the wait status.
int RunInChild(const std::string& work, const std::string& mode, const TestFileSystemPlan& plan) {
  return RunMainInChild(work, {mode, Key, "Y", "./" + File}, [&] { InstallTestFileSystem(plan); });
}

struct Sides {
  Bytes before, after;
};

Sides SidesOf(const Direction& direction, const Bytes& plain, const Bytes& layered) {
  return direction.mode == std::string("e") ? Sides{plain, layered} : Sides{layered, plain};
}

class Layer2CrashSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plain = PlainBytes();
    layered = Layer2Cipher(Key, plain);
  }
  void TearDown() override { SetFileSystemCalls(SystemFileCalls()); }

  // One job in this process over the test file system with `plan`, on the
  // file `dir/f.dat`: the exit code when the run ended, and the log.
  std::optional<int> RunHere(const std::string& mode, const TestFileSystemPlan& plan) {
    ResetRunState(console);
    TheRunSettings.mode = mode == "e" ? CipherMode::Encrypt : CipherMode::Decrypt;
    TheRunSettings.key = Key;
    TheRunSettings.layer2 = true;
    InstallTestFileSystem(plan);
    const std::string file = Here(File);
    const std::optional<int> ended = RunToEnd([&] { ProcessFile(file, file); });
    log = TestFileLog();
    SetFileSystemCalls(SystemFileCalls());
    return ended;
  }
  std::string Here(const std::string& name) const { return fs::weakly_canonical(dir.Path()).string() + "/" + name; }

  // The number of the first operation of `kind` in the log; 0 when there is none.
  long NumberOf(TestFileOperation kind) const {
    for (const LoggedOperation& operation : log) {
      if (operation.kind == kind) return operation.number;
    }
    return 0;
  }

  ScriptedConsole console;
  TempDir dir;
  Bytes plain, layered;
  std::vector<LoggedOperation> log;
};

// Every operation of both directions, by kill -9 and by power cuts. A named
// file beside the file comes only from a cut within the three operations
// that follow the naming (the exchange, the removal of the old file's name
// and the directory's sync), and from kill -9 at exactly two of them.
TEST_F(Layer2CrashSweepTest, ACutAtAnyOperationLeavesTheFileAsItWasOrDoneAndNothingBesideItOutsideTheNaming) {
  const std::vector<Cut> cuts = {{TestCut::Kill, 0}, {TestCut::PowerCut, 1}, {TestCut::PowerCut, 2}};
  const std::string work = dir / "work";
  const std::string count = dir / "count";
  for (const Direction& direction : Directions) {
    SCOPED_TRACE(direction.mode);
    const auto [before, after] = SidesOf(direction, plain, layered);
    WriteTree(work, {{File, before}});
    TestFileSystemPlan uncut;
    uncut.countFile = count;
    ASSERT_TRUE(WIFEXITED(RunInChild(work, direction.mode, uncut)));
    ASSERT_EQ(ReadTree(work), (Tree{{File, after}}));
    const long operations = std::stol("0" + ReadFileText(count));
    // At the least the unnamed file's making, a write, its sync, its naming,
    // the exchange, the old name's removal and the directory's sync; how many
    // writes the result takes depends on the processors the pass has.
    ASSERT_GE(operations, 7);

    std::map<Left, std::set<long>> seen;
    std::set<long> killsWithAName;
    for (long at = 1; at <= operations; ++at) {
      for (const Cut& cut : cuts) {
        SCOPED_TRACE(NameOf(cut) + " at operation " + std::to_string(at) + " of " + std::to_string(operations));
        WriteTree(work, {{File, before}});
        TestFileSystemPlan plan;
        plan.cut = cut.kind;
        plan.at = at;
        plan.seed = cut.seed;
        ASSERT_TRUE(Killed(RunInChild(work, direction.mode, plan)));
        const Left left = Classify(ReadTree(work), direction, before, after);
        EXPECT_NE(left, Left::Other) << ListNames(work).size() << " names left";
        seen[left].insert(at);
        if (cut.kind == TestCut::Kill && (left == Left::ResultNamedBeside || left == Left::OldFileBeside)) {
          killsWithAName.insert(at);
        }
      }
    }
    EXPECT_FALSE(seen[Left::AsItWas].empty());
    EXPECT_FALSE(seen[Left::Done].empty());
    std::set<long> named = seen[Left::ResultNamedBeside];
    named.insert(seen[Left::OldFileBeside].begin(), seen[Left::OldFileBeside].end());
    ASSERT_FALSE(named.empty()) << "no cut came within the naming";
    EXPECT_LE(*named.rbegin() - *named.begin(), 2) << "from " << *named.begin() << " to " << *named.rbegin();
    EXPECT_EQ(killsWithAName.size(), 2u);
    // The first of them is the exchange: no cut before it finds the file
    // done, and none after the directory's sync finds it as it was.
    const long exchange = *named.begin();
    for (const long at : seen[Left::Done]) EXPECT_GE(at, exchange + 2) << "done at operation " << at;
    for (const long at : seen[Left::AsItWas]) EXPECT_LE(at, exchange + 2) << "as it was at operation " << at;
  }
}

// The calls of an uncut job, in order: the result is made without a name,
// written and put on disk; then its naming, the exchange, the look at what
// came out and the removal of the old file's name follow one another with
// no other call between them.
TEST_F(Layer2CrashSweepTest, TheResultTakesItsNameOnlyRightBeforeTheExchange) {
  for (const Direction& direction : Directions) {
    SCOPED_TRACE(direction.mode);
    const auto [before, after] = SidesOf(direction, plain, layered);
    WriteFileBytes(dir / File, before);
    ASSERT_EQ(RunHere(direction.mode, {}), std::nullopt) << LastIoErrorReport();
    EXPECT_EQ(ListNames(dir.Path().string()), Names{File});
    EXPECT_EQ(ReadFileBytes(dir / File), after);

    const std::string intermediate = Here(direction.intermediate);
    const auto at = [&](TestFileOperation kind) {
      return std::find_if(log.begin(), log.end(), [&](const LoggedOperation& o) { return o.kind == kind; });
    };
    const auto made = at(TestFileOperation::OpenUnnamed);
    const auto named = at(TestFileOperation::GiveName);
    ASSERT_NE(made, log.end());
    ASSERT_NE(named, log.end());
    EXPECT_EQ(made->error, 0);
    EXPECT_EQ(named->name, intermediate);
    EXPECT_EQ(named->file, made->file);
    // No create of the intermediate name anywhere.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [&](const LoggedOperation& o) {
      return o.kind == TestFileOperation::Create && o.name == intermediate;
    }));
    // Every write of the result comes before its sync, and that before the
    // naming.
    const auto lastWrite = std::find_if(std::make_reverse_iterator(named), log.rend(), [&](const LoggedOperation& o) {
      return o.kind == TestFileOperation::Write && o.file == made->file;
    });
    ASSERT_NE(lastWrite, log.rend());
    EXPECT_TRUE(std::any_of(lastWrite.base(), named, [&](const LoggedOperation& o) {
      return (o.kind == TestFileOperation::Sync || o.kind == TestFileOperation::SyncData) && o.file == made->file;
    }));
    EXPECT_TRUE(std::none_of(named + 1, log.end(), [&](const LoggedOperation& o) {
      return o.kind == TestFileOperation::Write && o.file == made->file;
    }));
    ASSERT_GE(log.end() - named, 4);
    EXPECT_EQ(named[1].kind, TestFileOperation::Exchange);
    EXPECT_EQ(named[1].name, intermediate);
    EXPECT_EQ(named[1].otherName, Here(File));
    EXPECT_EQ(named[2].kind, TestFileOperation::StatusOfName);
    EXPECT_EQ(named[2].name, intermediate);
    EXPECT_EQ(named[3].kind, TestFileOperation::Remove);
    EXPECT_EQ(named[3].name, intermediate);
  }
}

// Where the file system cannot make a file without a name, the result is
// made under the intermediate name as before; any other failure of that
// call ends the run as a failed create of that name, the file as it was.
TEST_F(Layer2CrashSweepTest, AFileSystemWithoutUnnamedFilesGetsTheNamedOne) {
  struct Case {
    int error;
    bool named;  // the job goes on with the named file
  };
  const std::vector<Case> cases = {{EOPNOTSUPP, true}, {EISDIR, true}, {EINVAL, true}, {EACCES, false}, {EIO, false}};
  for (const Direction& direction : Directions) {
    const auto [before, after] = SidesOf(direction, plain, layered);
    WriteFileBytes(dir / File, before);
    ASSERT_EQ(RunHere(direction.mode, {}), std::nullopt) << LastIoErrorReport();
    const long unnamedAt = NumberOf(TestFileOperation::OpenUnnamed);
    ASSERT_GT(unnamedAt, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(direction.mode) + ", " + ErrorText(c.error));
      WriteFileBytes(dir / File, before);
      TestFileSystemPlan plan;
      plan.cut = TestCut::Fail;
      plan.at = unnamedAt;
      plan.error = c.error;
      const std::optional<int> ended = RunHere(direction.mode, plan);
      const std::string intermediate = Here(direction.intermediate);
      const bool createdNamed = std::any_of(log.begin(), log.end(), [&](const LoggedOperation& o) {
        return o.kind == TestFileOperation::Create && o.name == intermediate && o.error == 0;
      });
      EXPECT_EQ(createdNamed, c.named);
      EXPECT_EQ(ListNames(dir.Path().string()), Names{File});
      if (c.named) {
        EXPECT_EQ(ended, std::nullopt) << LastIoErrorReport();
        EXPECT_EQ(ReadFileBytes(dir / File), after);
      } else {
        EXPECT_NE(ended, std::nullopt);
        EXPECT_TRUE(LastIoErrorReport().starts_with("Runtime error ")) << LastIoErrorReport();
        EXPECT_NE(LastIoErrorReport().find(" at create \"" + dir / direction.intermediate + "\".\n"), std::string::npos)
            << LastIoErrorReport();
        EXPECT_EQ(ReadFileBytes(dir / File), before);
      }
    }
  }
}

// The naming fails: the file is as it was, and the result, which had no
// name, is gone with the run.
TEST_F(Layer2CrashSweepTest, ANamingThatFailsLeavesTheFileAsItWasAndNothingElse) {
  for (const Direction& direction : Directions) {
    SCOPED_TRACE(direction.mode);
    const auto [before, after] = SidesOf(direction, plain, layered);
    WriteFileBytes(dir / File, before);
    ASSERT_EQ(RunHere(direction.mode, {}), std::nullopt) << LastIoErrorReport();
    TestFileSystemPlan plan;
    plan.cut = TestCut::Fail;
    plan.at = NumberOf(TestFileOperation::GiveName);
    plan.error = ENOSPC;
    ASSERT_GT(plan.at, 0);
    WriteFileBytes(dir / File, before);
    EXPECT_EQ(RunHere(direction.mode, plan), 101);
    EXPECT_EQ(LastIoErrorReport(), "Runtime error 101 at create \"" + dir / direction.intermediate +
                                       "\".\nReason: No space left on device.\nLayer 2 left \"" + dir / File +
                                       "\" as it was; it needs room for a second copy of the file while it runs.");
    EXPECT_EQ(ListNames(dir.Path().string()), Names{File});
    EXPECT_EQ(ReadFileBytes(dir / File), before);
  }
}

// A file saved under the intermediate name while the job runs is left as it
// is: the result takes the next free name for the exchange.
TEST_F(Layer2CrashSweepTest, AFileSavedUnderTheIntermediateNameMeanwhileIsLeftAsItIs) {
  static std::string savedAs;
  static const Bytes Saved = {'m', 'i', 'n', 'e'};
  for (const Direction& direction : Directions) {
    SCOPED_TRACE(direction.mode);
    const auto [before, after] = SidesOf(direction, plain, layered);
    for (const Direction& other : Directions) fs::remove(dir / other.intermediate);
    WriteFileBytes(dir / File, before);
    savedAs = dir / direction.intermediate;
    // At the first write of the result, which has no name yet.
    SetWriteWatcher([](const std::string& name, int64_t, int64_t) {
      if (name.find("(deleted)") != std::string::npos && !fs::exists(savedAs)) WriteFileBytes(savedAs, Saved);
    });
    const std::optional<int> ended = RunHere(direction.mode, {});
    SetWriteWatcher(nullptr);
    ASSERT_EQ(ended, std::nullopt) << LastIoErrorReport();
    Names expected = {File, direction.intermediate};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListNames(dir.Path().string()), expected);
    EXPECT_EQ(ReadFileBytes(dir / File), after);
    EXPECT_EQ(ReadFileBytes(savedAs), Saved);
    const auto named = std::find_if(log.begin(), log.end(), [](const LoggedOperation& o) {
      return o.kind == TestFileOperation::GiveName && o.error == 0;
    });
    ASSERT_NE(named, log.end());
    EXPECT_EQ(named->name, Here(std::string(direction.intermediate) + ".1"));
  }
}

// The cuttable program killed at every operation of `e` and `d` with layer
// 2: the same outcomes as in process, an intermediate name left only by the
// kills at the exchange and at the removal of the old file's name.
TEST_F(Layer2CrashSweepTest, TheCuttableProgramKilledAtAnyOperationLeavesNoIntermediateOutsideTheNaming) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const std::string work = dir / "work";
  const std::string count = dir / "count";
  const auto run = [&](const std::string& mode, const std::string& setting) {
    LiveProgramStart start;
    start.program = CuttableProgramPath();
    start.environment = {setting};
    LiveProgram program({mode, Key, "Y", File}, work, start);
    program.CloseInput();
    return program.WaitForExit().value_or(-1);
  };
  for (const Direction& direction : Directions) {
    SCOPED_TRACE(direction.mode);
    const auto [before, after] = SidesOf(direction, plain, layered);
    WriteTree(work, {{File, before}});
    ASSERT_EQ(run(direction.mode, "THULX_TEST_CUT_COUNT=" + count), 0);
    ASSERT_EQ(ReadTree(work), (Tree{{File, after}}));
    const long operations = std::stol("0" + ReadFileText(count));
    // At the least the unnamed file's making, a write, its sync, its naming,
    // the exchange, the old name's removal and the directory's sync; how many
    // writes the result takes depends on the processors the pass has.
    ASSERT_GE(operations, 7);
    std::vector<long> withAName;
    for (long at = 1; at <= operations; ++at) {
      SCOPED_TRACE("kill at operation " + std::to_string(at) + " of " + std::to_string(operations));
      WriteTree(work, {{File, before}});
      ASSERT_EQ(run(direction.mode, "THULX_TEST_CUT=kill:" + std::to_string(at)), 128 + SIGKILL);
      const Left left = Classify(ReadTree(work), direction, before, after);
      EXPECT_NE(left, Left::Other) << Describe(left);
      if (left == Left::ResultNamedBeside || left == Left::OldFileBeside) withAName.push_back(at);
    }
    ASSERT_EQ(withAName.size(), 2u);
    EXPECT_EQ(withAName[1], withAName[0] + 1);
  }
}

}  // namespace
