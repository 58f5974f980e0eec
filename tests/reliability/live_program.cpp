#include "reliability/live_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/run_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts without overlap, so "aa" occurs once in "aaa". `part` must not be empty: the search would
// then never move on.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Held at zero because poll takes a negative timeout as "wait without end".
Milliseconds Left(Clock::time_point deadline) {
  return std::max(Milliseconds(0), std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()));
}

LiveProgramStart StartAs(std::optional<uid_t> runAsUser) {
  LiveProgramStart start;
  start.runAsUser = runAsUser;
  return start;
}

}  // namespace

LiveProgram::LiveProgram(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                         std::optional<uid_t> runAsUser)
    : LiveProgram(arguments, workingDirectory, StartAs(runAsUser)) {}

LiveProgram::LiveProgram(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                         const LiveProgramStart& start) {
  const std::optional<uid_t>& runAsUser = start.runAsUser;
  std::signal(SIGPIPE, SIG_IGN);  // a program that has ended must not end the test
  // Everything the child needs is made before the fork: the child of a
  // process with threads may not allocate, and after its limits are set
  // (RLIMIT_AS below what the test process holds) an allocation would fail
  // at random, as if the program had run out of memory.
  std::string program = start.program.empty() ? ExecutablePath() : start.program;
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv = {program.data()};
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = start.environment;
  std::vector<char*> envp;
  for (char** setting = environ; *setting != nullptr; ++setting) {
    const std::string_view text(*setting);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& added) {
      return added.compare(0, name.size() + 1, std::string(name) + "=") == 0;
    });
    if (!replaced) envp.push_back(*setting);
  }
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The test runner may have blocked or ignored signals; the program starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number <= SIGRTMAX; ++number) std::signal(number, SIG_DFL);
    for (int number : start.ignoredSignals) std::signal(number, SIG_IGN);
    if (runAsUser && (::setgroups(0, nullptr) != 0 || ::setgid(*runAsUser) != 0 || ::setuid(*runAsUser) != 0)) {
      ::_exit(125);
    }
    if (start.processor) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(*start.processor, &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(123);
    }
    if (start.processLimit) {
      const rlimit limit{*start.processLimit, *start.processLimit};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(124);
    }
    if (start.oneProcessor) {
      cpu_set_t first;
      CPU_ZERO(&first);
      CPU_SET(0, &first);
      if (::sched_getaffinity(0, sizeof first, &first) == 0) {
        // The lowest processor the test may use, and only that one.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
          if (!CPU_ISSET(cpu, &first)) continue;
          CPU_ZERO(&first);
          CPU_SET(cpu, &first);
          break;
        }
      }
      if (::sched_setaffinity(0, sizeof first, &first) != 0) ::_exit(122);
    }
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    // Last before the program starts: nothing of the test's own runs under them.
    for (const auto& [resource, value] : start.limits) {
      const rlimit limit{value, value};
      if (::setrlimit(resource, &limit) != 0) ::_exit(123);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
}

LiveProgram::~LiveProgram() {
  // Without an exit code the process is not yet reaped and its number cannot have passed to
  // another process.
  if (!exitCode_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (int descriptor : {input_, output_, error_}) {
    if (descriptor >= 0) ::close(descriptor);
  }
}

// Blocks while the pipe is full and the program does not read. A write that fails, as when the
// program has ended, drops the rest silently.
void LiveProgram::Send(const std::string& bytes) {
  size_t done = 0;
  while (input_ >= 0 && done < bytes.size()) {
    const ssize_t put = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
}

void LiveProgram::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void LiveProgram::CloseOutput() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

void LiveProgram::Signal(int number) {
  if (!exitCode_) ::kill(pid_, number);
}

// Threads stop one by one after the signal, so each one's state is checked. A program that has
// ended never shows "T" and gives false after the timeout.
bool LiveProgram::Hold(Milliseconds timeout) {
  Signal(SIGSTOP);
  // Every thread's state is the field after its name in parentheses: "T" once stopped.
  const auto stopped = [&] {
    std::error_code failed;
    bool all = true;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", failed);
         !failed && it != fs::directory_iterator(); it.increment(failed)) {
      std::ifstream stat(it->path() / "stat");
      const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The last parenthesis counts, since a name may hold some itself: in "12 (a) b) T 1" the
      // state stands two characters after the second ")".
      const size_t nameEnd = line.rfind(')');
      all = all && nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'T';
    }
    return all && !failed;
  };
  return PollUntil(stopped, timeout);
}

void LiveProgram::Release() { Signal(SIGCONT); }

void LiveProgram::ReadAvailable(Milliseconds wait) {
  // poll skips negative descriptors, so a stream already closed can keep its place here.
  pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[65536];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    // A reference, so that closing also marks the member; the waits take -1 as the end of that
    // stream.
    int& descriptor = i == 0 ? output_ : error_;
    if (got <= 0) {
      ::close(descriptor);
      descriptor = -1;
    } else {
      (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(got));
    }
  }
}

