#include "startup/entry.h"

#include <utility>

#include "cipher/key_schedule.h"
#include "platform/files/directory.h"
#include "platform/process/io_error.h"
#include "platform/process/memory_exhaustion.h"
#include "platform/process/process.h"
#include "platform/process/signals.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_console.h"
#include "run/search_state.h"
#include "search/search_files.h"
#include "startup/command_line.h"

namespace {

// Where the walk is, as a path from the directory where the run started: the
// search directory and the subdirectories the walk has entered below it.
std::string WalkDirectoryFromStart() {
  const SearchState& search = TheSearchState;
  std::string path = search.searchDirectory;
  for (size_t level = 0; level < search.level && level < search.directoryStack.size(); ++level) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += search.directoryStack[level];
  }
  return path;
}

}  // namespace

void RunProgram(std::vector<std::string> parameters) {
  SwitchOffCtrlBreak();
  ParseCommandLine(std::move(parameters));
  // Only a search goes back to where it started, so only a search needs to
  // know it: the other ways work from a current directory that was removed.
  TheSearchState.startDirectory = CurrentDirectory();
  ChangeDirectory(TheSearchState.searchDirectory);
  TheSearchState.level = 0;
  SetReportDirectory(WalkDirectoryFromStart);
  SearchFiles();
}

int RunMain(int argc, char** argv) {
  ForbidMemoryDumps();
  EndRunWhenMemoryRunsOut();
  AllowDeepDirectoryWalks();
  EnsureStandardStreams();
  auto parameters = ReadParameters(argc, argv);
  // The key must not stay readable in the process list while the job runs.
  constexpr int KeyParameter = 2;
  ScrubParameter(argc, argv, KeyParameter);
  RegisterEndCleanUp({WipeKeyMaterial, nullptr});
  SetUpConsole(OpenTerminalConsole(parameters.empty() ? ConsoleStyle::FullScreen : ConsoleStyle::Stream));
  RunProgram(std::move(parameters));
}
