#include "platform/files/name_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/byte_file.h"
#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"

namespace {

struct stat OriginalStatus(const ByteFile& original) {
  struct stat status {};
  // Held open until the name is settled, the original's inode cannot be
  // handed to a file made meanwhile.
  if (!IsOpen(original) || ::fstat(original.descriptor, &status) != 0) {
    IoErrorReportBecause(ErrorFileNotOpen, FileLocation("rename", original.name), "");
  }
  return status;
}

enum class NameLeads { ToOriginal, ToAnotherFile, Nowhere };

NameLeads WhereNameLeads(const std::string& name, const struct stat& original) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0) return errno == ENOENT ? NameLeads::Nowhere : NameLeads::ToAnotherFile;
  return status.st_dev == original.st_dev && status.st_ino == original.st_ino ? NameLeads::ToOriginal
                                                                              : NameLeads::ToAnotherFile;
}

std::string RenameLocation(const ByteFile& result, const std::string& name) {
  return FileLocation("rename", result.name) + " to \"" + ReportedName(name) + "\"";
}

// The name no longer leads to the file the job read: its file is left alone,
// and the result goes with the end of the run (it is the file to remove).
[[noreturn]] void NameTakenMeanwhile(const ByteFile& result, const std::string& name, NameLeads leads) {
  const std::string shown = "\"" + ReportedName(name) + "\"";
  if (leads == NameLeads::Nowhere) {
    IoErrorReportBecause(ErrorFileNotFound, RenameLocation(result, name),
                         shown + " was removed or renamed while the job ran", "The job's result was removed.");
  }
  IoErrorReportBecause(ErrorFileExists, RenameLocation(result, name),
                       "Another file was saved as " + shown + " while the job ran",
                       "It was left as it is, and the job's result was removed.");
}

int ExchangeNames(const std::string& first, const std::string& second) {
  return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
}

// The file system has no exchange of two names.
bool ExchangeUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

std::string DirectoryOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The directories whose entries changed: that of the name, and that of the
// result's old name when it lies elsewhere (the dialog's output file).
void SyncDirectories(const std::string& name, const std::string& resultName) {
  SyncDirectoryOf(name);
  if (DirectoryOf(resultName) != DirectoryOf(name)) SyncDirectoryOf(resultName);
}

}  // namespace

void ReplaceOriginalByResult(ByteFile& result, const ByteFile& original, const std::string& name) {
  if (IsOpen(result))
    IoErrorReportBecause(ErrorAccessDenied, FileLocation("rename", result.name), "The file is still open");
  const struct stat originalStatus = OriginalStatus(original);
  if (ExchangeNames(result.name, name) != 0) {
    const int error = errno;
    if (ExchangeUnsupported(error)) {
      ReplaceOriginalByResultWithoutExchange(result, original, name);
      return;
    }
    if (error == ENOENT && WhereNameLeads(name, originalStatus) == NameLeads::Nowhere) {
      NameTakenMeanwhile(result, name, NameLeads::Nowhere);
    }
    IoErrorReport(NoteSystemFailure(error, FileOperation::Rename), RenameLocation(result, name));
  }
  // The result is under the name now, and what the name held under the
  // result's old name.
  const NameLeads cameOut = WhereNameLeads(result.name, originalStatus);
  if (cameOut != NameLeads::ToOriginal) {
    if (ExchangeNames(result.name, name) != 0) {
      // The other file stays where it came out, and is not removed with the result.
      const int error = errno;
      KeepIntermediateFile();
      IoErrorReport(NoteSystemFailure(error, FileOperation::Rename), RenameLocation(result, name),
                    "The file saved as \"" + ReportedName(name) + "\" meanwhile is now \"" + ReportedName(result.name) +
                        "\", and the job's result is \"" + ReportedName(name) + "\".");
    }
    NameTakenMeanwhile(result, name, NameLeads::ToAnotherFile);
  }
  const std::string oldName = result.name;
  result.name = name;
  if (::unlink(oldName.c_str()) != 0) {
    IoErrorReport(
        NoteSystemFailure(errno, FileOperation::Delete), FileLocation("delete", oldName),
        "The result is under \"" + ReportedName(name) + "\"; the file as it was is \"" + ReportedName(oldName) + "\".");
  }
  KeepIntermediateFile();
  SyncDirectories(name, oldName);
}

void ReplaceOriginalByResultWithoutExchange(ByteFile& result, const ByteFile& original, const std::string& name) {
  if (IsOpen(result))
    IoErrorReportBecause(ErrorAccessDenied, FileLocation("rename", result.name), "The file is still open");
  const struct stat originalStatus = OriginalStatus(original);
  const NameLeads leads = WhereNameLeads(name, originalStatus);
  if (leads != NameLeads::ToOriginal) NameTakenMeanwhile(result, name, leads);
  const std::string oldName = result.name;
  if (::rename(oldName.c_str(), name.c_str()) != 0) {
    IoErrorReport(NoteSystemFailure(errno, FileOperation::Rename), RenameLocation(result, name));
  }
  result.name = name;
  KeepIntermediateFile();
  SyncDirectories(name, oldName);
}

void SyncDirectoryOf(const std::string& name) {
  const std::string directory = DirectoryOf(name);
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = descriptor < 0 ? errno : 0;
  if (descriptor >= 0) {
    if (::fsync(descriptor) != 0) error = errno;
    ::close(descriptor);
  }
  if (error == 0 || error == EINVAL || error == EROFS) return;
  IoErrorReport(NoteFailureReason(ErrorWriteFailed, std::strerror(error)), FileLocation("sync the directory of", name),
                "The job is done, but the system could not confirm that it is on disk.");
}
