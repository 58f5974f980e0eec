// The test file system of the crash tests: its log and numbering, each end it
// plays at an operation, and what a power cut leaves of data and directory
// entries, synced and not; and the journal's order check on top of it.
#include "support/test_file_system.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "support/journal_order_check.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr size_t Piece = 4096;

Bytes Filled(size_t count, unsigned char byte) { return Bytes(count, byte); }

// The steps of a body, through the seam's wrapped calls; each ends the
// child with 100 + its number when it fails.
int Open(const std::string& name, uint32_t flags) {
  int handle = NoHandle;
  if (OpenFile(CurrentDirectoryHandle, name, flags, 0600, handle).Failed()) ::_exit(100);
  return handle;
}
void Write(const std::string& name, const Bytes& bytes, int64_t offset = 0) {
  const int handle = Open(name, OpenReadWrite | OpenCreate);
  if (WriteAt(handle, name, bytes.data(), bytes.size(), offset).Failed()) ::_exit(101);
  CloseFile(handle, name);
}
void Sync(const std::string& name) {
  const int handle = Open(name, OpenReadWrite);
  if (SyncData(handle, name).Failed()) ::_exit(102);
  CloseFile(handle, name);
}
void SyncDirectoryOf(const std::string& name) {
  if (SyncDirectory(CurrentDirectoryHandle, DirectoryPartOf(name)).Failed()) ::_exit(103);
}
void SyncFileSystemOf(const std::string& name) {
  const int directory = Open(DirectoryPartOf(name), OpenRead | OpenDirectory);
  if (SyncFileSystem(directory, name).Failed()) ::_exit(108);
  CloseFile(directory, name);
}
void Rename(const std::string& from, const std::string& to) {
  if (RenameName(CurrentDirectoryHandle, from, CurrentDirectoryHandle, to).Failed()) ::_exit(104);
}
void Remove(const std::string& name) {
  if (RemoveName(CurrentDirectoryHandle, name).Failed()) ::_exit(105);
}

// A new file without a name in the directory of `name`, written and synced,
// and then given that name when `named`.
void MakeUnnamed(const std::string& name, const Bytes& bytes, bool named) {
  const int directory = Open(DirectoryPartOf(name), OpenRead | OpenDirectory);
  int handle = NoHandle;
  if (OpenUnnamed(directory, name, 0600, handle).Failed()) ::_exit(106);
  CloseFile(directory, name);
  if (WriteAt(handle, name, bytes.data(), bytes.size(), 0).Failed()) ::_exit(101);
  if (SyncData(handle, name).Failed()) ::_exit(102);
  if (named && GiveName(handle, CurrentDirectoryHandle, name).Failed()) ::_exit(107);
  CloseFile(handle, name);
}

// Runs `body` in a child over the test file system with `plan`; returns its
// wait status.
int RunInChild(const TestFileSystemPlan& plan, const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    InstallTestFileSystem(plan);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

bool KilledBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

TestFileSystemPlan PowerCutAt(long at, unsigned seed) {
  TestFileSystemPlan plan;
  plan.cut = TestCut::PowerCut;
  plan.at = at;
  plan.seed = seed;
  return plan;
}

// The names in the directory with their bytes.
std::map<std::string, Bytes> FilesIn(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : ListNames(dir.Path().string())) files[name] = ReadFileBytes(dir / name);
  return files;
}

using Files = std::map<std::string, Bytes>;

struct PowerCutCase {
  const char* name;
  Files before;                              // made by the test: on the disk
  std::function<void(const TempDir&)> body;  // its operations, the cut at the one after them
  long operations;                           // how many the body numbers
  std::vector<Files> possible;               // what a power cut may leave, in the order of what it keeps
};

