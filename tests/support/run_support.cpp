#include "support/run_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "cipher/key_schedule.h"
#include "jobs/file_job.h"
#include "platform/files/directory_listing.h"
#include "platform/files/file_lock.h"
#include "platform/process/clock.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
#include "platform/terminal/console.h"
#include "run/run_settings.h"
#include "run/search_state.h"

std::optional<int> RunToEnd(const std::function<void()>& body) {
  SetEndProcessThrows(true);
  SetLeavingNote("");
  SetIoErrorAfterword("");
  try {
    body();
  } catch (const ProcessEnded& ended) {
    return ended.exitCode;
  }
  return std::nullopt;
}

void ResetRunState(ScriptedConsole& console) {
  SetEndProcessThrows(true);
  SetLeavingNote("");
  SetIoErrorAfterword("");
  SetUpConsole(console);
  SetClockSource([] { return ClockReading{9, 5, 30, 7}; });
  TheRunSettings = RunSettings{};
  // A walk that a test ended inside leaves its directories held.
  for (int& held : TheSearchState.heldDirectories) ReleaseDirectory(held);
  TheSearchState = SearchState{};
  ReleaseJobLocks();
  CloseQuietly(TheFilePair.source);
  CloseQuietly(TheFilePair.target);
  TheFilePair.bytesConsumed = 0;
  TheExpandedKey = ExpandedKey{};
  TheKeystreamBank = KeystreamBank{};
}

// THULX_PROGRAM, when set, names another build of the program to run instead
// of the one built beside the tests (scripts/test runs the end-to-end tests
// once more against the Release program as it is shipped).
std::string ExecutablePath() {
  const char* other = std::getenv("THULX_PROGRAM");
  // A variable that is set but empty counts as unset.
  return other != nullptr && other[0] != '\0' ? other : THULX_EXECUTABLE;
}

const std::string PlainTitleRow = "      Dromi Thulex  Version 1.0       Written by the dr-thulx authors           \n";
const std::string PlainBanner =
    "Thulex Version 1.0\n"
    "Written by the dr-thulx authors, 2026\n"
    "https://dr-thulx.example.org/\n"
    "https://dr-thulx.example.org/manual/\n";

ProgramResult RunExecutable(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                            const std::string& input) {
  return RunProgramFile(ExecutablePath(), arguments, workingDirectory, input);
}

ProgramResult RunProgramFile(const std::string& programPath, const std::vector<std::string>& arguments,
                             const std::string& workingDirectory, const std::string& input) {
  // With the signal ignored, a write to a closed pipe returns an error instead, and the loop below
  // then closes the input. An ignored signal stays ignored across exec, so the child starts that
  // way too.
  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the copies made by
  // dup2 stay open. Otherwise the child would hold the write end of its own input and never see it
  // end.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // The arguments are made before the fork: the child of a process with
  // threads may not allocate.
  std::string program = programPath;
  std::vector<std::string> copies = arguments;
  // The pointers lead into these strings, so neither the strings nor their vector may change until
  // the exec.
  std::vector<char*> argv = {program.data()};
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(inPipe[0], STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    // 126 stands for a directory that cannot be entered, 127 for a program that cannot be started.
    // Leaving by _exit skips the exit handlers and buffered output inherited from the test
    // process.
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProgramResult result;
  size_t inputDone = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  // Output is drained while the child runs: waiting for its exit first would hang once it had
  // filled a pipe.
  while (outOpen || errOpen) {
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    // poll skips a negative descriptor and reports no events for it.
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive with data still in the pipe, so reading goes on until read returns 0.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
          (i == 0 ? outOpen : errOpen) = false;
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(inFd, input.data() + inputDone, input.size() - inputDone);
      if (put > 0) inputDone += static_cast<size_t>(put);
      if (put <= 0 || inputDone == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  // Still open when the child closed both outputs before taking all its input.
  if (inFd >= 0) ::close(inFd);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Example: a child ended by signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Tests compare this text exactly, so it must agree with the program's own to the byte. An empty
// heading leaves a line end at the front.
std::string PlainUsage(const std::string& heading) {
  return heading +
         "\n"
         "USAGE : dr-thulx <mode> <key> <layer2> <file(s)>\n"
         "\n"
         "Mode    :  \"e\"  =  Encrpyt  |  \"d\"  =  Decrypt\n"
         "Key     :  The string of characters used to encrpyt the file\n"
         "Layer 2 :  \"Y\" = Use Layer2 encryption  | \"N\" = Don't use it\n"
         "File(s) :  Specify directory and file(s) to encrpyt/decrypt.\n"
         "\n"
         "Example : dr-thulx e Lumpix c:\\dromi.exe\n";
}
