#pragma once
// The end signals: what Ctrl-C, SIGTERM, SIGHUP and a reader that goes away do
// to a run. The terminal's own signals (a stop, a resize) are the terminal's.
#include <string_view>
#include <vector>

// From here on Ctrl-C (SIGINT) and Ctrl-\ (SIGQUIT) never stop the run. A
// Ctrl-C that comes as a signal gets the note of NoteCtrlCDoesNotStop; a
// SIGINT ignored when the run started stays ignored.
void SwitchOffCtrlBreak();
// Says once, on standard error when that is a terminal, that Ctrl-C does not
// stop a job and what does; for a Ctrl-C read as a key, too. Async-signal-safe.
void NoteCtrlCDoesNotStop();
// From here on the note is never written (a full screen owns the terminal).
void SilenceCtrlCNote();

// The end-signal handling of a real run, set up before a screen library
// starts so that it leaves these signals alone:
// - SIGINT (but for its note) and SIGQUIT are ignored; so is SIGPIPE: a reader that goes away
//   only ends what the console shows, never the job.
// - SIGXFSZ is ignored: a write past the file-size limit fails (EFBIG).
// - The end signals (EndSignalNumbers: SIGTERM, SIGHUP and the others whose
//   default ends the process) end the run with the exit code 128 + the
//   signal's number, through the clean-ups of the way out
//   (EndProcessOnSignal); while a job's work runs they wait for its end
//   (EndJobWork), so that no file is left half done.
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

// Holds back the end signals until ReleaseEndSignals, so that something made
// and registered for the way out is never left behind by a signal that comes
// in between.
void HoldEndSignals();
void ReleaseEndSignals();
// Whether this thread holds them back (a thread started while they were held
// does so for its whole life).
bool EndSignalsHeldHere();

// Sets `handler` for the signal, restarting interrupted calls; with
// `unlessIgnored`, a signal ignored when the run started stays ignored.
void InstallSignalHandler(int number, void (*handler)(int), bool unlessIgnored = false);
