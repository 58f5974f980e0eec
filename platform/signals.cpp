#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

// Read by the end-signal handler; written only while `terminalKept` is 0.
volatile sig_atomic_t terminalKept = 0;
int keptDescriptor = -1;
bool modeKept = false;
termios keptMode{};
char resetBytes[255];
size_t resetLength = 0;

// Read by the end-signal handler; written only while `fileToRemoveKept` is 0.
volatile sig_atomic_t fileToRemoveKept = 0;
char fileToRemove[4096];

volatile sig_atomic_t terminalResized = 0;
int resizePipe[2] = {-1, -1};

// Async-signal-safe: only unlink, write, tcsetattr and _exit.
void EndOnSignal(int number) {
  if (fileToRemoveKept) ::unlink(fileToRemove);
  if (terminalKept) {
    if (resetLength > 0) {
      ssize_t written = ::write(STDOUT_FILENO, resetBytes, resetLength);
      (void)written;
    }
    if (modeKept) ::tcsetattr(keptDescriptor, TCSADRAIN, &keptMode);
  }
  ::_exit(128 + number);
}

void NoteResize(int) {
  const int savedErrno = errno;
  terminalResized = 1;
  const char wake = 1;
  ssize_t written = ::write(resizePipe[1], &wake, 1);
  (void)written;
  errno = savedErrno;
}

void Install(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

}  // namespace

void SwitchOffCtrlBreak() { std::signal(SIGINT, SIG_IGN); }

void CatchEndSignals() {
  SwitchOffCtrlBreak();
  Install(SIGTERM, EndOnSignal);
  Install(SIGHUP, EndOnSignal);
}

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
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}
}  // namespace

void HoldEndSignals() {
  const sigset_t signals = EndSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void ReleaseEndSignals() {
  const sigset_t signals = EndSignals();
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
