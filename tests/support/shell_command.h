#pragma once
// Running a shell command line from a test, with its output captured.
#include <string>

struct CommandResult {
  int exitCode = -1;   // 128 + signal number when a signal ended it
  std::string output;  // standard output and standard error together
};

// The text in single quotes, safe as one word of a shell command line.
std::string ShellQuoted(const std::string& text);

// Runs `commandLine` with /bin/sh, standard input empty, both outputs captured.
CommandResult RunShellCommand(const std::string& commandLine);

// True when `program` is found on the PATH.
bool ProgramOnPath(const std::string& program);
