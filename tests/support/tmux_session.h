#pragma once
// A real terminal for end-to-end tests: a command run in a detached tmux
// session on a private server, typed at with send-keys and read back with
// capture-pane. Every wait polls with a bounded timeout.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// One cell of a captured pane, with the colours tmux reports for it.
struct CapturedCell {
  std::string glyph = " ";  // UTF-8
  int foreground = -1;      // terminal colour number (0-7, 8-15 bright, up to 255); -1 the default
  int background = -1;
  bool bold = false;
  bool reverse = false;
};

struct TmuxOptions {
  int columns = 80;
  int rows = 25;
  std::string term = "tmux-256color";  // TERM inside the pane
  std::vector<std::string> environment = {"LANG=C.UTF-8"};
};

class TmuxSession {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration DefaultTimeout{5000};

  // Starts the program and its arguments (no shell) in the session's one pane,
  // under a small shell that records the terminal's mode (`stty -g`) before
  // and after it and its exit status, then keeps the pane open: the screen and
  // the terminal can be read as the program left them.
  explicit TmuxSession(const std::vector<std::string>& command, const TmuxOptions& options = {});
  ~TmuxSession();  // kills the private server
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Whether tmux can be run on this machine.
  static bool Available();

  // A scratch directory that lives as long as the session.
  const TempDir& Scratch() const { return scratch_; }

  // Keys by tmux's names: "F1", "Home", "Escape", "BSpace", "Enter", "C-c", "q".
  void SendKeys(const std::vector<std::string>& names);
  // Text typed as it stands, character by character.
  void SendText(const std::string& text);
  // Raw bytes, as a terminal could send them in one burst.
  void SendBytes(const std::string& bytes);

  // The pane's rows as text (UTF-8, trailing blanks dropped); always `rows` of them.
  std::vector<std::string> CaptureRows();
  // The pane's cells with their colours; always `rows` rows of `columns` cells.
  std::vector<std::vector<CapturedCell>> CaptureCells();
  // The pane's rows joined with "\n", for failure messages.
  std::string CaptureText();

  // Polls the pane until one of its rows holds `text`; false after the timeout.
  bool WaitForText(const std::string& text, Duration timeout = DefaultTimeout);
  // Polls the pane until none of its rows holds `text`; false after the timeout.
  bool WaitForTextGone(const std::string& text, Duration timeout = DefaultTimeout);
  // The program's exit status once it has ended (128 + n when signal n ended
  // it); nothing when it is still running after the timeout.
  std::optional<int> WaitForExit(Duration timeout = DefaultTimeout);
  // The terminal's mode as `stty -g` gave it before the program started, and
  // after it ended (empty until then).
  std::string TerminalModeBefore() const;
  std::string TerminalModeAfter() const;

  // A tmux format evaluated for the pane: "#{cursor_x}", "#{cursor_flag}", ...
  std::string Format(const std::string& format);
  // The process id of the program; 0 when it did not start within the timeout.
  int ProgramProcessId(Duration timeout = DefaultTimeout);
  void Resize(int columns, int rows);

 private:
  // Runs tmux on the private server; its standard output. Throws when tmux fails.
  std::string Tmux(const std::vector<std::string>& arguments);

  TempDir scratch_;
  std::string socketName_;
  int columns_, rows_;
};
