/*
 * Checks, inside one process, how a parameter list turns into the global run settings and search
 * state. The parsing tests reset those globals, run ParseCommandLine under RunToEnd and then look
 * at TheRunSettings, TheSearchState or the console transcript. RunToEnd separates the outcomes: no
 * value means that parsing returned normally, a number is the exit code it ended with. The reset
 * has to come before a parse, because the globals outlive a case and would carry its values into
 * the next one.
 */
#include "startup/command_line.h"

#include <gtest/gtest.h>

#include "platform/terminal/console.h"
#include "run/run_settings.h"
#include "run/search_state.h"
#include "support/run_support.h"

namespace {

class ParseTest : public ::testing::Test {
 protected:
  // Tests that parse once rely on this reset alone; those that loop over a table reset again for
  // each row.
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

struct SearchCase {
  std::string argument;
  std::string searchDirectory;
  std::vector<std::string> patterns;
  bool paging;
};

TEST_F(ParseTest, SearchArgumentsSplitIntoDirectoryPatternAndPaging) {
  const std::vector<SearchCase> cases = {
      {"./*.txt", ".", {"*.txt"}, false},
      {"./*.txt/P", ".", {"*.txt"}, true},
      {"./*.txt/p", ".", {"*.txt"}, true},
      {"c:/data/*.txt", "c:/data", {"*.txt"}, false},
      // An explicit "/" is the root of the whole file system.
      {"/*.doc", "/", {"*.doc"}, false},
      {"/*/p", "/", {"*.*"}, true},
      {"data/*", "data", {"*.*"}, false},
      {"/old/.ba*", "/old", {"*.ba*"}, false},
      {"./abc*", ".", {"abc*.*"}, false},
      {"c:/a*/", "c:/a*", {"*.*"}, false},
      {"d/a:*", "d", {"a:*.*"}, false},
      {"d:e/f:*.txt", "d:e", {"f:*.txt"}, false},
      {"data/x*", "data", {"x*.*"}, false},
      {"/tmp/t/averyveryverylongname*", "/tmp/t", {"averyveryverylongname*.*"}, false},
      {"dir/*.tar.gz/P", "dir", {"*.tar.gz"}, true},
  };
  for (const SearchCase& c : cases) {
    ResetRunState(console);
    const auto ended = RunToEnd([&] { ParseCommandLine({"e", "key", "N", c.argument}); });
    EXPECT_FALSE(ended.has_value()) << c.argument;
    EXPECT_EQ(TheSearchState.searchDirectory, c.searchDirectory) << c.argument;
    // Must stop the test on a mismatch, since the loop below indexes the patterns up to the
    // expected count.
    ASSERT_EQ(TheSearchState.patternCount, c.patterns.size()) << c.argument;
    for (size_t i = 0; i < c.patterns.size(); ++i) EXPECT_EQ(TheSearchState.patterns[i], c.patterns[i]) << c.argument;
    EXPECT_EQ(TheRunSettings.paging, c.paging) << c.argument;
  }
}

// Without a directory part a search would start at the root of the whole
// file system: refused before the key is read and before anything is shown.
TEST_F(ParseTest, ASearchWithoutADirectoryIsRefused) {
  const std::vector<std::string> refused = {"*", "*.txt", "*.txt/p", "*/P", "abc*", "c:*.txt", "c:\\data\\*.txt"};
  for (const std::string& argument : refused) {
    // A new console for each argument, so that the transcript searched below holds nothing from an
    // earlier one.
    ScriptedConsole fresh;
    ResetRunState(fresh);
    EXPECT_TRUE(SearchNamesNoDirectory(argument)) << argument;
    EXPECT_EQ(RunToEnd([&] { ParseCommandLine({"e", "key", "N", argument}); }), 1) << argument;
    EXPECT_TRUE(TheRunSettings.key.empty()) << argument;
    EXPECT_EQ(TheSearchState.patternCount, 0u) << argument;
    EXPECT_EQ(fresh.Transcript().find("Dromi Thulex"), std::string::npos) << fresh.Transcript();
  }
  // These pass the directory check for different reasons: some name a directory, "report.txt" has
  // no asterisk and so is no search, and "*.txt/x" carries a switch that is refused later with its
  // own message.
  for (const std::string argument : {"./*", "/*", "d/*.txt/p", "report.txt", "report.txt/p", "*.txt/x"}) {
    EXPECT_FALSE(SearchNamesNoDirectory(argument)) << argument;
  }
}

TEST_F(ParseTest, UnsupportedSwitchNamesItsLetterAndEndsWithCodeOne) {
  const auto ended = RunToEnd([] { ParseCommandLine({"e", "key", "N", "*.txt/x"}); });
  EXPECT_EQ(ended, 1);
  EXPECT_NE(console.Transcript().find("Parameter not supported - /x\n"), std::string::npos) << console.Transcript();
}

TEST_F(ParseTest, ModeKeyAndLayerTwoAreReadAsTyped) {
  // Only a lone "Y" or "y" turns layer two on. Other words, such as "yes" or "1", are not refused
  // but leave it off.
  struct Case {
    std::vector<std::string> parameters;
    CipherMode mode;
    bool layer2;
  };
  const std::vector<Case> cases = {
      {{"e", "Key", "Y", "./a*"}, CipherMode::Encrypt, true},
      {{"E", "Key", "y", "./a*"}, CipherMode::Encrypt, true},
      {{"d", "Key", "N", "./a*"}, CipherMode::Decrypt, false},
      {{"D", "Key", "n", "./a*"}, CipherMode::Decrypt, false},
      {{"e", "Key", "yes", "./a*"}, CipherMode::Encrypt, false},
      {{"e", "Key", "1", "./a*"}, CipherMode::Encrypt, false},
  };
  for (const Case& c : cases) {
    ResetRunState(console);
    ASSERT_FALSE(RunToEnd([&] { ParseCommandLine(c.parameters); }).has_value());
    EXPECT_EQ(TheRunSettings.mode, c.mode) << c.parameters[0];
    EXPECT_EQ(TheRunSettings.layer2, c.layer2) << c.parameters[2];
    EXPECT_EQ(TheRunSettings.key, "Key");
    EXPECT_FALSE(TheRunSettings.interactive);
  }
}

// The pound sign becomes the single byte 9C of code page 437. The euro sign has no place in that
// page and keeps its three UTF-8 bytes, so this key is five bytes long.
TEST_F(ParseTest, KeyIsTakenInCodePage437AndCutTo255) {
  ASSERT_FALSE(RunToEnd([] { ParseCommandLine({"e", "£x€", "N", "./a*"}); }).has_value());
  EXPECT_EQ(TheRunSettings.key, std::string("\x9Cx\xE2\x82\xAC"));
  ResetRunState(console);
  ASSERT_FALSE(RunToEnd([] { ParseCommandLine({"e", std::string(300, 'k'), "N", "./a*"}); }).has_value());
  EXPECT_EQ(TheRunSettings.key, std::string(255, 'k'));
}

// The count is judged before the mode: "/?" alone is a wrong count, although as the first of four
// parameters it asks for help. Five parameters are as wrong as three.
TEST_F(ParseTest, WrongCountsAndModesGiveTheirUsageHeadings) {
  struct Case {
    std::vector<std::string> parameters;
    std::string heading;
  };
  const std::string count = "I can't run from the command line without ALL parameters!!!\n";
  const std::string mode = "You need to specify which mode I am to operate in...\n";
  const std::vector<Case> cases = {
      {{"e"}, count},
      {{"/?"}, count},
      {{"e", "k"}, count},
      {{"e", "k", "N"}, count},
      {{"e", "k", "N", "*.txt", "/p"}, count},
      {{"x", "k", "N", "f"}, mode},
      {{"ee", "k", "N", "f"}, mode},
      {{"encrypt", "k", "N", "f"}, mode},
  };
  for (const Case& c : cases) {
    ScriptedConsole fresh;
    ResetRunState(fresh);
    EXPECT_EQ(RunToEnd([&] { ParseCommandLine(c.parameters); }), 1) << c.parameters[0];
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // output begins with the heading.
    EXPECT_EQ(fresh.Transcript().rfind(c.heading, 0), 0u) << fresh.Transcript();
  }
}

TEST_F(ParseTest, HelpSwitchAsFirstOfFourShowsTheBannerAlone) {
  for (const std::string help : {"/?", "-?"}) {
    ScriptedConsole fresh;
    ResetRunState(fresh);
    EXPECT_EQ(RunToEnd([&] { ParseCommandLine({help, "k", "N", "f"}); }), 0);
    EXPECT_EQ(fresh.Transcript().rfind("Thulex Version 1.0\n", 0), 0u) << fresh.Transcript();
  }
}

// A question mark alone does not make an argument a search, even though the pattern matcher gives
// it a meaning.
TEST(HasWildcardTest, OnlyTheAsteriskCounts) {
  EXPECT_TRUE(HasWildcard("*.txt"));
  EXPECT_TRUE(HasWildcard("a/b*"));
  EXPECT_FALSE(HasWildcard("file?.txt"));
  EXPECT_FALSE(HasWildcard("report.txt/p"));
}

}  // namespace
