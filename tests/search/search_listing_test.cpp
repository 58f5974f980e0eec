// dr-thulx --list through the real executable: it takes exactly the files the
// search takes, in the search's order, with their sizes, then the count; it
// marks what a cut-off run did; it reads no key, changes nothing and leaves no
// record; a bare pattern is refused with 1, as the search refuses it.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every name below `root`, hidden ones too, with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The listing's lines without the count: each the size, two blanks, the path.
struct Listed {
  std::vector<std::string> paths;
  std::vector<std::string> marks;
  std::string count;
};

Listed ParseListing(const std::string& out) {
  Listed listed;
  std::vector<std::string> lines = Lines(out);
  for (const std::string& line : lines) {
    if (line.size() < 14 || line.substr(12, 2) != "  ") {
      if (listed.count.empty()) listed.count = line;
      continue;
    }
    std::string rest = line.substr(14);
    std::string mark;
    if (const size_t open = rest.find("  ("); open != std::string::npos) {
      mark = rest.substr(open + 3, rest.size() - open - 4);
      rest.resize(open);
    }
    EXPECT_EQ(std::stoll(line.substr(0, 12)), static_cast<long long>(fs::file_size(rest))) << line;
    listed.paths.push_back(rest);
    listed.marks.push_back(mark);
  }
  return listed;
}

// The files the search changed, in the order of its listing (it shows bare
// names; the names of this tree are unique).
std::vector<std::string> TakenBySearch(const std::string& root, const std::string& pattern) {
  const std::map<std::string, Bytes> before = Snapshot(root);
  const ProgramResult run = RunExecutable({"e", "Key", "N", root + "/" + pattern}, root);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, std::string> changed;  // bare name -> path
  for (const auto& [path, bytes] : Snapshot(root)) {
    if (before.at(path) != bytes) changed[fs::path(path).filename().string()] = path;
  }
  std::vector<std::string> order;
  for (const std::string& line : Lines(run.out)) {
    const std::string name = line.substr(0, line.find(' '));
    if (changed.count(name) != 0) order.push_back(changed[name]);
  }
  EXPECT_EQ(order.size(), changed.size()) << run.out;
  // Put the tree back for the next pattern.
  EXPECT_EQ(RunExecutable({"d", "Key", "N", root + "/" + pattern}, root).exitCode, 0);
  return order;
}

TEST(SearchListingTest, ListsExactlyWhatTheSearchTakesInItsOrderAndChangesNothing) {
  TempDir dir;
  const std::string root = dir / "T";
  for (const std::string sub : {"b", "a", "a/deep", "c"}) fs::create_directories(root + "/" + sub);
  const std::vector<std::string> names = {"abc",     "abc.txt",   "ABC.txt",     "a/abc.doc", "a/deep/abcd.txt",
                                          "b/x.txt", "b/abc.TXT", "c/abc.t.txt", "note.txt",  "a/deep/abcx"};
  for (size_t i = 0; i < names.size(); ++i) WriteFileBytes(root + "/" + names[i], PseudoRandomBytes(100 + i * 37, i));
  // A pattern without a dot gains ".*"; a leading "." gains "*"; case counts.
  for (const std::string pattern : {"abc*", "*.txt", ".t*", "*", "abc*.txt/p", "zzz*"}) {
    SCOPED_TRACE(pattern);
    const std::map<std::string, Bytes> before = Snapshot(root);
    const ProgramResult list = RunExecutable({"--list", root + "/" + pattern}, root, "\x1b\x1b");
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(Snapshot(root), before) << "the listing changed a file or left one";
    const Listed listed = ParseListing(list.out);
    std::string basePattern = pattern;
    if (basePattern.ends_with("/p")) basePattern.resize(basePattern.size() - 2);
    EXPECT_EQ(listed.paths, TakenBySearch(root, basePattern)) << list.out;
    std::int64_t bytes = 0;
    for (const std::string& path : listed.paths) bytes += static_cast<std::int64_t>(fs::file_size(path));
    EXPECT_EQ(listed.count,
              std::to_string(listed.paths.size()) + " file(s), " + std::to_string(bytes) + " bytes, in 5 directories");
  }
}

