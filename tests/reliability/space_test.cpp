// Room on the disk and a file that changes length: a file with holes gets its
// whole length allocated before it is transformed in place, so a disk too
// small for it stops the job before any byte changes; where the file system
// cannot allocate ahead and a write fails halfway, the report says how far the
// pass came; a file that grows during its pass ends the run with error 100.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/files/byte_file.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t MiB = size_t{1} << 20;

// A file of `length` bytes that holds data only in its first and last 64 KiB,
// the rest a hole; returns its bytes.
Bytes WriteSparseFile(const std::string& path, size_t length) {
  const Bytes head = PseudoRandomBytes(64 << 10, 1), tail = PseudoRandomBytes(64 << 10, 2);
  Bytes whole(length, 0);
  std::copy(head.begin(), head.end(), whole.begin());
  std::copy(tail.begin(), tail.end(), whole.end() - static_cast<std::ptrdiff_t>(tail.size()));
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(descriptor, 0);
  EXPECT_EQ(::pwrite(descriptor, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  EXPECT_EQ(::pwrite(descriptor, tail.data(), tail.size(), static_cast<off_t>(length - tail.size())),
            static_cast<ssize_t>(tail.size()));
  ::close(descriptor);
  return whole;
}

int64_t AllocatedBytes(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return static_cast<int64_t>(status.st_blocks) * 512;
}

// A small ext2 file system in an image file, mounted at `path` for the life of
// the value: a file system that cannot allocate ahead. Needs root and a loop device.
class Ext2Image {
 public:
  Ext2Image(const std::string& image, const std::string& path, size_t bytes) : path_(path) {
    fs::create_directories(path);
    const CommandResult made =
        RunShellCommand("truncate -s " + std::to_string(bytes) + " " + ShellQuoted(image) + " && mkfs.ext2 -q -F " +
                        ShellQuoted(image) + " && mount -o loop " + ShellQuoted(image) + " " + ShellQuoted(path));
    mounted_ = made.exitCode == 0;
  }
  ~Ext2Image() {
    if (mounted_) RunShellCommand("umount -l " + ShellQuoted(path_));
  }
  Ext2Image(const Ext2Image&) = delete;
  Ext2Image& operator=(const Ext2Image&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(SpaceTest, AFileWithHolesIsAllocatedBeforeItsPassOrLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  TempDir dir;
  {
    // Room for the whole file: its holes are filled first, and the job goes through.
    SizedTmpfs disk(dir / "roomy", 3 * MiB);
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
    const std::string file = dir / "roomy/sparse";
    const Bytes whole = WriteSparseFile(file, 2 * MiB);
    ASSERT_LT(AllocatedBytes(file), static_cast<int64_t>(MiB));
    ProgramResult result = RunExecutable({"e", FaultKey, "N", "sparse"}, dir / "roomy");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GE(AllocatedBytes(file), static_cast<int64_t>(whole.size()));
    EXPECT_NE(ReadFileBytes(file), whole);
    result = RunExecutable({"d", FaultKey, "N", "sparse"}, dir / "roomy");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(file), whole);
  }
  // Too little room: the job stops before its pass, and not a byte has changed.
  SizedTmpfs disk(dir / "small", 1 * MiB);
  ASSERT_TRUE(disk.Mounted());
  const std::string file = dir / "small/sparse";
  const Bytes whole = WriteSparseFile(file, 2 * MiB);
  // Layer 2 writes its result into a new file, which fills the disk instead;
  // the file stays as it was all the same.
  const std::vector<std::pair<std::string, std::string>> reports = {
      {"N",
       "Runtime error 101 at make room for \"sparse\": the disk has no room for the whole file; it was left as "
       "it was.\nReason: No space left on device.\n"},
      {"Y",
       "Runtime error 101 at write \"sparse.enc\".\nReason: No space left on device.\nLayer 2 left \"sparse\" as it "
       "was; it needs room for a second copy of the file while it runs.\n"},
  };
  for (const auto& [layer2, report] : reports) {
    const ProgramResult result = RunExecutable({"e", FaultKey, layer2, "sparse"}, dir / "small");
    EXPECT_EQ(result.exitCode, 101) << layer2;
    EXPECT_EQ(result.err, report) << layer2;
    EXPECT_EQ(ReadFileBytes(file), whole) << layer2;
    EXPECT_EQ(ListNames(dir / "small"), Names{"sparse"}) << layer2;
  }
}

TEST(SpaceTest, AWriteThatFailsHalfwayInPlaceSaysHowManyBytesAreDone) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  if (!ProgramOnPath("mkfs.ext2")) GTEST_SKIP() << "mkfs.ext2 is missing";
  TempDir dir;
  Ext2Image disk(dir / "image", dir / "disk", 1 * MiB);
  if (!disk.Mounted()) GTEST_SKIP() << "no loop device could be mounted";
  const std::string file = dir / "disk/sparse";
  const Bytes whole = WriteSparseFile(file, 2 * MiB);
  const ProgramResult result = RunExecutable({"e", FaultKey, "N", "sparse"}, dir / "disk");
  EXPECT_EQ(result.exitCode, 101);
  std::smatch found;
  // The disk has no room for a journal either: the pass runs without one.
  const std::regex report(
      "Warning: no journal can be written for \"sparse\" \\(No space left on device\\); if this run is cut off, "
      "the file is left part done\\.\n"
      "Runtime error 101 at write \"sparse\"\\.\n"
      "Reason: No space left on device\\.\n"
      "The first ([0-9]+) bytes of \"sparse\" are transformed, the rest is as it was\\.\n");
  ASSERT_TRUE(std::regex_match(result.err, found, report)) << result.err;
  const size_t done = std::stoul(found[1]);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, whole.size());
  // Exactly that many bytes are ciphertext, and the rest is untouched. The
  // blocks before the last 256 bytes do not depend on the length, so the
  // ciphertext of a slightly longer start of the file gives those bytes.
  const Bytes now = ReadFileBytes(file);
  ASSERT_EQ(now.size(), whole.size());
  const size_t compared = std::min(whole.size(), done + 1024);
  const Bytes cipher =
      CipherUnder(FaultKey, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(compared)));
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(done), cipher.begin()));
  EXPECT_TRUE(std::equal(now.begin() + static_cast<std::ptrdiff_t>(done), now.end(),
                         whole.begin() + static_cast<std::ptrdiff_t>(done)));
}

