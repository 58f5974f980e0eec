#include "platform/terminal/terminal_console.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/process/signals.h"
#include "platform/terminal/colour_choice.h"
#include "platform/terminal/full_screen_renderer.h"
#include "platform/terminal/stream_renderer.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_signals.h"
#include "platform/terminal/terminfo.h"

namespace {

using Clock = std::chrono::steady_clock;

// Output to a file or a pipe is written once this much is waiting, or at the
// next line end or pass once this long has passed since the last write.
constexpr size_t StreamBufferSize = 16 * 1024;
constexpr auto StreamFlushInterval = std::chrono::milliseconds(100);

// A job's lines appear at most this long after they were written.
constexpr auto LineRefreshInterval = std::chrono::milliseconds(50);

// False when the output is gone (a reader that went away, a terminal that
// hung up): the console then writes nothing more, and the run goes on as if
// its output were /dev/null.
bool WriteAll(int descriptor, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      pollfd writable{descriptor, POLLOUT, 0};
      ::poll(&writable, 1, -1);
    } else if (written == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Waits for one code; NoMoreKeys once the input has ended. `whileWaiting`
// runs whenever a wait ended early (the terminal was resized).
template <typename WhileWaiting>
int WaitForCode(TerminalKeyboard& keyboard, WhileWaiting whileWaiting) {
  for (;;) {
    switch (GatherKey(keyboard, true)) {
      case KeyboardState::KeyReady: return TakeKey(keyboard);
      case KeyboardState::Ended: return NoMoreKeys;
      case KeyboardState::NoKey: whileWaiting(); break;
    }
  }
}

// Whether the environment's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
// The run's own locale is left as it was: the command line is read byte by byte.
bool UserCharacterSetIsUtf8() {
  const std::string kept = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_CTYPE, kept.c_str());
  return utf8;
}

// The teletype device: the screen as a stream on standard output, in colour
// when that is a terminal; keys from standard input, raw when it is a terminal.
class StreamConsole : public ConsoleDevice {
 public:
  StreamConsole() {
    const bool outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    outputIsTerminal_ = outputIsTerminal;
    CatchEndSignals();
    CatchStopSignals();
    OpenKeyboard(keyboard_, STDIN_FILENO);
    const int described = outputIsTerminal ? STDOUT_FILENO : STDIN_FILENO;
    const bool haveDescription = (outputIsTerminal || keyboard_.terminal) && LoadTerminalDescription(described);
    if (keyboard_.terminal && haveDescription) LearnTerminalKeys(keyboard_);
    // Cursor controls only where the terminal has them, and colours only
    // where it has colours and NO_COLOR does not turn them off: a dumb
    // terminal gets the plain stream.
    renderer_.terminal =
        outputIsTerminal && haveDescription && !TerminalString("clear").empty() && !TerminalString("cuf").empty();
    renderer_.colour = renderer_.terminal && TerminalNumber("colors") >= 8 && !ColourTurnedOff();
    renderer_.utf8 = UserCharacterSetIsUtf8();
    KeepTerminalModeForSignals(STDIN_FILENO);
    if (renderer_.colour) KeepTerminalResetForSignals(ColourResetSequence());
    EnterRawMode(keyboard_);
  }

  // The menu puts characters into rows after their line end (its letters), so
  // on a plain stream its rows are held until the cursor goes on; the lines of
  // a command-line run are ready as each line ends.
  void HoldRowsAfterTheirLineEnd(bool hold) { holdRows_ = hold; }

