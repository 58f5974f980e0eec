#pragma once
// The file system of the crash tests: the system's own calls behind the file
// seam, with every operation recorded in a log, the operations that change or
// sync files numbered from 1, and at one of them the end a test asks for:
// the process killed or stopped, the call failed, or a power cut.
//
// A power cut keeps what was synced: a file's data once the file was synced
// (fdatasync or fsync), a directory's entries once the directory was. Of the
// data written since, it keeps a subset drawn from the seed in 4 KiB pieces;
// of the entries made in a directory since its last sync (creates, renames,
// exchanges, removes) it keeps a prefix in order, drawn from the seed, and
// undoes the rest in reverse order. Then the process ends by SIGKILL. A file
// made without a name has no entry, and goes with the process; its naming
// is an entry like a create's.
//
// While power cuts are armed, a removed file and a file replaced by a rename
// stay under a hidden name in the same directory (".thulx-test-trash-N")
// until the directory is synced or the process ends, so that a cut can put
// them back.
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_status.h"

enum class TestFileOperation : uint8_t {
  Open,
  Create,
  Close,
  Read,
  Write,
  SyncData,
  Sync,
  SyncDirectory,
  StartWriteBack,
  Allocate,
  Truncate,
  SetTimes,
  Status,
  StatusOfName,
  SetOwner,
  SetMode,
  Attribute,
  Lock,
  Duplicate,
  Rename,
  Exchange,
  Remove,
  ListDirectory,
  ChangeDirectory,
  CurrentDirectory,
  CopyRange,
  OpenUnnamed,
  GiveName,
  SyncFileSystem,
};

const char* NameOf(TestFileOperation operation);

// One operation as the log keeps it.
struct LoggedOperation {
  TestFileOperation kind = TestFileOperation::Open;
  long number = 0;        // its number among the operations that change or sync files; 0 for the others
  FileIdentity file;      // the file of the handle, for the calls on a handle
  std::string name;       // the name the call gave, or the handle's, absolute
  std::string otherName;  // a rename's or an exchange's second name; a copy's source
  int64_t offset = 0;
  int64_t length = 0;
  int error = 0;           // what the call returned
  std::thread::id thread;  // the thread that made the call
};

enum class TestCut : uint8_t {
  None,
  Kill,      // SIGKILL before the operation
  Stop,      // SIGSTOP before the operation, then the operation
  Fail,      // the operation is not made and returns `error`
  PowerCut,  // a power cut before the operation, then SIGKILL
};

// The operation a cut happens at, named by what it does rather than by its
// number: the `occurrence`-th operation of `kind` on a file whose absolute
// name ends with `nameEnd`. Threads that share the file system order their
// operations differently from run to run; this names the same one in all.
struct TestOperationOfKind {
  TestFileOperation kind = TestFileOperation::Write;
  std::string nameEnd;
  long occurrence = 1;
};

struct TestFileSystemPlan {
  TestCut cut = TestCut::None;
  long at = 0;                                // the number of the operation it happens at
  std::optional<TestOperationOfKind> atKind;  // instead of `at`, when given
  int error = 0;                              // what a failed operation returns (EIO, ENOSPC)
  unsigned seed = 0;                          // what a power cut keeps of the unsynced changes
  // Keep what a power cut would undo even without one armed, for
  // SyncedImageOf and the journal's checker.
  bool trackUnsynced = false;
  // When given, the number of operations so far is kept in this file, so
  // that a run's count outlives it.
  std::string countFile;
};

// Puts the test file system behind the seam, over the system's calls.
void InstallTestFileSystem(const TestFileSystemPlan& plan);

const std::vector<LoggedOperation>& TestFileLog();
// The operations that changed or synced files so far.
long TestFileOperationCount();

// The bytes the disk holds for the file at `path` (absolute): what is there
// now, less the writes no sync has covered. Nothing when there is no file of
// that name, or its name is not on the disk yet.
std::optional<std::vector<uint8_t>> SyncedImageOf(const std::string& path);

// Called before each write (and each copy) to a file, with the file's
// absolute name and the range; the calls it makes are neither logged nor
// counted.
using WriteWatcher = void (*)(const std::string& name, int64_t offset, int64_t length);
void SetWriteWatcher(WriteWatcher watcher);