TEST(SpaceTest, AFileThatGrowsDuringItsPassEndsTheRunWithError100) {
  TempDir dir;
  const std::string file = dir / "growing";
  const Bytes plain = PseudoRandomBytes(std::max(LongPassLength(), 4 * ByteFileBufferSize), 3);
  const Bytes appended = PseudoRandomBytes(5000, 4);
  WriteFileBytes(file, plain);
  LiveProgram program({"e", FaultKey, "N", "growing"}, dir.Path().string());
  ASSERT_TRUE(PollUntil([&] { return BytesReadBy(program.Pid()) >= 2 * ByteFileBufferSize; }));
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(appended.data()), static_cast<std::streamsize>(appended.size()));
  }
  EXPECT_EQ(program.WaitForExit(), 100);
  std::smatch found;
  const std::regex report(
      "Runtime error 100 at read \"growing\": it grew during its pass\\.\n"
      "Reason: The file changed its length while it was processed\\.\n"
      "The first ([0-9]+) bytes of \"growing\" are transformed, the rest is as it was\\.\n");
  const std::string err = program.Err();
  ASSERT_TRUE(std::regex_match(err, found, report)) << err;
  const size_t done = std::stoul(found[1]);
  Bytes grown = plain;
  grown.insert(grown.end(), appended.begin(), appended.end());
  const Bytes now = ReadFileBytes(file);
  ASSERT_EQ(now.size(), grown.size());
  // The pass ends at the length it found at the start, or takes in the new
  // bytes when it sees them in time; either way the report says how far.
  if (done == plain.size()) {
    EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(done)), CipherUnder(FaultKey, plain));
    EXPECT_EQ(Bytes(now.begin() + static_cast<std::ptrdiff_t>(done), now.end()), appended);
  } else {
    EXPECT_EQ(done, grown.size());
    EXPECT_EQ(now, CipherUnder(FaultKey, grown));
  }
}

}  // namespace
