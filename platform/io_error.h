#pragma once
// The I/O error report that ends a run when a file or directory operation
// fails and the caller does not test the result itself.
#include <string>
#include <string_view>

#include "platform/dos_errors.h"

// Drops further console writes, removes an unfinished intermediate file (see
// RemoveFileIfRunEnds), restores the terminal, writes
// "Runtime error N at LOCATION." to standard error and ends the process with N.
[[noreturn]] void IoErrorReport(int errorNumber, std::string_view location);

// The same end of the run with a report of its own: `text` and a line end on
// standard error, and the exit code.
[[noreturn]] void EndRunWithReport(int exitCode, std::string_view text);

// The location text for an operation on a named file: `what "name"`.
std::string FileLocation(std::string_view what, std::string_view name);

// The last report's text, for tests.
const std::string& LastIoErrorReport();
