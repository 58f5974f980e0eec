// The progress of a long pass: shown behind its line on a terminal, taken away
// when the pass ends, never written to a plain stream.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "reliability/fault_fixtures.h"
#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

using namespace std::chrono_literals;

// Samples the screen while the program runs, then checks what it leaves behind after its exit.
TEST(ProgressTerminalTest, ALongPassShowsItsProgressThenThePlainLine) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string file = dir / "long.bin";
  // About two seconds of pass: the progress appears after one.
  WriteFileBytes(file, std::vector<unsigned char>(4 * LongPassLength(), 'A'));
  TmuxSession session({ExecutablePath(), "e", "Key", "N", file});
  const std::regex progressLine(R"(Encrypting\.\.\. [0-9]{1,3}%)");
  bool progressSeen = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The deadline bounds a hung program; "Finished : " ends the loop early, as no progress is
  // expected after it.
  while (!progressSeen && std::chrono::steady_clock::now() < deadline) {
    const std::string screen = session.CaptureText();
    if (screen.find("Finished : ") != std::string::npos) break;
    // The whole row must match, from "Encrypting... " to the percent sign; one sighting in any
    // sample is enough.
    for (const std::string& row : session.CaptureRows()) progressSeen |= std::regex_match(row, progressLine);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(progressSeen) << session.CaptureText();
  // The screen is judged after the exit, when it no longer changes; the session keeps the pane
  // open for that.
  ASSERT_EQ(session.WaitForExit(20s), 0);
  const std::vector<std::string> rows = session.CaptureRows();
  // An exact row: tmux drops trailing blanks, so a percentage overwritten with spaces passes too.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Encrypting..."), rows.end()) << session.CaptureText();
  EXPECT_EQ(session.CaptureText().find('%'), std::string::npos) << session.CaptureText();
}

// Uses the same file size as the terminal test, so the pass is long enough for progress to have
// appeared.
TEST(ProgressTerminalTest, APlainStreamNeverShowsProgress) {
  TempDir dir;
  const std::string file = dir / "long.bin";
  WriteFileBytes(file, std::vector<unsigned char>(4 * LongPassLength(), 'A'));
  const ProgramResult result = RunExecutable({"e", "Key", "N", file}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 0);
  // The newlines on both sides show that nothing else was written on the line.
  EXPECT_NE(result.out.find("\nEncrypting...\nFinished : "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('%'), std::string::npos);
  // Backspaces would betray progress that was written and then taken back.
  EXPECT_EQ(result.out.find('\b'), std::string::npos);
}

}  // namespace
