#include "search/search_screen.h"

#include <string_view>

#include "platform/files/directory.h"
#include "platform/terminal/console.h"
#include "platform/terminal/cp437.h"
#include "run/run_settings.h"
#include "run/screens.h"
#include "run/search_state.h"

namespace {

constexpr int EscapeKey = 27;
constexpr uint8_t PauseMarkCode = 240;  // the triple bar of code page 437
constexpr int HeaderRuleLength = 80;

// A file name as the listing shows it: the codes that would move the cursor
// or sound the bell (a name may hold them) become "?", so that every name
// stays on its own listing line.
std::string ListedName(std::string name) {
  for (char& c : name) {
    if (c == '\a' || c == '\b' || c == '\n' || c == '\r') c = '?';
  }
  return name;
}

// Columns a name takes on screen: one per character, as WriteFileName shows it.
size_t ShownLength(const std::string& name) { return Cp437FromUtf8(name, '?').size(); }

void WritePatterns() {
  const SearchState& search = TheSearchState;
  for (size_t i = 0; i < search.patternCount; ++i) {
    const bool last = i + 1 == search.patternCount;
    if (last && search.patternCount >= 2) WriteText("and ");
    WriteFileName(search.patterns[i]);
    if (!last) WriteText(", ");
  }
}

// Waits for a key after the pause mark; Escape ends the run, any other key is
// dropped. Keys typed before the pause are thrown away first. When input has
// ended the walk goes on as after any other key.
void PauseForKey() {
  WriteChar(PauseMarkCode);
  WriteText(" More ");
  WriteChar(PauseMarkCode);
  while (KeyWaiting()) ReadKeyCode();
  WaitForKey();
  CheckCancel();
  WriteLineEnd();
}

[[noreturn]] void ReturnToStartAndExit() {
  ChangeDirectory(TheSearchState.startDirectory);
  ExitProgram();
}

}  // namespace

void WriteSearchHeader() {
  const SearchState& search = TheSearchState;
  WriteLineEnd();
  WriteLineEnd();
  WriteLineEnd();
  WriteText("Searching for file(s)...");
  WritePatterns();
  WriteText(" in ");
  WriteFileName(search.searchDirectory);
  WriteLineEnd();
  WriteLine("File                Size");
  WriteText(std::string(HeaderRuleLength, '='));
}

void ReportMatch(const DirectoryEntry& entry) {
  SearchState& search = TheSearchState;
  search.bytesProcessed += entry.size;
  const std::string name = ListedName(entry.name);
  WriteFileName(name);
  // A long name keeps all its characters: the size follows it after a blank.
  if (ShownLength(name) < static_cast<size_t>(SizeColumn)) {
    GotoXY(SizeColumn, WhereY());
  } else {
    WriteText(" ");
  }
  WriteNumber(entry.size);
  ++search.matchesFound;
  if (TheRunSettings.paging && search.matchesFound % MatchesPerPage == 0) PauseForKey();
}

void CheckCancel() {
  // A listing reads no key: there is nothing under way to stop.
  if (TheRunSettings.listOnly || !KeyWaiting()) return;
  if (ReadKeyCode() != EscapeKey) return;
  const SearchState& search = TheSearchState;
  WriteText("\r\nOperation Canceled!\r\n");
  WriteLineEnd();
  WriteNumber(search.directoriesSearched);
  WriteLine(" directories searched");
  WriteNumber(search.matchesFound);
  WriteLine(" match[es] found so far");
  WriteText("Processed ");
  WriteNumber(search.bytesProcessed);
  WriteLine(" bytes");
  ReturnToStartAndExit();
}

void FinishSearch() {
  const SearchState& search = TheSearchState;
  WriteText("I searched : ");
  WriteNumber(search.directoriesSearched);
  WriteLine(" directories");
  WriteText("I found : ");
  WriteNumber(search.matchesFound);
  WriteLine(" file(s)");
  WriteText("Processed : ");
  WriteNumber(search.bytesProcessed);
  WriteLine(" bytes");
  ReturnToStartAndExit();
}
