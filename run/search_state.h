#pragma once
// The state of the file search: where it started, what it looks for, where
// the walk is and what it has counted.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/files/directory_listing.h"

constexpr size_t MaxPatterns = 10;

struct SearchState {
  std::string startDirectory;                     // the current directory when the run started, in full
  std::string searchDirectory;                    // where the search begins, as the file argument gave it
  std::array<std::string, MaxPatterns> patterns;  // in the order added; entry 0 is the first
  uint8_t patternCount = 0;
  // Entry L: the name of the subdirectory of the level-L directory that the
  // walk is in, or has most recently finished or passed over.
  std::vector<std::string> directoryStack;
  // Entry L: the listing of the level-L directory, taken when the walk reached
  // it, so that its files go to the job from one stable listing and its
  // subdirectories are found without reading it again.
  std::vector<std::vector<DirectoryEntry>> listingStack;
  // Entry L: the level-L directory held by a descriptor while the walk is in
  // it or below it; the entry past `level` holds the subdirectory about to be
  // entered once it has been found enterable.
  std::vector<int> heldDirectories;
  // The files with more than one link already handed to the job, by device
  // and inode, so that no file is processed twice under another name.
  std::set<std::pair<uint64_t, uint64_t>> linkedFilesDone;
  size_t level = 0;                 // depth below the search directory
  DirectoryEntry foundEntry;        // the entry last returned by the listing
  int64_t directoriesSearched = 0;  // subdirectories found below the search directory
  int64_t matchesFound = 0;         // files listed and handed to the job
  int64_t bytesProcessed = 0;       // their sizes, as listed before their jobs ran
};

extern SearchState TheSearchState;

// Adds a pattern to the list; a list that is full is left as it is.
void AddPattern(SearchState& state, const std::string& pattern);