  // A terminal gets each line as it ends; a file or a pipe gets the output in
  // large writes, a few a second at most, and whatever is waiting before each
  // wait for a key (a pause) and at the end of the run, the error report
  // included.
  void Show(const ConsoleEvent& event, const Screen& screen) override {
    // A stop reset the terminal's colours: they are given again with the next text.
    if (TakeTerminalResumed()) renderer_.shownForeground = renderer_.shownBackground = -1;
    RenderEvent(renderer_, event, screen);
    if (event.kind == ConsoleEvent::Kind::LineFeed && !holdRows_) FlushRows(renderer_);
    if (renderer_.output.size() >= StreamBufferSize) {
      Flush();
    } else if (event.kind == ConsoleEvent::Kind::LineFeed && WriteDue()) {
      Flush();
    }
  }
  void Present(const Screen&) override {
    FlushRows(renderer_);
    Flush();
  }
  // On a terminal the text is written behind the cursor and the cursor stepped
  // back over it, so the next text overwrites it; a plain stream shows nothing.
  void ShowProgress(std::string_view text) override {
    NoteCtrlCTypedDuringThePass();
    if (!renderer_.terminal) {
      // Nothing to show, but the lines waiting appear: a long pass is under way.
      FlushRows(renderer_);
      Flush();
      return;
    }
    if (text.empty()) {
      renderer_.output.append(progressLength_, ' ');
      renderer_.output.append(progressLength_, '\b');
      progressLength_ = 0;
    } else {
      renderer_.output.append(text);
      renderer_.output.append(text.size(), '\b');
      progressLength_ = text.size();
    }
    Flush();
  }
  void PassBegins(const Screen&) override {
    if (!WriteDue()) return;
    FlushRows(renderer_);
    Flush();
  }
  bool KeyWaiting() override { return GatherKey(keyboard_, false) == KeyboardState::KeyReady; }
  // On a raw terminal Ctrl-C is a key like any other (a search drops it at
  // its next look for a key); the user learns once that it stops nothing.
  int ReadKey() override {
    const int code = WaitForCode(keyboard_, [] {});
    if (code == CtrlCCode && keyboard_.terminal) NoteCtrlCDoesNotStop();
    return code;
  }
  void Restore(const Screen&) override {
    if (restored_) return;
    restored_ = true;
    FlushRows(renderer_);
    if (renderer_.colour && renderer_.shownForeground >= 0) renderer_.output += ColourResetSequence();
    renderer_.shownForeground = renderer_.shownBackground = -1;
    Flush();
    RestoreKeyboard(keyboard_);
    ForgetTerminalForSignals();
  }

 private:
  static constexpr uint8_t CtrlCCode = 3;

  // A long pass reads no key; the keys typed meanwhile wait, and the note is
  // given while the pass goes on.
  void NoteCtrlCTypedDuringThePass() {
    if (!keyboard_.terminal || GatherKey(keyboard_, false) != KeyboardState::KeyReady) return;
    for (auto i = keyboard_.readyNext; i < keyboard_.readyCount; ++i) {
      if (keyboard_.ready[i] == CtrlCCode) {
        Flush();
        NoteCtrlCDoesNotStop();
        return;
      }
    }
  }

  void Flush() {
    if (!outputLost_ && !WriteAll(STDOUT_FILENO, renderer_.output)) outputLost_ = true;
    renderer_.output.clear();
    lastFlush_ = Clock::now();
  }
  // At a line end or the start of a pass: at once on a terminal, otherwise
  // once the last write is a while ago.
  bool WriteDue() const { return outputIsTerminal_ || Clock::now() - lastFlush_ >= StreamFlushInterval; }

  bool outputIsTerminal_ = false;
  StreamRenderer renderer_;
  bool outputLost_ = false;
  Clock::time_point lastFlush_ = Clock::now();
  TerminalKeyboard keyboard_;
  bool holdRows_ = false;
  size_t progressLength_ = 0;
  bool restored_ = false;
};

// The screen drawn whole on the terminal, redrawn when the terminal is resized.
class FullScreenConsole : public ConsoleDevice {
 public:
  // False when the terminal cannot be driven; nothing is changed then.
  bool Start() {
    CatchEndSignals();
    CatchStopSignals();
    // A line on standard error would land in the middle of the picture; in
    // the menu Ctrl-C is a key the menu drops anyway.
    SilenceCtrlCNote();
    KeepTerminalModeForSignals(STDIN_FILENO);
    OpenKeyboard(keyboard_, STDIN_FILENO);
    keyboard_.wakeDescriptor = WatchTerminalResize();
    if (!StartFullScreen(full_)) {
      ForgetTerminalForSignals();
      return false;
    }
    LearnTerminalKeys(keyboard_);
    EnterRawMode(keyboard_);
    KeepTerminalResetForSignals(FullScreenResetBytes());
    return true;
  }

