/*
 * Reads and changes the process's current directory, turning each failed system call into a noted
 * error number that is either returned or ends the run.
 */
#include "platform/files/directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"

std::string CurrentDirectory() {
  std::vector<char> path(PATH_MAX);
  while (::getcwd(path.data(), path.size()) == nullptr) {
    // ERANGE means only that the path did not fit, so the buffer doubles and the call is repeated;
    // other errors end the run.
    if (errno != ERANGE)
      IoErrorReport(NoteSystemFailure(errno, FileOperation::ChangeDirectory), "read the current directory");
    path.resize(path.size() * 2);
  }
  return path.data();
}

int TryChangeDirectory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return NoteSystemFailure(errno, FileOperation::ChangeDirectory);
  return 0;
}

void ChangeDirectory(const std::string& path) {
  if (const int error = TryChangeDirectory(path)) IoErrorReport(error, FileLocation("change directory to", path));
}

bool NameTaken(const std::string& name) {
  struct stat status {};
  return ::lstat(name.c_str(), &status) == 0;
}
