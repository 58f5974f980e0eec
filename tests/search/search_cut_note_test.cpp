// A search in place cut off short of its summary (Escape at a pause, SIGTERM
// at a pause, a file it cannot open) says on standard error, once, that the
// same command goes on and that the other mode with the same key undoes what
// was done; both hold, through the real executable. A search that reaches its
// summary, or one with layer 2 (which keeps no record), says nothing of it.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string GoOnNote =
    "This search is cut off, part done: the same command goes on where it stopped, and \"d\" with the same key in "
    "its place undoes what was done.\n";

constexpr int FileCount = 24;

std::string FileName(int i) { return "f" + std::to_string(100 + i) + ".txt"; }

Bytes PlainOf(int i) { return PseudoRandomBytes(300 + 7 * i, static_cast<unsigned>(i)); }

void WriteFiles(const std::string& root) {
  for (int i = 0; i < FileCount; ++i) WriteFileBytes(root + "/" + FileName(i), PlainOf(i));
}

int CountEncrypted(const std::string& root) {
  int count = 0;
  for (int i = 0; i < FileCount; ++i)
    count += ReadFileBytes(root + "/" + FileName(i)) == CipherUnder(FaultKey, PlainOf(i));
  return count;
}

bool AllPlain(const std::string& root) {
  for (int i = 0; i < FileCount; ++i) {
    if (ReadFileBytes(root + "/" + FileName(i)) != PlainOf(i)) return false;
  }
  return true;
}

struct Ended {
  int exitCode = -1;
  std::string err;
};

// The search of the directory with paging; `atPause` is done to the run when
// it waits at its first pause (after 20 matches, 19 of them done).
Ended RunPagedSearch(const std::string& mode, const std::string& root, const std::string& layer2,
                     const std::function<void(LiveProgram&)>& atPause) {
  LiveProgram program({mode, FaultKey, layer2, root + "/*.txt/p"}, root);
  if (atPause) {
    EXPECT_TRUE(program.WaitForOutput(" More ")) << program.Out();
    atPause(program);
  }
  program.CloseInput();
  Ended ended;
  ended.exitCode = program.WaitForExit().value_or(-1);
  ended.err = program.Err();
  return ended;
}

struct CutCase {
  const char* name;
  std::function<void(LiveProgram&)> cut;
  int exitCode;
};

TEST(SearchCutNoteTest, ACutSearchSaysWhatToTypeNextAndBothWaysHold) {
  const std::vector<CutCase> cases = {
      {"Escape at the pause", [](LiveProgram& p) { p.Send("\x1b"); }, 0},
      {"SIGTERM at the pause", [](LiveProgram& p) { p.Signal(SIGTERM); }, 128 + SIGTERM},
  };
  for (const CutCase& c : cases) {
    for (const bool undo : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (undo ? ", then undone" : ", then gone on with"));
      TempDir dir;
      const std::string root = dir.Path().string();
      WriteFiles(root);
      const Ended cut = RunPagedSearch("e", root, "N", c.cut);
      EXPECT_EQ(cut.exitCode, c.exitCode);
      EXPECT_EQ(cut.err, GoOnNote);
      EXPECT_EQ(CountEncrypted(root), 19);
      const Ended next = RunPagedSearch(undo ? "d" : "e", root, "N", [](LiveProgram& p) { p.Send(" "); });
      EXPECT_EQ(next.exitCode, 0);
      EXPECT_EQ(next.err, "");
      if (undo) {
        EXPECT_TRUE(AllPlain(root));
      } else {
        EXPECT_EQ(CountEncrypted(root), FileCount);
      }
      EXPECT_EQ(ListNames(root).size(), static_cast<size_t>(FileCount)) << "a record or a journal was left";
    }
  }
}

TEST(SearchCutNoteTest, AnIoErrorInTheMiddleIsFollowedByTheNote) {
  TempDir dir;
  const std::string root = dir.Path().string();
  WriteFiles(root);
  // The program refuses a file without a write permission bit, also to root.
  const std::string locked = root + "/" + FileName(10);
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const ProgramResult cut = RunExecutable({"e", FaultKey, "N", root + "/*.txt"}, root);
  EXPECT_EQ(cut.exitCode, 5) << cut.err;
  ASSERT_GE(cut.err.size(), GoOnNote.size());
  EXPECT_TRUE(cut.err.starts_with("Runtime error 5 at ")) << cut.err;
  EXPECT_EQ(cut.err.substr(cut.err.size() - GoOnNote.size()), GoOnNote) << cut.err;
  EXPECT_EQ(CountEncrypted(root), 10);
  ASSERT_EQ(::chmod(locked.c_str(), 0644), 0);
  const ProgramResult next = RunExecutable({"e", FaultKey, "N", root + "/*.txt"}, root);
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(CountEncrypted(root), FileCount);
}

