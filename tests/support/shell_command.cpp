/*
 * Runs command lines through the shell for the tests, which quote paths with ShellQuoted, join the
 * pieces and get back the exit code with both output streams merged.
 */
#include "support/shell_command.h"

#include <stdio.h>
#include <sys/wait.h>

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

CommandResult RunShellCommand(const std::string& commandLine) {
  CommandResult result;
  // The parentheses make the redirections cover the whole line, not just its last command.
  const std::string full = "(" + commandLine + ") </dev/null 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got = 0;
  while ((got = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

bool ProgramOnPath(const std::string& program) {
  return RunShellCommand("command -v " + ShellQuoted(program)).exitCode == 0;
}
