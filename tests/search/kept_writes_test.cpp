// The writes of a search's small files, in this process over the test file
// system: a file of one page is written only once a sync of the record has
// put its note on the disk, with one sync for many files; a kept write that
// fails is reported as the file's own and leaves the file as it was, while
// the files kept with it are written on the way out; a file cut shorter
// before its kept write is not grown back. The same command then finishes
// the search exactly.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "reliability/fault_fixtures.h"
#include "search/kept_writes.h"
#include "startup/entry.h"
#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, Bytes>;

bool IsRecord(const std::string& name) { return fs::path(name).filename().string().starts_with(".dr-thulx-search-"); }

// `count` files of at most a page in one directory, and one of a journal's
// size among them when `withJournal`.
Tree MakeTree(const std::string& root, int count, bool withJournal = false) {
  Tree tree;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.dat", i);
    tree[name] = PseudoRandomBytes(static_cast<size_t>(1 + (i * 97) % 4096), static_cast<unsigned>(i));
  }
  if (withJournal) tree["f0005x.dat"] = PseudoRandomBytes(20000, 7);
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, bytes] : tree) WriteFileBytes(root + "/" + name, bytes);
  return tree;
}

Tree Encrypted(const Tree& tree) {
  Tree result;
  for (const auto& [name, bytes] : tree) result[name] = CipherUnder(FaultKey, bytes);
  return result;
}

// The user's files under `root`.
Tree UserFiles(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !IsRecord(name)) tree[name] = ReadFileBytes(entry.path());
  }
  return tree;
}

struct SearchRun {
  std::optional<int> exitCode;
  std::string transcript;
  std::string errors;
  std::vector<LoggedOperation> log;
};

// "e" over root/*.dat in this process over the test file system with `plan`.
SearchRun RunSearch(const std::string& root, const TestFileSystemPlan& plan = {}) {
  const fs::path startedIn = fs::current_path();
  ScriptedConsole console;
  ResetRunState(console);
  InstallTestFileSystem(plan);
  SearchRun run;
  testing::internal::CaptureStderr();
  run.exitCode = RunToEnd([&] { RunProgram({"e", FaultKey, "N", root + "/*.dat"}); });
  run.errors = testing::internal::GetCapturedStderr();
  run.log = TestFileLog();
  SetFileSystemCalls(SystemFileCalls());
  fs::current_path(startedIn);
  run.transcript = console.Transcript();
  return run;
}

