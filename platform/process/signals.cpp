#include "platform/process/signals.h"

#include <pthread.h>

#include <atomic>
#include <csignal>

#include "platform/process/process.h"

namespace {

volatile sig_atomic_t jobWorkRuns = 0;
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
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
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
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
}

void CatchEndSignals() {
  SwitchOffCtrlBreak();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
  InstallSignalHandler(SIGTERM, EndOnSignal, true);
  InstallSignalHandler(SIGHUP, EndOnSignal, true);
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
  const sigset_t signals = EndSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void ReleaseEndSignals() {
  const sigset_t signals = EndSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}
