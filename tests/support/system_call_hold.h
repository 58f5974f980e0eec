#pragma once
// Holding the real program at a known point of its work, whatever the load:
// strace runs it and acts at the n-th call of a system call (a read of the
// file, a write of the new file, the rename), so that a test reacts to the
// job's own progress rather than to a timed guess of how long it lasts.
#include <string>
#include <vector>

struct SystemCallHold {
  std::string call;    // the system call, as strace names it ("pread64", "rename")
  std::string when;    // which calls, as strace's "when": "3", "2..5+3"
  std::string action;  // what happens on entry: "signal=SIGKILL", "delay_enter=1500000"
};

// The words to put before the program and its arguments so that it runs
// under the hold. Pre: strace is on the PATH.
std::vector<std::string> HoldPrefix(const SystemCallHold& hold);

// The same as one shell word list, each word quoted.
std::string HoldPrefixForShell(const SystemCallHold& hold);
