#include "startup/entry.h"

#include "platform/directory.h"
#include "platform/signals.h"
#include "run/search_state.h"
#include "search/search_files.h"
#include "startup/command_line.h"

void RunProgram(std::vector<std::string> parameters) {
  SwitchOffCtrlBreak();
  TheSearchState.startDirectory = CurrentDirectory();
  ParseCommandLine(std::move(parameters));
  ChangeDirectory(TheSearchState.searchDirectory);
  TheSearchState.level = 0;
  SearchFiles();
}
