#include "platform/terminal/terminal_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/process/process.h"
#include "platform/process/signals.h"

namespace {

// The flags the handlers read and set are atomics: a handler runs on
// whichever thread takes the signal (a crew thread among them), and a lock-free
// atomic is safe both in a handler and between threads.
using SignalFlag = std::atomic<int>;
static_assert(SignalFlag::is_always_lock_free);

// Read by the handlers; written only while `terminalKept` is 0.
SignalFlag terminalKept{0};
int keptDescriptor = -1;
bool modeKept = false;
termios keptMode{};
char resetBytes[255];
size_t resetLength = 0;

// Read by the handlers; written only while `programModeKept` is 0.
SignalFlag programModeKept{0};
SignalFlag programModeOn{0};  // the program's mode is on the terminal now
int programDescriptor = -1;
termios programMode{};
SignalFlag terminalResumed{0};

SignalFlag terminalResized{0};
int resizePipe[2] = {-1, -1};

// Everything below that a handler calls is async-signal-safe: tcgetpgrp,
// getpgrp, tcsetattr, write, sigaction, pthread_sigmask, raise.

bool InBackground(int descriptor) {
  const pid_t foreground = ::tcgetpgrp(descriptor);
  return foreground > 0 && foreground != ::getpgrp();
}

void WakeWaits() {
  if (resizePipe[1] < 0) return;
  const char wake = 1;
  ssize_t written = ::write(resizePipe[1], &wake, 1);
  (void)written;
}

// The user's mode and screen back, unless the terminal belongs to another
// process group now (a run continued in the background leaves it alone).
// The terminal's clean-up on an end signal's way out.
void GiveTerminalBack() {
  if (!terminalKept || InBackground(keptDescriptor)) return;
  if (resetLength > 0) {
    ssize_t written = ::write(STDOUT_FILENO, resetBytes, resetLength);
    (void)written;
  }
  if (modeKept) ::tcsetattr(keptDescriptor, TCSADRAIN, &keptMode);
  programModeOn = 0;
}

void SetProgramModeIfForeground() {
  if (programModeKept && !programModeOn && !InBackground(programDescriptor) &&
      ::tcsetattr(programDescriptor, TCSADRAIN, &programMode) == 0) {
    programModeOn = 1;
  }
}

void TakeTerminalAgain() {
  SetProgramModeIfForeground();
  terminalResumed = 1;
  WakeWaits();
}

// Stops the run the way SIGTSTP would, with the terminal given back first,
// and takes it again once the run continues.
void StopOnSignal(int number) {
  const int savedErrno = errno;
  GiveTerminalBack();
  InstallSignalHandler(number, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, number);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(number);  // the run stops here until SIGCONT
  InstallSignalHandler(number, StopOnSignal);
  TakeTerminalAgain();
  errno = savedErrno;
}

void ContinueOnSignal(int) {
  const int savedErrno = errno;
  TakeTerminalAgain();
  errno = savedErrno;
}

void NoteResize(int) {
  const int savedErrno = errno;
  terminalResized = 1;
  WakeWaits();
  errno = savedErrno;
}

}  // namespace

void CatchStopSignals() {
  InstallSignalHandler(SIGTSTP, StopOnSignal, true);
  InstallSignalHandler(SIGCONT, ContinueOnSignal);
}

bool InTerminalBackground(int descriptor) { return InBackground(descriptor); }

void KeepTerminalModeForSignals(int descriptor) {
  terminalKept = 0;
  keptDescriptor = descriptor;
  modeKept = ::tcgetattr(descriptor, &keptMode) == 0;
  // On the way out in order the console device restores the terminal itself.
  RegisterEndCleanUp({nullptr, GiveTerminalBack});
  terminalKept = 1;
}

void KeepTerminalResetForSignals(std::string_view bytes) {
  terminalKept = 0;
  resetLength = std::min(bytes.size(), sizeof resetBytes);
  std::copy_n(bytes.begin(), resetLength, resetBytes);
  terminalKept = 1;
}

void ForgetTerminalForSignals() { terminalKept = 0; }

void NoteProgramTerminalMode(int descriptor, const termios& mode) {
  programModeKept = 0;
  programDescriptor = descriptor;
  programMode = mode;
  programModeOn = 1;
  programModeKept = 1;
}

bool ForgetProgramTerminalMode() {
  programModeKept = 0;
  return programModeOn.exchange(0) != 0;
}

void TakeProgramTerminalModeAgain() { SetProgramModeIfForeground(); }

bool TakeTerminalResumed() { return terminalResumed.exchange(0) != 0; }

int WatchTerminalResize() {
  if (resizePipe[0] < 0 && ::pipe2(resizePipe, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  InstallSignalHandler(SIGWINCH, NoteResize);
  return resizePipe[0];
}

bool TakeTerminalResized() {
  char drained[64];
  while (resizePipe[0] >= 0 && ::read(resizePipe[0], drained, sizeof drained) > 0) {
  }
  return terminalResized.exchange(0) != 0;
}
