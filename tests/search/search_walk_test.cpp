// The walk over a directory tree through the scripted console, with a job
// that records each match (and closes its listing line, as the real job does).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "platform/terminal/console.h"
#include "platform/terminal/cp437.h"
#include "run/run_settings.h"
#include "run/search_state.h"
#include "search/directory_walk.h"
#include "search/search_files.h"
#include "search_fixtures.h"
#include "startup/entry.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string& Banner = PlainBanner;

// Built through the code page table, so it is the same text the plain stream receives for that
// glyph.
const std::string PauseMark = std::string(Cp437Glyph(240)) + " More " + std::string(Cp437Glyph(240));

// A scripted console whose keys can be held back until the program waits for
// one, as a user presses a key only when the pause asks for it.
class KeyTimingConsole : public ScriptedConsole {
 public:
  // While this is set, polling for a key reports none, and a typed key can only be taken by a read
  // that waits. A new console starts with it off.
  bool keysOnlyWhenWaited = false;
  bool KeyWaiting() override { return !keysOnlyWhenWaited && ScriptedConsole::KeyWaiting(); }
};

// The listing line as the plain stream shows it: the name, blanks up to
// column 21, the size.
std::string ListingLine(const std::string& name, int64_t size) {
  std::string line = name;
  // Pads by bytes, which equals columns only for ASCII names; tests with other names or names over
  // 20 characters spell out the expected line.
  if (line.size() < 20) line.resize(20, ' ');
  return line + std::to_string(size);
}

// The non-empty lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The header's first line, naming the patterns and the directory searched.
std::string SearchLine(const std::string& patterns, const std::string& directory) {
  return "Searching for file(s)..." + patterns + " in " + directory;
}

// The header as the plain stream shows it, its first line in the rows it
// takes on the screen (a long directory wraps).
std::string Header(const std::string& patterns, const std::string& directory) {
  std::string header;
  for (const std::string& row : ScreenRowsOf(SearchLine(patterns, directory))) header += row + "\n";
  return header + "File                Size\n" + std::string(80, '=') + "\n";
}

// Checks that the screen shows `line` in the rows from `firstRow` on; returns
// the row after them.
int ExpectRowsFrom(int firstRow, const std::string& line) {
  int row = firstRow;
  for (const std::string& text : ScreenRowsOf(line)) {
    EXPECT_EQ(RowText(TheScreen, row), text) << "row " << row;
    ++row;
  }
  return row;
}

std::string Summary(int64_t directories, int64_t files, int64_t bytes) {
  return "I searched : " + std::to_string(directories) + " directories\n" + "I found : " + std::to_string(files) +
         " file(s)\n" + "Processed : " + std::to_string(bytes) + " bytes\n";
}

std::string CancelReport(int64_t directories, int64_t files, int64_t bytes) {
  return "\nOperation Canceled!\n\n" + std::to_string(directories) + " directories searched\n" + std::to_string(files) +
         " match[es] found so far\n" + "Processed " + std::to_string(bytes) + " bytes\n";
}

class SearchWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(*console);
    fs::create_directories(root);
    fs::create_directories(start);
    // The job captures this fixture, so TearDown must take it out again before the fixture is
    // destroyed.
    SetMatchJob([this](const std::string& name) { RecordJob(name); });
  }
  void TearDown() override { SetMatchJob(nullptr); }

  // The job: notes the match's path below the search directory, as seen from
  // the directory that is current while it runs.
  void RecordJob(const std::string& name) {
    // The walk leaves the listing line open when it calls the job. Without this line end the next
    // match would continue on the same line.
    WriteLineEnd();
    // The job receives a bare file name, so the path is rebuilt from the current directory; a walk
    // standing in the wrong directory would show up as a wrong path in `jobs`.
    jobs.push_back(fs::relative(fs::current_path() / name, root).string());
    if (duringJob) duringJob(name);
  }

  // Sets the search up as the command line does (one pattern or several, the
  // start directory, the paging switch) and runs it from the search directory.
  std::optional<int> Search(const std::vector<std::string>& patterns, bool paging = false) {
    TheSearchState.startDirectory = start;
    TheSearchState.searchDirectory = root;
    // Patterns are added to the shared search state, so a test that searches twice calls Restart
    // in between.
    for (const std::string& pattern : patterns) AddPattern(TheSearchState, pattern);
    TheRunSettings.paging = paging;
    fs::current_path(root);
    return RunToEnd([] { SearchFiles(); });
  }

  // The whole run from the command line, started in the start directory.
  std::optional<int> RunCommandLine(const std::string& fileArgument) {
    fs::current_path(start);
    return RunToEnd([&] { RunProgram({"e", "key", "N", fileArgument}); });
  }

  // The transcript after the header.
  std::string AfterHeader() const {
    const std::string& transcript = console->Transcript();
    const size_t rule = transcript.find(std::string(80, '=') + "\n");
    // The rule is 80 "=" and a newline, hence 81. If no rule was written, the whole transcript is
    // returned, so a failed comparison shows what came instead.
    return rule == std::string::npos ? transcript : transcript.substr(rule + 81);
  }

  // The order of these members matters. `root` and `start` are built from `temp`, and `guard` is
  // destroyed before `temp`, so the process has left the temporary tree by the time it goes away.
  TempDir temp;
  std::string root = temp / "S";
  std::string start = temp / "start";
  CurrentDirectoryGuard guard;
  // A fresh console and run state for the next run of the same test.
  void Restart() {
    // The assignment destroys the old console, so the run state must be given the new one straight
    // away. `duringJob` stays as it was, while settings made on the old console, such as
    // keysOnlyWhenWaited, are lost.
    console = std::make_unique<KeyTimingConsole>();
    ResetRunState(*console);
    jobs.clear();
  }

  std::unique_ptr<KeyTimingConsole> console = std::make_unique<KeyTimingConsole>();
  std::vector<std::string> jobs;
  std::function<void(const std::string&)> duringJob;
};

TEST_F(SearchWalkTest, WalksDepthFirstInNameOrderAndCountsTheDirectories) {
  MakeTree(root, {"s2.dat=7", "s1.txt=3", "A/a.txt=11", "A/C/c.txt=5", "B/b.txt=2", "A/C/c2=1"});
  EXPECT_EQ(RunCommandLine(root + "/*"), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{"s1.txt", "s2.dat", "A/a.txt", "A/C/c.txt", "A/C/c2", "B/b.txt"}));
  const std::string listing = ListingLine("s1.txt", 3) + "\n" + ListingLine("s2.dat", 7) + "\n" +
                              ListingLine("a.txt", 11) + "\n" + ListingLine("c.txt", 5) + "\n" + ListingLine("c2", 1) +
                              "\n" + ListingLine("b.txt", 2) + "\n";
  const std::string& transcript = console->Transcript();
  ASSERT_GT(transcript.size(), 81u);
  EXPECT_EQ(transcript.substr(81), "\n\n\n" + Header("*.*", root) + listing + Summary(3, 6, 29) + Banner);
  const int titleRow = ExpectRowsFrom(5, SearchLine("*.*", root));
  EXPECT_EQ(RowText(TheScreen, titleRow), "File                Size");
  EXPECT_EQ(CellAt(TheScreen, 21, titleRow + 2).code, '3');
  EXPECT_EQ(fs::current_path(), fs::path(start));
  EXPECT_EQ(TheSearchState.level, 0u);
}

TEST_F(SearchWalkTest, AFlatDirectoryCountsNoDirectories) {
  MakeTree(root, {"one.txt=1", "two.txt=2"});
  EXPECT_EQ(Search({"*.txt"}), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_EQ(AfterHeader(),
            ListingLine("one.txt", 1) + "\n" + ListingLine("two.txt", 2) + "\n" + Summary(0, 2, 3) + Banner);
  EXPECT_EQ(fs::current_path(), fs::path(start));
}

TEST_F(SearchWalkTest, DirectoriesAreNeverListedEvenWhenTheyMatch) {
  // The directory notes.txt matches the pattern itself, yet it only counts as a searched
  // directory. Its inner.txt is found by walking into it, which gives 1 + 4 = 5 bytes.
  MakeTree(root, {"a.txt=1", "notes.txt/inner.txt=4", "notes.txt/skip.doc", "z.doc"});
  EXPECT_EQ(Search({"*.txt"}), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{"a.txt", "notes.txt/inner.txt"}));
  EXPECT_EQ(AfterHeader(),
            ListingLine("a.txt", 1) + "\n" + ListingLine("inner.txt", 4) + "\n" + Summary(1, 2, 5) + Banner);
}

