// Ctrl-C never stops a job; in a real terminal (tmux) the run says so once on
// standard error, whether Ctrl-C comes as a key (standard input the terminal,
// raw) or as SIGINT (standard input elsewhere). With standard error not a
// terminal nothing is said.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

const std::string Note = "Ctrl-C does not stop dr-thulx: a job always runs to its end.";

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// 21 files to reach the first pause, and one below, so that a key typed at the
// pause beyond the one it takes is read at the next directory.
void WriteTree(const std::string& dir) {
  std::filesystem::create_directory(dir + "/sub");
  for (int i = 0; i < 21; ++i) WriteFileText(dir + "/f" + std::to_string(10 + i) + ".txt", "some text to encrypt");
  WriteFileText(dir + "/sub/g.txt", "more text");
}

TmuxOptions TallPane() {
  TmuxOptions options;
  options.rows = 60;
  return options;
}

TEST(CtrlCNoteTest, CtrlCReadAsAKeyIsNotedOnceAndTheSearchGoesOn) {
  ASSERT_TRUE(TmuxSession::Available()) << "this test needs tmux (scripts/test installs it)";
  TempDir scratch;
  const std::string dir = scratch / "d";
  std::filesystem::create_directory(dir);
  WriteTree(dir);
  TmuxSession session({ExecutablePath(), "e", "Key", "N", dir + "/*.txt/p"}, TallPane());
  ASSERT_TRUE(session.WaitForText("More")) << session.CaptureText();
  session.SendKeys({"C-c", "C-c"});
  ASSERT_EQ(session.WaitForExit(), 0) << session.CaptureText();
  const std::string screen = session.CaptureText();
  EXPECT_EQ(Occurrences(screen, Note), 1u) << screen;
  EXPECT_NE(screen.find("I found : 22 file(s)"), std::string::npos) << screen;
  EXPECT_NE(ReadFileText(dir + "/sub/g.txt"), "more text");
}

TEST(CtrlCNoteTest, SigintFromTheTerminalIsNotedOnceAndChangesNothing) {
  ASSERT_TRUE(TmuxSession::Available()) << "this test needs tmux (scripts/test installs it)";
  TempDir scratch;
  const std::string dir = scratch / "d";
  std::filesystem::create_directory(dir);
  WriteTree(dir);
  const std::string fifo = scratch / "keys";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Standard input a pipe that never ends: the terminal's Ctrl-C is SIGINT,
  // and the pause waits.
  TmuxSession session(
      {"sh", "-c", "exec 0<>\"$1\"; exec \"$0\" e Key N \"$2\"", ExecutablePath(), fifo, dir + "/*.txt/p"}, TallPane());
  ASSERT_TRUE(session.WaitForText("More")) << session.CaptureText();
  session.SendKeys({"C-c"});
  ASSERT_TRUE(session.WaitForText(Note)) << session.CaptureText();
  session.SendKeys({"C-c"});
  const int pid = session.ProgramProcessId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The terminal's SIGINT reaches the session's own shell too, which then
  // records no exit status: the run's end shows in its last line.
  ASSERT_TRUE(session.WaitForText("This search is cut off")) << session.CaptureText();
  EXPECT_TRUE(PollUntil([&] { return ::kill(pid, 0) != 0; }));
  const std::string screen = session.CaptureText();
  EXPECT_EQ(Occurrences(screen, Note), 1u) << screen;
  EXPECT_EQ(ReadFileText(dir + "/sub/g.txt"), "more text");
}

TEST(CtrlCNoteTest, NothingIsSaidWhenStandardErrorIsNoTerminal) {
  TempDir dir;
  WriteTree(dir.Path().string());
  LiveProgram program({"e", "Key", "N", dir / "*.txt/p"}, dir.Path().string());
  ASSERT_TRUE(program.WaitForOutput(" More ")) << program.Out();
  program.Signal(SIGINT);
  program.Send(" ");
  program.CloseInput();
  EXPECT_EQ(program.WaitForExit(), 0);
  EXPECT_NE(program.Out().find("I found : 22 file(s)"), std::string::npos) << program.Out();
  EXPECT_EQ(program.Err(), "");
}

}  // namespace
