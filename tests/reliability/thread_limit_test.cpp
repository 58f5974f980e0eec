// A process limit that leaves no room for a single helper thread: the passes
// run on the thread the program has, and every job ends done, in both
// directions, plain and with layer 2; a search goes without its early
// flushes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cipher/chunk_words.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/temp_dir.h"

namespace {

// A user of its own, so that no other process counts against its limit.
constexpr uid_t ThreadlessUser = 4733;

LiveProgramStart WithoutRoomForThreads() {
  LiveProgramStart start;
  start.runAsUser = ThreadlessUser;
  start.processLimit = 1;  // the program itself: no thread can be added
  // The leak check at the end of a sanitized run needs a thread of its own.
  const char* options = std::getenv("ASAN_OPTIONS");
  start.environment = {"ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0"};
  return start;
}

TEST(ThreadLimitTest, APassThatCannotStartAHelperThreadRunsOnTheThreadItHas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  for (const std::string layer2 : {"N", "Y"}) {
    SCOPED_TRACE("layer 2 " + layer2);
    TempDir dir;
    ASSERT_EQ(::chown(dir.Path().c_str(), ThreadlessUser, ThreadlessUser), 0);
    const std::string file = dir / "big";
    // Two chunks, and far more bytes than one thread is given.
    const Bytes plain = PseudoRandomBytes(MaxChunkCapacity + 12345, 7);
    WriteFileBytes(file, plain);
    ASSERT_EQ(::chown(file.c_str(), ThreadlessUser, ThreadlessUser), 0);

    LiveProgram encrypt({"e", FaultKey, layer2, "big"}, dir.Path().string(), WithoutRoomForThreads());
    EXPECT_EQ(encrypt.WaitForExit(), 0) << encrypt.Err();
    EXPECT_NE(encrypt.Out().find("Finished : "), std::string::npos) << encrypt.Out();
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
    EXPECT_TRUE(ReadFileBytes(file) == (layer2 == "Y" ? Layer2Cipher(FaultKey, plain) : CipherUnder(FaultKey, plain)));

    LiveProgram decrypt({"d", FaultKey, layer2, "big"}, dir.Path().string(), WithoutRoomForThreads());
    EXPECT_EQ(decrypt.WaitForExit(), 0) << decrypt.Err();
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
    EXPECT_TRUE(ReadFileBytes(file) == plain);
  }
}

// A search of small files keeps its record and syncs once at its summary,
// without the thread of its early flushes: every file done, the record gone.
TEST(ThreadLimitTest, ASearchThatCannotStartAThreadForItsFlushesRunsWithoutThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TempDir dir;
  ASSERT_EQ(::chown(dir.Path().c_str(), ThreadlessUser, ThreadlessUser), 0);
  const std::string root = dir / "S";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::chown(root.c_str(), ThreadlessUser, ThreadlessUser), 0);
  std::vector<Bytes> plain;
  for (int i = 0; i < 40; ++i) {
    plain.push_back(PseudoRandomBytes(300 + 11 * i, static_cast<unsigned>(i)));
    const std::string file = root + "/f" + std::to_string(100 + i) + ".dat";
    WriteFileBytes(file, plain.back());
    ASSERT_EQ(::chown(file.c_str(), ThreadlessUser, ThreadlessUser), 0);
  }
  LiveProgram search({"e", FaultKey, "N", root + "/*.dat"}, root, WithoutRoomForThreads());
  EXPECT_EQ(search.WaitForExit(), 0) << search.Err();
  EXPECT_NE(search.Out().find("I found : 40 file(s)"), std::string::npos) << search.Out();
  EXPECT_EQ(ListNames(root).size(), plain.size()) << "the record is gone";
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(ReadFileBytes(root + "/f" + std::to_string(100 + i) + ".dat") == CipherUnder(FaultKey, plain[i])) << i;
  }
}

}  // namespace
