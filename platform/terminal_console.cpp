/*
 * Console events are rendered into a buffer that goes to standard output on a line feed, beyond
 * 4096 bytes, or on Present and Restore. Keys come straight from standard input, one byte at a
 * time, with no buffer in between.
 */
#include "platform/terminal_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stream_renderer.h"

namespace {

// The teletype device: the screen as a stream on standard output, keys as the
// bytes of standard input.
class StreamConsole : public ConsoleDevice {
 public:
  StreamConsole() { renderer_.colour = ::isatty(STDOUT_FILENO) == 1; }

  void Show(const ConsoleEvent& event, const Screen& screen) override {
    RenderEvent(renderer_, event, screen);
    if (event.kind == ConsoleEvent::Kind::LineFeed || renderer_.output.size() > 4096) Flush();
  }
  void Present(const Screen&) override { Flush(); }
  bool KeyWaiting() override {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // The end of a redirected file also polls as readable, so a true result can still be followed
    // by NoMoreKeys.
    return ::poll(&input, 1, 0) == 1 && (input.revents & POLLIN);
  }
  int ReadKey() override {
    unsigned char byte = 0;
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      // Enter arrives as a newline and is handed on as 13; the delete byte 127 becomes a
      // backspace, 8.
      if (got == 1) return byte == '\n' ? 13 : byte == 127 ? 8 : byte;
      if (got < 0 && errno == EINTR) continue;
      return NoMoreKeys;
    }
  }
  void Restore(const Screen&) override {
    if (renderer_.colour && renderer_.shownForeground >= 0) renderer_.output += ColourResetSequence();
    // With -1 here a second Restore adds no second colour reset.
    renderer_.shownForeground = renderer_.shownBackground = -1;
    Flush();
  }

 private:
  void Flush() {
    size_t done = 0;
    while (done < renderer_.output.size()) {
      const ssize_t written = ::write(STDOUT_FILENO, renderer_.output.data() + done, renderer_.output.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      // A write may take only part: after 4096 of 5000 bytes, the next one starts at offset 4096.
      done += static_cast<size_t>(written);
    }
    renderer_.output.clear();
  }

  StreamRenderer renderer_;
};

}  // namespace

ConsoleDevice& OpenTerminalConsole(ConsoleStyle) {
  static StreamConsole console;
  return console;
}