// Counts from the program's start, not from the last call: after a wait for one occurrence,
// `count` 2 needs just one more. Searching the whole buffer also finds text split between two
// reads.
bool LiveProgram::WaitForOutput(const std::string& text, size_t count, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Occurrences(out_, text) < count) {
    if (output_ < 0 || Clock::now() >= deadline) return false;
    ReadAvailable(std::min(Left(deadline), Milliseconds(50)));
  }
  return true;
}

std::optional<int> LiveProgram::WaitForExit(Milliseconds timeout) {
  if (exitCode_) return exitCode_;
  const auto deadline = Clock::now() + timeout;
  // Both streams are drained before the exit is awaited, because a program stuck writing to a full
  // pipe would never end. The input is left open; a program that reads to its end needs CloseInput
  // first.
  while ((output_ >= 0 || error_ >= 0) && Clock::now() < deadline) {
    ReadAvailable(std::min(Left(deadline), Milliseconds(50)));
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Milliseconds(2));
  }
  // Kept because a process can be reaped only once. SIGKILL, number 9, gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

RunOutcome RunToExit(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                     const LiveProgramStart& start, Milliseconds patience) {
  const auto began = Clock::now();
  LiveProgram program(arguments, workingDirectory, start);
  program.CloseInput();
  RunOutcome run;
  run.exitCode = program.WaitForExit(patience).value_or(-1);
  run.took = std::chrono::duration_cast<Milliseconds>(Clock::now() - began);
  run.out = program.Out();
  run.err = program.Err();
  return run;
}

RunOutcome RunShellAs(uid_t user, const std::string& commandLine, const std::string& workingDirectory) {
  LiveProgramStart start;
  start.program = "/bin/sh";
  start.runAsUser = user;
  return RunToExit({"-c", commandLine}, workingDirectory, start);
}

bool PollUntil(const std::function<bool()>& condition, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so the condition is tried at least once even with a zero timeout.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Milliseconds(1));
  }
}

// Gives 0 when the directory cannot be read, as for a process that is gone.
size_t OpenDescriptorCount(pid_t pid) {
  size_t count = 0;
  std::error_code ignored;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != fs::directory_iterator(); it.increment(ignored)) {
    ++count;
  }
  return count;
}

std::vector<ino_t> OpenInodes(pid_t pid, const std::string& path) {
  std::vector<ino_t> inodes;
  std::error_code ignored;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != fs::directory_iterator(); it.increment(ignored)) {
    std::error_code failed;
    // The link shows the open file's present name, with " (deleted)" added once that name is
    // removed, so a removed file does not match.
    if (fs::read_symlink(it->path(), failed) != path || failed) continue;
    struct stat status {};
    // stat through the link reaches the open file itself, even if `path` has meanwhile been given
    // to another.
    if (::stat(it->path().c_str(), &status) == 0) inodes.push_back(status.st_ino);
  }
  return inodes;
}

std::vector<std::string> OpenUnnamedFiles(pid_t pid, const std::string& directory) {
  std::vector<std::string> files;
  const fs::path wanted = fs::weakly_canonical(directory);
  std::error_code ignored;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != fs::directory_iterator(); it.increment(ignored)) {
    std::error_code failed;
    const fs::path target = fs::read_symlink(it->path(), failed);
    if (failed || target.parent_path() != wanted) continue;
    struct stat status {};
    if (::stat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0) {
      files.push_back(it->path().string());
    }
  }
  return files;
}

uint64_t BytesReadBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  // The file is made of pairs such as "rchar: 123", so the colon belongs to the field name.
  for (std::string field; io >> field;) {
    uint64_t value = 0;
    if (!(io >> value)) break;
    if (field == "rchar:") return value;
  }
  return 0;
}

pid_t FirstChildOf(pid_t pid) {
  const std::string task = std::to_string(pid);
  // Lists children started by the main thread only; an empty or unreadable list leaves 0.
  std::ifstream children("/proc/" + task + "/task/" + task + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  // lstat does not follow a symbolic link: the number is that of the link itself.
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}
