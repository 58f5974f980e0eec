// Crash sweeps in process: a small job cut off at every operation it makes,
// by kill -9 and by power cuts, each run of it the program's own main in a
// child over the test file system. The journal's order holds at every write;
// then the same command finishes the job exactly, and the other mode puts
// back exactly what was there.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jobs/journal_writer.h"
#include "jobs/pass_journal.h"
#include "platform/process/process.h"
#include "run/hidden_names.h"
#include "support/current_journal.h"
#include "support/journal_order_check.h"
#include "support/run_support.h"
#include "support/sweep_support.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

const std::string Key = "Lumpix";
// Small records, so that a file of 40 KiB makes a pass of ten.
constexpr int64_t AreaBytes = 4096;

using Cuts = std::vector<Cut>;
const Cuts KillAndPowerCuts = {{TestCut::Kill, 0}, {TestCut::PowerCut, 1}, {TestCut::PowerCut, 2}};

// A directory for one job: the files of the job, and beside them the
// verdict of the journal's order and the count of the job's operations.
struct Job {
  TempDir dir;
  std::string work = dir / "work";
  std::string verdict = dir / "verdict";
  std::string count = dir / "count";
  std::vector<std::string> arguments;
  std::vector<std::string> journaled;  // the files that must be under their journal at every write
  std::string err = dir / "err";       // the run's standard error
  bool writerThread = false;           // the journal's writer has a thread of its own, however short the pass
};

// Runs the job in a child as dr-thulx's main runs it, its console on
// /dev/null and its standard error into job.err, over the test file system
// with `plan` (the count and the tracking the checks need added). Returns the
// wait status.
int RunPlanned(const Job& job, TestFileSystemPlan plan) {
  fs::remove(job.verdict);
  return RunMainInChild(job.work, job.arguments, [&] {
    const int err = ::open(job.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::close(err);
    SetJournalAreaBytes(AreaBytes);
    SetWriterThreadAlways(job.writerThread);
    plan.trackUnsynced = true;
    plan.countFile = job.count;
    InstallTestFileSystem(plan);
    InstallJournalOrderCheck({CurrentJournalCovers, CurrentJournalNameOf, job.verdict, job.journaled});
  });
}

// The same with `cut` at operation `at`.
int RunInProcess(const Job& job, const Cut& cut, long at) {
  TestFileSystemPlan plan;
  plan.cut = cut.kind;
  plan.at = at;
  plan.seed = cut.seed;
  return RunPlanned(job, plan);
}

bool ExitedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// The files of a job as a cut left them, to be put back for a second
// recovery: each file of the user's in its own inode with its modification
// time, as the journal knows it.
struct Snapshot {
  Tree files;
  std::map<std::string, fs::file_time_type> modified;
};

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot snapshot;
  snapshot.files = ReadTree(root);
  for (const auto& [name, bytes] : snapshot.files) snapshot.modified[name] = fs::last_write_time(root + "/" + name);
  return snapshot;
}