TEST_F(SearchWalkTest, HiddenFilesAndDirectoriesAreWalkedLikeAnyOther) {
  MakeTree(root, {".hidden=2", "plain=1", ".config/settings=3", ".config/.deep/x.txt"});
  EXPECT_EQ(Search({"*.*"}), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{".hidden", "plain", ".config/settings", ".config/.deep/x.txt"}));
  // The entry without "=" holds its own path, ".config/.deep/x.txt", as 19 bytes of text, so the
  // total is 2 + 1 + 3 + 19 = 25.
  EXPECT_NE(AfterHeader().find(Summary(2, 4, 25)), std::string::npos);
}

TEST_F(SearchWalkTest, SeveralPatternsTakeEachFileOnce) {
  MakeTree(root, {"b.txt=1", "a.doc=1", "a.txt=1", "both.txt.doc=1", "c.md=1"});
  EXPECT_EQ(Search({"*.txt", "*.doc", "*.t*"}), 0);
  // Matches are grouped by pattern and sorted by name within each group. "*.t*" would take a.txt,
  // b.txt and both.txt.doc, but earlier patterns already had them, so it adds nothing.
  EXPECT_EQ(jobs, (std::vector<std::string>{"a.txt", "b.txt", "a.doc", "both.txt.doc"}));
  const std::string header = Header("*.txt, *.doc, and *.t*", root);
  EXPECT_EQ(console->Transcript().substr(0, 3 + header.size()), "\n\n\n" + header);
}

TEST_F(SearchWalkTest, HeaderNamesTwoPatternsWithAnd) {
  MakeTree(root, {"x"});
  EXPECT_EQ(Search({"*.txt", "*.doc"}), 0);
  ExpectRowsFrom(4, SearchLine("*.txt, and *.doc", root));
}

