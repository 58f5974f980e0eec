/*
 * Runs a whole search in order, from header to summary.
 */
#include "search/search_files.h"

#include "search/directory_walk.h"
#include "search/search_memory.h"
#include "search/search_screen.h"

void SearchFiles() {
  WriteSearchHeader();
  BeginSearchMemory();
  WalkTree();
  // Reached only once the walk has finished, so a run cut off during it leaves its record for the
  // next.
  EndSearchMemory();
  FinishSearch();
}