void PutBack(const std::string& root, const Snapshot& snapshot) {
  for (const auto& [name, bytes] : ReadTree(root)) {
    if (!snapshot.files.count(name)) fs::remove(root + "/" + name);
  }
  for (const auto& [name, bytes] : snapshot.files) {
    const std::string path = root + "/" + name;
    const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(handle, 0) << path;
    ASSERT_EQ(::pwrite(handle, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(handle, static_cast<off_t>(bytes.size())), 0);
    ::close(handle);
    fs::last_write_time(path, snapshot.modified.at(name));
  }
}

// The program's own files: journals, search records, and those being made.
bool IsProgramFile(const std::string& name) {
  const std::string last = fs::path(name).filename().string();
  return last.starts_with(".dr-thulx") || last.find(".dr-thulx-") != std::string::npos;
}

// The user's files alone.
Tree UserFiles(const Tree& tree) {
  Tree user;
  for (const auto& [name, bytes] : tree) {
    if (!IsProgramFile(name)) user[name] = bytes;
  }
  return user;
}

// An uncut run from `before`: what the job gives, and how many operations it takes.
long UncutRun(Job& job, const Tree& before, Tree& after) {
  WriteTree(job.work, before);
  EXPECT_TRUE(ExitedWell(RunInProcess(job, {}, 0)));
  EXPECT_EQ(JournalOrderVerdict(job.verdict), "");
  after = ReadTree(job.work);
  return std::stol("0" + ReadFileText(job.count));
}

// Cuts the job `job.arguments` (mode first) at every operation N with each
// of `cuts`; after each, the same command gives `after` and the other mode gives
// `before`. A cut before `begun` says the job is under way (its journal or
// its search record is there) leaves the job not begun, or done.
void SweepEveryOperation(Job& job, const Tree& before, const Tree& after, long operations, const Cuts& cuts,
                         bool (*begun)(const Tree& left)) {
  const std::string mode = job.arguments[0];
  for (long at = 1; at <= operations; ++at) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(NameOf(cut) + " at operation " + std::to_string(at) + " of " + std::to_string(operations) + " of " +
                   mode);
      WriteTree(job.work, before);
      ASSERT_TRUE(Killed(RunInProcess(job, cut, at)));
      EXPECT_EQ(JournalOrderVerdict(job.verdict), "");
      const Snapshot left = TakeSnapshot(job.work);
      if (!begun(left.files)) {
        EXPECT_TRUE(UserFiles(left.files) == before || UserFiles(left.files) == after);
        continue;
      }
      for (const std::string& next : {mode, std::string(mode == "e" ? "d" : "e")}) {
        SCOPED_TRACE("then " + next);
        PutBack(job.work, left);
        job.arguments[0] = next;
        const int status = RunInProcess(job, {}, 0);
        job.arguments[0] = mode;
        EXPECT_TRUE(ExitedWell(status)) << status;
        EXPECT_EQ(JournalOrderVerdict(job.verdict), "");
        EXPECT_TRUE(ReadTree(job.work) == (next == mode ? after : before));
      }
    }
  }
}

bool JournalThere(const Tree& left) { return left.count(JournalNameFor("f.dat")) > 0; }

// A record emptied by its removal at the summary, which a cut left under its
// name, says the search is done.
bool SearchRecordThere(const Tree& left) {
  return std::any_of(left.begin(), left.end(), [](const auto& file) {
    return file.first.starts_with(".dr-thulx-search-") && !file.first.ends_with("-new") && !file.second.empty();
  });
}

// A file of ten records, both ways, the journal's writer on the pass's own
// thread or on one of its own.
void SweepAJobOfTenRecords(bool writerThread) {
  const Tree plain = {{"f.dat", PseudoRandomBytes(40000, 31)}};
  Job job;
  job.writerThread = writerThread;
  job.arguments = {"e", Key, "N", "./f.dat"};
  job.journaled = {fs::weakly_canonical(job.work).string() + "/f.dat"};
  Tree cipher, back;
  const long encryption = UncutRun(job, plain, cipher);
  job.arguments[0] = "d";
  const long decryption = UncutRun(job, cipher, back);
  ASSERT_NE(cipher, plain);
  ASSERT_EQ(back, plain);
  ASSERT_GT(encryption, 20);
  ASSERT_GT(decryption, 20);
  job.arguments[0] = "e";
  SweepEveryOperation(job, plain, cipher, encryption, KillAndPowerCuts, JournalThere);
  job.arguments[0] = "d";
  SweepEveryOperation(job, cipher, plain, decryption, KillAndPowerCuts, JournalThere);
}

TEST(CrashSweepTest, AJobCutAtEveryOperationIsFinishedOrPutBackExactly) { SweepAJobOfTenRecords(false); }

// With a thread of its own the writer's operations come among the pass's in
// another order from run to run: each cut meets one of those orders.
TEST(CrashSweepTest, AJobWhoseWriterHasAThreadCutAtEveryOperationIsFinishedOrPutBackExactly) {
  SweepAJobOfTenRecords(true);
}

