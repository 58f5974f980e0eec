// A search argument without a directory part would walk the whole file system
// from "/": the real executable refuses it before it reads or changes
// anything. Each case runs as a user that owns nothing but the markers of its
// own fresh directory, so that a refusal that regressed could change nothing
// else on the machine (and would show on the markers or in the exit code).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t NobodyUser = 65534;
const std::string Setpriv = "/usr/bin/setpriv";

// Files a search from here or from the root could match, owned by the user
// the program runs as.
const std::vector<std::pair<std::string, std::string>> Markers = {
    {"a.txt", "marker a\n"}, {"abc1.dat", "marker abc\n"}, {"c:\\data\\x.txt", "marker drive\n"}};

struct RefusedCase {
  std::string argument;  // as the shell passes it on
  std::string shown;     // the argument as the message gives it
};

TEST(SearchWithoutDirectoryTest, IsRefusedBeforeAnythingIsReadOrChanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the program as a user who owns nothing needs root";
  ASSERT_TRUE(fs::exists(Setpriv)) << "this test needs setpriv (util-linux)";
  const std::vector<RefusedCase> cases = {
      {"*", "*"},         {"*.txt", "*.txt"},
      {"*/p", "*/p"},  // an unquoted */p that matched nothing
      {"abc*", "abc*"},   {"c:\\data\\*.txt", "c:\\data\\*.txt"},
      {"it's*", "it's*"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir scratch;
    const std::string here = scratch / "here";
    fs::create_directory(here);
    for (const auto& [name, text] : Markers) {
      WriteFileText(here + "/" + name, text);
      ASSERT_EQ(::chown((here + "/" + name).c_str(), NobodyUser, NobodyUser), 0);
    }
    ASSERT_EQ(::chown(here.c_str(), NobodyUser, NobodyUser), 0);
    const ProgramResult result = RunProgramFile(
        Setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", ExecutablePath(), "e", "Key", "N", c.argument},
        here);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    std::string quoted = c.shown;
    for (size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 4)) {
      quoted.replace(at, 1, "'\\''");
    }
    EXPECT_EQ(result.err, "The search \"" + c.shown + "\" names no directory: give it, as './" + quoted +
                              "' for this directory or ~/letters/'" + quoted +
                              "' for a directory of your own. Nothing was changed.\n");
    // The root is never suggested: as root it would take every file of the system.
    EXPECT_EQ(result.err.find("'/"), std::string::npos);
    EXPECT_EQ(result.out, PlainBanner);
    for (const auto& [name, text] : Markers) EXPECT_EQ(ReadFileText(here + "/" + name), text) << name;
    EXPECT_EQ(ListNames(here).size(), Markers.size());
  }
}

}  // namespace
