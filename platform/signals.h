#pragma once
// Signals: what Ctrl-C, the end signals, a reader that goes away, a stop and a
// resized terminal do to a run.
#include <termios.h>

#include <string_view>
#include <vector>

// From here on Ctrl-C (SIGINT) and Ctrl-\ (SIGQUIT) never stop the run.
void SwitchOffCtrlBreak();

// The signal handling of a real run, set up before a screen library starts so
// that it leaves these signals alone:
// - SIGINT and SIGQUIT are ignored; so is SIGPIPE: a reader that goes away
//   only ends what the console shows, never the job.
// - SIGXFSZ is ignored: a write past the file-size limit fails (EFBIG).
// - The end signals (EndSignalNumbers: SIGTERM, SIGHUP and the others whose
//   default ends the process) end the run with the exit code 128 + the
//   signal's number, the terminal put back as kept below; while a job's work
//   runs they wait for its end (EndJobWork), so that no file is left half done.
// - SIGTSTP gives the terminal its user's mode back before the run stops;
//   SIGCONT takes the program's mode again, in the terminal's foreground only.
// - SIGTTIN and SIGTTOU are ignored: the terminal never stops a run.
// A signal that was ignored when the run started (nohup) stays ignored.
void CatchEndSignals();

// The signals that CatchEndSignals treats as SIGTERM, in the order of the
// manual page: SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGIO (SIGPOLL), SIGSTKFLT, SIGPWR and SIGRTMIN to SIGRTMAX.
std::vector<int> EndSignalNumbers();

// The work of a file job runs from BeginJobWork to EndJobWork; an end signal
// that comes meanwhile ends the run in EndJobWork, and nothing more is done.
void BeginJobWork();
void EndJobWork();

// True when the run's process group is not the foreground group of the
// terminal on `descriptor`: then it must not change the terminal's mode nor
// read from it. False for a descriptor that is no controlling terminal.
bool InTerminalBackground(int descriptor);

// Keeps the mode of the terminal on `descriptor` as it is now (the user's), to
// be set again when an end signal comes or the run is stopped.
void KeepTerminalModeForSignals(int descriptor);
// Bytes written to standard output when the user's mode is put back (leave
// the alternate screen, show the cursor, reset the colours). At most 255 are kept.
void KeepTerminalResetForSignals(std::string_view bytes);
// The terminal has been put back: an end signal now only ends the run.
void ForgetTerminalForSignals();

// The program's own mode has just been set on the terminal on `descriptor`;
// it is set again whenever the run continues after a stop in the foreground.
void NoteProgramTerminalMode(int descriptor, const termios& mode);
// The program's mode is no longer wanted. Returns whether it is on the
// terminal now, so that the caller puts the user's mode back; false when a
// stop already did (and the run went on in the background).
bool ForgetProgramTerminalMode();
// Sets the program's mode again if it is kept, not on and the run is in the
// terminal's foreground (it went on in the background and came back).
void TakeProgramTerminalModeAgain();
// True once after each time the run continued from a stop: what the terminal
// shows must be drawn again.
bool TakeTerminalResumed();

// A file the run is writing that holds nothing the user needs yet (an
// intermediate copy of a file that is still whole, an empty output file of
// the dialog): it is removed when an end signal or the I/O error report ends
// the run before ForgetFileToRemove, so that a failed job leaves no
// half-written file behind. One at a time; a name longer than the kept buffer
// is not kept.
void RemoveFileIfRunEnds(std::string_view name);
// Holds back the end signals until ReleaseEndSignals, so that a file made and
// noted for removal is never left behind by a signal that comes in between.
void HoldEndSignals();
void ReleaseEndSignals();
void ForgetFileToRemove();
// Removes that file now, if one is kept; for the I/O error report.
void RemoveUnfinishedFile();

// Notes SIGWINCH from here on. Returns a descriptor that becomes readable
// when the terminal was resized or the run continued from a stop, for waits
// to wake up on; -1 when none.
int WatchTerminalResize();
// True once for each time (or run of times) the terminal was resized.
bool TakeTerminalResized();
