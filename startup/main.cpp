// dr-thulx: encrypts and decrypts files in place, or through a full-screen menu.
#include <utility>

#include "cipher/key_schedule.h"
#include "platform/process/memory_exhaustion.h"
#ifdef THULX_TEST_HOOKS
#include <cstdlib>

#include "jobs/pass_journal.h"
#include "platform/files/cut_file_layer.h"
#endif
#include "platform/process/process.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal_console.h"
#include "startup/entry.h"

int main(int argc, char** argv) {
  ForbidMemoryDumps();
#ifdef THULX_TEST_HOOKS
  InstallCutFileLayer();
  if (const char* area = std::getenv("THULX_TEST_AREA_BYTES")) SetJournalAreaBytes(std::atoll(area));
#endif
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