// For every seed the cut leaves one of the possible outcomes; over the seeds
// it leaves the first of them (nothing unsynced kept) and the last (all of it).
TEST(TestFileSystemTest, APowerCutKeepsWhatWasSyncedAndAPrefixOrSubsetOfTheRest) {
  const Bytes A = Filled(Piece, 'a'), B = Filled(Piece, 'b'), C = Filled(Piece, 'c');
  const std::vector<PowerCutCase> cases = {
      {"a synced write",
       {{"f", A}},
       [](const TempDir& dir) {
         Write(dir / "f", Filled(Piece, 'b'));
         Sync(dir / "f");
       },
       3,
       {{{"f", B}}}},
      {"an unsynced write over one piece",
       {{"f", A}},
       [](const TempDir& dir) { Write(dir / "f", Filled(Piece, 'b')); },
       2,
       {{{"f", A}}, {{"f", B}}}},
      {"a synced write, then an unsynced one",
       {{"f", A}},
       [](const TempDir& dir) {
         Write(dir / "f", Filled(Piece, 'b'));
         Sync(dir / "f");
         Write(dir / "f", Filled(Piece, 'c'));
       },
       5,
       {{{"f", B}}, {{"f", C}}}},
      {"unsynced creates",
       {},
       [](const TempDir& dir) {
         Write(dir / "x", Filled(Piece, 'a'));
         Sync(dir / "x");
         Write(dir / "y", Filled(Piece, 'b'));
         Sync(dir / "y");
       },
       6,
       {{}, {{"x", A}}, {{"x", A}, {"y", B}}}},
      {"synced creates",
       {},
       [](const TempDir& dir) {
         Write(dir / "x", Filled(Piece, 'a'));
         Sync(dir / "x");
         SyncDirectoryOf(dir / "x");
       },
       4,
       {{{"x", A}}}},
      {"an unsynced rename over a file",
       {{"from", A}, {"to", B}},
       [](const TempDir& dir) { Rename(dir / "from", dir / "to"); },
       1,
       {{{"from", A}, {"to", B}}, {{"to", A}}}},
      {"a synced rename over a file",
       {{"from", A}, {"to", B}},
       [](const TempDir& dir) {
         Rename(dir / "from", dir / "to");
         SyncDirectoryOf(dir / "to");
       },
       2,
       {{{"to", A}}}},
      {"an unsynced remove",
       {{"r", A}, {"s", B}},
       [](const TempDir& dir) { Remove(dir / "r"); },
       1,
       {{{"r", A}, {"s", B}}, {{"s", B}}}},
      {"a synced remove",
       {{"r", A}, {"s", B}},
       [](const TempDir& dir) {
         Remove(dir / "r");
         SyncDirectoryOf(dir / "r");
       },
       2,
       {{{"s", B}}}},
      {"a file without a name, never named",
       {},
       [](const TempDir& dir) { MakeUnnamed(dir / "x", Filled(Piece, 'a'), false); },
       3,
       {{}}},
      {"a file without a name, named, unsynced",
       {},
       [](const TempDir& dir) { MakeUnnamed(dir / "x", Filled(Piece, 'a'), true); },
       4,
       {{}, {{"x", A}}}},
      {"a file without a name, named, synced",
       {},
       [](const TempDir& dir) {
         MakeUnnamed(dir / "x", Filled(Piece, 'a'), true);
         SyncDirectoryOf(dir / "x");
       },
       5,
       {{{"x", A}}}},
      {"writes, a create, a rename and a remove, then the file system synced",
       {{"f", A}, {"r", B}},
       [](const TempDir& dir) {
         Write(dir / "f", Filled(Piece, 'c'));
         Write(dir / "x", Filled(Piece, 'a'));
         Rename(dir / "x", dir / "y");
         Remove(dir / "r");
         SyncFileSystemOf(dir / "f");
       },
       7,
       {{{"f", C}, {"y", A}}}},
      {"a remove, then a create, unsynced",
       {{"r", A}},
       [](const TempDir& dir) {
         Remove(dir / "r");
         Write(dir / "n", Filled(Piece, 'b'));
         Sync(dir / "n");
       },
       4,
       {{{"r", A}}, {}, {{"n", B}}}},
  };
  for (const PowerCutCase& c : cases) {
    std::set<size_t> seen;
    for (unsigned seed = 0; seed < 24; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      TempDir dir;
      for (const auto& [name, bytes] : c.before) WriteFileBytes(dir / name, bytes);
      const int status = RunInChild(PowerCutAt(c.operations + 1, seed), [&] {
        c.body(dir);
        // The operation the cut comes at.
        Write(dir / "f", Filled(1, 'z'), 1 << 20);
      });
      ASSERT_TRUE(KilledBySigkill(status)) << status;
      const Files left = FilesIn(dir);
      const auto found = std::find(c.possible.begin(), c.possible.end(), left);
      ASSERT_NE(found, c.possible.end()) << "names left: " << left.size();
      seen.insert(static_cast<size_t>(found - c.possible.begin()));
    }
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(seen.count(0));
    EXPECT_TRUE(seen.count(c.possible.size() - 1));
  }
}

