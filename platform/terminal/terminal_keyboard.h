#pragma once
// The keyboard of a real run: the bytes of a file descriptor (standard input)
// decoded into key codes. A terminal is read in raw mode; other input is read
// as it comes, and its end is the end of the keys.
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/terminal/key_decoder.h"

// How long the bytes after an Escape may take to arrive and still be one key.
constexpr int EscapeWaitMilliseconds = 40;

struct TerminalKeyboard {
  int descriptor = 0;
  int wakeDescriptor = -1;  // readable when a wait should return early (a resize); -1 for none
  bool terminal = false;
  bool raw = false;  // the terminal's mode is changed and must be put back
  termios originalMode{};
  KeyDecoder decoder;
  std::array<uint8_t, 256> pending{};  // bytes read and not yet decoded
  size_t pendingCount = 0;
  std::array<uint8_t, 2> ready{};  // codes decoded and not yet read
  int readyCount = 0;
  int readyNext = 0;
  bool ended = false;  // the input has ended
};

// Takes the keyboard on `descriptor`, keeping the terminal's mode as it is now.
void OpenKeyboard(TerminalKeyboard& keyboard, int descriptor);

// On a terminal, learns its own key strings from its description, which must
// be loaded (LoadTerminalDescription, or the screen library).
void LearnTerminalKeys(TerminalKeyboard& keyboard);

// Raw input from the terminal's present mode: no echo, no line editing, no
// signal keys (Ctrl-C is the key 3), no flow control; output processing is left
// alone. Nothing happens when the input is not a terminal, or when the run is
// in the terminal's background: that run never changes the terminal's mode.
void EnterRawMode(TerminalKeyboard& keyboard);

// Puts the terminal's mode back as OpenKeyboard found it. Safe to call again.
void RestoreKeyboard(TerminalKeyboard& keyboard);

enum class KeyboardState {
  KeyReady,  // a code can be taken
  NoKey,     // nothing yet (without waiting), or a wait ended early
  Ended,     // no key will ever come again
};

// Decodes what has arrived; with `wait`, waits for a key until one is ready,
// the input ends or the wake descriptor becomes readable. A terminal whose
// foreground is another process group ends the input: a run in the background
// reads no keys. In the foreground the raw mode is put on again if a stop and
// a continue in the background left it off.
KeyboardState GatherKey(TerminalKeyboard& keyboard, bool wait);
// Pre: GatherKey returned KeyReady.
uint8_t TakeKey(TerminalKeyboard& keyboard);
