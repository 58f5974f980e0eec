#pragma once
// The I/O error report that ends a run when a file or directory operation
// fails and the caller does not test the result itself.
#include <string>
#include <string_view>

#include "platform/process/dos_errors.h"

// Runs the clean-ups of the way out (console writes dropped from then on, an
// unfinished intermediate file removed, the terminal restored), writes
// "Runtime error N at LOCATION." and "Reason: REASON." to standard error and
// ends the process with N. The reason is the one the failed operation noted
// (TakeFailureReason). Control characters show escaped, never raw.
[[noreturn]] void IoErrorReport(int errorNumber, std::string_view location);
// The same with a line after the reason, saying what the user needs to know
// to recover.
[[noreturn]] void IoErrorReport(int errorNumber, std::string_view location, std::string_view nextLine);
// The same with the reason given here.
[[noreturn]] void IoErrorReportBecause(int errorNumber, std::string_view location, std::string_view reason,
                                       std::string_view nextLine = {});

// A line that every I/O error report of room or permission (errors 101 and
// 5) ends with from now on, until it is set empty: what such a failure left
// as it was and what the work needs, from the piece that knows.
void SetIoErrorAfterword(std::string_view line);

// The same end of the run with a report of its own: `text` (escaped by the
// caller where it holds names) and a line end on standard error, and the
// exit code.
[[noreturn]] void EndRunWithReport(int exitCode, std::string_view text);

// The location text for an operation on a named file: `what "name"`, the name
// as ReportedName gives it.
std::string FileLocation(std::string_view what, std::string_view name);
// The same for a name as the report shows it already (ReportedName's), kept
// for a report made once the run works in another directory.
std::string FileLocationOfReported(std::string_view what, std::string_view reportedName);

// A name as the report shows it: a relative name gains the directory that the
// function set below gives (a search works inside the directory of each
// match, but the user knows the file by its path from where the run started).
std::string ReportedName(std::string_view name);
// The function that gives that directory; nullptr: names stand as given.
void SetReportDirectory(std::string (*directory)());

// The text with every byte that is not printable (control characters, C1
// controls, malformed UTF-8) written as an escape: "\n", "\r", "\t", "\x1b".
std::string EscapedForReport(std::string_view text);

// The last report's text, for tests.
const std::string& LastIoErrorReport();
