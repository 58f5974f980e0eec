// The search form of the file argument on any text.
// Invariant: no crash and no sanitizer report; the parse either refuses an
// unsupported switch (exit code 1, the letter named) or leaves a search
// directory that is never empty, at most one pattern, every pattern completed
// (it holds a "." and no "/"), and paging on only for a final "/p" or "/P".
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/process/process.h"
#include "run/run_settings.h"
#include "run/search_state.h"
#include "startup/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  auto console = FreshRun();
  try {
    ParseFileArgument(argument);
  } catch (const ProcessEnded& ended) {
    Require(ended.exitCode == 1, "only an unsupported switch ends the parse");
    Require(console->Transcript().find("Parameter not supported - /") != std::string::npos, "the refusal is shown");
    return 0;
  }
  const SearchState& search = TheSearchState;
  Require(!search.searchDirectory.empty(), "a search directory");
  Require(search.patternCount <= 1, "at most one pattern");
  for (uint8_t i = 0; i < search.patternCount; ++i) {
    Require(search.patterns[i].find('.') != std::string::npos, "a completed pattern holds a dot");
    Require(search.patterns[i].find('/') == std::string::npos, "a pattern holds no directory");
  }
  const bool pagingSuffix =
      size >= 2 && argument[size - 2] == '/' && (argument.back() == 'p' || argument.back() == 'P');
  Require(TheRunSettings.paging == pagingSuffix, "paging only for a final /p");
  return 0;
}
