// The progress of a long pass: shown behind its line on a terminal, taken away
// when the pass ends, never written to a plain stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

using namespace std::chrono_literals;

// The program pinned to one processor, so that the other tests running beside
// it can only make its pass longer.
const std::vector<std::string> PinnedProgram = {"/usr/bin/taskset", "-c", "0", ExecutablePath()};

// A file length whose pinned pass lasts about three seconds in this build, or
// more: probes twice as long each time until one lasts long enough to time
// (a fast build passes a small probe in less time than it takes to start).
size_t ThreeSecondsOfPass() {
  TempDir dir;
  constexpr double TrustedSeconds = 0.3;
  constexpr size_t LongestProbe = size_t{128} << 20;
  size_t probe = size_t{1} << 20;
  double seconds = 0;
  for (;; probe *= 2) {
    WriteFileBytes(dir / "probe", std::vector<unsigned char>(probe, 'A'));
    const auto start = std::chrono::steady_clock::now();
    RunProgramFile(PinnedProgram[0], {"-c", "0", ExecutablePath(), "e", "Key", "N", "probe"}, dir.Path().string());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds >= TrustedSeconds || probe >= LongestProbe) break;
  }
  // At least a few of the pass's 1 MiB chunks, as progress is counted by chunk.
  return std::max(size_t{4} << 20, static_cast<size_t>(3.0 / std::max(seconds, 0.001) * static_cast<double>(probe)));
}

TEST(ProgressTerminalTest, ALongPassShowsItsProgressThenThePlainLine) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string file = dir / "long.bin";
  // About three seconds of pass: the progress appears after one.
  WriteFileBytes(file, std::vector<unsigned char>(ThreeSecondsOfPass(), 'A'));
  std::vector<std::string> command = PinnedProgram;
  for (const char* word : {"e", "Key", "N"}) command.push_back(word);
  command.push_back(file);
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
