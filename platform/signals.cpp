#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/process.h"

namespace {

// Read by the handlers; written only while `terminalKept` is 0.
volatile sig_atomic_t terminalKept = 0;
int keptDescriptor = -1;
bool modeKept = false;
termios keptMode{};
char resetBytes[255];
size_t resetLength = 0;

// Read by the handlers; written only while `programModeKept` is 0.
volatile sig_atomic_t programModeKept = 0;
volatile sig_atomic_t programModeOn = 0;  // the program's mode is on the terminal now
int programDescriptor = -1;
termios programMode{};
volatile sig_atomic_t terminalResumed = 0;

// Read by the end-signal handler; written only while `fileToRemoveKept` is 0.
volatile sig_atomic_t fileToRemoveKept = 0;
char fileToRemove[4096];

volatile sig_atomic_t jobWorkRuns = 0;
volatile sig_atomic_t deferredEndSignal = 0;

volatile sig_atomic_t terminalResized = 0;
int resizePipe[2] = {-1, -1};

// Everything below that a handler calls is async-signal-safe: tcgetpgrp,
// getpgrp, tcsetattr, write, unlink, sigaction, pthread_sigmask, raise, _exit.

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

[[noreturn]] void EndNow(int number) {
  if (fileToRemoveKept) ::unlink(fileToRemove);
  GiveTerminalBack();
  ::_exit(128 + number);
}

void EndOnSignal(int number) {
  if (jobWorkRuns) {
    deferredEndSignal = number;
    return;
  }
  EndNow(number);
}

void Install(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

// Stops the run the way SIGTSTP would, with the terminal given back first,
// and takes it again once the run continues.
void StopOnSignal(int number) {
  const int savedErrno = errno;
  GiveTerminalBack();
  Install(number, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, number);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(number);  // the run stops here until SIGCONT
  Install(number, StopOnSignal);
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

bool IgnoredAtStart(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void InstallUnlessIgnored(int number, void (*handler)(int)) {
  if (!IgnoredAtStart(number)) Install(number, handler);
}

}  // namespace

void SwitchOffCtrlBreak() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
}

void CatchEndSignals() {
  SwitchOffCtrlBreak();
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with EFBIG and takes the
  // path of every failed write, instead of killing the run in mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
  for (const int number : EndSignalNumbers()) InstallUnlessIgnored(number, EndOnSignal);
  InstallUnlessIgnored(SIGTSTP, StopOnSignal);
  Install(SIGCONT, ContinueOnSignal);
}

std::vector<int> EndSignalNumbers() {
  // Every signal whose default ends the process and that a program may
  // catch, except those that are ignored (SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ)
  // and those that report a fault of the program itself (SIGABRT, SIGBUS,
  // SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP), after which no job may go on.
  std::vector<int> numbers = {SIGTERM, SIGHUP,    SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                              SIGPROF, SIGXCPU,   SIGIO,   SIGSTKFLT, SIGPWR};
  // The real-time signals the C library leaves to programs.
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers.push_back(number);
  return numbers;
}

void BeginJobWork() {
  deferredEndSignal = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  jobWorkRuns = 1;
}

void EndJobWork() {
  jobWorkRuns = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // a signal from here on ends the run in its handler
  const int number = deferredEndSignal;
  if (number == 0) return;
  deferredEndSignal = 0;
  RemoveUnfinishedFile();
  EndProcess(128 + number);
}

bool InTerminalBackground(int descriptor) { return InBackground(descriptor); }

void KeepTerminalModeForSignals(int descriptor) {
  terminalKept = 0;
  keptDescriptor = descriptor;
  modeKept = ::tcgetattr(descriptor, &keptMode) == 0;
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
  std::atomic_signal_fence(std::memory_order_seq_cst);
  programDescriptor = descriptor;
  programMode = mode;
  programModeOn = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  programModeKept = 1;
}

bool ForgetProgramTerminalMode() {
  programModeKept = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool on = programModeOn != 0;
  programModeOn = 0;
  return on;
}

void TakeProgramTerminalModeAgain() { SetProgramModeIfForeground(); }

bool TakeTerminalResumed() {
  const bool resumed = terminalResumed != 0;
  terminalResumed = 0;
  return resumed;
}

void RemoveFileIfRunEnds(std::string_view name) {
  fileToRemoveKept = 0;
  if (name.empty() || name.size() >= sizeof fileToRemove) return;
  std::copy_n(name.begin(), name.size(), fileToRemove);
  fileToRemove[name.size()] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the name is whole before the handler may read it
  fileToRemoveKept = 1;
}

void ForgetFileToRemove() { fileToRemoveKept = 0; }

namespace {
sigset_t EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : EndSignalNumbers()) sigaddset(&signals, number);
  return signals;
}
}  // namespace

void HoldEndSignals() {
  static const sigset_t signals = EndSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void ReleaseEndSignals() {
  static const sigset_t signals = EndSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void RemoveUnfinishedFile() {
  if (fileToRemoveKept) ::unlink(fileToRemove);
  fileToRemoveKept = 0;
}

int WatchTerminalResize() {
  if (resizePipe[0] < 0 && ::pipe2(resizePipe, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  Install(SIGWINCH, NoteResize);
  return resizePipe[0];
}

bool TakeTerminalResized() {
  char drained[64];
  while (resizePipe[0] >= 0 && ::read(resizePipe[0], drained, sizeof drained) > 0) {
  }
  const bool resized = terminalResized != 0;
  terminalResized = 0;
  return resized;
}
