// A search in place remembers the files it has finished, end to end: cut off
// by kill -9 in the cuttable program at a spread of operations, or ended by
// SIGTERM, the same search run again finishes the tree
// without transforming any file twice, and the other mode undoes exactly what
// the cut-off run did.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/journal_order_check.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, Bytes>;

const std::string SmallRecords = "THULX_TEST_AREA_BYTES=16384";

struct Ended {
  int exitCode = -1;
  std::string out;
};

// A search with settings for the cuttable program runs that one, with the
// journal's order checked at every write; one without runs the program itself.
Ended RunSearch(const std::string& mode, const std::string& root, std::vector<std::string> environment = {},
                const std::string& key = FaultKey) {
  TempDir checks;
  const std::string verdict = checks / "verdict";
  LiveProgramStart start;
  if (!environment.empty()) {
    environment.push_back(SmallRecords);
    environment.push_back(JournalOrderCheckedIn(verdict));
    start.program = CuttableProgramPath();
  }
  start.environment = environment;
  LiveProgram program({mode, key, "N", root + "/*.dat"}, root, start);
  program.CloseInput();
  Ended ended;
  ended.exitCode = program.WaitForExit().value_or(-1);
  ended.out = program.Out() + program.Err();
  EXPECT_EQ(JournalOrderVerdict(verdict), "") << "the journal's order in a cuttable run";
  return ended;
}

// Twelve small files and a file of 3000 bytes, written back in one write
// each, and two files of 150 000 bytes, each under its journal.
Tree MakeTree() {
  Tree tree;
  for (int i = 1; i <= 12; ++i) tree["a/s" + std::to_string(i) + ".dat"] = PseudoRandomBytes(500 + 100 * i, i);
  tree["b/L1.dat"] = PseudoRandomBytes(150000, 21);
  tree["b/L2.dat"] = PseudoRandomBytes(150000, 22);
  tree["b/s0.dat"] = PseudoRandomBytes(3000, 23);
  return tree;
}

void WriteTree(const std::string& root, const Tree& tree) {
  fs::remove_all(root);
  for (const auto& [name, bytes] : tree) {
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    WriteFileBytes(root + "/" + name, bytes);
  }
}

Tree Encrypted(const Tree& tree) {
  Tree result;
  for (const auto& [name, bytes] : tree) result[name] = CipherUnder(FaultKey, bytes);
  return result;
}

// The files that differ from `want`, and every file of the program's own
// (a journal, a search record) left in the tree.
std::vector<std::string> Wrong(const std::string& root, const Tree& want) {
  std::vector<std::string> wrong;
  for (const auto& [name, bytes] : want) {
    if (ReadFileBytes(root + "/" + name) != bytes) wrong.push_back(name);
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".dr-thulx") ||
        entry.path().filename().string().find(".dr-thulx-") != std::string::npos) {
      wrong.push_back(entry.path().string());
    }
  }
  return wrong;
}

// A record with something in it: one its removal at the summary emptied
// says the search is done.
bool HasRecord(const std::string& root) {
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".dr-thulx-search-") &&
        !entry.path().filename().string().ends_with("-new") && fs::file_size(entry.path()) > 0) {
      return true;
    }
  }
  return false;
}

