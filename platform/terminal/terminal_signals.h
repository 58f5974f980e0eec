#pragma once
// The terminal across signals: its user's mode given back when the run stops
// or ends on a signal, the program's mode taken again when the run goes on,
// and a resized terminal noted.
#include <termios.h>

#include <string_view>

// SIGTSTP gives the terminal its user's mode back before the run stops;
// SIGCONT takes the program's mode again, in the terminal's foreground only.
// A SIGTSTP that was ignored when the run started (nohup) stays ignored.
void CatchStopSignals();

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

// Notes SIGWINCH from here on. Returns a descriptor that becomes readable
// when the terminal was resized or the run continued from a stop, for waits
// to wake up on; -1 when none.
int WatchTerminalResize();
// True once for each time (or run of times) the terminal was resized.
bool TakeTerminalResized();