// The same in a child process, so that what a run cut short holds (the
// record's lock among it) goes with the run, as it does with a real one.
SearchRun RunSearchInChild(const std::string& root, const TestFileSystemPlan& plan = {}) {
  const std::string errorsFile = root + "/../errors";
  const pid_t child = ::fork();
  if (child == 0) {
    const SearchRun run = RunSearch(root, plan);
    WriteFileBytes(errorsFile, Bytes(run.errors.begin(), run.errors.end()));
    ::_exit(run.exitCode.value_or(255));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  SearchRun run;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  const Bytes errors = ReadFileBytes(errorsFile);
  run.errors.assign(errors.begin(), errors.end());
  return run;
}

// For each user file written, the operations of its write and of the
// record's sync that came last before it, and whether its note (the first
// record write after the file's read) came before that sync.
struct FileWrite {
  size_t write = 0;
  std::optional<size_t> note;
  std::optional<size_t> syncBefore;
};

std::map<std::string, FileWrite> WritesOf(const std::vector<LoggedOperation>& log) {
  std::map<std::string, FileWrite> writes;
  std::map<std::string, bool> awaitingNote;
  std::optional<size_t> lastRecordSync;
  for (size_t i = 0; i < log.size(); ++i) {
    const LoggedOperation& operation = log[i];
    const std::string file = fs::path(operation.name).filename().string();
    if (IsRecord(operation.name)) {
      if (operation.kind == TestFileOperation::SyncData) lastRecordSync = i;
      if (operation.kind != TestFileOperation::Write) continue;
      for (auto& [name, waiting] : awaitingNote) {
        if (waiting) writes[name].note = i;
        waiting = false;
      }
      continue;
    }
    if (!file.ends_with(".dat")) continue;
    if (operation.kind == TestFileOperation::Read) awaitingNote[file] = true;
    if (operation.kind == TestFileOperation::Write) {
      writes[file].write = i;
      writes[file].syncBefore = lastRecordSync;
    }
  }
  return writes;
}

class KeptWritesTest : public ::testing::Test {
 protected:
  void SetUp() override { root = fs::weakly_canonical(dir.Path()).string() + "/S"; }

  TempDir dir;
  std::string root;
};

// More files than are kept at once, a file with a journal among them: each
// small file is written after a sync of the record that follows its note,
// and the record is synced once for many files, not once a file.
TEST_F(KeptWritesTest, ASmallFileIsWrittenOnlyAfterASyncOfTheRecordThatHoldsItsNote) {
  const int count = static_cast<int>(MaxKeptWrites) + 100;
  const Tree plain = MakeTree(root, count, true);
  const SearchRun run = RunSearch(root);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(UserFiles(root), Encrypted(plain));
  const std::map<std::string, FileWrite> writes = WritesOf(run.log);
  size_t recordSyncs = 0;
  for (const LoggedOperation& operation : run.log) {
    recordSyncs += IsRecord(operation.name) && operation.kind == TestFileOperation::SyncData ? 1 : 0;
  }
  for (const auto& [name, plainBytes] : plain) {
    if (plainBytes.size() > KeptWriteMaxBytes) continue;
    SCOPED_TRACE(name);
    ASSERT_EQ(writes.count(name), 1u);
    const FileWrite& write = writes.at(name);
    ASSERT_TRUE(write.note.has_value()) << "no note of the file before its write";
    ASSERT_TRUE(write.syncBefore.has_value()) << "written before any sync of the record";
    EXPECT_LT(*write.note, *write.syncBefore) << "written before its note was synced";
    EXPECT_LT(*write.syncBefore, write.write);
  }
  // The record's creation, the journaled file's notes and the removal take
  // a few; the small files one for each table of kept writes.
  EXPECT_LE(recordSyncs, static_cast<size_t>(count) / MaxKeptWrites + 8);
}

// A kept write that fails: the report is the file's, the file is left as it
// was, the files kept with it are written on the way out, and the same
// command finishes the search exactly.
TEST_F(KeptWritesTest, AKeptWriteThatFailsIsReportedAsTheFilesAndTheOthersAreWrittenOnTheWayOut) {
  const Tree plain = MakeTree(root, 40);
  TestFileSystemPlan plan;
  plan.cut = TestCut::Fail;
  plan.atKind = TestOperationOfKind{TestFileOperation::Write, "/S/f0010.dat", 1};
  plan.error = EIO;
  const SearchRun failed = RunSearchInChild(root, plan);
  EXPECT_EQ(failed.exitCode, 101);
  const std::string reported = root + "/f0010.dat";
  EXPECT_NE(failed.errors.find("Runtime error 101 at write \"" + reported + "\"."), std::string::npos) << failed.errors;
  EXPECT_NE(failed.errors.find("The first 0 bytes of \"" + reported + "\" are transformed, the rest is as it was."),
            std::string::npos)
      << failed.errors;
  const Tree left = UserFiles(root);
  const Tree done = Encrypted(plain);
  for (const auto& [name, bytes] : plain) {
    SCOPED_TRACE(name);
    EXPECT_EQ(left.at(name), name == "f0010.dat" ? bytes : done.at(name));
  }
  const SearchRun again = RunSearch(root);
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(UserFiles(root), done);
}

// A file cut shorter after its pass, before its kept write: not grown back,
// reported as a pass reports a file cut shorter; the same command then
// transforms it as it now is. The watcher cuts it when its note is written
// (the record's writes are its header's, then a note a file in name order).
struct ShorteningCut {
  std::string file;
  int noteNumber = 0;  // of the record's writes after its header
  int recordWrites = 0;
};
ShorteningCut shortening;

void CutShorterAtItsNote(const std::string& name, int64_t offset, int64_t) {
  if (!IsRecord(name)) return;
  if (offset == 0) shortening.recordWrites = 0;
  if (shortening.recordWrites++ == shortening.noteNumber) ::truncate(shortening.file.c_str(), 10);
}

TEST_F(KeptWritesTest, AFileCutShorterBeforeItsKeptWriteIsNotGrownBack) {
  const Tree plain = MakeTree(root, 5);
  const std::string cut = root + "/f0003.dat";
  ASSERT_GT(plain.at("f0003.dat").size(), 10u);
  shortening = ShorteningCut{cut, 4};
  SetWriteWatcher(CutShorterAtItsNote);
  const SearchRun failed = RunSearchInChild(root);
  SetWriteWatcher(nullptr);
  EXPECT_EQ(failed.exitCode, 100);
  EXPECT_NE(failed.errors.find("read \"" + cut + "\": it became shorter during its pass"), std::string::npos)
      << failed.errors;
  EXPECT_NE(failed.errors.find("The first 0 bytes of \"" + cut + "\" are transformed, the rest is as it was."),
            std::string::npos)
      << failed.errors;
  const Bytes shortened(plain.at("f0003.dat").begin(), plain.at("f0003.dat").begin() + 10);
  Tree left = UserFiles(root);
  EXPECT_EQ(left.at("f0003.dat"), shortened);
  left.erase("f0003.dat");
  Tree others = Encrypted(plain);
  others.erase("f0003.dat");
  EXPECT_EQ(left, others) << "the files kept with it are written on the way out";
  const SearchRun again = RunSearch(root);
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  Tree done = Encrypted(plain);
  done["f0003.dat"] = CipherUnder(FaultKey, shortened);
  EXPECT_EQ(UserFiles(root), done);
}

}  // namespace
