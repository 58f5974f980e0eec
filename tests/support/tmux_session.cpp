/*
 * Drives a program inside a private tmux server by running the tmux command once per action and
 * reading what it prints. The constructor writes a config and a small runner script into the
 * scratch directory and opens the pane; keys go in and screens come out through Tmux, which rests
 * on RunTool's fork, exec and capture. The process id, exit status and terminal modes come instead
 * from files the runner writes. The waits repeat such reads through PollUntil until one succeeds
 * or time runs out.
 */
#include "support/tmux_session.h"

#include "support/shell_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(10);
// One name serves every TmuxSession, since each has a server of its own.
constexpr const char* Session = "probe";

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program found on PATH with its output captured; its input is /dev/null.
ToolResult RunTool(const std::vector<std::string>& arguments) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the pipe ends out of programs started meanwhile by other threads, which
  // would hold off end of file; dup2 clears the flag on the child's copies.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The arguments are made before the fork: the child of a process with
  // threads may not allocate.
  std::vector<std::string> copies = arguments;
  // Points into the strings of `copies`, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::unsetenv("TMUX");  // a test run inside tmux must not talk to that server
    // The tmux server and the programs in its panes start with no signal
    // blocked or ignored, whatever the test runner left: a blocked SIGCHLD
    // keeps tmux from collecting a program's exit status.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec, so each is put back to its default here.
    for (int number : {SIGCHLD, SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) std::signal(number, SIG_DFL);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ToolResult result;
  // tmux writes little; read standard error after standard output.
  for (auto [descriptor, text] : {std::pair{outPipe[0], &result.out}, std::pair{errPipe[0], &result.err}}) {
    char buffer[4096];
    for (;;) {
      // Returns 0 once every write end is closed, which is why the parent has closed its own two
      // first.
      const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text->append(buffer, static_cast<size_t>(got));
    }
    ::close(descriptor);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // As a shell reports it: an end by SIGKILL (9) gives 137, and a program that could not be
  // executed gives 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A final newline adds no empty line, but blank lines between others are kept: "a\n\nb\n" gives
// "a", "", "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The condition is tried before the clock is looked at, so even a zero timeout gives it one try,
// and it gets a last one after the final sleep.
template <typename Condition>
bool PollUntil(std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(PollInterval);
  }
}

// The length comes from the lead byte's high bits: 0xE2 gives 3. ASCII and stray continuation
// bytes give 1, so a scan moves on whatever it meets.
size_t Utf8Length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Applies the parameters of one SGR sequence (ESC [ ... m) to the cell style.
void ApplyGraphicRendition(const std::string& parameters, CapturedCell& style) {
  std::vector<int> numbers;
  std::string field;
  std::istringstream stream(parameters);
  while (std::getline(stream, field, ';')) numbers.push_back(field.empty() ? 0 : std::atoi(field.c_str()));
  // ESC [ m has no parameters and means a reset, the same as 0.
  if (numbers.empty()) numbers.push_back(0);
  for (size_t i = 0; i < numbers.size(); ++i) {
    const int n = numbers[i];
    if (n == 0) {
      style = CapturedCell{};
    } else if (n == 1) {
      style.bold = true;
    } else if (n == 22) {
      style.bold = false;
    } else if (n == 7) {
      style.reverse = true;
    } else if (n == 27) {
      style.reverse = false;
    } else if (n >= 30 && n <= 37) {
      style.foreground = n - 30;
    } else if (n >= 40 && n <= 47) {
      style.background = n - 40;
    } else if (n >= 90 && n <= 97) {
      // Bright colours follow the eight plain ones: 91 becomes 9.
      style.foreground = n - 90 + 8;
    } else if (n >= 100 && n <= 107) {
      style.background = n - 100 + 8;
    } else if (n == 39) {
      style.foreground = -1;
    } else if (n == 49) {
      style.background = -1;
    } else if ((n == 38 || n == 48) && i + 2 < numbers.size() && numbers[i + 1] == 5) {
      (n == 38 ? style.foreground : style.background) = numbers[i + 2];
      // Steps over the 5 and the colour number, which would otherwise be read as attributes: in
      // 38;5;7 the 7 would turn on reverse.
      i += 2;
    } else if ((n == 38 || n == 48) && i + 4 < numbers.size() && numbers[i + 1] == 2) {
      i += 4;  // a direct colour: not one the program uses
    }
  }
}

}  // namespace

// Without tmux the exec fails and the child's status is 127, so this is false rather than an
// exception.
bool TmuxSession::Available() { return RunTool({"tmux", "-V"}).status == 0; }

TmuxSession::TmuxSession(const std::vector<std::string>& command, const TmuxOptions& options)
    : columns_(options.columns), rows_(options.rows) {
  static std::atomic<int> sessions{0};
  // The process id separates test processes running side by side, the counter the sessions within
  // one process.
  socketName_ = "thulx-" + std::to_string(::getpid()) + "-" + std::to_string(sessions++);
  const std::string config = scratch_ / "tmux.conf";
  // With the status line off, the pane gets all the rows asked for.
  WriteFileText(config,
                "set -g remain-on-exit on\n"
                "set -g remain-on-exit-format ''\n"
                "set -g status off\n"
                "set -s escape-time 0\n"
                "set -g history-limit 0\n"
                "set -g default-terminal " +
                    ShellQuoted(options.term) + "\n");
  const std::string runner = scratch_ / "run.sh";
  // The inner shell writes its own process id and then becomes the program by exec, so the id
  // stays right. `status` is written last: once it can be read, `mode-after` is complete. The
  // closing cat keeps the terminal open and swallows later keys.
  WriteFileText(runner,
                "dir=$1; shift\n"
                "stty -g > \"$dir/mode-before\"\n"
                "sh -c 'echo $$ > \"$0/pid\"; exec \"$@\"' \"$dir\" \"$@\"\n"
                "status=$?\n"
                "stty -g > \"$dir/mode-after\"\n"
                "echo $status > \"$dir/status\"\n"
                "exec cat > /dev/null\n");
  // tmux hands this one string to a shell, so every word is quoted to reach the program unchanged.
  std::string shellCommand = "exec sh " + ShellQuoted(runner) + " " + ShellQuoted(scratch_.Path().string());
  for (const std::string& word : command) {
    shellCommand += ' ';
    shellCommand += ShellQuoted(word);
  }
  std::vector<std::string> arguments = {
      "-f", config, "new-session", "-d", "-s", Session, "-x", std::to_string(columns_), "-y", std::to_string(rows_)};
  for (const std::string& variable : options.environment) {
    arguments.push_back("-e");
    arguments.push_back(variable);
  }
  arguments.push_back(shellCommand);
  Tmux(arguments);
}

// Uses RunTool because Tmux would throw from a destructor if the server were already gone. The
// scratch directory is removed after this, once the server has been told to stop.
TmuxSession::~TmuxSession() { RunTool({"tmux", "-L", socketName_, "kill-server"}); }

// Pre: `arguments` is not empty, as its first word names the command in the error.
std::string TmuxSession::Tmux(const std::vector<std::string>& arguments) {
  std::vector<std::string> full = {"tmux", "-u", "-L", socketName_};
  full.insert(full.end(), arguments.begin(), arguments.end());
  const ToolResult result = RunTool(full);
  if (result.status != 0) throw std::runtime_error("tmux " + arguments[0] + " failed: " + result.err);
  return result.out;
}

void TmuxSession::SendKeys(const std::vector<std::string>& names) {
  std::vector<std::string> arguments = {"send-keys", "-t", Session};
  arguments.insert(arguments.end(), names.begin(), names.end());
  Tmux(arguments);
}

// With -l, "Enter" is typed as five letters instead of pressing the key.
void TmuxSession::SendText(const std::string& text) { Tmux({"send-keys", "-t", Session, "-l", text}); }

void TmuxSession::SendBytes(const std::string& bytes) {
  std::vector<std::string> arguments = {"send-keys", "-t", Session, "-H"};
  // Unsigned, so that bytes from 0x80 up give a valid index into Hex: 0x1b becomes "1b".
  for (unsigned char byte : bytes) {
    static constexpr char Hex[] = "0123456789abcdef";
    arguments.push_back(std::string{Hex[byte >> 4], Hex[byte & 15]});
  }
  Tmux(arguments);
}

std::vector<std::string> TmuxSession::CaptureRows() {
  std::vector<std::string> rows = SplitLines(Tmux({"capture-pane", "-p", "-t", Session}));
  // Fills up with empty rows when tmux printed fewer lines.
  rows.resize(static_cast<size_t>(rows_));
  return rows;
}

std::string TmuxSession::CaptureText() {
  std::string text;
  for (const std::string& row : CaptureRows()) text += row + "\n";
  return text;
}

std::vector<std::vector<CapturedCell>> TmuxSession::CaptureCells() {
  const std::vector<std::string> lines = SplitLines(Tmux({"capture-pane", "-p", "-e", "-t", Session}));
  std::vector<std::vector<CapturedCell>> cells(static_cast<size_t>(rows_));
  CapturedCell style;  // tmux carries the style from one line to the next
  for (size_t row = 0; row < cells.size() && row < lines.size(); ++row) {
    const std::string& line = lines[row];
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        // Finds the sequence's final byte, 0x40 to 0x7E. In ESC [ 1;31m that is the m, and "1;31"
        // is passed on. Sequences with another final byte are skipped, and an unfinished one ends
        // the line.
        size_t end = i + 2;
        while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
        if (end < line.size() && line[end] == 'm') ApplyGraphicRendition(line.substr(i + 2, end - i - 2), style);
        i = end + 1;
        continue;
      }
      const size_t length = Utf8Length(static_cast<unsigned char>(line[i]));
      // Takes the style in force; the glyph is then replaced by one whole UTF-8 character.
      CapturedCell cell = style;
      cell.glyph = line.substr(i, length);
      cells[row].push_back(cell);
      i += length;
    }
    cells[row].resize(static_cast<size_t>(columns_));
  }
  // Also reaches rows for which tmux printed no line, filling them with blank cells in default
  // colours.
  for (auto& row : cells) row.resize(static_cast<size_t>(columns_));
  return cells;
}

