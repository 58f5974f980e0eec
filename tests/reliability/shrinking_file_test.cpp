// A file cut shorter in the middle of its pass, through the real executable:
// the program is held (SIGSTOP) once it has read part of the file, the file is
// truncated, and the program goes on (SIGCONT). The run ends with error 100
// and says why; without layer 2 the next line says how far the pass came, and
// no write lands beyond the file's new end; with layer 2 the file is left as
// it was and the new file is removed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/files/byte_file.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct ShrinkCase {
  std::string layer2;
  // Cut far behind what the pass has read, so that every chunk it holds
  // would be written beyond the new end; or ahead of it, so that a later
  // read comes up short.
  bool behindTheReads;
};

// Behind every chunk the pass holds once it has read two buffers' worth.
constexpr size_t CutBehind = 4096;

std::string Describe(const ShrinkCase& c) {
  return "layer 2 " + c.layer2 + (c.behindTheReads ? ", cut behind the reads" : ", cut ahead of the reads");
}

TEST(ShrinkingFileTest, EndsWithError100AndWritesNothingBeyondTheNewEnd) {
  const std::vector<ShrinkCase> cases = {{"N", true}, {"N", false}, {"Y", true}, {"Y", false}};
  // Long enough to be held well before its end, short enough to cost little
  // on many processors.
  const size_t length = std::clamp(LongPassLength(), 8 * ByteFileBufferSize, 16 * ByteFileBufferSize);
  const Bytes plain = PseudoRandomBytes(length, 31);
  const Bytes cipher = CipherUnder(FaultKey, plain);
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    TempDir dir;
    const std::string file = dir / "f.dat";
    WriteFileBytes(file, plain);
    LiveProgram program({"e", FaultKey, c.layer2, "f.dat"}, dir.Path().string());
    ASSERT_TRUE(PollUntil([&] { return BytesReadBy(program.Pid()) >= 2 * ByteFileBufferSize; }));
    ASSERT_TRUE(program.Hold());
    const uint64_t read = BytesReadBy(program.Pid());
    ASSERT_LT(read + ByteFileBufferSize, length) << "the pass read the whole file before it was held";
    const size_t cut = c.behindTheReads ? CutBehind : read + (length - read) / 2;
    fs::resize_file(file, cut);
    program.Release();
    EXPECT_EQ(program.WaitForExit(), 100);

    const std::string err = program.Err();
    const std::string reason =
        "Runtime error 100 at read \"f\\.dat\": it became shorter during its pass\\.\n"
        "Reason: The file changed its length while it was processed\\.\n";
    const Bytes now = ReadFileBytes(file);
    EXPECT_EQ(now.size(), cut);
    if (c.layer2 == "Y") {
      EXPECT_TRUE(std::regex_match(err, std::regex(reason))) << err;
      EXPECT_TRUE(std::equal(now.begin(), now.end(), plain.begin())) << "the file as it was";
      EXPECT_EQ(ListNames(dir.Path().string()), Names{"f.dat"});
      continue;
    }
    std::smatch found;
    const std::regex report(reason +
                            "The first ([0-9]+) bytes of \"f\\.dat\" are transformed, the rest is as it was\\.\n");
    ASSERT_TRUE(std::regex_match(err, found, report)) << err;
    const size_t done = std::stoul(found[1]);
    ASSERT_LE(done, cut);
    const auto doneEnd = static_cast<std::ptrdiff_t>(done);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + doneEnd, cipher.begin())) << done;
    EXPECT_TRUE(std::equal(now.begin() + doneEnd, now.end(), plain.begin() + doneEnd)) << done;
  }
}

}  // namespace
