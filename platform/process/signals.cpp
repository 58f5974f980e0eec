#include "platform/process/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/process/process.h"

namespace {

volatile sig_atomic_t jobWorkRuns = 0;
volatile sig_atomic_t ctrlCNoted = 0;
volatile sig_atomic_t errorIsTerminal = -1;  // -1: not looked at yet

constexpr char CtrlCNote[] =
    "\nCtrl-C does not stop dr-thulx: a job always runs to its end. Escape stops a search at its next directory; "
    "SIGTERM (kill PID) ends the run once the file under way is done.\n";

void NoteOnCtrlC(int) { NoteCtrlCDoesNotStop(); }
volatile sig_atomic_t deferredEndSignal = 0;

// Runs in the handler: EndProcessOnSignal is async-signal-safe.
void EndOnSignal(int number) {
  if (jobWorkRuns) {
    deferredEndSignal = number;
    return;
  }
  EndProcessOnSignal(128 + number);
}

bool IgnoredAtStart(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

sigset_t EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : EndSignalNumbers()) sigaddset(&signals, number);
  return signals;
}

}  // namespace

void InstallSignalHandler(int number, void (*handler)(int), bool unlessIgnored) {
  if (unlessIgnored && IgnoredAtStart(number)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

void SwitchOffCtrlBreak() {
  errorIsTerminal = ::isatty(STDERR_FILENO) == 1 ? 1 : 0;
  if (IgnoredAtStart(SIGINT)) {
    std::signal(SIGINT, SIG_IGN);
  } else {
    InstallSignalHandler(SIGINT, NoteOnCtrlC);
  }
  std::signal(SIGQUIT, SIG_IGN);
}

void SilenceCtrlCNote() { ctrlCNoted = 1; }

void NoteCtrlCDoesNotStop() {
  if (ctrlCNoted) return;
  ctrlCNoted = 1;
  if (errorIsTerminal < 0) errorIsTerminal = ::isatty(STDERR_FILENO) == 1 ? 1 : 0;
  if (errorIsTerminal == 0) return;
  size_t done = 0;
  while (done < sizeof CtrlCNote - 1) {
    const ssize_t written = ::write(STDERR_FILENO, CtrlCNote + done, sizeof CtrlCNote - 1 - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

void CatchEndSignals() {
  SwitchOffCtrlBreak();
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with EFBIG and takes the
  // path of every failed write, instead of killing the run in mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
  for (const int number : EndSignalNumbers()) InstallSignalHandler(number, EndOnSignal, true);
}

std::vector<int> EndSignalNumbers() {
  // Every signal whose default ends the process and that a program may
  // catch, except those that are ignored (SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ)
  // and those that report a fault of the program itself (SIGABRT, SIGBUS,
  // SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP), after which no job may go on.
  std::vector<int> numbers = {SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                              SIGPROF, SIGXCPU, SIGIO,   SIGSTKFLT, SIGPWR};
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
  EndProcess(128 + number);
}

void HoldEndSignals() {
  static const sigset_t signals = EndSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void ReleaseEndSignals() {
  static const sigset_t signals = EndSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

bool EndSignalsHeldHere() {
  sigset_t current;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, SIGTERM) == 1;
}