bool TmuxSession::WaitForText(const std::string& text, Duration timeout) {
  // Rows are joined by newlines, so text wrapped over two rows is not found.
  return PollUntil(timeout, [&] { return CaptureText().find(text) != std::string::npos; });
}

bool TmuxSession::WaitForTextGone(const std::string& text, Duration timeout) {
  // True at once if the text has not appeared yet, so wait for it to show first.
  return PollUntil(timeout, [&] { return CaptureText().find(text) == std::string::npos; });
}

std::optional<int> TmuxSession::WaitForExit(Duration timeout) {
  // Read from the runner's file: tmux does not always collect the status of a dead pane.
  std::optional<int> status;
  PollUntil(timeout, [&] {
    const std::string text = ReadFileText(scratch_ / "status");
    // The shell creates the file before echo fills it; without the final newline an empty or
    // partial file could pass for status 0.
    if (text.empty() || text.back() != '\n') return false;
    status = std::atoi(text.c_str());
    return true;
  });
  return status;
}

// Keeps the newline stty prints, as TerminalModeAfter does, so the two compare directly.
std::string TmuxSession::TerminalModeBefore() const { return ReadFileText(scratch_ / "mode-before"); }

std::string TmuxSession::TerminalModeAfter() const { return ReadFileText(scratch_ / "mode-after"); }

std::string TmuxSession::Format(const std::string& format) {
  std::string value = Tmux({"display-message", "-p", "-t", Session, format});
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

int TmuxSession::ProgramProcessId(Duration timeout) {
  int pid = 0;
  PollUntil(timeout, [&] {
    // Written just before the exec, so for a moment the id may still belong to the inner shell.
    const std::string text = ReadFileText(scratch_ / "pid");
    if (text.empty() || text.back() != '\n') return false;
    pid = std::atoi(text.c_str());
    return true;
  });
  return pid;
}

void TmuxSession::Resize(int columns, int rows) {
  Tmux({"resize-window", "-t", Session, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}
