// The Debian package made by cpack from this build tree: lintian finds no
// error in it, and it carries what a package must.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(PackageTest, TheDebianPackagePassesLintianAndCarriesItsDocuments) {
  ASSERT_TRUE(ProgramOnPath("lintian")) << "this test needs lintian (scripts/test installs it)";
  ASSERT_TRUE(ProgramOnPath("dpkg-deb")) << "this test needs dpkg-deb";
  TempDir out;
  const CommandResult made = RunShellCommand("cd " + ShellQuoted(THULX_BINARY_DIR) + " && " +
                                             ShellQuoted(THULX_CPACK_COMMAND) + " -G DEB -B " +
                                             ShellQuoted(out.Path().string()) + " 2>&1");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string package;
  for (const auto& entry : fs::directory_iterator(out.Path())) {
    if (entry.path().extension() == ".deb") package = entry.path().string();
  }
  ASSERT_FALSE(package.empty()) << made.output;

  // --allow-root: the tests may run as root, which lintian only warns about.
  const CommandResult lint = RunShellCommand("lintian --allow-root --fail-on error " + ShellQuoted(package));
  EXPECT_EQ(lint.exitCode, 0) << lint.output;
  EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;

  const CommandResult contents = RunShellCommand("dpkg-deb -c " + ShellQuoted(package));
  ASSERT_EQ(contents.exitCode, 0) << contents.output;
  for (const std::string path : {"./usr/bin/dr-thulx", "./usr/share/man/man1/dr-thulx.1.gz",
                                 "./usr/share/doc/dr-thulx/copyright", "./usr/share/doc/dr-thulx/changelog.gz"}) {
    EXPECT_NE(contents.output.find(path + "\n"), std::string::npos) << path << "\n" << contents.output;
  }

  const CommandResult maintainer = RunShellCommand("dpkg-deb -f " + ShellQuoted(package) + " Maintainer");
  EXPECT_NE(maintainer.output.find("dr-thulx"), std::string::npos) << maintainer.output;
  const CommandResult description = RunShellCommand("dpkg-deb -f " + ShellQuoted(package) + " Description");
  std::istringstream lines(description.output);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_GE(count, 2) << "a summary and a long description: " << description.output;
}

}  // namespace
