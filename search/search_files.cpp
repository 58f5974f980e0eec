#include "search/search_files.h"

#include "startup/screens.h"

void SearchFiles() { ExitProgram(); }
