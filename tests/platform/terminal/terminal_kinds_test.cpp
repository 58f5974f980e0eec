// Terminals of other kinds: without colours, without cursor addressing,
// without an alternate screen, and too small. The raw bytes come from a
// pseudo-terminal under script(1); the screens from tmux.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/terminal/full_screen_look.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

// The bytes the program wrote to a terminal of type `term`, its input `input`,
// with `environment` (assignments) put before it.
CommandResult RunOnTerminal(const std::string& term, const std::string& arguments, const std::string& input = "",
                            const std::string& environment = "") {
  const std::string command = ShellQuoted(ExecutablePath()) + (arguments.empty() ? "" : " " + arguments);
  return RunShellCommand("printf " + ShellQuoted(input) + " | " + environment + " TERM=" + term +
                         " LANG=C.UTF-8 timeout 20 script -qec " + ShellQuoted(command) + " /dev/null");
}

const std::string Colour = "\x1b[0;";  // how the stream starts every colour change

TEST(TerminalKindsTest, ColourSequencesOnlyWhereTheTerminalHasColours) {
  if (!ProgramOnPath("script")) GTEST_SKIP() << "script(1) is not installed (Debian package bsdutils)";
  TempDir dir;
  WriteFileText(dir / "f", "plain text");
  const std::string job = "e Key N " + ShellQuoted(dir / "f");
  struct Case {
    std::string term;
    bool colours;  // SGR colour sequences
    bool escapes;  // any escape sequence at all
  };
  for (const Case& test :
       std::vector<Case>{{"xterm-256color", true, true}, {"vt100", false, true}, {"dumb", false, false}}) {
    const CommandResult result = RunOnTerminal(test.term, job);
    EXPECT_EQ(result.exitCode, 0) << test.term << result.output;
    EXPECT_NE(result.output.find("Finished : "), std::string::npos) << test.term << result.output;
    EXPECT_EQ(result.output.find(Colour) != std::string::npos, test.colours) << test.term << result.output;
    EXPECT_EQ(result.output.find('\x1b') != std::string::npos, test.escapes) << test.term << result.output;
  }
}

// True when the bytes hold an SGR sequence that sets a foreground or a
// background colour (30-49, 90-107), as opposed to bold, reverse or a reset.
bool SetsAColour(const std::string& bytes) {
  static const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto match = std::sregex_iterator(bytes.begin(), bytes.end(), sgr); match != std::sregex_iterator(); ++match) {
    std::istringstream parameters((*match)[1].str());
    for (std::string parameter; std::getline(parameters, parameter, ';');) {
      if (parameter.empty()) continue;
      const int value = std::stoi(parameter);
      if ((value >= 30 && value <= 49) || (value >= 90 && value <= 107)) return true;
    }
  }
  return false;
}

TEST(TerminalKindsTest, NoColorSetAndNotEmptyTurnsColourOffInTheStreamAndTheMenu) {
  if (!ProgramOnPath("script")) GTEST_SKIP() << "script(1) is not installed (Debian package bsdutils)";
  TempDir dir;
  WriteFileText(dir / "f", "plain text");
  struct Case {
    std::string environment;
    bool colours;
  };
  for (const Case& test : std::vector<Case>{{"", true}, {"NO_COLOR=", true}, {"NO_COLOR=1", false}}) {
    const CommandResult job =
        RunOnTerminal("xterm-256color", "e Key N " + ShellQuoted(dir / "f"), "", test.environment);
    EXPECT_EQ(job.exitCode, 0) << test.environment << job.output;
    EXPECT_NE(job.output.find("Finished : "), std::string::npos) << test.environment << job.output;
    EXPECT_EQ(SetsAColour(job.output), test.colours) << test.environment << job.output;

    // The full screen (script's terminal is 80 x 24, so the full screen
    // shows the too-small message before the banner).
    const CommandResult menu = RunOnTerminal("xterm-256color", "", "q", test.environment);
    EXPECT_EQ(menu.exitCode, 0) << test.environment << menu.output;
    EXPECT_NE(menu.output.find("needs a terminal of at least 80 x 25"), std::string::npos)
        << test.environment << menu.output;
    EXPECT_EQ(SetsAColour(menu.output), test.colours) << test.environment << menu.output;
  }
}

TEST(TerminalKindsTest, TheMenuOnADumbTerminalIsThePlainStream) {
  if (!ProgramOnPath("script")) GTEST_SKIP() << "script(1) is not installed (Debian package bsdutils)";
  const CommandResult result = RunOnTerminal("dumb", "", "q");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("[E]ncrypt file"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Thulex Version 1.0"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
}

class TerminalKindsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TmuxSession::Available()) << "these tests need tmux (scripts/test installs it)"; }
};

