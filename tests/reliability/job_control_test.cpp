// The program under a shell with job control, in a real terminal (tmux): a
// run started in the background is never stopped by the terminal, never
// changes its mode, reads no keys and ends on SIGTERM; a run stopped and
// brought back with fg takes the terminal again in its own mode.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cipher/chunk_words.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

// The state letter of /proc/PID/stat: R, S, D, T (stopped), Z ...; '?' when gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

struct Mode {
  tcflag_t local = 0, input = 0;
  bool operator==(const Mode&) const = default;
};

// The terminal's mode as the program would see it, read from outside.
Mode ModeOf(const std::string& terminal) {
  Mode mode;
  const int descriptor = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios now{};
  if (descriptor >= 0 && ::tcgetattr(descriptor, &now) == 0) mode = Mode{now.c_lflag, now.c_iflag};
  if (descriptor >= 0) ::close(descriptor);
  return mode;
}

bool Raw(const Mode& mode) { return (mode.local & (ICANON | ECHO | ISIG)) == 0; }

// An interactive shell with job control and without line editing, so that
// at its prompt the terminal is in its ordinary mode.
class JobControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TmuxSession::Available()) << "these tests need tmux (scripts/test installs it)";
    shell =
        std::make_unique<TmuxSession>(std::vector<std::string>{"bash", "--norc", "--noprofile", "--noediting", "-i"});
    ASSERT_TRUE(shell->WaitForText("bash-")) << shell->CaptureText();
    terminal = shell->Format("#{pane_tty}");
    shellPid = shell->ProgramProcessId();
    ASSERT_GT(shellPid, 0);
    before = ModeOf(terminal);
    ASSERT_FALSE(Raw(before));
  }

  void Type(const std::string& line) {
    shell->SendText(line);
    shell->SendKeys({"Enter"});
  }

  // Polls a file the shell writes until it holds a whole line.
  std::string WaitForLine(const std::string& path, Milliseconds timeout = LiveProgram::DefaultTimeout) {
    PollUntil([&] { return ReadFileText(path).find('\n') != std::string::npos; }, timeout);
    return ReadFileText(path);
  }

  TempDir dir;
  TempDir notes;  // what the shell writes: pids, statuses, logs
  std::unique_ptr<TmuxSession> shell;
  std::string terminal;
  pid_t shellPid = 0;
  Mode before;
};

