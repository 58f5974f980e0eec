#include "support/system_call_hold.h"

#include "support/shell_command.h"

std::vector<std::string> HoldPrefix(const SystemCallHold& hold) {
  // Only the program's first thread is traced, the one that reads and writes
  // the files, so that the helper threads of a pass run at their usual speed
  // (a signal still reaches the whole process); -qq and -o /dev/null: strace
  // says nothing of its own.
  return {"strace", "-qq",
          "-o",     "/dev/null",
          "-e",     "trace=" + hold.call,
          "-e",     "inject=" + hold.call + ":" + hold.action + ":when=" + hold.when};
}

std::string HoldPrefixForShell(const SystemCallHold& hold) {
  std::string words;
  for (const std::string& word : HoldPrefix(hold)) words += ShellQuoted(word) + " ";
  return words;
}
