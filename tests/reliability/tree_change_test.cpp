// A tree that changes while a search walks it, and files with several names:
// the walk never leaves the search directory whatever is moved, renamed or
// swapped for a link under it, every file is processed once however many names
// it has, and layer 2 leaves a file with other names alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A change made to the tree while the job on S/A/C/big.txt runs, and where
// the files of the tree are afterwards.
struct MidWalkChange {
  const char* what;
  std::function<void(const std::string& top)> change;
  std::string bigAfter;     // where S/A/C/big.txt has gone, below the top directory
  std::string insideAfter;  // where S/A/D/d.txt has gone
  bool bEntered;            // whether S/B is walked after the change
};

// S holds A (with C and D) and B; beside S, outside the search, stand B and X/B
// with a victim file each, where a walk that climbs by ".." would end up.
class TreeChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"S/A/C", "S/A/D", "S/B", "B", "X/B"}) fs::create_directories(dir / path);
    files["S/A/C/big.txt"] = PseudoRandomBytes(LongPassLength(), 1);
    files["S/A/D/d.txt"] = PseudoRandomBytes(3000, 2);
    files["S/B/in.txt"] = PseudoRandomBytes(2000, 3);
    files["B/victim.txt"] = PseudoRandomBytes(1000, 4);
    files["X/B/victim.txt"] = PseudoRandomBytes(1000, 5);
    for (const auto& [path, bytes] : files) WriteFileBytes(dir / path, bytes);
  }

  TempDir dir;
  std::map<std::string, Bytes> files;
};

TEST_F(TreeChangeTest, AChangeUnderTheSearchMidWalkCannotSendTheWalkOutsideIt) {
  const std::vector<MidWalkChange> changes = {
      {"C moved up beside A", [](const std::string& top) { fs::rename(top + "/S/A/C", top + "/S/C2"); }, "S/C2/big.txt",
       "S/A/D/d.txt", true},
      {"A moved out of the search", [](const std::string& top) { fs::rename(top + "/S/A", top + "/X/A"); },
       "X/A/C/big.txt", "X/A/D/d.txt", true},
      {"A renamed", [](const std::string& top) { fs::rename(top + "/S/A", top + "/S/Z"); }, "S/Z/C/big.txt",
       "S/Z/D/d.txt", true},
      {"B replaced by a link to the victim's directory",
       [](const std::string& top) {
         fs::rename(top + "/S/B", top + "/S/B.old");
         fs::create_directory_symlink(top + "/B", top + "/S/B");
       },
       "S/A/C/big.txt", "S/A/D/d.txt", false},
  };
  const Bytes bigCipher = CipherUnder(FaultKey, files["S/A/C/big.txt"]);
  for (const MidWalkChange& c : changes) {
    SetUp();
    {
      LiveProgram program({"e", FaultKey, "N", dir / "S/*.txt"}, dir.Path().string());
      ASSERT_TRUE(PollUntil([&] { return !OpenInodes(program.Pid(), dir / "S/A/C/big.txt").empty(); })) << c.what;
      c.change(dir.Path().string());
      ASSERT_EQ(program.WaitForExit(), 0) << c.what << "\n" << program.Out() << program.Err();
      const bool reported = program.Out().find("Error occured, when changing to B") != std::string::npos;
      EXPECT_EQ(reported, !c.bEntered) << c.what << "\n" << program.Out();
      EXPECT_NE(program.Out().find("I found : " + std::to_string(c.bEntered ? 3 : 2) + " file(s)"), std::string::npos)
          << c.what << "\n"
          << program.Out();
    }
    EXPECT_EQ(ReadFileBytes(dir / c.bigAfter), bigCipher) << c.what;
    EXPECT_EQ(ReadFileBytes(dir / c.insideAfter), CipherUnder(FaultKey, files["S/A/D/d.txt"])) << c.what;
    const std::string in = c.bEntered ? "S/B/in.txt" : "S/B.old/in.txt";
    EXPECT_EQ(ReadFileBytes(dir / in), c.bEntered ? CipherUnder(FaultKey, files["S/B/in.txt"]) : files["S/B/in.txt"])
        << c.what;
    EXPECT_EQ(ReadFileBytes(dir / "B/victim.txt"), files["B/victim.txt"]) << c.what;
    EXPECT_EQ(ReadFileBytes(dir / "X/B/victim.txt"), files["X/B/victim.txt"]) << c.what;
    for (const char* path : {"S", "B", "X"}) fs::remove_all(dir / path);
  }
}

