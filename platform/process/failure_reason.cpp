/*
 * Keeps one failure reason between the operation that fails and the report that follows. Both Note
 * functions fill the same slot, a later note replacing an earlier one, and both return the number
 * so that a caller can note and return in one statement. TakeFailureReason empties the slot.
 */
#include "platform/process/failure_reason.h"

#include <cstring>

namespace {

int notedNumber = 0;  // 0: nothing noted
std::string notedWords;

}  // namespace

int NoteSystemFailure(int errnoValue, FileOperation operation) {
  const int errorNumber = DosErrorFromErrno(errnoValue, operation);
  NoteFailureReason(errorNumber, std::strerror(errnoValue));
  return errorNumber;
}

int NoteFailureReason(int errorNumber, std::string_view words) {
  notedNumber = errorNumber;
  notedWords = words;
  return errorNumber;
}

std::string TakeFailureReason(int errorNumber) {
  // The words are copied before the slot is cleared. With 5 noted and 2 asked for, the caller gets
  // the general words for 2, and the note for 5 is dropped as well.
  std::string words = notedNumber == errorNumber ? notedWords : std::string(ErrorNumberMeaning(errorNumber));
  notedNumber = 0;
  notedWords.clear();
  return words;
}

std::string_view ErrorNumberMeaning(int errorNumber) {
  switch (errorNumber) {
    case ErrorFileNotFound: return "No file of that name";
    case ErrorPathNotFound: return "No directory of that name on the path";
    case ErrorTooManyOpenFiles: return "Too many open files";
    case ErrorAccessDenied: return "Access denied";
    case ErrorNotEnoughMemory: return "Not enough memory";
    case ErrorNotSameDevice: return "Not on the same file system";
    case ErrorFileExists: return "A file of that name exists";
    case ErrorReadPastEnd: return "The file changed its length while it was processed";
    case ErrorWriteFailed: return "The write failed";
    case ErrorFileNotOpen: return "The file is not open";
    default: return "The operation failed";
  }
}
