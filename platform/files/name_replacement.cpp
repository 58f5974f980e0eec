#include "platform/files/name_replacement.h"

#include <cerrno>

#include "platform/files/byte_file.h"
#include "platform/files/file_failure.h"
#include "platform/files/file_system.h"
#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"

namespace {

FileIdentity OriginalIdentity(const ByteFile& original) {
  FileStatus status;
  // Held open until the name is settled, the original's inode cannot be
  // handed to a file made meanwhile. Its identity as it was opened costs no
  // call between a result's naming and the exchange.
  if (IsOpen(original) && original.statusKnown) return original.statusAtOpen.identity;
  if (!IsOpen(original) || StatusOf(original.descriptor, original.name, status).Failed()) {
    IoErrorReportBecause(ErrorFileNotOpen, FileLocation("rename", original.name), "");
  }
  return status.identity;
}

// The result must be whole on disk before it takes the name: closed, or
// open with nothing left to write (a file made without a name stays open
// until the end, or it would be gone).
void RequireWritten(const ByteFile& result) {
  if (IsOpen(result) && result.holdsWrites && result.bufferLength > 0) {
    IoErrorReportBecause(ErrorAccessDenied, FileLocation("rename", result.name), "The file is still open");
  }
}

enum class NameLeads { ToOriginal, ToAnotherFile, Nowhere };

NameLeads WhereNameLeads(const std::string& name, const FileIdentity& original) {
  FileStatus status;
  if (const FileResult looked = StatusOfName(CurrentDirectoryHandle, name, status); looked.Failed()) {
    return looked.error == ENOENT ? NameLeads::Nowhere : NameLeads::ToAnotherFile;
  }
  return status.identity == original ? NameLeads::ToOriginal : NameLeads::ToAnotherFile;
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

FileResult ExchangeNames(const std::string& first, const std::string& second) {
  return ::ExchangeNames(CurrentDirectoryHandle, first, CurrentDirectoryHandle, second);
}

// The file system has no exchange of two names.
bool ExchangeUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// The directories whose entries changed: that of the name, and that of the
// result's old name when it lies elsewhere (the dialog's output file).
void SyncDirectories(const std::string& name, const std::string& resultName) {
  SyncDirectoryOf(name);
  if (DirectoryPartOf(resultName) != DirectoryPartOf(name)) SyncDirectoryOf(resultName);
}

}  // namespace

void ReplaceOriginalByResult(ByteFile& result, const ByteFile& original, const std::string& name) {
  RequireWritten(result);
  const FileIdentity originalIdentity = OriginalIdentity(original);
  if (const FileResult exchanged = ExchangeNames(result.name, name); exchanged.Failed()) {
    if (ExchangeUnsupported(exchanged.error)) {
      ReplaceOriginalByResultWithoutExchange(result, original, name);
      return;
    }
    if (exchanged.error == ENOENT && WhereNameLeads(name, originalIdentity) == NameLeads::Nowhere) {
      NameTakenMeanwhile(result, name, NameLeads::Nowhere);
    }
    ReportFileFailure(exchanged, RenameLocation(result, name));
  }
  // The result is under the name now, and what the name held under the
  // result's old name.
  const NameLeads cameOut = WhereNameLeads(result.name, originalIdentity);
  if (cameOut != NameLeads::ToOriginal) {
    if (const FileResult undone = ExchangeNames(result.name, name); undone.Failed()) {
      // The other file stays where it came out, and is not removed with the result.
      KeepIntermediateFile();
      ReportFileFailure(undone, RenameLocation(result, name),
                        "The file saved as \"" + ReportedName(name) + "\" meanwhile is now \"" +
                            ReportedName(result.name) + "\", and the job's result is \"" + ReportedName(name) + "\".");
    }
    NameTakenMeanwhile(result, name, NameLeads::ToAnotherFile);
  }
  const std::string oldName = result.name;
  result.name = name;
  if (const FileResult removed = RemoveName(CurrentDirectoryHandle, oldName); removed.Failed()) {
    ReportFileFailure(
        removed, FileLocation("delete", oldName),
        "The result is under \"" + ReportedName(name) + "\"; the file as it was is \"" + ReportedName(oldName) + "\".");
  }
  KeepIntermediateFile();
  // Its descriptor is not needed to put the directory on disk.
  CloseFile(result);
  SyncDirectories(name, oldName);
}

void ReplaceOriginalByResultWithoutExchange(ByteFile& result, const ByteFile& original, const std::string& name) {
  RequireWritten(result);
  const NameLeads leads = WhereNameLeads(name, OriginalIdentity(original));
  if (leads != NameLeads::ToOriginal) NameTakenMeanwhile(result, name, leads);
  const std::string oldName = result.name;
  if (const FileResult renamed = RenameName(CurrentDirectoryHandle, oldName, CurrentDirectoryHandle, name);
      renamed.Failed()) {
    ReportFileFailure(renamed, RenameLocation(result, name));
  }
  result.name = name;
  KeepIntermediateFile();
  CloseFile(result);
  SyncDirectories(name, oldName);
}

FileResult TrySyncDirectoryOf(const std::string& name) {
  FileResult synced = SyncDirectory(CurrentDirectoryHandle, DirectoryPartOf(name));
  if (synced.Failed()) synced.name = name;
  return synced;
}

void SyncDirectoryOf(const std::string& name) {
  const FileResult synced = TrySyncDirectoryOf(name);
  // A directory on a read-only file system has nothing to put on disk.
  if (!synced.Failed() || synced.error == EROFS) return;
  ReportFileFailure(synced, FileLocation("sync the directory of", name),
                    "The job is done, but the system could not confirm that it is on disk.");
}
