// The wrapped calls of the file seam: a failure names its call and its file,
// and becomes the error number of its report by what the call was; a read of
// exactly so many bytes fails on a file too short for them; and a byte file
// writes through whatever table is in use.
#include "platform/files/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "platform/files/byte_file.h"
#include "platform/files/file_failure.h"
#include "platform/process/io_error.h"
#include "support/full_disk.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(FileSystemTest, AFailureNamesItsCallAndItsFileAndTheCallDecidesItsNumber) {
  TempDir dir;
  const std::string there = dir / "there";
  const std::string missing = dir / "missing";
  WriteFileBytes(there, {1, 2, 3});
  struct Case {
    const char* what;
    std::function<FileResult()> call;
    int error;
    FileCall named;
    std::string name;
    int number;  // the error number of its report
  };
  int handle = NoHandle;
  FileStatus status;
  const std::vector<Case> cases = {
      {"open a missing file", [&] { return OpenFile(CurrentDirectoryHandle, missing, OpenRead, 0, handle); }, ENOENT,
       FileCall::Open, missing, 2},
      {"create an existing file exclusively",
       [&] {
         return OpenFile(CurrentDirectoryHandle, there, OpenReadWrite | OpenCreate | OpenExclusive, 0600, handle);
       },
       EEXIST, FileCall::Create, there, 80},
      {"look at a missing name", [&] { return StatusOfName(CurrentDirectoryHandle, missing, status); }, ENOENT,
       FileCall::Status, missing, 2},
      {"rename a missing name",
       [&] { return RenameName(CurrentDirectoryHandle, missing, CurrentDirectoryHandle, dir / "new"); }, ENOENT,
       FileCall::Rename, missing, 2},
      {"remove a missing name", [&] { return RemoveName(CurrentDirectoryHandle, missing); }, ENOENT, FileCall::Remove,
       missing, 2},
      {"change into a missing directory", [&] { return ChangeDirectoryTo(missing); }, ENOENT, FileCall::ChangeDirectory,
       missing, 3},
      // Putting a directory on disk is a write, whatever stops it.
      {"sync a missing directory", [&] { return SyncDirectory(CurrentDirectoryHandle, missing); }, ENOENT,
       FileCall::Sync, missing, 101},
  };
  for (const Case& c : cases) {
    const FileResult result = c.call();
    EXPECT_TRUE(result.Failed()) << c.what;
    EXPECT_EQ(result.error, c.error) << c.what << ": " << ErrorText(result.error);
    EXPECT_EQ(result.call, c.named) << c.what;
    EXPECT_EQ(result.name, c.name) << c.what;
    EXPECT_EQ(ErrorNumberOf(result), c.number) << c.what;
  }
  EXPECT_EQ(handle, NoHandle);
}

TEST(FileSystemTest, AReadOfExactlySoManyBytesFailsOnAShorterFile) {
  TempDir dir;
  const std::string name = dir / "short";
  WriteFileBytes(name, PseudoRandomBytes(10, 1));
  int handle = NoHandle;
  ASSERT_FALSE(OpenFile(CurrentDirectoryHandle, name, OpenRead, 0, handle).Failed());
  uint8_t bytes[20] = {};
  size_t got = 0;
  // As many as there are: no failure, and the count says how many.
  EXPECT_FALSE(ReadAt(handle, name, bytes, sizeof bytes, 0, got).Failed());
  EXPECT_EQ(got, 10u);
  EXPECT_FALSE(ReadExactlyAt(handle, name, bytes, 10, 0).Failed());
  const FileResult tooMany = ReadExactlyAt(handle, name, bytes, sizeof bytes, 0);
  EXPECT_EQ(tooMany.error, EIO);
  EXPECT_EQ(tooMany.call, FileCall::Read);
  EXPECT_EQ(tooMany.name, name);
  EXPECT_EQ(ReadExactlyAt(handle, name, bytes, 1, 10).error, EIO);
  EXPECT_FALSE(CloseFile(handle, name).Failed());
}

class FileSystemTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(console);
  }
  void TearDown() override { SetFileSystemCalls(SystemFileCalls()); }
  ScriptedConsole console;
  TempDir dir;
};

TEST_F(FileSystemTableTest, AByteFileWritesThroughTheTableInUseAndReportsItsFailure) {
  const std::string name = dir / "new";
  const Bytes bytes = PseudoRandomBytes(3000, 2);
  SetFileSystemCalls(CallsWithDiskFullFrom(1000));
  ByteFile file;
  Create(file, name);
  WriteBytes(file, bytes.data(), bytes.size());
  EXPECT_EQ(RunToEnd([&] { CloseFile(file); }), 101);
  EXPECT_EQ(LastIoErrorReport(), "Runtime error 101 at write \"" + name + "\".\nReason: No space left on device.");
  CloseQuietly(file);
  EXPECT_EQ(ReadFileBytes(name), Bytes(bytes.begin(), bytes.begin() + 1000));
}

}  // namespace
