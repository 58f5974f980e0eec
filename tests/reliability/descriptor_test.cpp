// Descriptors of the running program: a thousand jobs in one search and two
// hundred abandoned dialogs leave none open. The program is caught while it
// waits for a key (at a pause, at the menu) and its /proc/PID/fd counted.
#include <gtest/gtest.h>

#include <filesystem>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string PauseMark = "\xE2\x89\xA1 More \xE2\x89\xA1";

TEST(DescriptorTest, AThousandLayer2JobsInOneSearchLeaveNoDescriptorOpen) {
  TempDir dir;
  const std::string root = dir / "S";
  constexpr int Directories = 10, FilesEach = 100, Pauses = Directories * FilesEach / 20;
  for (int d = 0; d < Directories; ++d) {
    fs::create_directories(root + "/d" + std::to_string(d));
    for (int f = 0; f < FilesEach; ++f) {
      WriteFileBytes(root + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                     PseudoRandomBytes(64, static_cast<unsigned>(d * FilesEach + f)));
    }
  }
  LiveProgram program({"e", FaultKey, "Y", root + "/*.txt/p"}, dir.Path().string());
  size_t atFirstPause = 0, atLastPause = 0;
  for (int pause = 1; pause <= Pauses; ++pause) {
    ASSERT_TRUE(program.WaitForOutput(PauseMark, static_cast<size_t>(pause))) << pause << "\n" << program.Err();
    // Paused after the 20th match, 19 jobs have run; after the 1000th, 999.
    if (pause == 1) atFirstPause = OpenDescriptorCount(program.Pid());
    if (pause == Pauses) atLastPause = OpenDescriptorCount(program.Pid());
    program.Send(" ");
  }
  program.CloseInput();
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
  EXPECT_NE(program.Out().find("I found : 1000 file(s)"), std::string::npos);
  EXPECT_GE(atFirstPause, 3u);
  EXPECT_EQ(atLastPause, atFirstPause);
  for (int d = 0; d < Directories; ++d) {
    EXPECT_EQ(ListNames(root + "/d" + std::to_string(d)).size(), static_cast<size_t>(FilesEach)) << d;
  }
}

TEST(DescriptorTest, TwoHundredAbandonedDialogsLeaveNoDescriptorOpen) {
  TempDir dir;
  WriteFileText(dir / "plain.txt", "keep me");
  // Escape answers at the four prompts in turn: input, output, key, layer 2.
  const std::string Escape = "\x1b\r";
  const std::vector<std::string> ways = {"e" + Escape, "dplain.txt\r" + Escape, "eplain.txt\rout.bin\r" + Escape,
                                         "dplain.txt\rout.bin\rkey\r" + Escape};
  constexpr int Abandoned = 200;
  LiveProgram program({}, dir.Path().string());
  const std::string Menu = "Option  :";
  ASSERT_TRUE(program.WaitForOutput(Menu)) << program.Err();
  const size_t atFirstMenu = OpenDescriptorCount(program.Pid());
  for (int i = 0; i < Abandoned; ++i) program.Send(ways[static_cast<size_t>(i) % ways.size()]);
  ASSERT_TRUE(program.WaitForOutput(Menu, Abandoned + 1)) << program.Err();
  EXPECT_EQ(OpenDescriptorCount(program.Pid()), atFirstMenu);
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"plain.txt"});
  program.Send("q");
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
  EXPECT_EQ(ReadFileBytes(dir / "plain.txt"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

}  // namespace
