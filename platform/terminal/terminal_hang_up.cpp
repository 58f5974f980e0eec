#include "platform/terminal/terminal_hang_up.h"

#include <cerrno>
#include <csignal>

bool TerminalHungUp(ssize_t got, int error) { return got == 0 || (got < 0 && error == EIO); }

void EndAsTerminalHangUp() {
  // The run's own SIGHUP handling decides: it waits for a job under way,
  // removes an unfinished file and puts the terminal back; an ignored SIGHUP
  // does nothing.
  ::raise(SIGHUP);
}