TEST_F(SearchWalkTest, ListingLinesOfLongAndForeignNames) {
  const std::string twenty(20, 'n');
  const std::string twentyOne(21, 'n');
  const std::string eighty(80, 'w');
  // The names cover each layout: 20 characters leave no gap before the size, 21 get one blank, and
  // 80 fill the row so that the size moves to the next line. The "é" is one column but two bytes,
  // so 16 blanks follow the name. Each character that cannot be shown becomes one "?", as do the
  // line breaks inside a name.
  MakeTree(root, {twenty + "=12", twentyOne + "=34", eighty + "=5", "caf\xC3\xA9=6", "\xE6\x97\xA5\xE6\x9C\xAC=7",
                  "line\nbreak\r=8"});
  EXPECT_EQ(Search({"*"}), 0);
  // Byte order puts the UTF-8 names last.
  EXPECT_EQ(AfterHeader(), "caf\xC3\xA9" + std::string(16, ' ') + "6\n" + ListingLine("line?break?", 8) + "\n" +
                               twenty + "12\n" + twentyOne + " 34\n" + eighty + "\n 5\n" + "??" + std::string(18, ' ') +
                               "7\n" + Summary(0, 6, 72) + Banner);
  // Only the listing replaces characters; the job still receives the real bytes of the name,
  // without which it could not open the file.
  EXPECT_EQ(jobs.back(), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST_F(SearchWalkTest, TreesOfAnyDepth) {
  constexpr int Depth = 150;
  std::string path;
  // The 150 names add up to 3190 bytes: 19 fixed characters each, 2850 in all, plus 340 digits.
  for (int level = 0; level < Depth; ++level) path += "level-" + std::to_string(level) + "-of-the-tree/";
  MakeTree(root, {path, path + "deepest.txt=9", "top.txt=1"});
  EXPECT_EQ(Search({"*.txt"}), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{"top.txt", path + "deepest.txt"}));
  EXPECT_NE(AfterHeader().find(Summary(Depth, 2, 10)), std::string::npos);
  EXPECT_EQ(fs::current_path(), fs::path(start));
}

TEST_F(SearchWalkTest, ByteTotalsPastThirtyTwoBits) {
  // One file of 3221225472 bytes already exceeds a signed 32-bit number, and the total of
  // 6442450944 exceeds an unsigned one as well.
  constexpr int64_t ThreeGiB = int64_t{3} << 30;
  MakeTree(root, {"big1", "sub/big2"});
  fs::resize_file(root + "/big1", ThreeGiB);  // sparse files: no blocks are written
  fs::resize_file(root + "/sub/big2", ThreeGiB);
  // "big*.*" also has to match names without a dot, since neither file has one.
  EXPECT_EQ(Search({"big*.*"}), 0);
  EXPECT_EQ(AfterHeader(), ListingLine("big1", ThreeGiB) + "\n" + ListingLine("big2", ThreeGiB) + "\n" +
                               Summary(1, 2, 2 * ThreeGiB) + Banner);
}

TEST_F(SearchWalkTest, FilesMadeByAJobAreNotHandedToTheJob) {
  MakeTree(root, {"a.txt=1", "b.txt=2", "c.txt=3"});
  // Each job leaves a new matching file and recreates its own.
  duringJob = [](const std::string& name) {
    WriteFileText("new-" + name, "made by the job");
    fs::remove(name);
    WriteFileText(name, "recreated");
  };
  EXPECT_EQ(Search({"*.txt"}), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(SearchWalkTest, PagingPausesAfterEveryTwentiethMatch) {
  struct PagingCase {
    int matches;
    bool paging;
    std::vector<int> pausedAfter;  // listing lines (1-based) that carry the pause mark
  };
  // The cases sit on both sides of the boundary: 19 matches never pause, exactly 20 do, and 45
  // pause twice. No key is typed in any of them, so a pause must also end when there is no input.
  const std::vector<PagingCase> cases = {
      {19, true, {}},
      {20, true, {20}},
      {45, true, {20, 40}},
      {45, false, {}},
  };
  for (const PagingCase& c : cases) {
    SCOPED_TRACE("matches " + std::to_string(c.matches) + (c.paging ? ", paging" : ", no paging"));
    fs::remove_all(root);
    std::vector<std::string> files;
    // Names run from f10 to at most f54, always two digits, so the listing order is the order of
    // `files`.
    for (int i = 0; i < c.matches; ++i) files.push_back(NumberedFile(10 + i, 1));
    MakeTree(root, files);
    Restart();
    EXPECT_EQ(Search({"*.*"}, c.paging), 0);
    EXPECT_EQ(jobs.size(), static_cast<size_t>(c.matches));
    const std::vector<std::string> lines = Lines(AfterHeader());
    ASSERT_GE(lines.size(), static_cast<size_t>(c.matches));
    for (int i = 1; i <= c.matches; ++i) {
      const bool paused = std::find(c.pausedAfter.begin(), c.pausedAfter.end(), i) != c.pausedAfter.end();
      // The first three characters of an entry such as "f10=1" are the file name.
      EXPECT_EQ(lines[i - 1], ListingLine(files[i - 1].substr(0, 3), 1) + (paused ? PauseMark : "")) << i;
    }
  }
}

TEST_F(SearchWalkTest, AKeyAtThePauseGoesOnAndEscapeCancels) {
  MakeTree(root, {"sub/"});
  for (int i = 10; i < 35; ++i) MakeTree(root, {NumberedFile(i, 2)});
  // Without this, the poll at the first directory step would take the key before the pause was
  // reached.
  console->keysOnlyWhenWaited = true;
  console->Type("x");
  EXPECT_EQ(Search({"*.*"}, true), 0);
  EXPECT_EQ(jobs.size(), 25u);
  EXPECT_NE(AfterHeader().find(Summary(1, 25, 50)), std::string::npos);
  // No key is left over, so the pause really did read the "x".
  EXPECT_EQ(console->KeysLeft(), 0u);

  Restart();
  console->keysOnlyWhenWaited = true;
  console->Type("\x1b");
  EXPECT_EQ(Search({"*.*"}, true), 0);
  EXPECT_EQ(jobs.size(), 19u);  // the 20th match is counted, its job never runs
  const std::string after = AfterHeader();
  // The cancel report follows directly on the pause mark, and its leading newline ends the listing
  // line. It shows 20 matches of 2 bytes, and no directories because the walk had not yet reached
  // sub.
  EXPECT_NE(after.find(ListingLine("f29", 2) + PauseMark + CancelReport(0, 20, 40) + Banner), std::string::npos)
      << after;
  EXPECT_EQ(fs::current_path(), fs::path(start));
}

TEST_F(SearchWalkTest, ThePauseThrowsAwayKeysTypedBeforeIt) {
  for (int i = 10; i < 30; ++i) MakeTree(root, {NumberedFile(i, 1)});
  console->Type("x\x1b\x1b");  // "x" goes at the first directory step, the Escapes at the pause
  EXPECT_EQ(Search({"*.*"}, true), 0);
  // Had an Escape been read at the pause, only 19 jobs would have run, as in the test above.
  EXPECT_EQ(jobs.size(), 20u);
  EXPECT_NE(AfterHeader().find(Summary(0, 20, 20)), std::string::npos);
}

TEST_F(SearchWalkTest, EscapeBetweenDirectoriesReportsTheCounters) {
  // Keys are read one per directory step: S, then A, then C.
  struct CancelCase {
    std::string label;
    std::function<void(ScriptedConsole&)> type;
  };
  // In both cases the Escape is the third key and is read on the step into C. The extended key
  // fills the first two steps by itself.
  const std::vector<CancelCase> cases = {
      {"two keys, then Escape", [](ScriptedConsole& keys) { keys.Type("ab\x1b"); }},
      {"an extended key is two keys",
       [](ScriptedConsole& keys) {
         keys.PressExtended(59);
         keys.Type("\x1b");
       }},
  };
  MakeTree(root, {"s1=1", "s2=2", "A/a=4", "A/C/c=8", "B/b=16"});
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.label);
    Restart();
    c.type(*console);
    EXPECT_EQ(Search({"*.*"}), 0);
    EXPECT_EQ(jobs, (std::vector<std::string>{"s1", "s2", "A/a"}));
    // A and C are both counted, although C's file is not listed, and the bytes are 1 + 2 + 4 = 7.
    // B is never reached.
    EXPECT_EQ(AfterHeader(), ListingLine("s1", 1) + "\n" + ListingLine("s2", 2) + "\n" + ListingLine("a", 4) + "\n" +
                                 CancelReport(2, 3, 7) + Banner);
    EXPECT_EQ(fs::current_path(), fs::path(start));
  }
}

TEST_F(SearchWalkTest, EscapeDuringAJobTakesEffectAfterTheDirectory) {
  MakeTree(root, {"s1=1", "s2=2", "s3=3", "A/a=4", "B/b=5"});
  duringJob = [this](const std::string& name) {
    // The key is typed in the middle of S. It is not looked at between files, so s2 and s3 are
    // still handed to the job.
    if (name == "s1") console->Type("\x1b");
  };
  EXPECT_EQ(Search({"*.*"}), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{"s1", "s2", "s3"}));
  // The step into A reads the Escape: A is counted, but its file is not listed, which leaves 1 + 2
  // + 3 = 6 bytes.
  EXPECT_NE(AfterHeader().find(CancelReport(1, 3, 6) + Banner), std::string::npos);
  EXPECT_EQ(fs::current_path(), fs::path(start));
}