TEST_F(TerminalKindsSessionTest, QuitRightAfterADrawLeavesOnlyTheBannerWithoutAnAlternateScreen) {
  for (const std::string term : {"linux", "vt100"}) {
    SCOPED_TRACE(term);
    TmuxSession session({ExecutablePath()}, TmuxOptions{.term = term});
    ASSERT_TRUE(session.WaitForText("Option  :")) << session.CaptureText();
    // Credits and back draw the menu anew; Quit follows at once.
    session.SendKeys({"c"});
    ASSERT_TRUE(session.WaitForText("C R E D I T S")) << session.CaptureText();
    session.SendKeys({"x", "q"});
    EXPECT_EQ(session.WaitForExit(), 0) << session.CaptureText();
    const std::vector<std::string> rows = session.CaptureRows();
    EXPECT_EQ(rows[0], "Thulex Version 1.0") << session.CaptureText();
    EXPECT_EQ(session.CaptureText().find("ncrypt file"), std::string::npos) << session.CaptureText();
    EXPECT_EQ(session.CaptureText().find("Dromi Thulex"), std::string::npos) << session.CaptureText();
  }
}

TEST_F(TerminalKindsSessionTest, TheTooSmallMessageBreaksBetweenWords) {
  TmuxSession session({ExecutablePath()});
  ASSERT_TRUE(session.WaitForText("Option  :")) << session.CaptureText();
  session.Resize(30, 12);
  ASSERT_TRUE(session.WaitForText("at least")) << session.CaptureText();
  std::string joined;
  for (const std::string& row : session.CaptureRows()) {
    if (row.empty()) continue;
    EXPECT_LE(row.size(), 30u) << row;
    joined += (joined.empty() ? "" : " ") + row;
  }
  EXPECT_EQ(joined, TooSmallMessage(30, 12)) << session.CaptureText();
  session.Resize(80, 25);
  ASSERT_TRUE(session.WaitForText("Option  :")) << session.CaptureText();
  session.SendKeys({"q"});
  EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace

namespace {

// Where the user's character set is not UTF-8, the stream holds only ASCII:
// the pause mark and the characters of a name outside ASCII are written as
// the full screen's stand-ins; in UTF-8 they stay as they are. On a pipe and
// on a terminal alike.
TEST(TerminalKindsTest, OutsideUtf8TheStreamHoldsOnlyAscii) {
  TempDir dir;
  for (int i = 10; i < 29; ++i) WriteFileText(dir / ("f" + std::to_string(i) + ".txt"), "plain text");
  WriteFileText(dir / "r\xC3\xA9sum\xC3\xA9.txt", "plain text");  // the 20th match: the pause follows it
  const std::string search = "e Key N " + ShellQuoted(dir / "*.txt/p");
  struct Case {
    std::string environment;
    bool utf8;
  };
  const std::vector<Case> cases = {
      {"LC_ALL=C", false},
      {"LC_ALL=POSIX", false},
      {"LC_ALL= LC_CTYPE=C LANG=C.UTF-8", false},
      {"LC_ALL=C.UTF-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    for (const bool terminal : {false, true}) {
      if (terminal && !ProgramOnPath("script")) continue;
      SCOPED_TRACE(terminal ? "on a terminal" : "on a pipe");
      // Both directions, so that every run finds the files as they were at first.
      for (const std::string mode : {"e", "d"}) {
        // A terminal's pause would wait for a key typed after it: there the
        // search runs without one and shows the name only.
        std::string arguments = terminal ? "e Key N " + ShellQuoted(dir / "*.txt") : search;
        arguments[0] = mode[0];
        const CommandResult result =
            terminal ? RunOnTerminal("dumb", arguments, "", c.environment)
                     : RunShellCommand(c.environment + " " + ShellQuoted(ExecutablePath()) + " " + arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const std::string pauseMark = c.utf8 ? "\xE2\x89\xA1 More \xE2\x89\xA1" : "= More =";
        EXPECT_EQ(result.output.find(pauseMark) != std::string::npos, !terminal) << result.output;
        if (c.utf8) {
          EXPECT_NE(result.output.find("r\xC3\xA9sum\xC3\xA9.txt"), std::string::npos) << result.output;
        } else {
          EXPECT_NE(result.output.find("resume.txt"), std::string::npos) << result.output;
          EXPECT_TRUE(std::all_of(result.output.begin(), result.output.end(), [](char byte) {
            return static_cast<unsigned char>(byte) < 0x80;
          })) << result.output;
        }
      }
    }
  }
}

}  // namespace
