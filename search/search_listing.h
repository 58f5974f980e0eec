#pragma once
// dr-thulx --list: the files a search would take, walked as the search walks
// them, each with its size, then the count; marks from the record of an
// earlier run of the same search that was cut off. Reads no key, changes
// nothing and leaves no record.
#include "platform/files/directory_listing.h"

// Pre: the current directory is the search directory. Reads what an earlier
// run of the search left in its record, before the walk.
void BeginListing();

// The listing line of one match: its size, then its path from the directory
// where the run started, and what an earlier run did to it.
void ListMatch(const DirectoryEntry& entry);

// After the walk: the count, returns to the start directory and ends the run with 0.
[[noreturn]] void EndListing();
