#pragma once
// Why a file or directory operation failed, in words: the second line of the
// I/O error report. The operation that fails notes its reason, as errno
// keeps the system's; the report that follows takes it.
#include <string>
#include <string_view>

#include "platform/process/dos_errors.h"

// The error number for a failure the system reported (DosErrorFromErrno),
// noting the system's text for `errnoValue` as its reason.
int NoteSystemFailure(int errnoValue, FileOperation operation);

// Notes the program's own words as the reason for a failure with this error
// number; returns the number.
int NoteFailureReason(int errorNumber, std::string_view words);

// The reason noted for a failure with this error number, or the words for the
// number itself when none is (a reason noted for another number is an older
// failure's); forgets the note.
std::string TakeFailureReason(int errorNumber);

// The program's words for an error number, with no more known of the failure.
std::string_view ErrorNumberMeaning(int errorNumber);