TEST(SearchMemoryTest, ACutOffSearchIsFinishedOrUndoneExactlyWithoutAFileTransformedTwice) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const Tree plain = MakeTree();
  const Tree cipher = Encrypted(plain);
  WriteTree(root, plain);
  const std::string count = dir / "count";
  ASSERT_EQ(RunSearch("e", root, {"THULX_TEST_CUT_COUNT=" + count}).exitCode, 0);
  ASSERT_EQ(Wrong(root, cipher), std::vector<std::string>{});
  const long operations = std::stol("0" + ReadFileText(count));
  ASSERT_GT(operations, 40);
  // The first operations are the record's own making: the moments begin at
  // the first cut that leaves it whole under its name.
  long first = 1;
  for (; first < operations; ++first) {
    WriteTree(root, plain);
    ASSERT_EQ(RunSearch("e", root, {"THULX_TEST_CUT=kill:" + std::to_string(first)}).exitCode, 128 + SIGKILL);
    if (HasRecord(root)) break;
  }
  ASSERT_LT(first, 12) << "the record is made before the first file";
  // They end at the last cut before the summary empties the record.
  long last = operations - 1;
  for (; last > first; --last) {
    WriteTree(root, plain);
    ASSERT_EQ(RunSearch("e", root, {"THULX_TEST_CUT=kill:" + std::to_string(last)}).exitCode, 128 + SIGKILL);
    if (HasRecord(root)) break;
  }
  ASSERT_LT(operations - last, 8) << "the record stays whole until the summary";
  constexpr long Moments = 8;
  for (long i = 0; i < Moments; ++i) {
    const long at = first + i * (last - first) / (Moments - 1);
    for (const std::string next : {"e", "d"}) {
      SCOPED_TRACE("kill at operation " + std::to_string(at) + " of " + std::to_string(operations) + ", then " + next);
      WriteTree(root, plain);
      ASSERT_EQ(RunSearch("e", root, {"THULX_TEST_CUT=kill:" + std::to_string(at)}).exitCode, 128 + SIGKILL);
      ASSERT_TRUE(HasRecord(root)) << "the record is made before the first file";
      const Ended resumed = RunSearch(next, root);
      EXPECT_EQ(resumed.exitCode, 0) << resumed.out;
      EXPECT_EQ(Wrong(root, next == "e" ? cipher : plain), std::vector<std::string>{});
      EXPECT_NE(resumed.out.find(next == "e" ? "Going on with this search" : "Undoing what an earlier run"),
                std::string::npos)
          << resumed.out;
    }
  }
}

// "e" over root's files in the cuttable program, stopped before operation
// `at` and sent SIGTERM there; its exit code.
std::optional<int> EndBySigtermAt(const std::string& root, long at) {
  LiveProgramStart start;
  start.environment = {SmallRecords, "THULX_TEST_CUT=stop:" + std::to_string(at)};
  start.program = CuttableProgramPath();
  LiveProgram program({"e", FaultKey, "N", root + "/*.dat"}, root, start);
  program.CloseInput();
  const bool stopped = PollUntil([&] {
    return ReadFileText("/proc/" + std::to_string(program.Pid()) + "/stat").find(") T ") != std::string::npos;
  });
  EXPECT_TRUE(stopped) << "the run never came to operation " << at;
  program.Signal(SIGTERM);
  program.Signal(SIGCONT);
  return program.WaitForExit();
}

// SIGTERM lets the job under way finish and ends the search (143); the same
// search run again lists the finished files as done and does the rest.
TEST(SearchMemoryTest, ASearchEndedBySigtermGoesOnWhereItStopped) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const Tree plain = MakeTree();
  for (const long at : {8L, 30L, 60L}) {
    SCOPED_TRACE("SIGTERM at operation " + std::to_string(at));
    WriteTree(root, plain);
    ASSERT_EQ(EndBySigtermAt(root, at), 128 + SIGTERM);
    const Ended resumed = RunSearch("e", root);
    EXPECT_EQ(resumed.exitCode, 0);
    EXPECT_NE(resumed.out.find("done in an earlier run"), std::string::npos) << resumed.out;
    EXPECT_EQ(Wrong(root, Encrypted(plain)), std::vector<std::string>{});
  }
}

