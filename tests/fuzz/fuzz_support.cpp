#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/process.h"
#include "search/search_state.h"
#include "startup/run_settings.h"

std::unique_ptr<ScriptedConsole> FreshRun() {
  auto console = std::make_unique<ScriptedConsole>();
  SetEndProcessThrows(true);
  SetUpConsole(*console);
  TheRunSettings = RunSettings{};
  TheSearchState = SearchState{};
  return console;
}

void Require(bool condition, const char* invariant) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}
