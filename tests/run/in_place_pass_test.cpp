// A pass in place through the byte files: each write first looks at the
// file's length and goes only where the file still reaches, and a write that
// fails or a file cut shorter ends the run with how many bytes from the start
// are transformed, the count from the write itself.
#include "run/in_place_pass.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/files/file_system.h"
#include "platform/process/io_error.h"
#include "run/file_pair.h"
#include "support/full_disk.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

class InPlacePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(console);
    WriteFileBytes(name, plain);
    OpenExisting(TheFilePair.source, name);
    OpenSecondHandle(TheFilePair.target, TheFilePair.source);
  }
  void TearDown() override {
    CloseQuietly(TheFilePair.target);
    CloseQuietly(TheFilePair.source);
    SetFileSystemCalls(SystemFileCalls());
  }
  // Writes `bytes` over the file from its start through the job's target.
  std::optional<int> WriteOver(const Bytes& bytes) {
    return RunToEnd([&] {
      WriteBytes(TheFilePair.target, bytes.data(), bytes.size());
      FlushWrites(TheFilePair.target);
    });
  }
  ScriptedConsole console;
  TempDir dir;
  const std::string name = dir / "f";
  const Bytes plain = PseudoRandomBytes(3 * ByteFileBufferSize / 2, 5);
  const Bytes written = PseudoRandomBytes(plain.size(), 6);
};

TEST_F(InPlacePassTest, AFailedWriteSaysHowFarItCameInPlaceOnly) {
  const int64_t fullFrom = static_cast<int64_t>(ByteFileBufferSize) + 1234;
  SetFileSystemCalls(CallsWithDiskFullFrom(fullFrom));
  const std::string failure = "Runtime error 101 at write \"" + name + "\".\nReason: No space left on device.";
  struct Case {
    bool inPlace;
    std::string report;
  };
  const std::vector<Case> cases = {
      {false, failure},
      {true, failure + "\nThe first " + std::to_string(fullFrom) + " bytes of \"" + name +
                 "\" are transformed, the rest is as it was."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inPlace ? "in place" : "a plain write");
    WriteFileBytes(name, plain);
    OpenExisting(TheFilePair.source, name);
    OpenSecondHandle(TheFilePair.target, TheFilePair.source);
    if (c.inPlace) StartInPlacePass();
    EXPECT_EQ(InPlacePassOn(), c.inPlace);
    EXPECT_EQ(WriteOver(written), 101);
    EXPECT_EQ(LastIoErrorReport(), c.report);
    Bytes expected(written.begin(), written.begin() + fullFrom);
    expected.insert(expected.end(), plain.begin() + fullFrom, plain.end());
    EXPECT_TRUE(ReadFileBytes(name) == expected);
  }
}

TEST_F(InPlacePassTest, AWriteIntoAFileCutShorterIsNotMadeAndSaysWhatIsDone) {
  StartInPlacePass();
  // The first buffer's worth goes out whole; the file is cut before the rest.
  const Bytes first(written.begin(), written.begin() + ByteFileBufferSize);
  ASSERT_EQ(RunToEnd([&] {
              WriteBytes(TheFilePair.target, first.data(), first.size());
              FlushWrites(TheFilePair.target);
            }),
            std::nullopt);
  EXPECT_EQ(FinishWritesInPlace(), static_cast<int64_t>(plain.size()));
  constexpr int64_t CutTo = 1000;
  std::filesystem::resize_file(name, CutTo);
  const Bytes rest(written.begin() + ByteFileBufferSize, written.end());
  EXPECT_EQ(WriteOver(rest), 100);
  EXPECT_EQ(LastIoErrorReport(), "Runtime error 100 at read \"" + name +
                                     "\": it became shorter during its pass.\nReason: The file changed its length "
                                     "while it was processed.\nThe first " +
                                     std::to_string(CutTo) + " bytes of \"" + name +
                                     "\" are transformed, the rest is as it was.");
  // Not grown back with bytes of its old length.
  EXPECT_EQ(std::filesystem::file_size(name), static_cast<uintmax_t>(CutTo));
  // The length the last write looked up.
  EXPECT_EQ(TheInPlacePass.lengthBeforeLastWrite, CutTo);
}

TEST_F(InPlacePassTest, OpeningTheFileAgainEndsThePass) {
  StartInPlacePass();
  EXPECT_TRUE(InPlacePassOn());
  OpenSecondHandle(TheFilePair.target, TheFilePair.source);
  EXPECT_FALSE(InPlacePassOn());
}

}  // namespace
