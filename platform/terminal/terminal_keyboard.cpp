#include "platform/terminal/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/terminal/terminal_hang_up.h"
#include "platform/terminal/terminal_signals.h"
#include "platform/terminal/terminfo.h"

namespace {

enum class InputResult { Arrived, TimedOut, Woken, Ended };

// Waits up to `timeoutMilliseconds` (-1: for ever) for input and reads what
// has arrived into the pending bytes.
InputResult ReadInput(TerminalKeyboard& keyboard, int timeoutMilliseconds) {
  // A run in the background reads no keys: its input is over.
  if (keyboard.terminal && InTerminalBackground(keyboard.descriptor)) {
    keyboard.ended = true;
    return InputResult::Ended;
  }
  if (keyboard.raw) TakeProgramTerminalModeAgain();
  pollfd watched[2] = {{keyboard.descriptor, POLLIN, 0}, {keyboard.wakeDescriptor, POLLIN, 0}};
  const int ready = ::poll(watched, keyboard.wakeDescriptor >= 0 ? 2 : 1, timeoutMilliseconds);
  if (ready < 0) return errno == EINTR ? InputResult::Woken : InputResult::Ended;
  if (ready == 0) return InputResult::TimedOut;
  if (watched[0].revents == 0) return InputResult::Woken;
  const size_t room = keyboard.pending.size() - keyboard.pendingCount;
  assert(room > 0);
  const ssize_t got = ::read(keyboard.descriptor, keyboard.pending.data() + keyboard.pendingCount, room);
  if (got > 0) {
    keyboard.pendingCount += static_cast<size_t>(got);
    return InputResult::Arrived;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return InputResult::Woken;
  // A closed terminal is no key: not at a pause, a prompt or the notice.
  if (keyboard.terminal && TerminalHungUp(got, errno)) EndAsTerminalHangUp();
  keyboard.ended = true;  // end of file, a hang-up or a descriptor that cannot be read
  return InputResult::Ended;
}

void Decode(TerminalKeyboard& keyboard, bool settled) {
  const std::span<const uint8_t> bytes(keyboard.pending.data(), keyboard.pendingCount);
  const DecodedKey key = DecodeKey(keyboard.decoder, bytes, settled);
  if (key.consumed == 0) return;
  std::memmove(keyboard.pending.data(), keyboard.pending.data() + key.consumed, keyboard.pendingCount - key.consumed);
  keyboard.pendingCount -= key.consumed;
  keyboard.ready = key.codes;
  keyboard.readyCount = key.codeCount;
  keyboard.readyNext = 0;
}

}  // namespace

void LearnTerminalKeys(TerminalKeyboard& keyboard) {
  if (!keyboard.terminal) return;
  KeyDecoder& decoder = keyboard.decoder;
  decoder.sequences.clear();
  for (const TerminfoKey& key : TerminfoKeys()) {
    const std::string bytes = TerminalString(key.capability);
    // Only escape sequences: a key string that is a plain byte would hide that byte.
    if (bytes.size() >= 2 && bytes.size() <= MaxKeySequenceLength && bytes[0] == '\x1b') {
      decoder.sequences.push_back(KeySequence{bytes, key.scanCode});
    }
  }
}

void OpenKeyboard(TerminalKeyboard& keyboard, int descriptor) {
  keyboard.descriptor = descriptor;
  keyboard.terminal = ::isatty(descriptor) == 1 && ::tcgetattr(descriptor, &keyboard.originalMode) == 0;
  keyboard.decoder = KeyDecoder{};
  keyboard.decoder.terminal = keyboard.terminal;
}

void EnterRawMode(TerminalKeyboard& keyboard) {
  if (!keyboard.terminal || InTerminalBackground(keyboard.descriptor)) return;
  termios mode{};
  if (::tcgetattr(keyboard.descriptor, &mode) != 0) return;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  keyboard.raw = ::tcsetattr(keyboard.descriptor, TCSADRAIN, &mode) == 0;
  if (keyboard.raw) NoteProgramTerminalMode(keyboard.descriptor, mode);
}

void RestoreKeyboard(TerminalKeyboard& keyboard) {
  if (!keyboard.raw) return;
  keyboard.raw = false;
  // After a stop the user's mode may be on already, in a terminal that now
  // belongs to the shell.
  if (ForgetProgramTerminalMode()) ::tcsetattr(keyboard.descriptor, TCSADRAIN, &keyboard.originalMode);
}

KeyboardState GatherKey(TerminalKeyboard& keyboard, bool wait) {
  for (;;) {
    if (keyboard.readyNext < keyboard.readyCount) return KeyboardState::KeyReady;
    if (keyboard.pendingCount > 0) {
      const size_t before = keyboard.pendingCount;
      Decode(keyboard, keyboard.ended);
      if (keyboard.pendingCount < before) continue;
      // The start of a sequence: give the rest a short while to arrive.
      const InputResult more = ReadInput(keyboard, EscapeWaitMilliseconds);
      if (more == InputResult::Woken) return KeyboardState::NoKey;
      if (more == InputResult::TimedOut || more == InputResult::Ended) Decode(keyboard, true);
      continue;
    }
    if (keyboard.ended) return KeyboardState::Ended;
    const InputResult input = ReadInput(keyboard, wait ? -1 : 0);
    if (input == InputResult::TimedOut || input == InputResult::Woken) return KeyboardState::NoKey;
  }
}

uint8_t TakeKey(TerminalKeyboard& keyboard) {
  assert(keyboard.readyNext < keyboard.readyCount);
  return keyboard.ready[keyboard.readyNext++];
}
