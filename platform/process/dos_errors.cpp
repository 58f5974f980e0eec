/*
 * Turns an errno and the operation that met it into one of the program's error numbers; writes and
 * closes are settled before the table, which serves the other operations.
 */
#include "platform/process/dos_errors.h"

#include <cerrno>

int DosErrorFromErrno(int errnoValue, FileOperation operation) {
  if (operation == FileOperation::Write || operation == FileOperation::Close) {
    if (errnoValue == EBADF) return ErrorFileNotOpen;
    return ErrorWriteFailed;
  }
  switch (errnoValue) {
    case ENOENT:
      // A missing directory on the way to a name is a path that was not found.
      return operation == FileOperation::ChangeDirectory ? ErrorPathNotFound : ErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case ENXIO:
    case ENODEV: return ErrorAccessDenied;
    case EXDEV: return ErrorNotSameDevice;
    case EEXIST: return ErrorFileExists;
    case EMFILE:
    case ENFILE: return ErrorTooManyOpenFiles;
    case ENOMEM: return ErrorNotEnoughMemory;
    case EBADF: return ErrorFileNotOpen;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorWriteFailed;
    // An errno without a case of its own, such as EIO, gives 100 on a read and 5 on the other
    // operations that get here.
    default: return operation == FileOperation::Read ? ErrorReadPastEnd : ErrorAccessDenied;
  }
}
