// A test-only program for the terminal tests: the full-screen console with a
// coloured title row and a few glyphs, then every key code read shown on row 8.
// "c" hides or shows the cursor; "q" ends the run through EndProcess.
#include <string>

#include "platform/process/process.h"
#include "platform/process/signals.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_console.h"

namespace {

void DrawProbeScreen() {
  SetForeground(15);
  SetBackground(4);
  GotoXY(1, 1);
  std::string title = "Screen probe";
  title.resize(80, ' ');
  WriteText(title);
  SetBackground(0);
  SetForeground(14);
  GotoXY(10, 5);
  WriteChar(27);
  SetForeground(10);
  GotoXY(20, 5);
  WriteChar(240);
  SetForeground(9);
  SetBackground(1);
  GotoXY(30, 5);
  WriteChar(156);
  SetForeground(7);
  SetBackground(0);
  GotoXY(1, 8);
  WriteText("Keys:");
}

}  // namespace

int main() {
  SwitchOffCtrlBreak();
  SetUpConsole(OpenTerminalConsole(ConsoleStyle::FullScreen));
  DrawProbeScreen();
  for (;;) {
    const int code = ReadKeyCode();
    if (code == NoMoreKeys) EndProcess(3);
    WriteText(" ");
    WriteNumber(code);
    if (code == 'c') SetCursorShape(ReadCursorShape() == HiddenCursorShape ? NormalCursorShape : HiddenCursorShape);
    if (code == 'q') {
      GotoXY(1, 12);
      WriteText("Probe ended");
      EndProcess(0);
    }
  }
}