// A write or a flush of the pass that fails, named by what it does and the
// file it is on (the nth of its kind there, whichever thread makes it): the
// run ends with the report of that step (error 101, the step and the file),
// the journal's order held to the end, and then the journal keeps what is
// needed: the same command finishes the file exactly and the other mode puts
// it back. A failure before the first record leaves the file as it was and
// no journal.
TEST(CrashSweepTest, AFailedWriteOrFlushOfThePassIsReportedAndLeavesAJournalThatFinishesOrPutsBack) {
  struct Failure {
    const char* mode;
    TestFileOperation kind;
    bool onJournal;  // else on the file
    long occurrence;
  };
  using Op = TestFileOperation;
  const std::vector<Failure> table = {
      {"e", Op::Write, true, 1},      {"e", Op::Write, true, 7},      {"e", Op::Write, true, 15},
      {"e", Op::SyncData, true, 1},   {"e", Op::SyncData, true, 2},   {"e", Op::SyncData, true, 5},
      {"e", Op::CopyRange, false, 1}, {"e", Op::CopyRange, false, 4}, {"e", Op::SyncData, false, 1},
      {"e", Op::SyncData, false, 3},  {"e", Op::SetTimes, false, 2},  {"d", Op::Write, true, 1},
      {"d", Op::Write, true, 4},      {"d", Op::Write, true, 9},      {"d", Op::SyncData, true, 1},
      {"d", Op::SyncData, true, 4},   {"d", Op::Write, false, 1},     {"d", Op::Write, false, 6},
      {"d", Op::SyncData, false, 1},  {"d", Op::SyncData, false, 3},  {"d", Op::SetTimes, false, 2},
  };
  const Tree plain = {{"f.dat", PseudoRandomBytes(40000, 38)}};
  Job job;
  job.arguments = {"e", Key, "N", "./f.dat"};
  job.journaled = {fs::weakly_canonical(job.work).string() + "/f.dat"};
  Tree cipher;
  UncutRun(job, plain, cipher);
  const std::string journal = JournalNameFor("f.dat");
  for (const bool writerThread : {false, true}) {
    job.writerThread = writerThread;
    for (const Failure& failure : table) {
      const std::string mode = failure.mode;
      const std::string other = mode == "e" ? "d" : "e";
      const Tree& before = mode == "e" ? plain : cipher;
      const Tree& after = mode == "e" ? cipher : plain;
      SCOPED_TRACE(mode + ": " + NameOf(failure.kind) + " " + std::to_string(failure.occurrence) + " on the " +
                   (failure.onJournal ? "journal" : "file") + (writerThread ? ", the writer on a thread" : ""));
      WriteTree(job.work, before);
      TestFileSystemPlan plan;
      plan.cut = TestCut::Fail;
      plan.error = EIO;
      plan.atKind = TestOperationOfKind{failure.kind, failure.onJournal ? "/" + journal : "/f.dat", failure.occurrence};
      job.arguments[0] = mode;
      const int status = RunPlanned(job, plan);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << status;
      EXPECT_EQ(ReadFileText(job.err),
                std::string("Runtime error 101 at ") + (failure.onJournal ? "write the journal of" : "write") +
                    " \"./f.dat\": Input/output error.\nReason: The write failed.\nIts journal \"./" + journal +
                    "\" keeps what is needed: the same command finishes the file, the other "
                    "mode with the same key puts it back.\n");
      EXPECT_EQ(JournalOrderVerdict(job.verdict), "");
      const Snapshot left = TakeSnapshot(job.work);
      if (!JournalThere(left.files)) {
        EXPECT_TRUE(left.files == before);
        continue;
      }
      for (const std::string& next : {mode, other}) {
        SCOPED_TRACE("then " + next);
        PutBack(job.work, left);
        job.arguments[0] = next;
        EXPECT_TRUE(ExitedWell(RunInProcess(job, {}, 0)));
        EXPECT_TRUE(ReadTree(job.work) == (next == mode ? after : before));
      }
    }
  }
}

