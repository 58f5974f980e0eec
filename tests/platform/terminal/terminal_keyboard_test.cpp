/*
 * Checks how bytes read from a descriptor become DOS key codes, and when a read waits, reports no
 * key or reports the end. The tests feed a pipe, which lets them control which bytes have arrived,
 * except for the last: it uses a pseudo-terminal, because raw mode needs a terminal device. The
 * order is OpenKeyboard, then GatherKey until it reports KeyReady, then TakeKey for one code. An
 * extended key takes two such rounds, 0 and then its own code.
 */
#include "platform/terminal/terminal_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void CloseWriteEnd() {
    ::close(ends[1]);
    // The destructor skips negative ends, so this keeps the descriptor from being closed twice,
    // when its number may belong to another file.
    ends[1] = -1;
  }
  int ends[2] = {-1, -1};
};

// The codes that are ready or arrive within the wait after an Escape.
std::vector<int> ReadyCodes(TerminalKeyboard& keyboard) {
  std::vector<int> codes;
  while (GatherKey(keyboard, false) == KeyboardState::KeyReady) codes.push_back(TakeKey(keyboard));
  return codes;
}

TEST(TerminalKeyboardTest, InputThatIsNoTerminalGivesItsBytesThenEndsWithoutWaiting) {
  Pipe input;
  input.Write("ab\r\n\x1b[A\xc2\xa3");
  input.CloseWriteEnd();
  TerminalKeyboard keyboard;
  OpenKeyboard(keyboard, input.ends[0]);
  EnterRawMode(keyboard);
  EXPECT_FALSE(keyboard.terminal);
  std::vector<int> codes;
  while (GatherKey(keyboard, true) == KeyboardState::KeyReady) codes.push_back(TakeKey(keyboard));
  // Without a terminal the Escape bytes stay 27, '[' and 'A' instead of an Up key; CR LF gives one
  // 13, and the two bytes of £ give 156.
  EXPECT_EQ(codes, (std::vector<int>{'a', 'b', 13, 27, '[', 'A', 156}));
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(GatherKey(keyboard, true), KeyboardState::Ended);
    ASSERT_EQ(GatherKey(keyboard, false), KeyboardState::Ended);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST(TerminalKeyboardTest, AKeyIsWaitingOnlyOnceItHasArrived) {
  Pipe input;
  TerminalKeyboard keyboard;
  OpenKeyboard(keyboard, input.ends[0]);
  // The write end is still open, so an empty pipe means no key yet, not the end of input.
  EXPECT_EQ(GatherKey(keyboard, false), KeyboardState::NoKey);
  input.Write("x");
  ASSERT_EQ(GatherKey(keyboard, false), KeyboardState::KeyReady);
  EXPECT_EQ(TakeKey(keyboard), 'x');
  EXPECT_EQ(GatherKey(keyboard, false), KeyboardState::NoKey);
}

TEST(TerminalKeyboardTest, ALoneEscapeIsToldFromASequenceByAShortWait) {
  Pipe input;
  TerminalKeyboard keyboard;
  OpenKeyboard(keyboard, input.ends[0]);
  keyboard.decoder.terminal = true;  // decode as a terminal's bytes

  input.Write("\x1b");
  const auto start = Clock::now();
  EXPECT_EQ(ReadyCodes(keyboard), std::vector<int>{27});
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(EscapeWaitMilliseconds - 5));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));

  input.Write("\x1b[");  // a sequence that never finishes: Escape, and "[" kept
  EXPECT_EQ(ReadyCodes(keyboard), (std::vector<int>{27, '['}));
  input.Write("\x1b[A\x1bOP\x1b[3~");
  // Up, F1 and Delete, each as 0 and its code.
  EXPECT_EQ(ReadyCodes(keyboard), (std::vector<int>{0, 72, 0, 59, 0, 83}));
}

TEST(TerminalKeyboardTest, AWaitForAKeyEndsWhenTheWakeDescriptorIsReadable) {
  Pipe input, wake;
  TerminalKeyboard keyboard;
  OpenKeyboard(keyboard, input.ends[0]);
  keyboard.wakeDescriptor = wake.ends[0];
  wake.Write("!");
  EXPECT_EQ(GatherKey(keyboard, true), KeyboardState::NoKey);
  input.Write("k");
  // The test has not read the wake byte back, and a waiting key is still reported.
  EXPECT_EQ(GatherKey(keyboard, true), KeyboardState::KeyReady);
  EXPECT_EQ(TakeKey(keyboard), 'k');
}

// Compares the flags and control characters field by field; the line speeds are left out, and
// padding bytes in the struct play no part.
bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(TerminalKeyboardTest, ATerminalIsReadRawAndPutBackAsItWas) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);

  TerminalKeyboard keyboard;
  OpenKeyboard(keyboard, terminal);
  ASSERT_TRUE(keyboard.terminal);
  EnterRawMode(keyboard);
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0U);
  EXPECT_EQ(raw.c_iflag & IXON, 0U);
  EXPECT_EQ(raw.c_oflag, before.c_oflag) << "output processing is left alone";

  // Ctrl-C is a key, and the terminal's sequences are decoded.
  ASSERT_EQ(::write(master, "\x03\x1b[A\x7f", 5), 5);
  // Five bytes make four codes: Ctrl-C 3, Up 0 and 72, Backspace 8. The loop stops at four because
  // the terminal stays open and another waiting call would block.
  std::vector<int> codes;
  while (codes.size() < 4 && GatherKey(keyboard, true) == KeyboardState::KeyReady) codes.push_back(TakeKey(keyboard));
  EXPECT_EQ(codes, (std::vector<int>{3, 0, 72, 8}));

  RestoreKeyboard(keyboard);
  // A second restore must leave the terminal's mode unchanged.
  RestoreKeyboard(keyboard);
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_TRUE(SameMode(before, after));
  ::close(terminal);
  ::close(master);
}

}  // namespace
