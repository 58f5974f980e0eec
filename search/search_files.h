#pragma once
// The walk over the search directory's tree.

// Writes the header, walks the tree from the current directory (the search
// directory) handing every match to the job, writes the summary, returns to the
// start directory and ends the run. Does not return.
[[noreturn]] void SearchFiles();
