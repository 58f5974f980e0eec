#pragma once
// Running the program's paths inside a test, and running the real executable.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_console.h"

// Runs code that ends the run; returns the exit code it ended with, or nothing
// when the code returned normally.
std::optional<int> RunToEnd(const std::function<void()>& body);

// Puts every global record of the run back to its state at start-up and the
// console on `console`, with the clock fixed at 9:05:30.07.
void ResetRunState(ScriptedConsole& console);

struct ProgramResult {
  int exitCode = -1;  // 128 + signal number when a signal ended it
  std::string out;
  std::string err;
};

// Runs the built dr-thulx with the arguments in a working directory, with
// `input` as its standard input (closed after it) and its output captured.
ProgramResult RunExecutable(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                            const std::string& input = "");
// The same for another program built beside the tests, given by its path.
ProgramResult RunProgramFile(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& workingDirectory, const std::string& input = "");

std::string ExecutablePath();

// What the program writes in plain mode for the title bar (its row and the
// line end that the wrap at column 80 makes) and for the exit banner.
extern const std::string PlainTitleRow;
extern const std::string PlainBanner;
// The nine lines of the usage text under a heading, in plain mode.
std::string PlainUsage(const std::string& heading);