  void Show(const ConsoleEvent& event, const Screen& screen) override {
    latest_ = &screen;
    if (event.kind == ConsoleEvent::Kind::LineFeed && Clock::now() - lastRefresh_ >= LineRefreshInterval) {
      Refresh(screen);
    }
  }
  void Present(const Screen& screen) override {
    latest_ = &screen;
    Refresh(screen);
  }
  // Drawn over a copy of the screen at the cursor; the screen itself is unchanged.
  void ShowProgress(std::string_view text) override {
    if (latest_ == nullptr || restored_) return;
    if (text.empty()) {
      Refresh(*latest_);
      return;
    }
    Screen shown = *latest_;
    int column = shown.cursorColumn;
    for (char c : text) {
      if (column > ScreenColumns) break;
      shown.cells[shown.cursorRow - 1][column - 1] =
          ScreenCell{static_cast<uint8_t>(c), shown.foreground, shown.background};
      ++column;
    }
    FollowResize();
    if (InTerminalBackground(STDOUT_FILENO)) return;
    DrawFullScreen(full_, shown);
  }
  bool KeyWaiting() override {
    FollowResize();
    return GatherKey(keyboard_, false) == KeyboardState::KeyReady;
  }
  int ReadKey() override {
    return WaitForCode(keyboard_, [this] { FollowResize(); });
  }
  void Restore(const Screen& screen) override {
    if (restored_) return;
    restored_ = true;
    // Continued in the background after a stop, the run has given the
    // terminal back already and leaves it to the shell.
    const bool inForeground = !InTerminalBackground(STDOUT_FILENO);
    if (inForeground) EndFullScreen(full_);
    RestoreKeyboard(keyboard_);
    ForgetTerminalForSignals();
    if (inForeground) WriteAll(STDOUT_FILENO, FinalScreenLead() + FinalScreenText(screen, full_.utf8));
  }

 private:
  void Refresh(const Screen& screen) {
    if (restored_) return;
    FollowResize();
    if (InTerminalBackground(STDOUT_FILENO)) return;
    DrawFullScreen(full_, screen);
    lastRefresh_ = Clock::now();
  }
  // Handles a resize or a stop noted since the last look: the message, or the
  // whole picture again. After a stop the screen library takes the terminal
  // back as after its own end, once the run is in the foreground again.
  void FollowResize() {
    if (restored_) return;
    bool redraw = TakeTerminalResized();
    if (resumePending_ || TakeTerminalResumed()) {
      resumePending_ = InTerminalBackground(STDOUT_FILENO);
      if (!resumePending_) {
        ResumeFullScreen(full_);
        EnterRawMode(keyboard_);
        redraw = true;
      }
    }
    if (!redraw) return;
    ResizeFullScreen(full_);
    if (latest_ != nullptr) DrawFullScreen(full_, *latest_);
  }

  FullScreen full_;
  TerminalKeyboard keyboard_;
  const Screen* latest_ = nullptr;
  Clock::time_point lastRefresh_{};
  bool restored_ = false;
  bool resumePending_ = false;  // continued from a stop while in the background
};

// The full screen needs the terminal's mode changed, which a run in the
// background must never do.
bool StandardStreamsAreTerminals() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1 && !InTerminalBackground(STDIN_FILENO);
}

}  // namespace

ConsoleDevice& OpenTerminalConsole(ConsoleStyle style) {
  if (style == ConsoleStyle::FullScreen && StandardStreamsAreTerminals()) {
    static FullScreenConsole fullScreen;
    static const bool started = fullScreen.Start();
    if (started) return fullScreen;
  }
  static StreamConsole stream;
  stream.HoldRowsAfterTheirLineEnd(style == ConsoleStyle::FullScreen);
  return stream;
}
