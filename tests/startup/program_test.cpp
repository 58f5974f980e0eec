// The command line through the real executable, in plain mode (output to a pipe).
#include <gtest/gtest.h>

#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

const std::string& Banner = PlainBanner;

std::string Usage(const std::string& heading) { return PlainUsage(heading); }

TEST(ProgramTest, WrongCommandLinesShowTheUsageAndExitWithOne) {
  TempDir dir;
  const std::string count = "I can't run from the command line without ALL parameters!!!";
  const std::string mode = "You need to specify which mode I am to operate in...";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"e"}, count},
      {{"/?"}, count},
      {{"e", "k"}, count},
      {{"e", "k", "N"}, count},
      {{"e", "k", "N", "f", "/p"}, count},
      {{"x", "k", "N", "f"}, mode},
      {{"ed", "k", "N", "f"}, mode},
  };
  for (const auto& [arguments, heading] : cases) {
    const ProgramResult result = RunExecutable(arguments, dir.Path().string());
    EXPECT_EQ(result.exitCode, 1) << arguments.size();
    EXPECT_EQ(result.out, Usage(heading) + Banner) << arguments[0];
    EXPECT_EQ(result.err, "");
  }
  EXPECT_TRUE(ListNames(dir.Path().string()).empty());
}

TEST(ProgramTest, AnEmptyParameterCountsAsNone) {
  TempDir dir;
  WriteFileText(dir / "f", "plain");
  const ProgramResult result = RunExecutable({"e", "", "N", "f"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, Usage("I can't run from the command line without ALL parameters!!!") + Banner);
  EXPECT_EQ(ReadFileBytes(dir / "f"), std::vector<unsigned char>({'p', 'l', 'a', 'i', 'n'}));
}

TEST(ProgramTest, AKeyWithBlanksIsOneParameter) {
  TempDir dir;
  const auto plain = PseudoRandomBytes(1000, 7);
  WriteFileBytes(dir / "f", plain);
  EXPECT_EQ(RunExecutable({"e", "two words", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_NE(ReadFileBytes(dir / "f"), plain);
  EXPECT_EQ(RunExecutable({"d", "two", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(RunExecutable({"e", "two", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(RunExecutable({"d", "two words", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
}

TEST(ProgramTest, AClosedStandardInputGivesNoKeysAndThePausesGoOn) {
  TempDir dir;
  // Files that start with Escape: were they ever read as keys, the search would stop.
  for (int i = 0; i < 21; ++i) WriteFileText(dir / ("f" + std::to_string(100 + i)), "\x1b\x1b\x1b text");
  const CommandResult result = RunShellCommand("cd " + ShellQuoted(dir.Path().string()) + " && exec 0<&- && " +
                                               ShellQuoted(ExecutablePath()) + " e Key N " +
                                               ShellQuoted(dir / "*/p"));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("I found : 21 file(s)"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Operation Canceled!"), std::string::npos);
  for (int i = 0; i < 21; ++i) EXPECT_NE(ReadFileBytes(dir / ("f" + std::to_string(100 + i)))[0], 0x1b) << i;
}

TEST(ProgramTest, HelpSwitchShowsTheBannerAloneWithZero) {
  TempDir dir;
  for (const std::string help : {"/?", "-?"}) {
    const ProgramResult result = RunExecutable({help, "k", "N", "f"}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, Banner);
  }
}

TEST(ProgramTest, UnsupportedPagingSwitchAfterTheTitleBar) {
  TempDir dir;
  const ProgramResult result = RunExecutable({"e", "k", "N", dir / "*.txt/x"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 1);
  const std::string& title = PlainTitleRow;
  EXPECT_EQ(result.out, title + "Parameter not supported - /x\n" + Banner);
}

TEST(ProgramTest, SearchDirectoryThatCannotBeEnteredIsAnIoError) {
  TempDir dir;
  const ProgramResult result = RunExecutable({"e", "k", "N", dir / "missing/*.txt"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "Runtime error 3 at change directory to \"" + dir / "missing" + "\".\n");
}

}  // namespace
