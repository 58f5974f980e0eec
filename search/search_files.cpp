#include "search/search_files.h"

#include "search/directory_walk.h"
#include "search/search_screen.h"

void SearchFiles() {
  WriteSearchHeader();
  WalkTree();
  FinishSearch();
}
