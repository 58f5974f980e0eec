#pragma once
// The console device of a real run, on the process's standard input and output.
#include "platform/terminal/console_device.h"

enum class ConsoleStyle {
  Stream,      // command-line runs: a teletype stream, coloured on a terminal
  FullScreen,  // runs without parameters: the 80 x 25 screen drawn on the terminal
};

// Opens the device for the run; it lives until the process ends.
ConsoleDevice& OpenTerminalConsole(ConsoleStyle style);
