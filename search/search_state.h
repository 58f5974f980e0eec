#pragma once
// The state of the file search: where it started, what it looks for, where
// the walk is and what it has counted.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/directory_listing.h"

constexpr size_t MaxPatterns = 10;

struct SearchState {
  std::string startDirectory;   // the current directory when the run started, in full
  std::string searchDirectory;  // where the search begins, as the file argument gave it
  std::array<std::string, MaxPatterns> patterns;  // in the order added; entry 0 is the first
  uint8_t patternCount = 0;
  std::vector<std::string> directoryStack;  // entry L: the subdirectory of level L being walked
  int level = 0;                // depth below the search directory
  DirectoryEntry foundEntry;    // the entry last returned by the listing
  int64_t directoriesSearched = 0;
  int64_t matchesFound = 0;
  int64_t bytesProcessed = 0;
};

extern SearchState TheSearchState;

// Adds a pattern to the list; a list that is full is left as it is.
void AddPattern(SearchState& state, const std::string& pattern);
