// The plain stream on any sequence of console writes, moves, clears and waits.
// Invariant: no crash and no sanitizer report; the stream holds no control
// byte but the line end, and no line is longer than the screen is wide.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/terminal/console.h"
#include "platform/terminal/screen.h"

namespace {

// The characters of a UTF-8 line: every byte that does not continue a sequence.
size_t CharacterCount(const std::string& line) {
  size_t count = 0;
  for (char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto console = FreshRun();
  size_t pos = 0;
  auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
  while (pos < size) {
    switch (next() % 6) {
      case 0: WriteChar(next()); break;  // any code, the control codes included
      case 1: {
        const int column = next() % ScreenColumns + 1;
        GotoXY(column, next() % ScreenRows + 1);
        break;
      }
      case 2: WriteLineEnd(); break;
      case 3: ClearScreen(); break;
      case 4: console->Present(TheScreen); break;  // a wait for a key
      case 5: WriteText(std::string(next() % 100, static_cast<char>('a' + next() % 26))); break;
    }
  }
  const std::string stream = console->Transcript();
  std::string line;
  for (char c : stream) {
    Require(c == '\n' || static_cast<unsigned char>(c) >= 32, "no control byte but the line end");
    if (c == '\n') {
      Require(CharacterCount(line) <= static_cast<size_t>(ScreenColumns), "no line wider than the screen");
      line.clear();
    } else {
      line += c;
    }
  }
  Require(CharacterCount(line) <= static_cast<size_t>(ScreenColumns), "no line wider than the screen");
  return 0;
}