TEST_F(SearchWalkTest, LinksPipesAndSocketsAreLeftAlone) {
  TempDir outside;
  MakeTree(outside.Path().string(), {"secret.txt", "elsewhere/inside.txt"});
  MakeTree(root, {"real.txt", "A/deep.txt"});
  fs::create_directory_symlink(".", root + "/loop");
  fs::create_directory_symlink("..", root + "/A/up");
  fs::create_symlink(outside / "secret.txt", root + "/outside.txt");
  fs::create_directory_symlink(outside / "elsewhere", root + "/elsewhere");
  ASSERT_EQ(::mkfifo((root + "/pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(Search({"*.*"}), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{"real.txt", "A/deep.txt"}));
  // The 18 bytes are the two paths stored as text, "real.txt" (8) and "A/deep.txt" (10).
  EXPECT_NE(AfterHeader().find(Summary(1, 2, 18)), std::string::npos);
}

TEST_F(SearchWalkTest, OtherFileSystemsArePassedOverSilently) {
  MakeTree(root, {"top.txt=1", "A/a.txt=2"});
  ScratchMount tmpfs(root + "/mnt");
  // A bind mount of the same tree has the same device number as the tree, so comparing device
  // numbers alone would not reveal it. Being declared last, it is unmounted first.
  ScratchMount bind(root + "/A/again", root);  // the tree mounted inside itself
  if (!tmpfs.Mounted() || !bind.Mounted()) GTEST_SKIP() << "mounting needs root; other file systems not tested";
  // Written after mounting, so the file lies on the tmpfs and not in the directory beneath it.
  WriteFileText(root + "/mnt/other.txt", "on the tmpfs");
  EXPECT_EQ(Search({"*.txt"}), 0);
  EXPECT_EQ(jobs, (std::vector<std::string>{"top.txt", "A/a.txt"}));
  EXPECT_EQ(AfterHeader(),
            ListingLine("top.txt", 1) + "\n" + ListingLine("a.txt", 2) + "\n" + Summary(1, 2, 3) + Banner);
}

// Runs `body` in a child process without root's rights (which ignore directory
// modes) and returns what it wrote to `out`.
std::string RunUnprivileged(const std::function<void(std::ostream& out)>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  // The child leaves through _exit, so it neither returns into the test framework nor runs the
  // fixture's destructors, which would work on the parent's files. A failed expectation in the
  // child would go unnoticed, so `body` reports everything as text.
  if (child == 0) {
    ::close(channel[0]);
    constexpr uid_t Nobody = 65534;
    // The groups must go first: once the user id has changed, the process may no longer change
    // them. A process that is not root skips all of this.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
                             ::setresuid(Nobody, Nobody, Nobody) != 0)) {
      ::_exit(2);
    }
    std::ostringstream out;
    body(out);
    const std::string text = out.str();
    const ssize_t written = ::write(channel[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  // Reads to the end of the pipe before waiting for the child. The other way round, a child with
  // more text than the pipe holds would block in write while the parent waited for it.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The raw wait status is shown, so exit code 2 appears as 512 and 3 as 768. The text cannot
  // equal an expected result, so the caller's comparison fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
  return result;
}

TEST_F(SearchWalkTest, SubdirectoriesThatCannotBeEnteredAreReportedAndPassedOver) {
  MakeTree(root, {"s.txt=1", "A/a.txt=2", "B/b.txt=4", "B/Locked/x.txt", "C/c.txt=8", "D/d.txt=16"});
  // Locked only after the tree is complete, since the files inside have to be created first.
  for (const char* locked : {"A", "C", "B/Locked"}) fs::permissions(root + "/" + locked, fs::perms::none);
  // The child runs as another user when the test is started by root, and needs to pass through the
  // temporary directory to reach the tree.
  fs::permissions(temp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const std::string result = RunUnprivileged([this](std::ostream& out) {
    const std::optional<int> exitCode = Search({"*.txt"});
    out << (exitCode ? *exitCode : -1) << "|" << (fs::current_path() == fs::path(start)) << "|";
    for (const std::string& job : jobs) out << job << ",";
    out << "|" << AfterHeader();
  });
  // The fields are the exit code, whether the start directory is current again, the jobs and the
  // output. Locked directories still count, so A, B, B/Locked, C and D make 5, with 1 + 4 + 16 =
  // 21 bytes. A and Locked are the first subdirectories of their parents and C is a later one; the
  // expected wording differs between them.
  EXPECT_EQ(result, "0|1|s.txt,B/b.txt,D/d.txt,|" + ListingLine("s.txt", 1) + "\n" + "Error changing to A\n" +
                        ListingLine("b.txt", 4) + "\n" + "Error changing to Locked\n" +
                        "Error occured, when changing to C\n" + ListingLine("d.txt", 16) + "\n" + Summary(5, 3, 21) +
                        Banner);
}

}  // namespace
