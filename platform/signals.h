#pragma once
// Signals: what Ctrl-C, the end signals and a resized terminal do to a run.
#include <string_view>

// From here on Ctrl-C (SIGINT) never stops the run.
void SwitchOffCtrlBreak();

// From here on SIGINT is ignored, and SIGTERM and SIGHUP end the run with the
// exit code 128 + the signal's number, after putting back the terminal as kept
// below. Called before a screen library starts, so that it leaves them alone.
void CatchEndSignals();

// Keeps the mode of the terminal on `descriptor` as it is now, to be set again
// when an end signal comes.
void KeepTerminalModeForSignals(int descriptor);
// Bytes written to standard output when an end signal comes (leave the
// alternate screen, show the cursor, reset the colours). At most 255 are kept.
void KeepTerminalResetForSignals(std::string_view bytes);
// The terminal has been put back: an end signal now only ends the run.
void ForgetTerminalForSignals();

// A file the run is writing that holds nothing the user needs yet (an
// intermediate copy of a file that is still whole): it is removed when an end
// signal or the I/O error report ends the run before ForgetFileToRemove, so
// that a failed job leaves no half-written file behind. One at a time; a name
// longer than the kept buffer is not kept.
void RemoveFileIfRunEnds(std::string_view name);
// Holds back the end signals until ReleaseEndSignals, so that a file made and
// noted for removal is never left behind by a signal that comes in between.
void HoldEndSignals();
void ReleaseEndSignals();
void ForgetFileToRemove();
// Removes that file now, if one is kept; for the I/O error report.
void RemoveUnfinishedFile();

// Notes SIGWINCH from here on. Returns a descriptor that becomes readable
// when the terminal was resized, for waits to wake up on; -1 when none.
int WatchTerminalResize();
// True once for each time (or run of times) the terminal was resized.
bool TakeTerminalResized();
