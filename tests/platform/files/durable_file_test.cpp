// A small file made whole before it has its name: on the disk complete, or
// not there under either name, whichever call of the seam fails.
#include "platform/files/durable_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

const std::vector<unsigned char> Bytes = {'w', 'h', 'o', 'l', 'e'};

// The system's calls, with one of them failing as a test chooses.
FileCall failing = FileCall::Open;
int failure = 0;

int FailingWrite(int handle, const void* bytes, size_t count, int64_t offset, size_t& written) {
  written = 0;
  if (failing == FileCall::Write) return failure;
  return SystemFileCalls().writeAt(handle, bytes, count, offset, written);
}
int FailingSyncData(int handle) { return failing == FileCall::SyncData ? failure : SystemFileCalls().syncData(handle); }
int FailingSync(int handle) { return failing == FileCall::Sync ? failure : SystemFileCalls().sync(handle); }
int FailingAllocate(int handle, int64_t offset, int64_t count) {
  return failing == FileCall::Allocate ? failure : SystemFileCalls().allocate(handle, offset, count);
}
int FailingRename(int fromDirectory, const char* from, int toDirectory, const char* to) {
  return failing == FileCall::Rename ? failure : SystemFileCalls().rename(fromDirectory, from, toDirectory, to);
}

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FileSystemCalls calls = SystemFileCalls();
    calls.writeAt = FailingWrite;
    calls.syncData = FailingSyncData;
    calls.sync = FailingSync;
    calls.allocate = FailingAllocate;
    calls.rename = FailingRename;
    SetFileSystemCalls(calls);
    failing = FileCall::Open;
    failure = 0;
  }
  void TearDown() override {
    CloseQuietly(handle);
    SetFileSystemCalls(SystemFileCalls());
  }
  FileResult Make(const DurableFileShape& shape) {
    return MakeDurableFile(CurrentDirectoryHandle, dir / "f-new", dir / "f", shape, Bytes.data(), Bytes.size(), handle);
  }
  TempDir dir;
  int handle = NoHandle;
};

TEST_F(DurableFileTest, TheFileStandsWholeUnderItsNameWithItsExactModeAndRoom) {
  WriteFileText(dir / "f-new", "left by a cut-off run");
  const mode_t mask = ::umask(0277);  // a mask that would take the owner's write
  DurableFileShape shape;
  shape.permissions = 0640;
  shape.roomBytes = 64 * 1024;
  const FileResult made = Make(shape);
  ::umask(mask);
  ASSERT_FALSE(made.Failed()) << made.error;
  EXPECT_EQ(ListNames(dir.Path().string()), std::vector<std::string>{"f"});
  struct stat status {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_size, 64 * 1024);
  std::vector<unsigned char> start = ReadFileBytes(dir / "f");
  start.resize(Bytes.size());
  EXPECT_EQ(start, Bytes);
  // The handle is the file's, open to write.
  ASSERT_NE(handle, NoHandle);
  EXPECT_FALSE(WriteAt(handle, "f", "W", 1, 0).Failed());
  EXPECT_EQ(ReadFileBytes(dir / "f")[0], 'W');
}

TEST_F(DurableFileTest, ItReplacesAFileOfItsNameInOneStep) {
  WriteFileText(dir / "f", "the old one");
  ASSERT_FALSE(Make(DurableFileShape{}).Failed());
  EXPECT_EQ(ReadFileBytes(dir / "f"), Bytes);
  EXPECT_EQ(ListNames(dir.Path().string()), std::vector<std::string>{"f"});
}

struct FailureCase {
  FileCall call;
  int error;
};

// Whichever step fails, its failure comes back and neither name is left.
TEST_F(DurableFileTest, AFailedStepLeavesNothingUnderEitherName) {
  const std::vector<FailureCase> table = {
      {FileCall::Allocate, ENOSPC}, {FileCall::Write, EIO}, {FileCall::SyncData, EIO},
      {FileCall::Rename, EACCES},   {FileCall::Sync, EIO},
  };
  for (const FailureCase& row : table) {
    failing = row.call;
    failure = row.error;
    DurableFileShape shape;
    shape.roomBytes = 8192;
    const FileResult made = Make(shape);
    EXPECT_EQ(made.error, row.error) << static_cast<int>(row.call);
    EXPECT_EQ(made.call, row.call) << static_cast<int>(row.call);
    EXPECT_EQ(handle, NoHandle) << static_cast<int>(row.call);
    EXPECT_TRUE(ListNames(dir.Path().string()).empty()) << static_cast<int>(row.call);
  }
}

// Where the file system cannot take room ahead, zeros take it.
TEST_F(DurableFileTest, RoomIsFilledWithZerosWhereItCannotBeAllocated) {
  failing = FileCall::Allocate;
  failure = EOPNOTSUPP;
  DurableFileShape shape;
  shape.roomBytes = 100000;
  ASSERT_FALSE(Make(shape).Failed());
  const std::vector<unsigned char> bytes = ReadFileBytes(dir / "f");
  ASSERT_EQ(bytes.size(), 100000u);
  EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), bytes.begin()));
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<long>(Bytes.size()), bytes.end(),
                          [](unsigned char b) { return b == 0; }));
}

}  // namespace
