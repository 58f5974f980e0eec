// The way out of the run: the clean-ups the pieces register run last
// registered first, once each, on every way out, before any last words; an end
// signal runs only their signal-safe halves and exits with 128 + its number.
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/process/signals.h"
#include "support/temp_dir.h"

namespace {

// Where the clean-ups below write their letter; -1: nowhere (another test's
// way out runs them too, and they must stay quiet there).
int trailDescriptor = -1;

void Mark(char letter) {
  if (trailDescriptor < 0) return;
  ssize_t written = ::write(trailDescriptor, &letter, 1);
  (void)written;
}

// Each undoes something of its own: a lowercase letter in order, an uppercase
// one from a signal handler. The third has nothing to undo on a signal.
const EndCleanUp First{[] { Mark('a'); }, [] { Mark('A'); }};
const EndCleanUp Second{[] { Mark('b'); }, [] { Mark('B'); }};
const EndCleanUp Third{[] { Mark('c'); }, nullptr};

void RegisterTheThree() {
  RegisterEndCleanUp(First);
  RegisterEndCleanUp(Second);
  RegisterEndCleanUp(First);  // again: kept once, in its first place
  RegisterEndCleanUp(Third);
}

// Runs `body` with its clean-up letters and its standard error in one file;
// returns the file's text.
std::string TrailOf(void (*body)()) {
  TempDir dir;
  const std::string path = dir / "trail";
  WriteFileText(path, "");
  const int file = ::open(path.c_str(), O_WRONLY | O_APPEND);
  const int savedError = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  trailDescriptor = file;
  body();
  trailDescriptor = -1;
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  ::close(file);
  return ReadFileText(path);
}

TEST(ProcessEndTest, CleanUpsRunLastRegisteredFirstOnEachWayOutInOrder) {
  SetEndProcessThrows(true);
  RegisterTheThree();
  struct WayOut {
    const char* name;
    void (*body)();
    std::string trail;
  };
  const WayOut cases[] = {
      {"exit",
       [] {
         try {
           EndProcess(7);
         } catch (const ProcessEnded& e) {
           Mark('0' + e.exitCode);
         }
       },
       "cba7"},
      {"report",
       [] {
         try {
           EndProcessWithReport(9, "Runtime error 9 at here.\n");
         } catch (const ProcessEnded& e) {
           Mark('0' + e.exitCode);
         }
       },
       "cbaRuntime error 9 at here.\n9"},
  };
  for (const WayOut& way : cases) EXPECT_EQ(TrailOf(way.body), way.trail) << way.name;
}

// The run in a child process, which really ends; returns what its clean-ups
// wrote and sets its exit code.
std::string TrailOfChild(void (*body)(), int& exitCode) {
  int trail[2];
  EXPECT_EQ(::pipe(trail), 0);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(trail[0]);
    trailDescriptor = trail[1];
    SetEndProcessThrows(false);
    RegisterTheThree();
    CatchEndSignals();
    body();
    ::_exit(99);  // not reached: the body ends the run
  }
  ::close(trail[1]);
  std::string text;
  char buffer[64];
  for (ssize_t got; (got = ::read(trail[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(trail[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

TEST(ProcessEndTest, AnEndSignalRunsTheSignalSafeHalvesAndAJobsDeferredEndTheWholeWay) {
  struct Case {
    const char* name;
    void (*body)();
    std::string trail;
    int exitCode;
  };
  const Case cases[] = {
      {"SIGTERM between jobs", [] { ::raise(SIGTERM); }, "BA", 128 + SIGTERM},
      {"SIGHUP during a job's work",
       [] {
         BeginJobWork();
         ::raise(SIGHUP);
         Mark('w');  // the work goes on to its end
         EndJobWork();
       },
       "wcba", 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    int exitCode = 0;
    EXPECT_EQ(TrailOfChild(c.body, exitCode), c.trail) << c.name;
    EXPECT_EQ(exitCode, c.exitCode) << c.name;
  }
}

}  // namespace
