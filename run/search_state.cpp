/*
 * Holds the shared search state and appends patterns to it, ignoring any after the tenth.
 */
#include "run/search_state.h"

SearchState TheSearchState;

void AddPattern(SearchState& state, const std::string& pattern) {
  if (state.patternCount == MaxPatterns) return;
  state.patterns[state.patternCount++] = pattern;
}
