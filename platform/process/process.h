#pragma once
// The end of the process, and what must happen on every way out.
#include <string>
#include <string_view>
#include <vector>

// Thrown instead of ending the process when tests ask for it, so that a test
// can run a path that ends the run and look at what it left.
struct ProcessEnded {
  int exitCode;
};

// What a piece of the run holds that must be undone on the way out: a lock, an
// unfinished file, the terminal's mode. The process end knows nothing of the
// pieces; each registers its clean-up here when it first holds something.
struct EndCleanUp {
  void (*undo)();          // on a way out in order (an exit, the I/O error report)
  void (*undoOnSignal)();  // in an end signal's handler: async-signal-safe calls only
};
// Either may be nullptr: nothing to do on that way out (the system lets go of
// locks and memory at the end anyway). The same clean-up registered again is
// kept once. Clean-ups run in the reverse order of their registration.
void RegisterEndCleanUp(EndCleanUp cleanUp);

// A line that every way out writes to standard error from now on, after the
// last words of a report (an exit, a report, an end signal alike): what the
// user can type next about work the run leaves part done. Empty: none. Kept
// in a fixed room, so that a signal handler can write it; a longer text is cut.
void SetLeavingNote(std::string_view line);
// While held, the line is not written: the job under way, if cut off, could
// not be finished by the same command.
void HoldLeavingNote(bool held);

// Ends the run: runs every clean-up's undo and exits with the code. Does not
// return.
[[noreturn]] void EndProcess(int exitCode);
// The same with last words: the clean-ups first (the terminal is the user's
// again), then `lastWords` written to standard error, then the exit.
[[noreturn]] void EndProcessWithReport(int exitCode, std::string_view lastWords);
// The end from a signal handler: every clean-up's undoOnSignal, then _exit.
// Async-signal-safe.
[[noreturn]] void EndProcessOnSignal(int exitCode);

// Tests: EndProcess throws ProcessEnded instead of exiting.
void SetEndProcessThrows(bool throws);

// Opens /dev/null on any of standard input, output and error that is closed,
// so that no file the run opens can take their place (a file opened as the
// standard input would be read as keys).
void EnsureStandardStreams();

// The parameters of the command line: the words the shell passed, in order.
// An empty word is no parameter. The words are never moved once made, so that
// wiping the key's word wipes its only copy here.
std::vector<std::string> ReadParameters(int argc, char** argv);

// Overwrites the bytes of parameter `number` (counted from 1, as
// ReadParameters counts) in the process's argument memory, so the text no
// longer shows in the process list.
void ScrubParameter(int argc, char** argv, int number);

// Writes the bytes to standard output, past the console; false when they
// could not all be written.
bool WriteStandardOutput(std::string_view bytes);
// The same for standard error: the messages that say why a run changed nothing.
bool WriteStandardError(std::string_view bytes);

// Wipes memory that held secrets, in a way the compiler keeps.
void WipeMemory(void* data, size_t size);
// Wipes a text that held a secret, all of its room and not only its length,
// and leaves it empty.
void WipeText(std::string& text);

// No core file and no reading of the process's memory by another process of
// the same user (ptrace, /proc/PID/mem): the key is in that memory. First
// thing at start-up.
void ForbidMemoryDumps();

// Raises the limit on open descriptors as far as the system allows: a search
// holds one for every directory level it stands in.
void AllowDeepDirectoryWalks();
// How many descriptors the process may hold open (INT_MAX: no limit known).
int DescriptorLimit();
// Grows the process's table of descriptors to hold `count` at least, where
// the limit allows. Grown while other threads share it, the table waits for
// them all to pass a quiet point (milliseconds each time); grown once before
// they start, it never does.
void MakeRoomForDescriptors(int count);