TEST(SearchListingTest, BarePatternsAndOneFileAreRefusedWithOne) {
  TempDir dir;
  WriteFileText(dir / "a.txt", "text");
  const std::map<std::string, Bytes> before = Snapshot(dir.Path().string());
  struct Case {
    std::vector<std::string> arguments;
    std::string errStart;
  };
  const std::vector<Case> cases = {
      {{"--list", "*.txt"}, "The search \"*.txt\" names no directory"},
      {{"--list", "*/p"}, "The search \"*/p\" names no directory"},
      {{"--list", dir / "a.txt"}, "--list takes a search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    const ProgramResult result = RunExecutable(c.arguments, dir.Path().string());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.starts_with(c.errStart)) << result.err;
    EXPECT_EQ(result.out.find("a.txt"), std::string::npos) << result.out;
  }
  EXPECT_EQ(Snapshot(dir.Path().string()), before);
}

// Cut off by kill -9 at spread moments, a search leaves its record and maybe
// a journal; the listing marks the finished files and the one under way as
// the files show them, changes nothing, and the same search then finishes.
TEST(SearchListingTest, MarksWhatACutOffRunDidAndLeavesItAsItIs) {
  if (!ProgramHasCutFileLayer()) GTEST_SKIP() << NoCutFileLayer;
  TempDir dir;
  const std::string root = dir / "T";
  const std::map<std::string, Bytes> plain = {{"a/L1.dat", PseudoRandomBytes(150000, 1)},
                                              {"b/L2.dat", PseudoRandomBytes(150000, 2)},
                                              {"b/L3.dat", PseudoRandomBytes(150000, 3)}};
  auto writeTree = [&] {
    fs::remove_all(root);
    for (const auto& [name, bytes] : plain) {
      fs::create_directories(fs::path(root + "/" + name).parent_path());
      WriteFileBytes(root + "/" + name, bytes);
    }
  };
  const std::vector<std::string> small = {"THULX_TEST_AREA_BYTES=16384"};
  // Cut and counted in the cuttable program, run on by the program itself.
  auto runSearch = [&](std::vector<std::string> environment) {
    LiveProgramStart start;
    if (!environment.empty()) start.program = CuttableProgramPath();
    start.environment = environment;
    start.environment.push_back(small[0]);
    LiveProgram program({"e", FaultKey, "N", root + "/*.dat"}, root, start);
    program.CloseInput();
    return program.WaitForExit().value_or(-1);
  };
  writeTree();
  const std::string count = dir / "count";
  ASSERT_EQ(runSearch({"THULX_TEST_CUT_COUNT=" + count}), 0);
  const long operations = std::stol("0" + ReadFileText(count));
  ASSERT_GT(operations, 20);
  bool sawDone = false, sawUnderWay = false;
  for (long i = 1; i < 8; ++i) {
    const long at = 3 + i * (operations - 4) / 8;
    SCOPED_TRACE("kill at operation " + std::to_string(at) + " of " + std::to_string(operations));
    writeTree();
    ASSERT_EQ(runSearch({"THULX_TEST_CUT=kill:" + std::to_string(at)}), 128 + SIGKILL);
    const std::map<std::string, Bytes> before = Snapshot(root);
    const ProgramResult list = RunExecutable({"--list", root + "/*.dat"}, root);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(Snapshot(root), before) << "the listing changed the record, a journal or a file";
    const Listed listed = ParseListing(list.out);
    ASSERT_EQ(listed.paths.size(), plain.size()) << list.out;
    for (size_t f = 0; f < listed.paths.size(); ++f) {
      const std::string& path = listed.paths[f];
      const bool journal =
          fs::exists(fs::path(path).parent_path() / ("." + fs::path(path).filename().string() + ".dr-thulx-journal"));
      const std::string name = path.substr(root.size() + 1);
      const bool done = ReadFileBytes(path) == CipherUnder(FaultKey, plain.at(name));
      const std::string want = journal ? "under way when an earlier run was cut off"
                               : done  ? "done in an earlier run"
                                       : "";
      EXPECT_EQ(listed.marks[f], want) << list.out;
      sawDone = sawDone || (!journal && done);
      sawUnderWay = sawUnderWay || journal;
    }
    EXPECT_NE(list.out.find("An earlier run of this search was cut off"), std::string::npos) << list.out;
    ASSERT_EQ(runSearch({}), 0);
    for (const auto& [name, bytes] : plain) EXPECT_EQ(ReadFileBytes(root + "/" + name), CipherUnder(FaultKey, bytes));
  }
  EXPECT_TRUE(sawDone);
  EXPECT_TRUE(sawUnderWay);
}

}  // namespace