// SIGTERM at every operation of a search of small files with a file under
// its journal among them: whether it comes during a job (which finishes) or
// between two (the run ends in the signal's handler), each file is left as it
// was or done, the writes of the small files that waited for their notes
// among them, a later end never leaves fewer done than an earlier one, and
// the same search run again finishes the tree exactly; once
// the summary has emptied the record, every file is done.
TEST(SearchMemoryTest, ASearchEndedBySigtermAtAnyOperationLeavesEveryFileAsItWasOrDone) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const Tree plain = {{"k1.dat", PseudoRandomBytes(700, 51)},  {"k2.dat", PseudoRandomBytes(4096, 52)},
                      {"k3.dat", PseudoRandomBytes(1, 53)},    {"m.dat", PseudoRandomBytes(40000, 54)},
                      {"n1.dat", PseudoRandomBytes(3000, 55)}, {"n2.dat", PseudoRandomBytes(200, 56)}};
  const Tree cipher = Encrypted(plain);
  WriteTree(root, plain);
  const std::string count = dir / "count";
  ASSERT_EQ(RunSearch("e", root, {"THULX_TEST_CUT_COUNT=" + count}).exitCode, 0);
  const long operations = std::stol("0" + ReadFileText(count));
  ASSERT_GT(operations, 12);
  size_t doneBefore = 0;
  for (long at = 1; at < operations; ++at) {
    SCOPED_TRACE("SIGTERM at operation " + std::to_string(at) + " of " + std::to_string(operations));
    WriteTree(root, plain);
    ASSERT_EQ(EndBySigtermAt(root, at), 128 + SIGTERM);
    size_t done = 0;
    for (const auto& [name, bytes] : plain) {
      const Bytes now = ReadFileBytes(root + "/" + name);
      EXPECT_TRUE(now == bytes || now == cipher.at(name)) << name << " is neither done nor as it was";
      done += now == cipher.at(name) ? 1 : 0;
    }
    // A later end never leaves less done: the files whose passes ended are
    // written on the way out, in the handler too.
    EXPECT_GE(done, doneBefore);
    doneBefore = done;
    // Ended after the summary emptied the record: the search is done (the
    // emptied record the next run removes).
    if (!HasRecord(root)) {
      for (const auto& [name, bytes] : cipher) EXPECT_EQ(ReadFileBytes(root + "/" + name), bytes) << name;
      continue;
    }
    const Ended resumed = RunSearch("e", root);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out;
    EXPECT_EQ(Wrong(root, cipher), std::vector<std::string>{});
  }
}

// Files renamed or added after the cut: a finished file under a new name is
// still done, a new file is done once; the other mode leaves the new file as
// it is.
TEST(SearchMemoryTest, ATreeChangedMeanwhileNeverGetsAFileTransformedTwice) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  Tree plain = MakeTree();
  for (const std::string next : {"e", "d"}) {
    SCOPED_TRACE(next);
    WriteTree(root, plain);
    ASSERT_EQ(RunSearch("e", root, {"THULX_TEST_CUT=kill:40"}).exitCode, 128 + SIGKILL);
    const Bytes s1 = ReadFileBytes(root + "/a/s1.dat");
    ASSERT_EQ(s1, CipherUnder(FaultKey, plain["a/s1.dat"])) << "s1.dat is done before the cut";
    fs::rename(root + "/a/s1.dat", root + "/a/moved.dat");
    const Bytes fresh = PseudoRandomBytes(2000, 99);
    WriteFileBytes(root + "/a/new.dat", fresh);
    ASSERT_EQ(RunSearch(next, root).exitCode, 0);
    Tree want = next == "e" ? Encrypted(plain) : plain;
    want.erase("a/s1.dat");
    want["a/moved.dat"] = next == "e" ? s1 : plain["a/s1.dat"];
    want["a/new.dat"] = next == "e" ? CipherUnder(FaultKey, fresh) : fresh;
    EXPECT_EQ(Wrong(root, want), std::vector<std::string>{});
  }
}

TEST(SearchMemoryTest, AnotherKeyForAnUnfinishedSearchIsRefusedAndChangesNothing) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  WriteTree(root, MakeTree());
  ASSERT_EQ(RunSearch("e", root, {"THULX_TEST_CUT=kill:40"}).exitCode, 128 + SIGKILL);
  Tree before;
  for (const auto& [name, bytes] : MakeTree()) before[name] = ReadFileBytes(root + "/" + name);
  const Ended refused = RunSearch("d", root, {}, "another key");
  EXPECT_EQ(refused.exitCode, 66);
  EXPECT_NE(refused.out.find("The key does not fit the unfinished search of"), std::string::npos) << refused.out;
  for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFileBytes(root + "/" + name), bytes) << name;
  EXPECT_TRUE(HasRecord(root));
}