TEST_F(JobControlTest, ABackgroundRunIsNeverStoppedLeavesTheTerminalAloneAndEndsOnTerminate) {
  const std::string file = dir / "big";
  const Bytes plain(std::max(WatchedPassLength(), 8 * size_t{MaxChunkCapacity}), 'A');
  WriteFileBytes(file, plain);
  // On one processor, so that the pass lasts long enough to be watched (the
  // load of the moment can only make it longer).
  Type("taskset -c " + std::to_string(FirstAllowedProcessor()) + " " + ShellQuoted(ExecutablePath()) + " e " +
       FaultKey + " N " + ShellQuoted(file) + " > " + ShellQuoted(notes / "log") + " 2>&1 & echo $! > " +
       ShellQuoted(notes / "pid"));
  const pid_t pid = std::stoi(WaitForLine(notes / "pid"));
  ASSERT_TRUE(PollUntil([&] { return !OpenInodes(pid, file).empty(); }));
  // While its job runs the run is never stopped and the terminal keeps its mode.
  for (int look = 0; look < 10; ++look) {
    EXPECT_NE(ProcessState(pid), 'T') << look;
    EXPECT_TRUE(ModeOf(terminal) == before) << look;
    ::usleep(10000);
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  Type("wait %1; echo $? > " + ShellQuoted(notes / "status"));
  EXPECT_EQ(WaitForLine(notes / "status"), "143\n") << shell->CaptureText();
  EXPECT_NE(ReadFileText(notes / "log").find("Finished : "), std::string::npos) << ReadFileText(notes / "log");
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
  // Done: the file differs from what it was and decrypts back to it.
  EXPECT_FALSE(ReadFileBytes(file) == plain);
  EXPECT_EQ(RunExecutable({"d", FaultKey, "N", "big"}, dir.Path().string()).exitCode, 0);
  EXPECT_TRUE(ReadFileBytes(file) == plain);
  EXPECT_TRUE(ModeOf(terminal) == before);
}

TEST_F(JobControlTest, ABackgroundSearchGoesOnAtItsPausesAsAtTheEndOfInput) {
  const std::string root = dir / "S";
  std::filesystem::create_directories(root);
  std::map<std::string, Bytes> plain;
  for (int i = 0; i < 25; ++i) {
    const std::string name = "f" + std::to_string(10 + i);
    plain[name] = PseudoRandomBytes(300 + static_cast<size_t>(i), static_cast<unsigned>(i) + 40);
    WriteFileBytes(root + "/" + name, plain[name]);
  }
  // The wait on the same line: a fast run may end before a second line is typed.
  Type(ShellQuoted(ExecutablePath()) + " e " + FaultKey + " N " + ShellQuoted(root + "/*/p") + " > " +
       ShellQuoted(notes / "log") + " 2>&1 & wait %1; echo $? > " + ShellQuoted(notes / "status"));
  EXPECT_EQ(WaitForLine(notes / "status"), "0\n") << shell->CaptureText();
  EXPECT_NE(ReadFileText(notes / "log").find("I found : 25 file(s)"), std::string::npos) << ReadFileText(notes / "log");
  Names names;
  for (const auto& [name, bytes] : plain) {
    names.push_back(name);
    EXPECT_TRUE(ReadFileBytes(root + "/" + name) == CipherUnder(FaultKey, bytes)) << name;
  }
  EXPECT_EQ(ListNames(root), names);
  EXPECT_TRUE(ModeOf(terminal) == before);
}

TEST_F(JobControlTest, TheMenuStoppedAndBroughtBackWithFgTakesTheTerminalAgain) {
  Type(ShellQuoted(ExecutablePath()));
  ASSERT_TRUE(shell->WaitForText("Option  :")) << shell->CaptureText();
  const pid_t pid = FirstChildOf(shellPid);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(PollUntil([&] { return Raw(ModeOf(terminal)); }));

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(shell->WaitForText("Stopped")) << shell->CaptureText();
  // While it is stopped the shell has the normal screen and its own mode.
  EXPECT_EQ(shell->Format("#{alternate_on}"), "0");
  EXPECT_TRUE(ModeOf(terminal) == before);

  Type("fg");
  ASSERT_TRUE(shell->WaitForText("Option  :")) << shell->CaptureText();
  EXPECT_TRUE(PollUntil([&] { return Raw(ModeOf(terminal)); }));
  EXPECT_EQ(shell->Format("#{alternate_on}"), "1");
  // One key, no Enter: read raw, as before the stop.
  shell->SendText("c");
  EXPECT_TRUE(shell->WaitForText("the dr-thulx authors")) << shell->CaptureText();
  shell->SendText(" ");
  ASSERT_TRUE(shell->WaitForText("Option  :")) << shell->CaptureText();
  shell->SendText("q");
  Type("echo $? > " + ShellQuoted(notes / "status"));
  EXPECT_EQ(WaitForLine(notes / "status"), "0\n") << shell->CaptureText();
  EXPECT_TRUE(ModeOf(terminal) == before);
}

TEST_F(JobControlTest, AJobStoppedInItsPassGoesOnInTheProgramsModeAfterFg) {
  const std::string file = dir / "big";
  const Bytes plain = PseudoRandomBytes(std::max(4 * LongPassLength(), 8 * size_t{MaxChunkCapacity}), 32);
  WriteFileBytes(file, plain);
  Type(ShellQuoted(ExecutablePath()) + " e " + FaultKey + " N " + ShellQuoted(file));
  ASSERT_TRUE(PollUntil([&] { return FirstChildOf(shellPid) > 0; }));
  const pid_t pid = FirstChildOf(shellPid);
  ASSERT_TRUE(PollUntil([&] { return !OpenInodes(pid, file).empty() && Raw(ModeOf(terminal)); }));
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(shell->WaitForText("Stopped")) << shell->CaptureText();
  EXPECT_TRUE(ModeOf(terminal) == before);
  Type("fg; echo $? > " + ShellQuoted(notes / "status"));
  // Back in the foreground, the program's mode again while the pass goes on.
  EXPECT_TRUE(PollUntil([&] { return Raw(ModeOf(terminal)) || !ReadFileText(notes / "status").empty(); }));
  EXPECT_TRUE(ReadFileText(notes / "status").empty()) << "the job ended before its mode could be seen";
  EXPECT_EQ(WaitForLine(notes / "status"), "0\n") << shell->CaptureText();
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
  EXPECT_TRUE(ReadFileBytes(file) == CipherUnder(FaultKey, plain));
  EXPECT_TRUE(ModeOf(terminal) == before);
}

}  // namespace
