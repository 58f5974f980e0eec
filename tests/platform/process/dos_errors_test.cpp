/*
 * Checks the translation of errno values into the program's own error numbers, one table row per
 * pair of errno and file operation. The loop passes each pair to DosErrorFromErrno and compares
 * the answer with the row's number.
 */
#include "platform/process/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(DosErrorsTest, ErrnoValuesMapToTheNumbersUsersSee) {
  struct Case {
    int errnoValue;
    FileOperation operation;
    int expected;
  };
  // The operation matters as well as the errno: ENOENT is a missing file on Open but a missing
  // path on ChangeDirectory, and EIO differs between Write and Read.
  const std::vector<Case> cases = {
      {ENOENT, FileOperation::Open, ErrorFileNotFound},
      {ENOENT, FileOperation::ChangeDirectory, ErrorPathNotFound},
      {ENOTDIR, FileOperation::Open, ErrorPathNotFound},
      {EACCES, FileOperation::Open, ErrorAccessDenied},
      {EISDIR, FileOperation::Open, ErrorAccessDenied},
      {EROFS, FileOperation::Create, ErrorAccessDenied},
      {EXDEV, FileOperation::Rename, ErrorNotSameDevice},
      {ENOSPC, FileOperation::Write, ErrorWriteFailed},
      {EIO, FileOperation::Write, ErrorWriteFailed},
      {EBADF, FileOperation::Write, ErrorFileNotOpen},
      {EIO, FileOperation::Read, ErrorReadPastEnd},
      {EEXIST, FileOperation::Create, ErrorFileExists},
      {EMFILE, FileOperation::Create, ErrorTooManyOpenFiles},
      {ENFILE, FileOperation::Open, ErrorTooManyOpenFiles},
      {ENOMEM, FileOperation::Open, ErrorNotEnoughMemory},
      {ENOLCK, FileOperation::Open, ErrorAccessDenied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.errnoValue, c.operation), c.expected) << c.errnoValue;
  }
}

}  // namespace