// A write over three pieces keeps each piece whole or not at all.
TEST(TestFileSystemTest, APowerCutKeepsUnsyncedDataInWholePieces) {
  const Bytes before = Filled(3 * Piece, 'a');
  std::set<std::string> seen;
  for (unsigned seed = 0; seed < 24; ++seed) {
    TempDir dir;
    WriteFileBytes(dir / "f", before);
    // The cut comes at the create of g (operation 3).
    const int status = RunInChild(PowerCutAt(3, seed), [&] {
      Write(dir / "f", Filled(3 * Piece, 'b'));
      Write(dir / "g", Filled(1, 'z'));
    });
    ASSERT_TRUE(KilledBySigkill(status));
    const Bytes after = ReadFileBytes(dir / "f");
    ASSERT_EQ(after.size(), before.size()) << seed;
    std::string pieces;
    for (size_t at = 0; at < after.size(); at += Piece) {
      ASSERT_TRUE(std::all_of(after.begin() + at, after.begin() + at + Piece, [&](auto b) { return b == after[at]; }))
          << "seed " << seed << ", a piece torn at " << at;
      pieces += static_cast<char>(after[at]);
    }
    seen.insert(pieces);
    EXPECT_EQ(ListNames(dir.Path().string()), std::vector<std::string>{"f"}) << "g is never made";
  }
  EXPECT_GT(seen.size(), 2u) << "the seeds keep different pieces";
}

TEST(TestFileSystemTest, KillStopAndFailAtTheOperationAsked) {
  TempDir dir;
  const auto body = [&] {
    Write(dir / "one", Filled(10, '1'));
    Write(dir / "two", Filled(10, '2'));
  };
  // Operations: create one (1), write (2), create two (3), write (4).
  TestFileSystemPlan kill;
  kill.cut = TestCut::Kill;
  kill.at = 4;
  EXPECT_TRUE(KilledBySigkill(RunInChild(kill, body)));
  EXPECT_EQ(ReadFileBytes(dir / "one"), Filled(10, '1'));
  EXPECT_TRUE(ReadFileBytes(dir / "two").empty()) << "made, never written";

  TestFileSystemPlan fail;
  fail.cut = TestCut::Fail;
  fail.at = 2;
  fail.error = ENOSPC;
  fs::remove(dir / "one");
  int failed = -1;
  const int status = RunInChild(fail, [&] {
    const int handle = Open(dir / "one", OpenReadWrite | OpenCreate);
    const Bytes bytes = Filled(10, '1');
    const FileResult result = WriteAt(handle, dir / "one", bytes.data(), bytes.size(), 0);
    ::_exit(result.error);
  });
  if (WIFEXITED(status)) failed = WEXITSTATUS(status);
  EXPECT_EQ(failed, ENOSPC);
  EXPECT_TRUE(ReadFileBytes(dir / "one").empty());

  TestFileSystemPlan stop;
  stop.cut = TestCut::Stop;
  stop.at = 2;
  fs::remove(dir / "one");
  const pid_t child = ::fork();
  if (child == 0) {
    InstallTestFileSystem(stop);
    body();
    ::_exit(0);
  }
  int stopped = 0;
  ::waitpid(child, &stopped, WUNTRACED);
  EXPECT_TRUE(WIFSTOPPED(stopped));
  EXPECT_TRUE(ReadFileBytes(dir / "one").empty()) << "stopped before the write";
  ::kill(child, SIGCONT);
  int ended = 0;
  ::waitpid(child, &ended, 0);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
  EXPECT_EQ(ReadFileBytes(dir / "two"), Filled(10, '2'));
}

