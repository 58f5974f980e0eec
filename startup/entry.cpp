#include "startup/entry.h"

#include "platform/directory.h"
#include "platform/signals.h"
#include "run/search_state.h"
#include "search/search_files.h"
#include "startup/command_line.h"

void RunProgram(const std::vector<std::string>& parameters) {
  SwitchOffCtrlBreak();
  ParseCommandLine(parameters);
  // Only a search goes back to where it started, so only a search needs to
  // know it: the other ways work from a current directory that was removed.
  TheSearchState.startDirectory = CurrentDirectory();
  ChangeDirectory(TheSearchState.searchDirectory);
  TheSearchState.level = 0;
  SearchFiles();
}
