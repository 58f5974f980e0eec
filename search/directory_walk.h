#pragma once
// The depth-first walk over the search directory's tree, one directory
// current at a time.
#include <functional>
#include <string>

// The job run on every match, by its bare name inside its own directory.
using MatchJob = std::function<void(const std::string& name)>;

// Puts in the job the walk runs on each match: ProcessFile(name, name) unless
// a test gives its own; an empty job puts ProcessFile back.
void SetMatchJob(MatchJob job);

// Lists the current directory (once, before its first job), hands every
// matching file to the job, pattern by pattern and each in name order, and
// returns the name of the first subdirectory, counted, or "" when it has none.
std::string ScanDirectory();

// The subdirectory that follows `previous` in the current directory's listing,
// counted, or "" when none follows.
std::string NextSubdirectory(const std::string& previous);

// True when the subdirectory `name` can be made current (and listed); the
// current directory is the same afterwards.
bool CanEnterDirectory(const std::string& name);

// Walks the tree below the current directory, which is at `level` 0: every
// directory's matches, then each subdirectory with everything below it.
// Returns in the directory it started in; Escape ends the run inside.
void WalkTree();
