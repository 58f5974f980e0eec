#include "platform/files/byte_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/process/io_error.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

// The second line of the report on a read past the end: the program's own words.
const std::string ShortFileReason = "Reason: The file changed its length while it was processed.";

class ByteFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
  TempDir dir;
};

// Reads `total` bytes through `source` and writes them back XORed with
// `mask` through `target`, in transfers of sizes[0], sizes[1], ... in turn
// (round again, the last one cut short); a transfer of 1 goes byte by byte.
void TransformInPlaceInTurns(ByteFile& source, ByteFile& target, size_t total, const std::vector<size_t>& sizes,
                             uint8_t mask) {
  std::vector<uint8_t> block;
  size_t done = 0;
  for (size_t turn = 0; done < total; ++turn) {
    const size_t n = std::min(sizes[turn % sizes.size()], total - done);
    block.resize(n);
    if (n == 1) {
      block[0] = ReadByte(source);
    } else {
      ReadBytes(source, block.data(), n);
    }
    for (uint8_t& byte : block) byte ^= mask;
    if (n == 1) {
      WriteByte(target, block[0]);
    } else {
      WriteBytes(target, block.data(), n);
    }
    done += n;
  }
}

// Success when `result` is `plain` with every byte XORed with `mask`;
// otherwise names the first offset where it is not, in one comparison over
// the whole file.
::testing::AssertionResult MaskedCopyOf(const std::vector<unsigned char>& result,
                                        const std::vector<unsigned char>& plain, uint8_t mask) {
  std::vector<unsigned char> expected(plain);
  for (unsigned char& byte : expected) byte ^= mask;
  const auto [got, wanted] = std::mismatch(result.begin(), result.end(), expected.begin(), expected.end());
  if (got == result.end() && wanted == expected.end()) return ::testing::AssertionSuccess();
  const auto offset = got - result.begin();
  if (got == result.end() || wanted == expected.end()) {
    return ::testing::AssertionFailure() << result.size() << " bytes where " << expected.size()
                                         << " were expected, the same up to offset " << offset;
  }
  return ::testing::AssertionFailure() << "the first difference at offset " << offset << ": " << static_cast<int>(*got)
                                       << " where " << static_cast<int>(*wanted) << " was expected";
}

// Transfers of many sizes in turn: single bytes, small runs through the
// buffer, and runs long enough to go straight between the caller and the file,
// met with the buffer empty, part read or holding writes; through two opens of
// the file and through two handles on one descriptor.
TEST_F(ByteFileTest, TwoHandlesOnOneFileWorkInPlaceAcrossChunks) {
  const std::vector<std::vector<size_t>> patterns = {
      {1000},
      {ByteFileBufferSize - 256},
      {ByteFileBufferSize / 4, 1, ByteFileBufferSize / 4 - 1},
      {17, ByteFileBufferSize, 3, 2 * ByteFileBufferSize + 5},
      {1, 1, ByteFileBufferSize / 2, 1000, ByteFileBufferSize / 4 + 1},
  };
  for (const bool sharedDescriptor : {false, true}) {
    for (const std::vector<size_t>& sizes : patterns) {
      const std::string name = dir / "data";
      const auto plain = PseudoRandomBytes(3 * ByteFileBufferSize + 17, 1);
      WriteFileBytes(name, plain);
      ByteFile source, target;
      OpenExisting(source, name);
      if (sharedDescriptor) {
        OpenSecondHandle(target, source);
      } else {
        OpenExisting(target, name);
      }
      EXPECT_EQ(FileSize(source), static_cast<int64_t>(plain.size()));
      TransformInPlaceInTurns(source, target, plain.size(), sizes, 0x5A);
      EXPECT_TRUE(AtEndOfFile(source));
      CloseFile(target);
      CloseFile(source);
      EXPECT_TRUE(MaskedCopyOf(ReadFileBytes(name), plain, 0x5A))
          << "shared descriptor " << sharedDescriptor << ", pattern of " << sizes.size() << " sizes from " << sizes[0];
    }
  }
}

