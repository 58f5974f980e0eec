// The source tree reads downward: each folder of the program includes only
// the folders below it, the three rooms of the platform folder among them;
// only the platform folder reaches the operating system or the terminal, and
// no files include each other around a circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The floors from the top; folders on one floor do not include each other.
// The terminal and the files stand side by side above the process.
const std::map<std::string, int> Floors = {
    {"startup", 0},           {"search", 1},         {"jobs", 2},
    {"console", 3},           {"cipher", 3},         {"run", 4},
    {"platform/terminal", 5}, {"platform/files", 5}, {"platform/process", 6},
};

// System headers that only the platform folder may include.
const std::regex SystemHeader(
    R"(#include <(sys/.*|unistd\.h|fcntl\.h|dirent\.h|termios\.h|signal\.h|pthread\.h|curses\.h|ncursesw?/.*|term\.h|poll\.h)>)");
const std::regex ProjectInclude(R"re(#include "([^"]+)")re");

// A source file of the program, by its path from the top ("jobs/file_job.cpp").
struct Include {
  std::string file;
  std::string line;
};

// The folder a path belongs to: its first part, or its room inside platform/.
std::string FolderOf(const std::string& path) {
  const size_t first = path.find('/');
  if (path.compare(0, first, "platform") != 0) return path.substr(0, first);
  return path.substr(0, path.find('/', first + 1));
}

bool IsSource(const fs::path& path) { return path.extension() == ".h" || path.extension() == ".cpp"; }

std::vector<Include> IncludesOf(const std::string& folder) {
  std::vector<Include> includes;
  const fs::path top(THULX_SOURCE_DIR);
  // With the folders inside a folder (cipher/reference/); the rooms of
  // platform/ have none.
  for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
    if (!IsSource(entry.path())) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("#include", 0) == 0) includes.push_back({entry.path().lexically_relative(top).string(), line});
    }
  }
  return includes;
}

// The project file an include line names, or "" for a system header.
std::string IncludedFile(const std::string& line) {
  std::smatch match;
  return std::regex_match(line, match, ProjectInclude) ? match[1].str() : std::string();
}

TEST(SourceTreeTest, PlatformHoldsOnlyItsThreeRooms) {
  for (const auto& entry : fs::directory_iterator(fs::path(THULX_SOURCE_DIR) / "platform")) {
    if (entry.is_directory()) {
      EXPECT_TRUE(Floors.count("platform/" + entry.path().filename().string())) << entry.path();
    } else {
      EXPECT_FALSE(IsSource(entry.path())) << entry.path() << " stands in no room";
    }
  }
}

TEST(SourceTreeTest, EveryFolderIncludesOnlyTheFoldersBelowIt) {
  for (const auto& [folder, floor] : Floors) {
    const auto includes = IncludesOf(folder);
    EXPECT_FALSE(includes.empty()) << folder;
    for (const Include& include : includes) {
      const std::string target = IncludedFile(include.line);
      if (target.empty() || FolderOf(target) == folder) continue;
      ASSERT_TRUE(Floors.count(FolderOf(target))) << include.file << ": " << include.line;
      EXPECT_GT(Floors.at(FolderOf(target)), floor) << include.file << " reaches up or sideways: " << include.line;
    }
  }
}

TEST(SourceTreeTest, OnlyThePlatformIncludesSystemHeaders) {
  for (const auto& [folder, floor] : Floors) {
    if (FolderOf(folder) != folder || folder.rfind("platform/", 0) == 0) continue;
    for (const Include& include : IncludesOf(folder)) {
      EXPECT_FALSE(std::regex_match(include.line, SystemHeader)) << include.file << ": " << include.line;
    }
  }
}

