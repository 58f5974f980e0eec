#pragma once
// The real dr-thulx watched while it runs: its input a pipe that the test
// writes to and closes when it likes, its output read as it comes, and what
// the process holds open read from /proc. Every wait is bounded.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using Milliseconds = std::chrono::milliseconds;

// How the program is started, beyond its arguments and directory.
struct LiveProgramStart {
  // As that user (root only), with the group of the same number and no others.
  std::optional<uid_t> runAsUser;
  // The most processes and threads that user may have (RLIMIT_NPROC), set
  // after the switch; with 1 the program can start no thread.
  std::optional<rlim_t> processLimit;
  // On this one processor only, so that a fast build's pass lasts long
  // enough to be caught (the load can only make it longer).
  std::optional<int> processor;
  // Signals ignored when the program starts, as nohup leaves SIGHUP.
  std::vector<int> ignoredSignals;
  // On one processor only: a pass then starts no helper thread.
  bool oneProcessor = false;
  // Resource limits (RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_AS...) set, soft and
  // hard, just before the program starts, as "ulimit" in a shell sets them.
  std::vector<std::pair<int, rlim_t>> limits;
  // NAME=value settings added to the environment.
  std::vector<std::string> environment;
  // Another program to run than dr-thulx (the cuttable one), by its path.
  std::string program;
};

class LiveProgram {
 public:
  static constexpr Milliseconds DefaultTimeout{20000};

  // Starts the program with the arguments in `workingDirectory`; with
  // `runAsUser` (root only) as that user, with the group of the same number
  // and no other groups.
  LiveProgram(const std::vector<std::string>& arguments, const std::string& workingDirectory,
              std::optional<uid_t> runAsUser = std::nullopt);
  LiveProgram(const std::vector<std::string>& arguments, const std::string& workingDirectory,
              const LiveProgramStart& start);
  // A program still running is killed; the process is always reaped.
  ~LiveProgram();
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  pid_t Pid() const { return pid_; }
  void Send(const std::string& bytes);
  void CloseInput();
  // Stops reading the standard output, as a reader that quits early does: the
  // program's next write to it fails.
  void CloseOutput();
  void Signal(int number);
  // Stops the program (SIGSTOP) and waits until the system shows it stopped,
  // so that a test changes its files at a point it has seen; false when it
  // did not stop within the timeout. Release lets it go on (SIGCONT).
  bool Hold(Milliseconds timeout = DefaultTimeout);
  void Release();

  // Reads output until `text` has appeared on standard output `count` times in
  // all; false when the program ended or the timeout passed first.
  bool WaitForOutput(const std::string& text, size_t count = 1, Milliseconds timeout = DefaultTimeout);
  // Reads the rest of the output and the exit code (128 + n when signal n
  // ended it); nothing when the program still runs after the timeout.
  std::optional<int> WaitForExit(Milliseconds timeout = DefaultTimeout);

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  // Reads what the output pipes hold, waiting at most `wait` for something.
  void ReadAvailable(Milliseconds wait);

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, error_ = -1;
  std::string out_, err_;
  std::optional<int> exitCode_;
};

// The user other than root whom the tests run as: nobody on most systems.
constexpr uid_t OtherUser = 65534;

// What a run of a program to its end gave.
struct RunOutcome {
  int exitCode = -1;  // as WaitForExit gives it; -1 when the patience ran out first
  std::string out;
  std::string err;
  Milliseconds took{0};  // from the start to the end of the wait
};

// Starts the program as `start` says, closes its input and waits for its end
// and its whole output, at most `patience`: a program still running then is
// killed, so that a run that hangs fails its test instead of stalling it.
RunOutcome RunToExit(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                     const LiveProgramStart& start = {}, Milliseconds patience = LiveProgram::DefaultTimeout);

// Runs `commandLine` with /bin/sh as `user` (root only), as RunToExit runs a
// program: another user's own process doing what a test needs done.
RunOutcome RunShellAs(uid_t user, const std::string& commandLine, const std::string& workingDirectory);

// Polls `condition` every millisecond; false when the timeout passes first.
bool PollUntil(const std::function<bool()>& condition, Milliseconds timeout = LiveProgram::DefaultTimeout);

// The number of descriptors the process has open.
size_t OpenDescriptorCount(pid_t pid);

// The inode numbers of the files that the process has open under `path` (an
// absolute path), one per descriptor.
std::vector<ino_t> OpenInodes(pid_t pid, const std::string& path);

// The files without a name (no link left) that the process has open in the
// directory `directory`, one path under /proc/PID/fd for each: a command-line
// layer-2 job's new file while it is written.
std::vector<std::string> OpenUnnamedFiles(pid_t pid, const std::string& directory);

// The bytes the process has read so far (its "rchar" count), 0 when unknown.
uint64_t BytesReadBy(pid_t pid);

// The first child process of `pid`; 0 when it has none.
pid_t FirstChildOf(pid_t pid);

// The inode number of the file at `path`; 0 when there is none.
ino_t InodeOf(const std::string& path);
