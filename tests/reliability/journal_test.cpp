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
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "run/checked_record.h"
#include "support/journal_order_check.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Small records, so that a small file makes a pass of many.
const std::string SmallRecords = "THULX_TEST_AREA_BYTES=16384";
// Long enough for a pass on three threads.
constexpr size_t FileLength = 200000;

// A run of the cuttable program with small records and `settings` of its
// own; it checks the journal's order at every write as well.
RunOutcome RunCuttable(const std::vector<std::string>& arguments, const std::string& directory,
                       std::vector<std::string> settings) {
  TempDir checks;
  const std::string verdict = checks / "verdict";
  LiveProgramStart start;
  start.program = CuttableProgramPath();
  start.environment = std::move(settings);
  start.environment.push_back(SmallRecords);
  start.environment.push_back(JournalOrderCheckedIn(verdict));
  const RunOutcome run = RunToExit(arguments, directory, start);
  EXPECT_EQ(JournalOrderVerdict(verdict), "") << "the journal's order in a cuttable run";
  return run;
}

// The encryption of f.dat in `dir` cut off by kill -9 at the cuttable
// program's operation 30, once the pass has written part of the file.
int CutEncryptionOf(const TempDir& dir) {
  return RunCuttable({"e", FaultKey, "N", "./f.dat"}, dir.Path().string(), {"THULX_TEST_CUT=kill:30"}).exitCode;
}

std::string JournalOf(const TempDir& dir, const std::string& name) { return dir / ("." + name + ".dr-thulx-journal"); }