// A journal that cannot be made, whatever step of its making fails (its
// keys derived beside the pass or before it): the pass runs without one after
// the warning, exactly as it would have, and nothing is left beside the file.
TEST(CrashSweepTest, AJournalThatCannotBeMadeLeavesThePassToRunWithoutOneAfterTheWarning) {
  const std::string temporary = "/" + JournalNameFor("f.dat") + "-new";
  using Op = TestFileOperation;
  const std::vector<TestOperationOfKind> steps = {
      {Op::Create, temporary, 1},   {Op::Allocate, temporary, 1}, {Op::Write, temporary, 1},
      {Op::SyncData, temporary, 1}, {Op::Rename, temporary, 1},   {Op::SyncDirectory, "", 1},
  };
  const Tree plain = {{"f.dat", PseudoRandomBytes(40000, 39)}};
  Job job;
  job.arguments = {"e", Key, "N", "./f.dat"};
  Tree cipher;
  UncutRun(job, plain, cipher);
  for (const bool writerThread : {false, true}) {
    job.writerThread = writerThread;
    for (const TestOperationOfKind& step : steps) {
      SCOPED_TRACE(std::string(NameOf(step.kind)) + (writerThread ? ", the writer on a thread" : ""));
      WriteTree(job.work, plain);
      TestFileSystemPlan plan;
      plan.cut = TestCut::Fail;
      plan.error = EIO;
      plan.atKind = step;
      const int status = RunPlanned(job, plan);
      EXPECT_TRUE(ExitedWell(status)) << status;
      EXPECT_EQ(ReadFileText(job.err),
                "Warning: no journal can be written for \"./f.dat\" (Input/output error); if this run is cut off, "
                "the file is left part done.\n");
      EXPECT_TRUE(ReadTree(job.work) == cipher);
    }
  }
}

// Every moment a kill leaves the journal beside the finished file (its
// removal under way), with the journal then found empty, as zeros, or torn
// to the beginning of its header: both commands recognise it, remove it and
// change nothing else (exit 66), and the file is then free for either.
TEST(CrashSweepTest, AJournalEmptiedOrTornBesideTheFinishedFileIsRecognisedAndRemoved) {
  const Tree plain = {{"f.dat", PseudoRandomBytes(40000, 35)}};
  Job job;
  job.arguments = {"e", Key, "N", "./f.dat"};
  job.journaled = {fs::weakly_canonical(job.work).string() + "/f.dat"};
  Tree cipher;
  const long operations = UncutRun(job, plain, cipher);
  const std::string journal = JournalNameFor("f.dat");
  long moments = 0;
  for (long at = 1; at <= operations; ++at) {
    WriteTree(job.work, plain);
    ASSERT_TRUE(Killed(RunInProcess(job, {TestCut::Kill, 0}, at)));
    Snapshot left = TakeSnapshot(job.work);
    if (!JournalThere(left.files) || UserFiles(left.files) != cipher) continue;
    ++moments;
    const Bytes whole = left.files[journal];
    const std::vector<Bytes> emptied = {{}, Bytes(4096, 0), Bytes(whole.begin(), whole.begin() + 20)};
    for (const Bytes& bytes : emptied) {
      for (const std::string next : {"e", "d"}) {
        SCOPED_TRACE("kill at operation " + std::to_string(at) + ", a journal of " + std::to_string(bytes.size()) +
                     " bytes, then " + next);
        left.files[journal] = bytes;
        PutBack(job.work, left);
        job.arguments[0] = next;
        const int status = RunInProcess(job, {}, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 66) << status;
        EXPECT_TRUE(ReadTree(job.work) == cipher);
        const int freed = RunInProcess(job, {}, 0);
        job.arguments[0] = "e";
        EXPECT_TRUE(ExitedWell(freed)) << freed;
        if (next == "d") {
          EXPECT_TRUE(ReadTree(job.work) == plain);
        }
      }
    }
  }
  EXPECT_GT(moments, 0) << "no kill left the journal beside the finished file";
}

