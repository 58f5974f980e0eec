#pragma once
// Signals: what Ctrl-C and the terminal's signals do to a run.

// From here on Ctrl-C (SIGINT) never stops the run; SIGTERM and SIGHUP restore
// the terminal before the process ends.
void SwitchOffCtrlBreak();
