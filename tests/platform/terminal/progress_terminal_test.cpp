// The progress of a long pass: shown behind its line on a terminal, taken away
// when the pass ends, never written to a plain stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/system_call_hold.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

using namespace std::chrono_literals;

// The pass works on its file a chunk of 1 MiB at a time; these many chunks
// leave writes to hold after the first ones.
constexpr size_t FileLength = size_t{16} << 20;

TEST(ProgressTerminalTest, ALongPassShowsItsProgressThenThePlainLine) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  ASSERT_TRUE(ProgramOnPath("strace")) << "this test needs strace (scripts/test installs it)";
  TempDir dir;
  const std::string file = dir / "long.bin";
  WriteFileBytes(file, std::vector<unsigned char>(FileLength, 'A'));
  // The pass is held at its first write of a chunk for longer than the second
  // after which the progress shows, and again at its fourth, while the
  // progress stands on the screen: the pass lasts as long on any build and
  // under any load, and on whichever processors the test may use. (Writes,
  // not reads: the loader reads the program's libraries with the same call.)
  std::vector<std::string> command = HoldPrefix({"pwrite64", "1..4+3", "delay_enter=1500000"});
  for (const std::string& word : {ExecutablePath(), std::string("e"), std::string("Key"), std::string("N"), file}) {
    command.push_back(word);
  }
  TmuxSession session(command);
  const std::regex progressLine(R"(Encrypting\.\.\. [0-9]{1,3}%)");
  bool progressSeen = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!progressSeen && std::chrono::steady_clock::now() < deadline) {
    const std::string screen = session.CaptureText();
    if (screen.find("Finished : ") != std::string::npos) break;
    for (const std::string& row : session.CaptureRows()) progressSeen |= std::regex_match(row, progressLine);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(progressSeen) << session.CaptureText();
  ASSERT_EQ(session.WaitForExit(30s), 0);
  const std::vector<std::string> rows = session.CaptureRows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Encrypting..."), rows.end()) << session.CaptureText();
  EXPECT_EQ(session.CaptureText().find('%'), std::string::npos) << session.CaptureText();
}

TEST(ProgressTerminalTest, APlainStreamNeverShowsProgress) {
  TempDir dir;
  const std::string file = dir / "long.bin";
  WriteFileBytes(file, std::vector<unsigned char>(3 << 20, 'A'));
  const ProgramResult result = RunExecutable({"e", "Key", "N", file}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("\nEncrypting...\nFinished : "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('%'), std::string::npos);
  EXPECT_EQ(result.out.find('\b'), std::string::npos);
}

}  // namespace
