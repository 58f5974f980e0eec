#include "platform/process/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process/dos_errors.h"

namespace {

bool endThrows = false;

// A fixed table, filled in order and never shrunk, so that a signal handler
// can walk it while the run registers: an entry is whole before the count
// that shows it grows.
constexpr int MaxEndCleanUps = 16;
EndCleanUp cleanUps[MaxEndCleanUps];
std::atomic<int> cleanUpCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// The leaving note: the length is set after the bytes, and 0 first when they
// change, so that a handler never writes a half-made note.
constexpr size_t LeavingNoteRoom = 512;
char leavingNote[LeavingNoteRoom];
std::atomic<size_t> leavingNoteLength{0};
std::atomic<bool> leavingNoteHeld{false};
static_assert(std::atomic<size_t>::is_always_lock_free, "read in a signal handler");

bool SameCleanUp(const EndCleanUp& a, const EndCleanUp& b) {
  return a.undo == b.undo && a.undoOnSignal == b.undoOnSignal;
}

void RunCleanUps() {
  for (int i = cleanUpCount.load() - 1; i >= 0; --i) {
    if (cleanUps[i].undo) cleanUps[i].undo();
  }
}

// Async-signal-safe.
void WriteLeavingNote() {
  if (leavingNoteHeld.load()) return;
  const size_t length = leavingNoteLength.load();
  size_t done = 0;
  while (done < length) {
    const ssize_t written = ::write(STDERR_FILENO, leavingNote + done, length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

[[noreturn]] void Exit(int exitCode) {
  WriteLeavingNote();
  if (endThrows) throw ProcessEnded{exitCode};
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

bool WriteWhole(int descriptor, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void SetEndProcessThrows(bool throws) { endThrows = throws; }

void SetLeavingNote(std::string_view line) {
  leavingNoteLength.store(0);
  const size_t length = std::min(line.size(), LeavingNoteRoom);
  std::memcpy(leavingNote, line.data(), length);
  leavingNoteLength.store(length);
}

void HoldLeavingNote(bool held) { leavingNoteHeld.store(held); }

void RegisterEndCleanUp(EndCleanUp cleanUp) {
  const int count = cleanUpCount.load();
  for (int i = 0; i < count; ++i) {
    if (SameCleanUp(cleanUps[i], cleanUp)) return;
  }
  // The pieces that register are few and fixed; more is a fault of the program.
  if (count == MaxEndCleanUps) std::abort();
  cleanUps[count] = cleanUp;
  cleanUpCount.store(count + 1);
}

void EndProcess(int exitCode) {
  RunCleanUps();
  Exit(exitCode);
}

void EndProcessWithReport(int exitCode, std::string_view lastWords) {
  RunCleanUps();
  WriteStandardError(lastWords);
  Exit(exitCode);
}

void EndProcessOnSignal(int exitCode) {
  for (int i = cleanUpCount.load() - 1; i >= 0; --i) {
    if (cleanUps[i].undoOnSignal) cleanUps[i].undoOnSignal();
  }
  WriteLeavingNote();
  ::_exit(exitCode);
}

void EnsureStandardStreams() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free descriptor: this one.
      if (::open("/dev/null", O_RDWR) != descriptor) std::_Exit(ErrorFileNotOpen);
    }
  }
}

std::vector<std::string> ReadParameters(int argc, char** argv) {
  std::vector<std::string> parameters;
  parameters.reserve(static_cast<size_t>(argc));
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') parameters.emplace_back(argv[i]);
  }
  return parameters;
}

void ScrubParameter(int argc, char** argv, int number) {
  int seen = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0') continue;
    if (++seen == number) {
      WipeMemory(argv[i], std::strlen(argv[i]));
      return;
    }
  }
}

void WipeMemory(void* data, size_t size) { ::explicit_bzero(data, size); }

void WipeText(std::string& text) {
  // Growing to the capacity never reallocates; it makes the whole room part
  // of the text, so that no byte of the old contents escapes the wipe.
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

void ForbidMemoryDumps() {
  const struct rlimit none { 0, 0 };
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void AllowDeepDirectoryWalks() {
  struct rlimit descriptors {};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur >= descriptors.rlim_max) return;
  descriptors.rlim_cur = descriptors.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &descriptors);
}

int DescriptorLimit() {
  struct rlimit descriptors {};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
    return INT_MAX;
  }
  return static_cast<int>(descriptors.rlim_cur);
}

void MakeRoomForDescriptors(int count) {
  // A descriptor at `count` and its close leave the table that large.
  const int high = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, count);
  if (high >= 0) ::close(high);
}

bool WriteStandardOutput(std::string_view bytes) { return WriteWhole(STDOUT_FILENO, bytes); }

bool WriteStandardError(std::string_view bytes) { return WriteWhole(STDERR_FILENO, bytes); }
