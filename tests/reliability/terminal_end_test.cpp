// A terminal closed while the run waits at a pause or a prompt, in a real
// terminal (tmux): its input ends, and that is no key. The run ends as a
// hang-up ends it, with 129, and nothing more is begun: the file at the
// layer-2 notice is not touched and the dialog's output file goes, the files
// after a search's pause are not touched, the key prompt changes nothing.
//
// The program runs under a shell that survives the hang-up (a trap, which the
// program does not inherit), so that its exit status is kept; the pane's own
// shell ends and the system sends SIGHUP to the program too, so either the
// end of input or the signal may come first: the outcome must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

struct Step {
  std::vector<std::string> keys;  // tmux key names, sent once `waitFor` shows
  std::string waitFor;
};

struct TerminalEndCase {
  std::string what;
  std::string arguments;          // for the shell, in the working directory; empty: the menu
  std::vector<Step> steps;        // the last one waits for where the terminal is closed
  std::vector<std::string> done;  // files encrypted (without layer 2) before that point
};

const std::string Key = FaultKey;

TEST(TerminalEndTest, ClosingTheTerminalAtAPauseOrAPromptEndsTheRunWith129) {
  ASSERT_TRUE(TmuxSession::Available()) << "this test needs tmux (scripts/test installs it)";
  std::vector<std::string> before;  // f10 to f28: the matches before the pause of a paged search
  for (int i = 10; i < 29; ++i) before.push_back("f" + std::to_string(i));
  const std::vector<TerminalEndCase> cases = {
      {"the layer-2 notice of the menu",
       "",
       {{{"e"}, "Option  :"},
        {{"f10", "Enter"}, "Tell me the input file :"},
        {{"out.dat", "Enter"}, "Tell me what I should name the output file :"},
        {{Key, "Enter"}, "Key (Max of 255 characters) :"},
        {{"Y", "Enter"}, "Should I Use Encryption Layer 2???"},
        {{}, "Please press any key of your choosing on the keyboard..."}},
       {}},
      {"the pause of a paged search", "e " + Key + " N './*/p'", {{{}, "More"}}, before},
      {"the key prompt", "e - N f10", {{{}, "Key:"}}, {}},
  };
  for (const TerminalEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir scratch;
    const std::string dir = scratch / "d";
    fs::create_directory(dir);
    std::map<std::string, Bytes> files;
    for (int i = 10; i < 35; ++i) {
      const std::string name = "f" + std::to_string(i);
      files[name] = PseudoRandomBytes(300 + static_cast<size_t>(i), static_cast<unsigned>(i) + 70);
      WriteFileBytes(dir + "/" + name, files[name]);
    }
    const std::string status = scratch / "status";
    auto session = std::make_unique<TmuxSession>(
        std::vector<std::string>{"sh", "-c", "cd \"$1\" && trap : HUP; \"$0\" " + c.arguments + "; echo $? > \"$2\"",
                                 ExecutablePath(), dir, status});
    for (const Step& step : c.steps) {
      ASSERT_TRUE(session->WaitForText(step.waitFor)) << session->CaptureText();
      for (const std::string& key : step.keys) {
        if (key == "Enter") {
          session->SendKeys({"Enter"});
        } else {
          session->SendText(key);
        }
      }
    }
    session.reset();  // the tmux server goes, and with it the terminal
    ASSERT_TRUE(PollUntil([&] { return ReadFileText(status).find('\n') != std::string::npos; }));
    EXPECT_EQ(ReadFileText(status), "129\n");
    Names names;
    for (const auto& [name, plain] : files) {
      names.push_back(name);
      const bool done = std::find(c.done.begin(), c.done.end(), name) != c.done.end();
      EXPECT_TRUE(ReadFileBytes(dir + "/" + name) == (done ? CipherUnder(Key, plain) : plain))
          << name << (done ? " should be done" : " should be as it was");
    }
    // A search that ended short of its summary keeps its record.
    Names left = ListNames(dir);
    const bool search = c.arguments.find('*') != std::string::npos;
    EXPECT_EQ(!left.empty() && left.front().starts_with(".dr-thulx-search-"), search);
    if (search && !left.empty()) left.erase(left.begin());
    EXPECT_EQ(left, names);
  }
}

}  // namespace
