#pragma once
// The end of a terminal's input: the terminal was closed or hung up. At a
// pause or a prompt that must not count as a key, so the run ends as the
// hang-up signal ends it.
#include <sys/types.h>

// True when a read of `got` bytes (errno `error` when negative) from the
// terminal means that the terminal is gone: the end of its input, or EIO.
bool TerminalHungUp(ssize_t got, int error);

// Ends the run as SIGHUP does: at once with 129 between jobs, after the job
// under way has finished during one. Where SIGHUP was ignored when the run
// started (trap '' HUP), it returns and the input has simply ended.
void EndAsTerminalHangUp();
