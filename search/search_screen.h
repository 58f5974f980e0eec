#pragma once
// What the search writes and reads on the console: the header, the listing
// lines with their pause, the Escape key, the summary and the cancel report.
#include "platform/files/directory_listing.h"

// Column where the listing puts a file's size, below "Size" in the header.
constexpr int SizeColumn = 21;
// With paging on, the listing pauses after every this many matches.
constexpr int64_t MatchesPerPage = 20;

// The three line ends, the "Searching for file(s)..." line, the column heads
// and the row of "=".
void WriteSearchHeader();

// Counts the match and writes its name from column 1 and its size from column
// 21; pauses after every 20th match when paging is on. Writes no line end of
// its own except after a pause: the job's first line end closes the line.
void ReportMatch(const DirectoryEntry& entry);

// Reads one waiting key, if any; on Escape writes the cancel report, returns
// to the start directory and ends the run. Any other key is used up.
void CheckCancel();

// Writes the summary, returns to the start directory and ends the run.
[[noreturn]] void FinishSearch();
