#include "platform/files/file_failure.h"

#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"

namespace {

FileOperation OperationOf(FileCall call) {
  switch (call) {
    case FileCall::Open:
    case FileCall::Status:
    case FileCall::Attribute:
    case FileCall::Lock:
    case FileCall::Duplicate: return FileOperation::Open;
    case FileCall::Create: return FileOperation::Create;
    case FileCall::Read: return FileOperation::Read;
    case FileCall::Close: return FileOperation::Close;
    case FileCall::Remove: return FileOperation::Delete;
    case FileCall::Rename:
    case FileCall::Exchange: return FileOperation::Rename;
    case FileCall::ChangeDirectory:
    case FileCall::CurrentDirectory: return FileOperation::ChangeDirectory;
    case FileCall::ListDirectory: return FileOperation::Other;
    case FileCall::Write:
    case FileCall::SyncData:
    case FileCall::Sync:
    case FileCall::StartWriteBack:
    case FileCall::Allocate:
    case FileCall::Truncate:
    case FileCall::SetTimes:
    case FileCall::SetOwner:
    case FileCall::SetMode:
    case FileCall::CopyRange: return FileOperation::Write;
  }
  return FileOperation::Other;
}

}  // namespace

int ErrorNumberOf(const FileResult& failure) { return DosErrorFromErrno(failure.error, OperationOf(failure.call)); }

int NoteFileFailure(const FileResult& failure) { return NoteSystemFailure(failure.error, OperationOf(failure.call)); }

void ReportFileFailure(const FileResult& failure, std::string_view location, std::string_view nextLine) {
  IoErrorReport(NoteFileFailure(failure), location, nextLine);
}