// A cut named by its kind and file comes at that operation, however many of
// other kinds and on other files come before it.
TEST(TestFileSystemTest, ACutByKindComesAtTheOperationItNames) {
  TempDir dir;
  TestFileSystemPlan fail;
  fail.cut = TestCut::Fail;
  fail.error = EIO;
  fail.atKind = TestOperationOfKind{TestFileOperation::Write, "/two", 2};
  const int status = RunInChild(fail, [&] {
    const int one = Open(dir / "one", OpenReadWrite | OpenCreate);
    const int two = Open(dir / "two", OpenReadWrite | OpenCreate);
    const Bytes bytes = Filled(10, 'x');
    for (int i = 0; i < 3; ++i) {
      if (WriteAt(one, dir / "one", bytes.data(), bytes.size(), 10 * i).Failed()) ::_exit(100 + i);
      if (const FileResult written = WriteAt(two, dir / "two", bytes.data(), bytes.size(), 10 * i); written.Failed()) {
        ::_exit(written.error == EIO ? 110 + i : 120);
      }
    }
    ::_exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 111) << "the second write to two fails, and nothing else";
  EXPECT_EQ(ReadFileBytes(dir / "one"), Filled(20, 'x'));
  EXPECT_EQ(ReadFileBytes(dir / "two"), Filled(10, 'x'));
}

// Every operation is in the log; those that change or sync files have numbers.
TEST(TestFileSystemTest, TheLogHoldsEveryOperationAndNumbersThoseThatChangeOrSync) {
  TempDir dir;
  const std::string f = fs::canonical(dir.Path()).string() + "/f";
  const std::string g = fs::canonical(dir.Path()).string() + "/g";
  TestFileSystemPlan plan;
  InstallTestFileSystem(plan);
  int handle = NoHandle;
  ASSERT_FALSE(OpenFile(CurrentDirectoryHandle, f, OpenReadWrite | OpenCreate, 0600, handle).Failed());
  const Bytes bytes = Filled(100, 'x');
  WriteAt(handle, f, bytes.data(), bytes.size(), 7);
  Bytes read(10);
  size_t got = 0;
  ReadAt(handle, f, read.data(), read.size(), 0, got);
  SyncData(handle, f);
  CloseFile(handle, f);
  RenameName(CurrentDirectoryHandle, f, CurrentDirectoryHandle, g);
  SyncDirectory(CurrentDirectoryHandle, DirectoryPartOf(g));
  RemoveName(CurrentDirectoryHandle, g);
  const std::vector<LoggedOperation> log = TestFileLog();
  SetFileSystemCalls(SystemFileCalls());

  struct Expected {
    TestFileOperation kind;
    long number;
    std::string name;
  };
  const std::string d = DirectoryPartOf(g);
  const std::vector<Expected> expected = {
      {TestFileOperation::Create, 1, f},   {TestFileOperation::Write, 2, f},         {TestFileOperation::Read, 0, f},
      {TestFileOperation::SyncData, 3, f}, {TestFileOperation::Close, 0, f},         {TestFileOperation::Rename, 4, f},
      {TestFileOperation::Open, 0, d},     {TestFileOperation::SyncDirectory, 5, d}, {TestFileOperation::Close, 0, d},
      {TestFileOperation::Remove, 6, g},
  };
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + ": " + NameOf(log[i].kind));
    EXPECT_EQ(log[i].kind, expected[i].kind);
    EXPECT_EQ(log[i].number, expected[i].number);
    EXPECT_EQ(log[i].name, expected[i].name);
  }
  EXPECT_EQ(log[1].offset, 7);
  EXPECT_EQ(log[1].length, 100);
  EXPECT_EQ(log[5].otherName, g);
  EXPECT_EQ(log[1].file, log[0].file);
}

// A journal of the test's own: its first sixteen bytes say the range it covers.
bool ToyCovers(const std::vector<uint8_t>& image, int64_t start, int64_t length) {
  if (image.size() < 16) return false;
  int64_t covered[2];
  std::memcpy(covered, image.data(), sizeof covered);
  return start >= covered[0] && start + length <= covered[0] + covered[1];
}
std::string ToyJournalOf(const std::string& file) { return file + ".j"; }

Bytes ToyRecord(int64_t start, int64_t length) {
  Bytes bytes(16);
  std::memcpy(bytes.data(), &start, 8);
  std::memcpy(bytes.data() + 8, &length, 8);
  return bytes;
}

// The check reads the journal as the disk holds it: a record not synced yet
// covers nothing, nor does a journal whose name is not synced. Files without
// a journal are not held to the order unless named as journaled.
TEST(TestFileSystemTest, TheJournalOrderCheckSeesOnlyTheSyncedJournal) {
  TempDir dir;
  const std::string top = fs::canonical(dir.Path()).string();
  const std::string f = top + "/f", g = top + "/g", h = top + "/h", k = top + "/k", verdict = top + "/verdict";
  TestFileSystemPlan tracked;
  tracked.trackUnsynced = true;
  const int status = RunInChild(tracked, [&] {
    InstallJournalOrderCheck({ToyCovers, ToyJournalOf, verdict, {h}});
    Write(ToyJournalOf(k), ToyRecord(0, 100));
    Sync(ToyJournalOf(k));
    Write(k, Filled(10, 'x'));  // the journal's data is synced, its name is not
    Write(ToyJournalOf(f), ToyRecord(0, 0));
    Sync(ToyJournalOf(f));
    SyncDirectoryOf(ToyJournalOf(f));
    Write(ToyJournalOf(f), ToyRecord(0, 100));
    Write(f, Filled(50, 'x'));  // the record that covers it is not on the disk
    Sync(ToyJournalOf(f));
    Write(f, Filled(50, 'x'), 50);  // covered
    Write(f, Filled(10, 'x'), 95);  // past the record
    Write(g, Filled(10, 'x'));      // no journal
    Write(h, Filled(10, 'x'));      // journaled, and none there
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(JournalOrderVerdict(verdict), "write [0, 10) of " + k + " with no journal on the disk\n" +
                                              "write [0, 50) of " + f + " before the journal on the disk covers it\n" +
                                              "write [95, 105) of " + f +
                                              " before the journal on the disk covers it\n" + "write [0, 10) of " + h +
                                              " with no journal on the disk\n");
}

}  // namespace