// A search of `plain`'s files cut at every operation by kill -9 and power
// cuts: finished by the same command, undone by the other, exactly.
void SweepASearchOf(const Tree& plain) {
  Job job;
  job.arguments = {"e", Key, "N", fs::weakly_canonical(job.work).string() + "/*.dat"};
  Tree cipher, back;
  const long operations = UncutRun(job, plain, cipher);
  job.arguments[0] = "d";
  UncutRun(job, cipher, back);
  ASSERT_EQ(back, plain);
  job.arguments[0] = "e";
  SweepEveryOperation(job, plain, cipher, operations, KillAndPowerCuts, SearchRecordThere);
}

// A search of three files, one under a page, one over, one under its journal.
TEST(CrashSweepTest, ASearchCutAtEveryOperationIsFinishedOrUndoneExactly) {
  SweepASearchOf({{"a.dat", PseudoRandomBytes(300, 32)},
                  {"b.dat", PseudoRandomBytes(6000, 33)},
                  {"c.dat", PseudoRandomBytes(20000, 34)}});
}

// A search of small files alone, each written back in one write whose note
// is not synced by itself: a power cut may keep a file's new bytes and lose
// what the record said of them, unless the write waits for its note.
TEST(CrashSweepTest, ASearchOfSmallFilesCutAtEveryOperationIsFinishedOrUndoneExactly) {
  SweepASearchOf({{"a.dat", PseudoRandomBytes(300, 41)},
                  {"b.dat", PseudoRandomBytes(1, 42)},
                  {"c.dat", PseudoRandomBytes(4096, 43)},
                  {"d.dat", PseudoRandomBytes(2000, 44)},
                  {"e.dat", PseudoRandomBytes(100, 45)}});
}

// A layer-2 search of three files cut at every operation by kill -9: its
// record notes each result before it takes the file's name, so the same
// command finishes exactly what is left and the other mode undoes exactly
// what was done. The intermediate file a kill can leave beside its file, in
// the instant between its naming and its exchange with the file, is the
// layer-2 job's own matter, swept where the job is: here the comparison is of
// the user's files and the program's records.
TEST(CrashSweepTest, ALayer2SearchCutAtEveryOperationIsFinishedOrUndoneExactly) {
  const Tree plain = {{"a.dat", PseudoRandomBytes(300, 35)},
                      {"b.dat", PseudoRandomBytes(6000, 36)},
                      {"c.dat", PseudoRandomBytes(20000, 37)}};
  Job job;
  job.arguments = {"e", Key, "Y", fs::weakly_canonical(job.work).string() + "/*.dat"};
  Tree cipher, back;
  const long operations = UncutRun(job, plain, cipher);
  job.arguments[0] = "d";
  UncutRun(job, cipher, back);
  ASSERT_NE(cipher, plain);
  ASSERT_EQ(back, plain);
  const auto withoutIntermediates = [](const Tree& tree) {
    Tree kept;
    for (const auto& [name, bytes] : tree) {
      if (!name.ends_with(".enc") && !name.ends_with(".clr") && name.find(".enc.") == std::string::npos &&
          name.find(".clr.") == std::string::npos) {
        kept[name] = bytes;
      }
    }
    return kept;
  };
  // Each recovery starts from a cut of its own: a layer-2 result is a new
  // inode, which no copy of the files the cut left would keep.
  long resumed = 0;
  for (long at = 1; at <= operations; ++at) {
    for (const std::string next : {"e", "d"}) {
      SCOPED_TRACE("kill at operation " + std::to_string(at) + " of " + std::to_string(operations) + ", then " + next);
      WriteTree(job.work, plain);
      job.arguments[0] = "e";
      ASSERT_TRUE(Killed(RunInProcess(job, {TestCut::Kill, 0}, at)));
      const Tree left = ReadTree(job.work);
      if (!SearchRecordThere(left)) {
        const Tree user = UserFiles(withoutIntermediates(left));
        EXPECT_TRUE(user == plain || user == cipher);
        continue;
      }
      ++resumed;
      job.arguments[0] = next;
      EXPECT_TRUE(ExitedWell(RunInProcess(job, {}, 0)));
      EXPECT_TRUE(withoutIntermediates(ReadTree(job.work)) == (next == "e" ? cipher : plain));
    }
  }
  EXPECT_GT(resumed, operations) << "most cuts leave the search under way";
}

}  // namespace