// Cut off the search "e" on the tree at a moment after b/L1.dat is done, the
// record still there; true when there is one.
bool CutAfterLargeFileDone(const std::string& dir, const std::string& root, const Tree& plain) {
  const std::string count = dir + "/count";
  WriteTree(root, plain);
  if (RunSearch("e", root, {"THULX_TEST_CUT_COUNT=" + count}).exitCode != 0) return false;
  const long operations = std::stol("0" + ReadFileText(count));
  fs::remove(count);
  const Bytes done = CipherUnder(FaultKey, plain.at("b/L1.dat"));
  for (long at = operations - 4; at > operations / 2; at -= 3) {
    WriteTree(root, plain);
    if (RunSearch("e", root, {"THULX_TEST_CUT=kill:" + std::to_string(at)}).exitCode != 128 + SIGKILL) return false;
    if (HasRecord(root) && ReadFileBytes(root + "/b/L1.dat") == done) return true;
  }
  return false;
}

// A hand run on one of a cut-off search's done files, cut off too: the same
// search run again names the hand run's journal, leaves it and the file as
// they are, and does the rest; the hand run's own command then finishes it.
TEST(SearchMemoryTest, AHandRunsJournalIsNamedAndLeftAndTheSearchGoesOn) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const Tree plain = MakeTree();
  ASSERT_TRUE(CutAfterLargeFileDone(dir.Path().string(), root, plain));
  LiveProgramStart start;
  start.environment = {SmallRecords, "THULX_TEST_CUT=kill:30"};
  start.program = CuttableProgramPath();
  LiveProgram hand({"d", FaultKey, "N", "./L1.dat"}, root + "/b", start);
  hand.CloseInput();
  ASSERT_EQ(hand.WaitForExit(), 128 + SIGKILL);
  const std::string journalName = root + "/b/.L1.dat.dr-thulx-journal";
  ASSERT_TRUE(fs::exists(journalName));
  const Bytes handCut = ReadFileBytes(root + "/b/L1.dat");
  const Bytes journal = ReadFileBytes(journalName);
  const Ended again = RunSearch("e", root);
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_NE(again.out.find("L1.dat              150000  has an unfinished pass of another run (its journal"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("/b/.L1.dat.dr-thulx-journal\"), left as it is"), std::string::npos) << again.out;
  EXPECT_TRUE(ReadFileBytes(root + "/b/L1.dat") == handCut);
  EXPECT_TRUE(ReadFileBytes(journalName) == journal);
  Tree want = Encrypted(plain);
  want.erase("b/L1.dat");
  const std::vector<std::string> wrong = Wrong(root, want);
  EXPECT_EQ(wrong, std::vector<std::string>{journalName});
  LiveProgram finish({"d", FaultKey, "N", "./L1.dat"}, root + "/b");
  finish.CloseInput();
  EXPECT_EQ(finish.WaitForExit(), 0) << finish.Err();
  EXPECT_TRUE(ReadFileBytes(root + "/b/L1.dat") == plain.at("b/L1.dat"));
  EXPECT_FALSE(fs::exists(journalName));
}

// A cut while a done file's journal was being removed can leave it empty:
// the same search and the other mode both remove it and go on, the undo
// included.
TEST(SearchMemoryTest, AnEmptyJournalBesideADoneFileIsRemovedAndTheSearchGoesOn) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const Tree plain = MakeTree();
  for (const std::string next : {"e", "d"}) {
    SCOPED_TRACE(next);
    ASSERT_TRUE(CutAfterLargeFileDone(dir.Path().string(), root, plain));
    WriteFileBytes(root + "/b/.L1.dat.dr-thulx-journal", Bytes{});
    const Ended resumed = RunSearch(next, root);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out;
    EXPECT_EQ(Wrong(root, next == "e" ? Encrypted(plain) : plain), std::vector<std::string>{});
  }
}