// A platform header that the folders above include brings no system header
// with it, itself or through the platform headers it includes: the system's
// types stay inside the platform.
TEST(SourceTreeTest, NoSystemHeaderReachesAboveThePlatformThroughItsHeaders) {
  std::map<std::string, std::vector<std::string>> lines;  // platform header -> its include lines
  for (const std::string room : {"platform/terminal", "platform/files", "platform/process"}) {
    for (const Include& include : IncludesOf(room)) {
      if (include.file.ends_with(".h")) lines[include.file].push_back(include.line);
    }
  }
  std::vector<std::string> toVisit;
  for (const auto& [folder, floor] : Floors) {
    if (folder.rfind("platform/", 0) == 0) continue;
    for (const Include& include : IncludesOf(folder)) {
      const std::string target = IncludedFile(include.line);
      if (target.rfind("platform/", 0) == 0) toVisit.push_back(target);
    }
  }
  std::set<std::string> seen;
  while (!toVisit.empty()) {
    const std::string header = toVisit.back();
    toVisit.pop_back();
    if (!seen.insert(header).second) continue;
    for (const std::string& line : lines[header]) {
      EXPECT_FALSE(std::regex_match(line, SystemHeader)) << header << ", included above the platform: " << line;
      if (const std::string target = IncludedFile(line); !target.empty()) toVisit.push_back(target);
    }
  }
  EXPECT_TRUE(seen.count("platform/files/byte_file.h"));
}

// The program is the same in every build: no source of it holds a hook for
// the tests, nor reads a setting of theirs. The crash tests' cuttable program
// is built from tests/.
TEST(SourceTreeTest, TheProgramsSourcesHoldNoTestHook) {
  const fs::path top(THULX_SOURCE_DIR);
  size_t read = 0;
  for (const std::string folder : {"startup", "search", "jobs", "console", "cipher", "run", "platform"}) {
    for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
      if (!IsSource(entry.path())) continue;
      ++read;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.find("THULX_TEST"), std::string::npos) << entry.path() << ": " << line;
      }
    }
  }
  EXPECT_GT(read, 0u);
  std::ifstream main(top / "startup/main.cpp");
  for (std::string line; std::getline(main, line);) EXPECT_EQ(line.find("#if"), std::string::npos) << line;
}

// The piece a file belongs to: its path without the extension, so that a
// header and its source count as one.
std::string PieceOf(const std::string& path) { return path.substr(0, path.rfind('.')); }

// The pieces that include each other around a circle, each circle as its
// pieces in order from the least of them.
std::set<std::vector<std::string>> Circles(const std::map<std::string, std::set<std::string>>& uses) {
  std::set<std::vector<std::string>> circles;
  // Every path that comes back to its start, from each piece, through pieces
  // greater than the start (so each circle is found from its least piece).
  std::vector<std::string> path;
  std::function<void(const std::string&)> walk = [&](const std::string& piece) {
    const auto found = uses.find(piece);
    if (found == uses.end()) return;
    for (const std::string& next : found->second) {
      if (next == path.front()) {
        circles.insert(path);
      } else if (next > path.front() && std::find(path.begin(), path.end(), next) == path.end()) {
        path.push_back(next);
        walk(next);
        path.pop_back();
      }
    }
  };
  for (const auto& [piece, used] : uses) {
    path = {piece};
    walk(piece);
  }
  return circles;
}

TEST(SourceTreeTest, NoFilesIncludeEachOtherAroundACircle) {
  std::map<std::string, std::set<std::string>> uses;
  for (const auto& [folder, floor] : Floors) {
    for (const Include& include : IncludesOf(folder)) {
      const std::string target = IncludedFile(include.line);
      if (!target.empty() && PieceOf(target) != PieceOf(include.file))
        uses[PieceOf(include.file)].insert(PieceOf(target));
    }
  }
  ASSERT_TRUE(uses.count("platform/files/byte_file"));
  const auto circles = Circles(uses);
  for (const auto& circle : circles) {
    std::string shown;
    for (const std::string& piece : circle) shown += piece + " -> ";
    ADD_FAILURE() << "a circle: " << shown << circle.front();
  }
}

// The circle finder on a small made-up tree, so that a tree without circles
// is known to pass for the right reason.
TEST(SourceTreeTest, TheCircleFinderFindsEachCircleOnce) {
  const std::map<std::string, std::set<std::string>> uses = {
      {"a", {"b"}}, {"b", {"c", "d"}}, {"c", {"a"}}, {"d", {"e"}}, {"e", {"d"}}, {"f", {"a"}},
  };
  const std::set<std::vector<std::string>> expected = {{"a", "b", "c"}, {"d", "e"}};
  EXPECT_EQ(Circles(uses), expected);
  EXPECT_TRUE(Circles({{"a", {"b"}}, {"b", {"c"}}}).empty());
}

}  // namespace