ino_t InodeOf(const std::string& file) {
  struct stat status {};
  ::stat(file.c_str(), &status);
  return status.st_ino;
}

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
  const RunOutcome run =
      RunCuttable({mode, FaultKey, "N", "./" + name}, dir.Path().string(), {"THULX_TEST_CUT_COUNT=" + count});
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
      const RunOutcome cutOff =
          RunCuttable({mode, FaultKey, "N", "./f.dat"}, dir.Path().string(), {"THULX_TEST_CUT=" + where});
      ASSERT_EQ(cutOff.exitCode, 128 + SIGKILL);
      if (!fs::exists(JournalOf(dir, "f.dat"))) {
        // Cut before the journal was made, or after it went.
        const Bytes left = ReadFileBytes(file);
        EXPECT_TRUE(left == before || left == after);
        continue;
      }
      const RunOutcome resumed = RunToExit({next, FaultKey, "N", "./f.dat"}, dir.Path().string());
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
  ASSERT_EQ(RunCuttable({"e", FaultKey, "N", "./f.dat"}, dir.Path().string(), {middle}).exitCode, 128 + SIGKILL);
  ASSERT_EQ(RunCuttable({"d", FaultKey, "N", "./f.dat"}, dir.Path().string(), {"THULX_TEST_CUT=kill:12"}).exitCode,
            128 + SIGKILL);
  const Bytes cutTwice = ReadFileBytes(file);
  const RunOutcome refused = RunToExit({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(refused.exitCode, 66);
  EXPECT_NE(refused.err.find("is being put back as it was"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(file), cutTwice);
  const RunOutcome finished = RunToExit({"d", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_TRUE(ReadFileBytes(file) == plain);
  EXPECT_EQ(LeftBeside(dir, "f.dat"), std::vector<std::string>{});
}

struct Refusal {
  const char* name;
  std::vector<std::string> command;
  // What happens to the file meanwhile (may be null): `spare` holds "new",
  // other bytes of the same length, and "backup", the file before the cut
  // as `cp -p` copied it.
  void (*change)(const std::string& file, const std::string& spare);
  const char* message;
};

void Shell(const std::string& line) {
  const CommandResult run = RunShellCommand(line);
  ASSERT_EQ(run.exitCode, 0) << line << ": " << run.output;
}

void Grow(const std::string& file, const std::string&) {
  Bytes bytes = ReadFileBytes(file);
  bytes.push_back(1);
  WriteFileBytes(file, bytes);
}
// The file removed and another copied in its place: on ext4 it gets the
// same inode number back.
void RemoveAndCopy(const std::string& file, const std::string& spare) {
  const ino_t before = fs::exists(file) ? InodeOf(file) : 0;
  Shell("rm " + ShellQuoted(file) + " && cp " + ShellQuoted(spare + "/new") + " " + ShellQuoted(file));
  std::cout << "rm + cp: the inode number " << (InodeOf(file) == before ? "came back" : "is another") << "\n";
}
void CatInto(const std::string& file, const std::string& spare) {
  Shell("cat " + ShellQuoted(spare + "/new") + " > " + ShellQuoted(file));
}
// A restore from the backup, its modification time with it.
void RestoreBackup(const std::string& file, const std::string& spare) {
  Shell("cp -p " + ShellQuoted(spare + "/backup") + " " + ShellQuoted(file));
}
// New bytes, the old modification time put back.
void CatIntoKeepingTime(const std::string& file, const std::string& spare) {
  Shell("touch -r " + ShellQuoted(file) + " " + ShellQuoted(spare + "/time") + " && cat " +
        ShellQuoted(spare + "/new") + " > " + ShellQuoted(file) + " && touch -r " + ShellQuoted(spare + "/time") + " " +
        ShellQuoted(file));
}

// A command that does not fit the unfinished job, or a file not in the state
// the cut left (another file under its name, new bytes, a restored backup,
// with or without its old times), is refused with exit 66 and a message
// naming the file; the file and the journal stay as they were.
TEST(JournalTest, ACommandThatDoesNotFitTheUnfinishedJobChangesNothing) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const std::vector<Refusal> refusals = {
      {"wrong key", {"e", "another key", "N", "./f.dat"}, nullptr, "The key does not fit the unfinished encryption of"},
      {"wrong key, other mode", {"d", "another key", "N", "./f.dat"}, nullptr, "The key does not fit"},
      {"changed length", {"e", FaultKey, "N", "./f.dat"}, Grow, "has changed since the unfinished encryption"},
      {"rm and cp of another file", {"e", FaultKey, "N", "./f.dat"}, RemoveAndCopy, "has changed since"},
      {"rm and cp, other mode", {"d", FaultKey, "N", "./f.dat"}, RemoveAndCopy, "has changed since"},
      {"cat of another file into it", {"e", FaultKey, "N", "./f.dat"}, CatInto, "its bytes are not those the cut left"},
      {"a backup restored with cp -p", {"e", FaultKey, "N", "./f.dat"}, RestoreBackup, "has changed since"},
      {"a backup restored, other mode", {"d", FaultKey, "N", "./f.dat"}, RestoreBackup, "has changed since"},
      {"new bytes, the time put back", {"e", FaultKey, "N", "./f.dat"}, CatIntoKeepingTime, "has changed since"},
      {"layer 2", {"e", FaultKey, "Y", "./f.dat"}, nullptr, "has an unfinished pass without layer 2"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    TempDir dir;
    TempDir spare;
    const std::string file = dir / "f.dat";
    WriteFileBytes(file, PseudoRandomBytes(FileLength, 9));
    WriteFileBytes(spare / "new", PseudoRandomBytes(FileLength, 90));
    Shell("cp -p " + ShellQuoted(file) + " " + ShellQuoted(spare / "backup"));
    ASSERT_EQ(CutEncryptionOf(dir), 128 + SIGKILL);
    if (refusal.change) refusal.change(file, spare.Path().string());
    const Bytes cutOff = ReadFileBytes(file);
    const Bytes journal = ReadFileBytes(JournalOf(dir, "f.dat"));
    const RunOutcome run = RunToExit(refusal.command, dir.Path().string());
    EXPECT_EQ(run.exitCode, 66);
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"./f.dat\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFileBytes(file) == cutOff);
    EXPECT_TRUE(ReadFileBytes(JournalOf(dir, "f.dat")) == journal);
  }
}

// The journal checks the file's bytes, not its times: a file only touched
// since the cut is finished.
TEST(JournalTest, AFileOnlyTouchedSinceTheCutIsFinished) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Bytes plain = PseudoRandomBytes(FileLength, 13);
  TempDir dir;
  const std::string file = dir / "f.dat";
  WriteFileBytes(file, plain);
  ASSERT_EQ(CutEncryptionOf(dir), 128 + SIGKILL);
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const RunOutcome run = RunToExit({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(file) == CipherUnder(FaultKey, plain));
  EXPECT_EQ(LeftBeside(dir, "f.dat"), std::vector<std::string>{});
}

// A journal an earlier version wrote is refused with its version named; the
// file and the journal stay as they were. Version 2's header is sealed as
// that version sealed it: a seal anyone can make proves nothing to this one.
TEST(JournalTest, AJournalOfAnEarlierVersionIsRefusedWithItsVersion) {
  const Bytes plain = PseudoRandomBytes(FileLength, 14);
  for (const uint8_t version : {1, 2}) {
    TempDir dir;
    const std::string file = dir / "f.dat";
    WriteFileBytes(file, plain);
    // The beginning of a journal of that version: its magic, its version, and
    // a header of 120 bytes (version 1) or a sealed one of 192 (version 2).
    Bytes journal(4096 + 2 * 16384, 0);
    const std::string magic = "DRTHULXJ";
    std::copy(magic.begin(), magic.end(), journal.begin());
    journal[8] = version;
    journal[12] = 'e';
    journal[13] = 1;
    if (version == 2) SealRecord(journal.data(), 192);
    WriteFileBytes(JournalOf(dir, "f.dat"), journal);
    for (const char* mode : {"e", "d"}) {
      const RunOutcome run = RunToExit({mode, FaultKey, "N", "./f.dat"}, dir.Path().string());
      EXPECT_EQ(run.exitCode, 66) << mode;
      EXPECT_NE(run.err.find("\"./f.dat\" has a journal of an earlier version (" + std::to_string(version) + ")"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("with the version of the program that wrote it"), std::string::npos) << run.err;
      EXPECT_TRUE(ReadFileBytes(file) == plain);
      EXPECT_TRUE(ReadFileBytes(JournalOf(dir, "f.dat")) == journal);
    }
  }
}

// What a cut during a journal's removal can leave under its name (no bytes,
// zeros, the beginning of its header) beside a finished file: recognised,
// removed, the file left as that pass finished it; then the file is free.
TEST(JournalTest, AnEmptyOrTornJournalBesideAFinishedFileIsRemoved) {
  const Bytes plain = PseudoRandomBytes(FileLength, 15);
  const Bytes cipher = CipherUnder(FaultKey, plain);
  struct Left {
    const char* what;
    Bytes bytes;
  };
  Bytes torn(20, 0);
  const std::string magic = "DRTHULXJ";
  std::copy(magic.begin(), magic.end(), torn.begin());
  torn[8] = 2;
  const std::vector<Left> table = {{"no bytes", {}}, {"zeros", Bytes(4096, 0)}, {"a torn header", torn}};
  for (const Left& left : table) {
    for (const char* mode : {"e", "d"}) {
      SCOPED_TRACE(std::string(left.what) + ", then " + mode);
      TempDir dir;
      const std::string file = dir / "f.dat";
      WriteFileBytes(file, cipher);
      WriteFileBytes(JournalOf(dir, "f.dat"), left.bytes);
      const RunOutcome run = RunToExit({mode, FaultKey, "N", "./f.dat"}, dir.Path().string());
      EXPECT_EQ(run.exitCode, 66);
      EXPECT_NE(run.err.find("had finished its pass on the file"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("delete"), std::string::npos) << run.err;
      EXPECT_TRUE(ReadFileBytes(file) == cipher);
      EXPECT_EQ(LeftBeside(dir, "f.dat"), std::vector<std::string>{});
      const RunOutcome next = RunToExit({mode, FaultKey, "N", "./f.dat"}, dir.Path().string());
      EXPECT_EQ(next.exitCode, 0) << next.err;
      EXPECT_TRUE(ReadFileBytes(file) == (std::string(mode) == "d" ? plain : CipherUnder(FaultKey, cipher)));
    }
  }
}

struct Move {
  const char* what;
  const char* shell;  // run in the directory: f.dat gets the name g.dat
  const char* next;   // the command under the new name
};

// A file renamed, or given a second name, after its pass was cut off: the
// command under the new name finds the journal by the file's identity and
// content, finishes it or puts it back, and no journal is left.
TEST(JournalTest, ARenamedOrLinkedFileIsFinishedUnderItsNewName) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Bytes plain = PseudoRandomBytes(FileLength, 16);
  const Bytes cipher = CipherUnder(FaultKey, plain);
  const std::vector<Move> table = {
      {"renamed, finished", "mv f.dat g.dat", "e"},
      {"renamed, put back", "mv f.dat g.dat", "d"},
      {"linked, finished", "ln f.dat g.dat", "e"},
      {"linked, put back", "ln f.dat g.dat", "d"},
  };
  for (const Move& move : table) {
    SCOPED_TRACE(move.what);
    TempDir dir;
    WriteFileBytes(dir / "f.dat", plain);
    ASSERT_EQ(CutEncryptionOf(dir), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(JournalOf(dir, "f.dat")));
    Shell("cd " + ShellQuoted(dir.Path().string()) + " && " + move.shell);
    const RunOutcome run = RunToExit({move.next, FaultKey, "N", "./g.dat"}, dir.Path().string());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(std::string(move.next) == "e" ? "Finishing the encryption of" : "Putting back"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(ReadFileBytes(dir / "g.dat") == (std::string(move.next) == "e" ? cipher : plain));
    std::vector<std::string> left;
    for (const std::string& name : ListNames(dir.Path().string())) {
      if (name != "f.dat" && name != "g.dat") left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// The journal left under the old name of a renamed file does not fit a new
// file given that name: it is refused, naming where the journal's file is
// now; that file is finished under its new name, and then the new file is
// free.
TEST(JournalTest, AJournalUnderTheOldNameDoesNotFitANewFileThere) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Bytes plain = PseudoRandomBytes(FileLength, 17);
  const Bytes fresh = PseudoRandomBytes(FileLength, 18);
  TempDir dir;
  WriteFileBytes(dir / "f.dat", plain);
  ASSERT_EQ(CutEncryptionOf(dir), 128 + SIGKILL);
  fs::rename(dir / "f.dat", dir / "g.dat");
  const Bytes partDone = ReadFileBytes(dir / "g.dat");
  WriteFileBytes(dir / "f.dat", fresh);
  const Bytes journal = ReadFileBytes(JournalOf(dir, "f.dat"));
  const RunOutcome refused = RunToExit({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
  EXPECT_EQ(refused.exitCode, 66);
  EXPECT_NE(refused.err.find("it is another file under the same name"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("The journal belongs to \"./g.dat\""), std::string::npos) << refused.err;
  EXPECT_TRUE(ReadFileBytes(dir / "f.dat") == fresh);
  EXPECT_TRUE(ReadFileBytes(dir / "g.dat") == partDone);
  EXPECT_TRUE(ReadFileBytes(JournalOf(dir, "f.dat")) == journal);
  EXPECT_EQ(RunToExit({"e", FaultKey, "N", "./g.dat"}, dir.Path().string()).exitCode, 0);
  EXPECT_TRUE(ReadFileBytes(dir / "g.dat") == CipherUnder(FaultKey, plain));
  EXPECT_EQ(RunToExit({"e", FaultKey, "N", "./f.dat"}, dir.Path().string()).exitCode, 0);
  EXPECT_TRUE(ReadFileBytes(dir / "f.dat") == CipherUnder(FaultKey, fresh));
  EXPECT_EQ(ListNames(dir.Path().string()), (std::vector<std::string>{"f.dat", "g.dat"}));
}

// The journal is the only record of how far the pass came: without it the
// next run takes the part-done file for a whole one.
TEST(JournalTest, ADeletedJournalLeavesThePartDoneFileToAFreshJob) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  const Bytes plain = PseudoRandomBytes(FileLength, 10);
  TempDir dir;
  const std::string file = dir / "f.dat";
  WriteFileBytes(file, plain);
  ASSERT_EQ(CutEncryptionOf(dir), 128 + SIGKILL);
  ASSERT_TRUE(fs::remove(JournalOf(dir, "f.dat")));
  const Bytes partDone = ReadFileBytes(file);
  EXPECT_TRUE(IsPrefixDoneRestUntouched(partDone, CipherUnder(FaultKey, plain), plain));
  const RunOutcome run = RunToExit({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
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
    const RunOutcome second = RunToExit({mode, FaultKey, "N", "./f.dat"}, dir.Path().string());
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
    const RunOutcome run = RunToExit({"e", FaultKey, "N", "./f.dat"}, dir.Path().string());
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
  const RunOutcome run = RunToExit({"e", FaultKey, "N", "./f.dat"}, dir / "disk");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("Warning: no journal can be written for \"./f.dat\" (No space left on device)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadFileBytes(dir / "disk/f.dat") == CipherUnder(FaultKey, plain));
  EXPECT_EQ(ListNames(dir / "disk"), std::vector<std::string>{"f.dat"});
}

}  // namespace
