#include "search/search_listing.h"

#include <map>
#include <string>
#include <tuple>

#include "jobs/pass_journal.h"
#include "platform/files/directory.h"
#include "platform/process/io_error.h"
#include "platform/process/process.h"
#include "run/hidden_names.h"
#include "run/search_state.h"
#include "search/search_record.h"

namespace {

// The size's column, right-aligned: a file of up to a TB fits.
constexpr size_t SizeWidth = 12;

using FileKey = std::tuple<uint64_t, uint64_t, int64_t>;

// What the record of a cut-off run of this search says, by device, inode
// and length, as the search itself knows its files.
struct EarlierRun {
  bool found = false;
  bool unreadable = false;
  bool undoing = false;
  std::map<FileKey, SearchEntryKind> latest;
};

EarlierRun earlier;

// Reads the record, if there is one, and lets it go at once. Without the key
// no seal and no entry is checked: a small file noted before its one write
// may or may not have had it, and says so.
void ReadEarlierRun() {
  const SearchState& search = TheSearchState;
  std::string patterns;
  for (size_t i = 0; i < search.patternCount; ++i) patterns += search.patterns[i] + '\n';
  SearchRecord record;
  int error = 0;
  const JournalFound found = OpenSearchRecord(record, SearchRecordName(patterns, false), error);
  // Another search's record, or one a cut-off removal emptied, says nothing of this one.
  const bool another =
      found == JournalFound::Readable && FitOfSearchRecord(record, patterns, 1) != SearchRecordFit::Fits;
  earlier.found = found != JournalFound::None && found != JournalFound::Emptied && !another;
  earlier.unreadable = found == JournalFound::Unreadable;
  if (another) record.entries.clear();
  for (const SearchEntry& entry : record.entries) {
    if (entry.kind == SearchEntryKind::UndoBegins) {
      earlier.undoing = true;
      continue;
    }
    earlier.latest[{entry.device, entry.inode, entry.length}] = entry.kind;
  }
  CloseSearchRecord(record);
}

const char* MarkOf(const DirectoryEntry& entry) {
  if (JournalExistsFor(entry.name)) return "under way when an earlier run was cut off";
  const auto found = earlier.latest.find({entry.device, entry.inode, entry.size});
  if (found == earlier.latest.end()) return "";
  switch (found->second) {
    case SearchEntryKind::Done: return "done in an earlier run";
    case SearchEntryKind::OneWrite: return "done in an earlier run, or under way when it was cut off";
    case SearchEntryKind::Undone: return "put back in an earlier run";
    case SearchEntryKind::UndoOneWrite: return "put back in an earlier run, or under way when it was cut off";
    case SearchEntryKind::UndoBegins: break;
  }
  return "";
}

// The listing's lines go straight to standard output, each whole: a path is
// never cut at the screen's 80 columns.
void Write(const std::string& line) { WriteStandardOutput(line + "\n"); }

void WriteCount() {
  const SearchState& search = TheSearchState;
  Write(std::to_string(search.matchesFound) + " file(s), " + std::to_string(search.bytesProcessed) + " bytes, in " +
        std::to_string(search.directoriesSearched + 1) + " directories");
  if (earlier.unreadable) {
    Write("The record of an earlier run of this search cannot be read (or a run is working on it).");
  } else if (earlier.found) {
    Write(earlier.undoing ? "An earlier run of this search was cut off while it was being undone."
                          : "An earlier run of this search was cut off: the same command goes on from there.");
  }
}

}  // namespace

void ListMatch(const DirectoryEntry& entry) {
  SearchState& search = TheSearchState;
  search.bytesProcessed += entry.size;
  ++search.matchesFound;
  std::string line = std::to_string(entry.size);
  if (line.size() < SizeWidth) line.insert(0, SizeWidth - line.size(), ' ');
  line += "  ";
  line += EscapedForReport(ReportedName(entry.name));
  const std::string mark = MarkOf(entry);
  if (!mark.empty()) line += "  (" + mark + ")";
  Write(line);
}

void BeginListing() {
  earlier = EarlierRun{};
  ReadEarlierRun();
}

void EndListing() {
  WriteCount();
  ChangeDirectory(TheSearchState.startDirectory);
  EndProcess(0);
}
