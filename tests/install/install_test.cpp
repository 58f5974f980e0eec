// `cmake --install` of the built tree into a fresh prefix, and the installed
// program run once from there.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

const std::string& Banner = PlainBanner;

TEST(InstallTest, InstallsTheProgramAndItsManualPageUnderThePrefix) {
  TempDir prefix;
  TempDir workingDirectory;
  const CommandResult install = RunShellCommand(
      "cd " + ShellQuoted(workingDirectory.Path().string()) + " && " + ShellQuoted(THULX_CMAKE_COMMAND) +
      " --install " + ShellQuoted(THULX_BINARY_DIR) + " --prefix " + ShellQuoted(prefix.Path().string()));
  ASSERT_EQ(install.exitCode, 0) << install.output;

  const std::string program = prefix / "bin/dr-thulx";
  const std::string manualPage = prefix / "share/man/man1/dr-thulx.1.gz";
  namespace fs = std::filesystem;
  ASSERT_TRUE(fs::is_regular_file(program)) << install.output;
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_TRUE(fs::is_regular_file(manualPage)) << install.output;
  // Installed compressed; it unpacks to the page of the source tree.
  const std::string unpacked = prefix / "dr-thulx.1";
  ASSERT_EQ(RunShellCommand("gzip -dc " + ShellQuoted(manualPage) + " > " + ShellQuoted(unpacked)).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(unpacked), ReadFileBytes(std::string(THULX_SOURCE_DIR) + "/docs/dr-thulx.1"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/doc/dr-thulx/copyright")) << install.output;
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/doc/dr-thulx/changelog.gz")) << install.output;

  // The help switch ends at once with the banner alone; nothing is made.
  const CommandResult help = RunShellCommand("cd " + ShellQuoted(workingDirectory.Path().string()) + " && " +
                                             ShellQuoted(program) + " '/?' key N file");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output, Banner);
  EXPECT_TRUE(ListNames(workingDirectory.Path().string()).empty());

  // man finds the installed page by its name under the prefix.
  if (ProgramOnPath("man")) {
    const CommandResult where = RunShellCommand("MANPATH=" + ShellQuoted(prefix / "share/man") + " man -w dr-thulx");
    EXPECT_EQ(where.exitCode, 0) << where.output;
    EXPECT_EQ(where.output, manualPage + "\n");
  }
}

}  // namespace
