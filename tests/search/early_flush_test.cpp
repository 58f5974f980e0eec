// A search's early flushes, in this process over the test file system: with
// them on, a thread of their own syncs the search's file system while the
// search goes on, and the summary's sync still comes once, from the search's
// own thread, before the record is emptied; with them off nothing syncs it
// before the summary. An early sync that fails changes nothing the search
// reports or leaves, and a search that ends short of its summary leaves no
// thread behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/process/processors.h"
#include "reliability/fault_fixtures.h"
#include "search/early_flush.h"
#include "startup/entry.h"
#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/test_file_system.h"

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, Bytes>;

constexpr int Directories = 3;
constexpr int FilesPerDirectory = 25;

bool IsUserFile(const std::string& name) { return name.ends_with(".dat"); }
bool IsRecord(const std::string& name) { return fs::path(name).filename().string().starts_with(".dr-thulx-search-"); }

// Each write of a user file waits a little, so that the search lasts several
// flush intervals in any build, however fast the machine.
void SlowUserWrites(const std::string& name, int64_t, int64_t) {
  if (IsUserFile(name)) std::this_thread::sleep_for(std::chrono::microseconds(1500));
}

// The threads of this process.
int ThreadCount() {
  int threads = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

Tree MakeTree(const std::string& root) {
  Tree tree;
  for (int d = 0; d < Directories; ++d) {
    for (int f = 0; f < FilesPerDirectory; ++f) {
      const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(100 + f) + ".dat";
      tree[name] = PseudoRandomBytes(200 + 37 * f, static_cast<unsigned>(d * 100 + f));
    }
  }
  fs::remove_all(root);
  for (const auto& [name, bytes] : tree) {
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    WriteFileBytes(root + "/" + name, bytes);
  }
  return tree;
}

Tree Encrypted(const Tree& tree) {
  Tree result;
  for (const auto& [name, bytes] : tree) result[name] = CipherUnder(FaultKey, bytes);
  return result;
}

// Every file under `root` with its bytes, the program's own included.
Tree ReadAll(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) tree[entry.path().lexically_relative(root).string()] = ReadFileBytes(entry.path());
  }
  return tree;
}

// The user's files of a tree, and the number of search records in it.
Tree UserFilesOf(const Tree& tree) {
  Tree user;
  for (const auto& [name, bytes] : tree) {
    if (!IsRecord(name)) user[name] = bytes;
  }
  return user;
}

size_t RecordsIn(const Tree& tree) {
  size_t records = 0;
  for (const auto& [name, bytes] : tree) records += IsRecord(name) ? 1 : 0;
  return records;
}

struct SearchRun {
  std::optional<int> exitCode;
  std::string transcript;
  std::vector<LoggedOperation> log;
  int threadsBefore = 0;
  int threadsAfter = 0;
};

// "e" over root/*.dat in this process, with the early flushes `on`, over the
// test file system with `plan`, after `keys` are queued.
SearchRun RunSearch(const std::string& root, bool on, const TestFileSystemPlan& plan = {},
                    const std::string& keys = "") {
  const fs::path startedIn = fs::current_path();
  ScriptedConsole console;
  ResetRunState(console);
  console.Type(keys);
  const bool kept = EarlyFlushesOn();
  SetEarlyFlushes(on);
  InstallTestFileSystem(plan);
  SetWriteWatcher(SlowUserWrites);
  SearchRun run;
  run.threadsBefore = ThreadCount();
  run.exitCode = RunToEnd([&] { RunProgram({"e", FaultKey, "N", root + "/*.dat"}); });
  run.threadsAfter = ThreadCount();
  run.log = TestFileLog();
  SetWriteWatcher(nullptr);
  SetFileSystemCalls(SystemFileCalls());
  SetEarlyFlushes(kept);
  fs::current_path(startedIn);
  run.transcript = console.Transcript();
  return run;
}

// Where the syncs of the file system came in a search's log, and from which thread.
struct SyncOrder {
  std::vector<size_t> early;  // from other threads than the search's
  std::vector<size_t> own;    // from the search's own thread
  size_t lastUserWrite = 0;
  std::optional<size_t> recordEmptied;  // the record truncated to nothing
  size_t lastFromOtherThread = 0;       // the last operation of any other thread
};

SyncOrder OrderOf(const std::vector<LoggedOperation>& log) {
  const std::thread::id search = std::this_thread::get_id();
  SyncOrder order;
  for (size_t i = 0; i < log.size(); ++i) {
    const LoggedOperation& operation = log[i];
    if (operation.thread != search) order.lastFromOtherThread = i;
    if (operation.kind == TestFileOperation::SyncFileSystem)
      (operation.thread == search ? order.own : order.early).push_back(i);
    if (operation.kind == TestFileOperation::Write && IsUserFile(operation.name)) order.lastUserWrite = i;
    if (operation.kind == TestFileOperation::Truncate && IsRecord(operation.name) && operation.offset == 0 &&
        !order.recordEmptied) {
      order.recordEmptied = i;
    }
  }
  return order;
}

class EarlyFlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (AllowedProcessorCount() < 2) GTEST_SKIP() << "early flushes need two processors";
    root = fs::weakly_canonical(dir.Path()).string() + "/S";
    plain = MakeTree(root);
  }

  TempDir dir;
  std::string root;
  Tree plain;
};

TEST_F(EarlyFlushTest,
       SyncsComeWhileTheSearchGoesOnOnlyWhenOnAndTheSummarysSyncStillComesOnceBeforeTheRecordIsEmptied) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "early flushes on" : "early flushes off");
    MakeTree(root);
    const SearchRun run = RunSearch(root, on);
    ASSERT_EQ(run.exitCode, 0) << run.transcript;
    EXPECT_EQ(ReadAll(root), Encrypted(plain)) << "every file done, the record gone";
    const SyncOrder order = OrderOf(run.log);
    // The summary's sync: once, after the last file's write, before the record is emptied.
    ASSERT_EQ(order.own.size(), 1u);
    ASSERT_TRUE(order.recordEmptied.has_value());
    EXPECT_LT(order.lastUserWrite, order.own[0]);
    EXPECT_LT(order.own[0], *order.recordEmptied);
    if (on) {
      ASSERT_FALSE(order.early.empty()) << "no sync while the search went on";
      EXPECT_LT(order.early.front(), order.lastUserWrite) << "the first early sync came after the last file";
      // The thread is joined before the summary's sync: nothing of it after.
      EXPECT_LT(order.lastFromOtherThread, order.own[0]);
    } else {
      EXPECT_EQ(order.early, std::vector<size_t>{});
    }
    EXPECT_EQ(run.threadsAfter, run.threadsBefore);
  }
}

TEST_F(EarlyFlushTest, AnEarlySyncThatFailsChangesNothingTheSearchReportsOrLeaves) {
  const SearchRun without = RunSearch(root, false);
  ASSERT_EQ(without.exitCode, 0) << without.transcript;
  const Tree done = ReadAll(root);
  ASSERT_EQ(done, Encrypted(plain));

  MakeTree(root);
  TestFileSystemPlan failFirstSync;
  failFirstSync.cut = TestCut::Fail;
  failFirstSync.atKind = TestOperationOfKind{TestFileOperation::SyncFileSystem, "/S", 1};
  failFirstSync.error = EIO;
  const SearchRun failed = RunSearch(root, true, failFirstSync);
  const SyncOrder order = OrderOf(failed.log);
  ASSERT_FALSE(order.early.empty());
  EXPECT_EQ(failed.log[order.early.front()].error, EIO) << "the first sync, an early one, failed";
  ASSERT_EQ(order.own.size(), 1u);
  EXPECT_EQ(failed.log[order.own[0]].error, 0);
  EXPECT_EQ(failed.exitCode, without.exitCode);
  EXPECT_EQ(failed.transcript, without.transcript);
  EXPECT_EQ(ReadAll(root), done);
}

// A search ended short of its summary, by a file's write that fails or by
// Escape between directories, ends as it does without early flushes: the
// same exit and listing, the same files and record left, and no thread left
// running beside the test.
TEST_F(EarlyFlushTest, ASearchThatEndsShortOfItsSummaryEndsAsWithoutAndLeavesNoThread) {
  struct Case {
    const char* name;
    TestFileSystemPlan plan;
    std::string keys;
  };
  TestFileSystemPlan failWrite;
  failWrite.cut = TestCut::Fail;
  failWrite.atKind = TestOperationOfKind{TestFileOperation::Write, "/S/d1/f110.dat", 1};
  failWrite.error = EIO;
  // The walk's first step (in S) takes "a", the second (in d0) "b", and
  // the step back in S Escape: d0 is done, d1 and d2 are not.
  const std::vector<Case> cases = {{"a file's write fails", failWrite, ""}, {"Escape", {}, "ab\x1b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeTree(root);
    const SearchRun without = RunSearch(root, false, c.plan, c.keys);
    ASSERT_NE(without.exitCode, std::nullopt);
    ASSERT_TRUE(without.exitCode != 0 || without.transcript.find("Operation Canceled!") != std::string::npos)
        << without.transcript;
    const Tree left = ReadAll(root);
    ASSERT_NE(left, Encrypted(plain)) << "the search stopped short";

    MakeTree(root);
    const SearchRun with = RunSearch(root, true, c.plan, c.keys);
    EXPECT_EQ(with.exitCode, without.exitCode);
    EXPECT_EQ(with.transcript, without.transcript);
    // The record's bytes differ from run to run (its random id and salt):
    // the user's files are compared, and that the record stays.
    const Tree withLeft = ReadAll(root);
    EXPECT_EQ(UserFilesOf(withLeft), UserFilesOf(left));
    EXPECT_EQ(RecordsIn(left), 1u);
    EXPECT_EQ(RecordsIn(withLeft), 1u);
    EXPECT_EQ(with.threadsAfter, with.threadsBefore);
  }
}

}  // namespace
