// The source tree reads downward: each folder of the program includes only
// the folders below it, and only the platform folder reaches the operating
// system or the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The floors from the top; folders on one floor do not include each other.
const std::map<std::string, int> Floors = {
    {"startup", 0}, {"search", 1}, {"jobs", 2}, {"console", 3},
    {"cipher", 3},  {"run", 4},    {"platform", 5},
};

// System headers that only the platform folder may include.
const std::regex SystemHeader(R"(#include <(sys/.*|unistd\.h|fcntl\.h|dirent\.h|termios\.h|signal\.h|pthread\.h|curses\.h|ncursesw?/.*|term\.h|poll\.h)>)");
const std::regex ProjectInclude(R"(#include "([a-z_]+)/[^"]+")");

struct Include {
  std::string file;
  std::string line;
};

std::vector<Include> IncludesOf(const std::string& folder) {
  std::vector<Include> includes;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(THULX_SOURCE_DIR) / folder)) {
    const std::string extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("#include", 0) == 0) includes.push_back({entry.path().filename(), line});
    }
  }
  return includes;
}

TEST(SourceTreeTest, EveryFolderIncludesOnlyTheFoldersBelowIt) {
  for (const auto& [folder, floor] : Floors) {
    const auto includes = IncludesOf(folder);
    EXPECT_FALSE(includes.empty()) << folder;
    for (const Include& include : includes) {
      std::smatch match;
      if (!std::regex_match(include.line, match, ProjectInclude)) continue;
      const std::string target = match[1];
      if (target == folder) continue;
      ASSERT_TRUE(Floors.count(target)) << folder << "/" << include.file << ": " << include.line;
      EXPECT_GT(Floors.at(target), floor) << folder << "/" << include.file << " reaches up or sideways: " << include.line;
    }
  }
}

TEST(SourceTreeTest, OnlyThePlatformIncludesSystemHeaders) {
  for (const auto& [folder, floor] : Floors) {
    if (folder == "platform") continue;
    for (const Include& include : IncludesOf(folder)) {
      EXPECT_FALSE(std::regex_match(include.line, SystemHeader)) << folder << "/" << include.file << ": " << include.line;
    }
  }
}

}  // namespace