// A done file changed by hand after the cut is no longer the search's: the
// same search transforms it like any other file, the other mode lists it as
// changed and leaves it. L1.dat (under its journal) and s1.dat (one write)
// are done before the cut, made while L2.dat is under way; each is decrypted by hand, or
// given new bytes in place, with its modification time put back or not.
TEST(SearchMemoryTest, ADoneFileChangedSinceIsTransformedBySameSearchAndLeftByTheOther) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const Tree plain = MakeTree();
  const Bytes fresh = PseudoRandomBytes(150000, 77), freshSmall = PseudoRandomBytes(600, 78);
  struct Change {
    const char* what;
    std::string command;  // run in the file's directory on $F
  };
  const std::vector<Change> changes = {
      {"decrypted by hand", ""},
      {"given new bytes", "cat new > \"$F\""},
      {"given new bytes, its time put back", "touch -r \"$F\" stamp && cat new > \"$F\" && touch -r stamp \"$F\""},
  };
  // The cut: a few operations before the end of the whole search, in L2.dat's pass.
  WriteTree(root, plain);
  const std::string count = dir / "count";
  ASSERT_EQ(RunSearch("e", root, {"THULX_TEST_CUT_COUNT=" + count}).exitCode, 0);
  const std::string cut = "THULX_TEST_CUT=kill:" + std::to_string(std::stol("0" + ReadFileText(count)) - 12);
  for (const Change& change : changes) {
    for (const std::string next : {"e", "d"}) {
      SCOPED_TRACE(std::string(change.what) + ", then " + next);
      WriteTree(root, plain);
      ASSERT_EQ(RunSearch("e", root, {cut}).exitCode, 128 + SIGKILL);
      Tree now;
      for (const auto& [name, bytes] : plain) now[name] = ReadFileBytes(root + "/" + name);
      ASSERT_EQ(now["b/L1.dat"], CipherUnder(FaultKey, plain.at("b/L1.dat"))) << "L1.dat is done before the cut";
      ASSERT_EQ(now["a/s1.dat"], CipherUnder(FaultKey, plain.at("a/s1.dat"))) << "s1.dat is done before the cut";
      for (const std::string name : {"b/L1.dat", "a/s1.dat"}) {
        const std::string path = root + "/" + name;
        if (change.command.empty()) {
          LiveProgram hand({"d", FaultKey, "N", path}, root);
          hand.CloseInput();
          ASSERT_EQ(hand.WaitForExit(), 0) << hand.Err();
          now[name] = plain.at(name);
        } else {
          now[name] = name == "b/L1.dat" ? fresh : freshSmall;
          WriteFileBytes(dir / "new", now[name]);
          const CommandResult changed = RunShellCommand("cd " + ShellQuoted(dir.Path().string()) +
                                                        " && F=" + ShellQuoted(path) + " && " + change.command);
          ASSERT_EQ(changed.exitCode, 0) << changed.output;
        }
      }
      const Ended resumed = RunSearch(next, root);
      EXPECT_EQ(resumed.exitCode, 0) << resumed.out;
      Tree want = next == "e" ? Encrypted(plain) : plain;
      for (const std::string name : {"b/L1.dat", "a/s1.dat"}) {
        want[name] = next == "e" ? CipherUnder(FaultKey, now[name]) : now[name];
      }
      EXPECT_EQ(Wrong(root, want), std::vector<std::string>{});
      if (next == "d") {
        EXPECT_NE(resumed.out.find("L1.dat"), std::string::npos);
        EXPECT_NE(resumed.out.find("changed since the earlier run, left as it is"), std::string::npos) << resumed.out;
      }
    }
  }
}

}  // namespace
