#pragma once
// A failed file operation becomes the error number of the report here, and
// nowhere else.
#include <string_view>

#include "platform/files/file_system.h"

// The error number that reports `failure` (what the operation was decides it
// for a few errnos).
int ErrorNumberOf(const FileResult& failure);

// Notes the system's words for the failure as the reason of the report that
// may follow, and returns its error number: for the routines that answer
// with a number and leave the report to their caller.
int NoteFileFailure(const FileResult& failure);

// Ends the run with the I/O error report of the failure: its error number,
// `location`, the system's words as the reason, and `nextLine` when given.
[[noreturn]] void ReportFileFailure(const FileResult& failure, std::string_view location,
                                    std::string_view nextLine = {});