// The descriptors of this process open on `path`.
size_t DescriptorsOn(const std::string& name) {
  const std::filesystem::path path = std::filesystem::canonical(name);
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

// One descriptor for both handles, the blocks of each chunk read before they
// are written back; the writes still waiting reach the file whichever handle
// closes first, and the descriptor goes with the second close.
TEST_F(ByteFileTest, ASecondHandleSharesTheDescriptorUntilBothAreClosed) {
  for (const bool sourceClosesFirst : {true, false}) {
    const std::string name = dir / "shared";
    const auto plain = PseudoRandomBytes(2 * ByteFileBufferSize + 999, 2);
    WriteFileBytes(name, plain);
    ByteFile source, target;
    OpenExisting(source, name);
    OpenSecondHandle(target, source);
    EXPECT_EQ(DescriptorsOn(name), 1u);
    EXPECT_EQ(FileSize(target), static_cast<int64_t>(plain.size()));
    TransformInPlaceInTurns(source, target, plain.size(), {777}, 0xA5);
    ByteFile& first = sourceClosesFirst ? source : target;
    ByteFile& second = sourceClosesFirst ? target : source;
    CloseFile(first);
    EXPECT_EQ(DescriptorsOn(name), 1u) << sourceClosesFirst;
    CloseFile(second);
    EXPECT_EQ(DescriptorsOn(name), 0u) << sourceClosesFirst;
    EXPECT_TRUE(MaskedCopyOf(ReadFileBytes(name), plain, 0xA5)) << "source closes first " << sourceClosesFirst;
  }
}

// Reopening one handle of a shared pair leaves the other on the descriptor.
TEST_F(ByteFileTest, ReopeningOneOfTwoSharingHandlesKeepsTheOthersDescriptor) {
  WriteFileText(dir / "a", "first");
  WriteFileText(dir / "b", "other");
  ByteFile source, target;
  OpenExisting(source, dir / "a");
  OpenSecondHandle(target, source);
  OpenExisting(source, dir / "b");
  EXPECT_EQ(DescriptorsOn(dir / "a"), 1u);
  EXPECT_EQ(ReadByte(target), 'f');
  EXPECT_EQ(ReadByte(source), 'o');
  CloseFile(target);
  CloseFile(source);
  EXPECT_EQ(DescriptorsOn(dir / "a"), 0u);
  EXPECT_EQ(DescriptorsOn(dir / "b"), 0u);
}

TEST_F(ByteFileTest, OpenExistingRefusesMissingReadOnlyAndNonRegularFiles) {
  ByteFile file;
  EXPECT_EQ(TryOpenExisting(file, dir / "missing"), ErrorFileNotFound);
  WriteFileText(dir / "locked", "x");
  ::chmod((dir / "locked").c_str(), 0444);
  EXPECT_EQ(TryOpenExisting(file, dir / "locked"), ErrorAccessDenied);
  EXPECT_EQ(TryOpenExisting(file, dir.Path().string()), ErrorAccessDenied);
  ::mkfifo((dir / "fifo").c_str(), 0644);
  EXPECT_EQ(TryOpenExisting(file, dir / "fifo"), ErrorAccessDenied);
  EXPECT_FALSE(IsOpen(file));
}

TEST_F(ByteFileTest, CreateCutsToZeroAndRefusesReadOnlyOrMissingDirectories) {
  WriteFileText(dir / "old", "previous contents");
  ByteFile file;
  ASSERT_EQ(TryCreate(file, dir / "old"), 0);
  WriteByte(file, 'n');
  CloseFile(file);
  EXPECT_EQ(ReadFileBytes(dir / "old"), std::vector<unsigned char>{'n'});
  ::chmod((dir / "old").c_str(), 0444);
  EXPECT_EQ(TryCreate(file, dir / "old"), ErrorAccessDenied);
  EXPECT_EQ(TryCreate(file, dir / "nowhere/x"), ErrorFileNotFound);
  EXPECT_EQ(TryCreate(file, dir / "old", CreateOptions{.exclusive = true}), ErrorFileExists);
}

TEST_F(ByteFileTest, CreateCanKeepTheSourcePermissions) {
  ByteFile file;
  ASSERT_EQ(TryCreate(file, dir / "private", CreateOptions{.permissions = 0600, .keepPermissionsExact = true}), 0);
  EXPECT_EQ(FilePermissions(file), 0600u);
  CloseFile(file);
}

TEST_F(ByteFileTest, ReadingPastTheEndIsError100) {
  WriteFileText(dir / "short", "ab");
  ByteFile file;
  OpenExisting(file, dir / "short");
  EXPECT_EQ(ReadByte(file), 'a');
  EXPECT_EQ(ReadByte(file), 'b');
  EXPECT_TRUE(AtEndOfFile(file));
  EXPECT_EQ(RunToEnd([&] { ReadByte(file); }), ErrorReadPastEnd);
  EXPECT_EQ(LastIoErrorReport(), "Runtime error 100 at read \"" + dir / "short" + "\".\n" + ShortFileReason);
  CloseQuietly(file);
}

TEST_F(ByteFileTest, ALongReadPastTheEndIsError100) {
  const std::string name = dir / "long";
  WriteFileBytes(name, PseudoRandomBytes(ByteFileBufferSize, 2));
  ByteFile file;
  OpenExisting(file, name);
  std::vector<uint8_t> bytes(ByteFileBufferSize + 1);
  EXPECT_EQ(RunToEnd([&] { ReadBytes(file, bytes.data(), bytes.size()); }), ErrorReadPastEnd);
  EXPECT_EQ(LastIoErrorReport(), "Runtime error 100 at read \"" + name + "\".\n" + ShortFileReason);
  CloseQuietly(file);
}

// A file cut shorter while it is read through the buffer ends the run at the
// first read that comes up short, as a direct read does, even where bytes
// before its new end are left: the run never goes on as if the file had
// always ended there.
TEST_F(ByteFileTest, AFileCutWhileReadThroughTheBufferEndsTheRunAtTheFirstShortRead) {
  const std::string name = dir / "cut";
  WriteFileBytes(name, PseudoRandomBytes(3 * ByteFileBufferSize, 4));
  ByteFile file;
  OpenExisting(file, name);
  std::vector<uint8_t> bytes(ByteFileBufferSize - 1);
  ReadBytes(file, bytes.data(), 1);
  ReadBytes(file, bytes.data(), bytes.size());  // the first buffer, used up
  std::filesystem::resize_file(name, ByteFileBufferSize + ByteFileBufferSize / 2);
  EXPECT_EQ(RunToEnd([&] { ReadByte(file); }), ErrorReadPastEnd);
  EXPECT_EQ(LastIoErrorReport(),
            "Runtime error 100 at read \"" + name + "\": it became shorter during its pass.\n" + ShortFileReason);
  CloseQuietly(file);
}

TEST_F(ByteFileTest, RenameAndDeleteActOnTheClosedFilesName) {
  ByteFile file;
  Create(file, dir / "a");
  WriteByte(file, 1);
  CloseFile(file);
  RenameFile(file, dir / "b");
  EXPECT_EQ(file.name, dir / "b");
  EXPECT_EQ(ListNames(dir.Path().string()), std::vector<std::string>{"b"});
  DeleteFile(file);
  EXPECT_TRUE(ListNames(dir.Path().string()).empty());
  EXPECT_EQ(RunToEnd([&] { DeleteFile(file); }), ErrorFileNotFound);
}

}  // namespace