// A file whose journal cannot be made is transformed without one: a cut in
// its pass leaves it part done, which no command finishes, so the run says
// how far it came and not that the same command goes on.
TEST(SearchCutNoteTest, NoNoteWhenAFileWithoutItsJournalIsLeftPartDone) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir.Path().string();
  WriteFiles(root);
  const std::string sub = root + "/sub";
  ASSERT_TRUE(fs::create_directory(sub));
  WriteFileBytes(sub + "/big.txt", PseudoRandomBytes(3 << 20, 9));
  ImmutableDirectory fixed(sub);
  if (!fixed.Active()) GTEST_SKIP() << "no immutable directories here";
  const std::string count = dir / "count";
  const std::vector<std::string> search = {"e", FaultKey, "N", root + "/*.txt"};
  const auto run = [&](const std::vector<std::string>& environment) {
    LiveProgramStart start;
    start.program = CuttableProgramPath();
    start.environment = environment;
    LiveProgram program(search, root, start);
    program.CloseInput();
    Ended ended;
    ended.exitCode = program.WaitForExit().value_or(-1);
    ended.err = program.Err();
    return ended;
  };
  WriteFiles(root);
  const Ended whole = run({"THULX_TEST_CUT_COUNT=" + count});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_NE(whole.err.find("Warning: no journal can be written for"), std::string::npos) << whole.err;
  // Its last operations are the writes of the big file's pass, then the five
  // of the record's removal (the file system synced, the record emptied and
  // synced, its name removed, the directory synced); one of the writes fails.
  const long beforeRemoval = std::stol("0" + ReadFileText(count)) - 5;
  fixed.Release();
  WriteFiles(root);
  WriteFileBytes(sub + "/big.txt", PseudoRandomBytes(3 << 20, 9));
  ImmutableDirectory again(sub);
  const Ended cut = run({"THULX_TEST_CUT=fail:" + std::to_string(beforeRemoval - 3) + ":5"});
  EXPECT_EQ(cut.exitCode, 101) << cut.err;
  EXPECT_NE(cut.err.find("bytes of \"" + sub + "/big.txt\" are transformed, the rest is as it was."), std::string::npos)
      << cut.err;
  EXPECT_EQ(cut.err.find("the same command goes on"), std::string::npos) << cut.err;
}

// The undoing run, cut off in its turn, says that only its own command goes on.
TEST(SearchCutNoteTest, AnUndoCutOffSaysThatItsOwnCommandGoesOn) {
  TempDir dir;
  const std::string root = dir.Path().string();
  WriteFiles(root);
  ASSERT_EQ(RunPagedSearch("e", root, "N", [](LiveProgram& p) { p.Send("\x1b"); }).err, GoOnNote);
  const Ended undoCut = RunPagedSearch("d", root, "N", [](LiveProgram& p) { p.Send("\x1b"); });
  EXPECT_EQ(undoCut.exitCode, 0);
  EXPECT_EQ(undoCut.err,
            "This search is cut off, part undone: the same command (\"d\" with the same key) goes on putting the files "
            "back.\n");
  EXPECT_EQ(RunPagedSearch("d", root, "N", [](LiveProgram& p) { p.Send(" "); }).exitCode, 0);
  EXPECT_TRUE(AllPlain(root));
}

TEST(SearchCutNoteTest, NoNoteAtTheSummaryAndTheSameNoteForALayer2Search) {
  TempDir dir;
  const std::string root = dir.Path().string();
  WriteFiles(root);
  const Ended whole = RunPagedSearch("e", root, "N", [](LiveProgram& p) { p.Send(" "); });
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_EQ(whole.err, "");
  // Layer 2 keeps a record too: Escape leaves the search part done, and says so.
  const Ended layer2 = RunPagedSearch("e", root, "Y", [](LiveProgram& p) { p.Send("\x1b"); });
  EXPECT_EQ(layer2.exitCode, 0);
  EXPECT_EQ(layer2.err,
            "This search is cut off, part done: the same command goes on where it stopped, and \"d\" with the same key "
            "in its place undoes what was done.\n");
}

}  // namespace
