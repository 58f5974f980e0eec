#include "platform/terminal/key_entry.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/process/process.h"
#include "platform/terminal/terminal_hang_up.h"
#include "platform/terminal/terminal_signals.h"

namespace {

constexpr char CtrlC = 3;
constexpr char CtrlD = 4;
constexpr char CtrlH = 8;
constexpr char CtrlU = 21;
constexpr char Delete = 127;

// A line as it is typed, in a buffer of its own that is wiped when done with.
struct TypedLine {
  std::array<char, KeyEntryMaxBytes> bytes{};
  size_t length = 0;
  ~TypedLine() { WipeMemory(bytes.data(), bytes.size()); }
  void Append(char c) {
    if (length < bytes.size()) bytes[length++] = c;
  }
  // Removes the last character, all the bytes of a UTF-8 sequence.
  void EraseLast() {
    while (length > 0 && (static_cast<unsigned char>(bytes[length - 1]) & 0xC0) == 0x80) --length;
    if (length > 0) --length;
  }
  bool SameAs(const TypedLine& other) const {
    return length == other.length && std::memcmp(bytes.data(), other.bytes.data(), length) == 0;
  }
};

// One byte; false at the end of input or on an error other than an interruption.
// A terminal that is gone ends the run as a hang-up does.
bool ReadByte(int descriptor, char& c, bool terminal = false) {
  for (;;) {
    const ssize_t got = ::read(descriptor, &c, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    if (terminal && TerminalHungUp(got, errno)) EndAsTerminalHangUp();
    return false;
  }
}

void WriteTo(int descriptor, const char* text) {
  size_t done = 0;
  const size_t size = std::strlen(text);
  while (done < size) {
    const ssize_t written = ::write(descriptor, text + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// Reads one line typed at the terminal on `input`, which is in a mode without
// echo: Enter ends it, Backspace erases a character, Ctrl-U the whole line.
KeyEntry ReadTypedLine(int input, TypedLine& line) {
  char c = 0;
  for (;;) {
    if (!ReadByte(input, c, true)) return KeyEntry::Cancelled;
    switch (c) {
      case '\r':
      case '\n': return KeyEntry::Read;
      case CtrlC:
      case CtrlD: return KeyEntry::Cancelled;
      case CtrlH:
      case Delete: line.EraseLast(); break;
      case CtrlU: line.length = 0; break;
      default:
        // Other control bytes (and the bytes of cursor keys) are no part of a key.
        if (static_cast<unsigned char>(c) >= 32) line.Append(c);
    }
  }
}

KeyEntry ReadFromTerminal(const char* prompt, const char* confirmPrompt, bool confirm, std::string& key) {
  const int input = STDIN_FILENO;
  // A run in the background neither reads the terminal nor changes its mode.
  if (InTerminalBackground(input)) return KeyEntry::Cancelled;
  // The prompt goes to the terminal itself, also when the output is redirected.
  int output = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  const bool ownOutput = output >= 0;
  if (!ownOutput) output = STDERR_FILENO;

  termios saved{};
  const bool haveMode = ::tcgetattr(input, &saved) == 0;
  if (haveMode) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    quiet.c_iflag &= ~static_cast<tcflag_t>(IXON);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    ::tcsetattr(input, TCSANOW, &quiet);
  }

  TypedLine first, second;
  WriteTo(output, prompt);
  KeyEntry result = ReadTypedLine(input, first);
  WriteTo(output, "\r\n");
  if (result == KeyEntry::Read && confirm) {
    WriteTo(output, confirmPrompt);
    result = ReadTypedLine(input, second);
    WriteTo(output, "\r\n");
    if (result == KeyEntry::Read && !first.SameAs(second)) result = KeyEntry::Mismatch;
  }

  if (haveMode) ::tcsetattr(input, TCSANOW, &saved);
  if (ownOutput) ::close(output);
  if (result == KeyEntry::Read) key.assign(first.bytes.data(), first.length);
  return result;
}

KeyEntry ReadFirstLine(std::string& key) {
  TypedLine line;
  char c = 0;
  bool any = false;
  while (ReadByte(STDIN_FILENO, c)) {
    any = true;
    if (c == '\n') break;
    line.Append(c);
  }
  if (!any) return KeyEntry::NoInput;
  if (line.length > 0 && line.bytes[line.length - 1] == '\r') --line.length;
  key.assign(line.bytes.data(), line.length);
  return KeyEntry::Read;
}

}  // namespace

KeyEntry ReadKeyEntry(const char* prompt, const char* confirmPrompt, bool confirm, std::string& key) {
  key.reserve(KeyEntryMaxBytes);  // no reallocation leaves a copy behind
  if (::isatty(STDIN_FILENO) == 1) return ReadFromTerminal(prompt, confirmPrompt, confirm, key);
  return ReadFirstLine(key);
}