TEST(HardLinkTest, AFileWithSeveralNamesInTheTreeIsProcessedOnce) {
  TempDir dir;
  const std::string root = dir / "S";
  fs::create_directories(root + "/sub");
  const Bytes linked = PseudoRandomBytes(5000, 6), single = PseudoRandomBytes(4000, 7);
  WriteFileBytes(root + "/a.txt", linked);
  fs::create_hard_link(root + "/a.txt", root + "/sub/b.txt");
  fs::create_hard_link(root + "/a.txt", root + "/z.txt");
  WriteFileBytes(root + "/c.txt", single);

  ProgramResult result = RunExecutable({"e", FaultKey, "N", root + "/*.txt"}, dir.Path().string());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Listed and counted under the first name the walk meets.
  EXPECT_NE(result.out.find("I found : 2 file(s)"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("z.txt"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFileBytes(root + "/sub/b.txt"), CipherUnder(FaultKey, linked));
  EXPECT_EQ(ReadFileBytes(root + "/c.txt"), CipherUnder(FaultKey, single));
  // One name alone brings every name back.
  result = RunExecutable({"d", FaultKey, "N", "S/z.txt"}, dir.Path().string());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (const char* name : {"/a.txt", "/sub/b.txt", "/z.txt"}) EXPECT_EQ(ReadFileBytes(root + name), linked) << name;
}

TEST(HardLinkTest, Layer2LeavesAFileWithOtherNamesAsItWas) {
  TempDir dir;
  const Bytes plain = PseudoRandomBytes(6000, 8);
  const std::string refusal =
      "Runtime error 5 at open \"f.txt\": it has 2 names and layer 2 would change only this one; "
      "it was left as it was.\nReason: The file has more than one name.\n";
  for (const std::string direction : {"e", "d"}) {
    WriteFileBytes(dir / "f.txt", plain);
    fs::create_hard_link(dir / "f.txt", dir / "other.txt");
    const ino_t inode = InodeOf(dir / "f.txt");
    const ProgramResult result = RunExecutable({direction, FaultKey, "Y", "f.txt"}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 5) << direction;
    EXPECT_EQ(result.err, refusal) << direction;
    EXPECT_EQ(InodeOf(dir / "f.txt"), inode) << direction;
    EXPECT_EQ(ReadFileBytes(dir / "f.txt"), plain) << direction;
    EXPECT_EQ(ListNames(dir.Path().string()), (Names{"f.txt", "other.txt"})) << direction;
    fs::remove(dir / "other.txt");
  }
  // The dialog refuses too, and takes back the output file it made.
  fs::create_hard_link(dir / "f.txt", dir / "other.txt");
  const ProgramResult result = RunExecutable({}, dir.Path().string(), "ef.txt\rout.bin\r" + FaultKey + "\ry\r");
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.err.find(refusal), std::string::npos) << result.err;
  EXPECT_EQ(ReadFileBytes(dir / "f.txt"), plain);
  EXPECT_EQ(ListNames(dir.Path().string()), (Names{"f.txt", "other.txt"}));
  // With one name, layer 2 goes ahead.
  fs::remove(dir / "other.txt");
  const ProgramResult alone = RunExecutable({"e", FaultKey, "Y", "f.txt"}, dir.Path().string());
  EXPECT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(ReadFileBytes(dir / "f.txt"), Layer2Cipher(FaultKey, plain));
}

TEST(DeepTreeTest, ATreeDeeperThanTheUsualDescriptorLimitIsWalkedToTheBottom) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is missing";
  TempDir dir;
  // The walk holds a descriptor per level: 200 levels under a soft limit of 64.
  constexpr int Depth = 200;
  std::string path = dir / "S";
  for (int level = 0; level < Depth; ++level) path += "/d";
  fs::create_directories(path);
  const Bytes plain = PseudoRandomBytes(700, 9);
  WriteFileBytes(path + "/deep.txt", plain);
  const ProgramResult result = RunProgramFile(
      "/usr/bin/prlimit", {"--nofile=64:4096", ExecutablePath(), "e", FaultKey, "N", "S/*.txt"}, dir.Path().string());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("I searched : " + std::to_string(Depth) + " directories"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFileBytes(path + "/deep.txt"), CipherUnder(FaultKey, plain));
}

}  // namespace
