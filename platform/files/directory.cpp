#include "platform/files/directory.h"

#include "platform/files/file_failure.h"
#include "platform/files/file_system.h"
#include "platform/process/io_error.h"

std::string CurrentDirectory() {
  std::string path;
  if (const FileResult found = CurrentDirectoryPath(path); found.Failed()) {
    ReportFileFailure(found, "read the current directory");
  }
  return path;
}

int TryChangeDirectory(const std::string& path) {
  if (const FileResult changed = ChangeDirectoryTo(path); changed.Failed()) return NoteFileFailure(changed);
  return 0;
}

void ChangeDirectory(const std::string& path) {
  if (const int error = TryChangeDirectory(path)) IoErrorReport(error, FileLocation("change directory to", path));
}

bool NameTaken(const std::string& name) {
  FileStatus status;
  return !StatusOfName(CurrentDirectoryHandle, name, status).Failed();
}
