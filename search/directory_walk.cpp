#include "search/directory_walk.h"

#include <algorithm>
#include <string_view>

#include "jobs/file_job.h"
#include "jobs/pass_in_place.h"
#include "platform/process/io_error.h"
#include "platform/terminal/console.h"
#include "run/hidden_names.h"
#include "run/run_settings.h"
#include "run/search_state.h"
#include "search/search_listing.h"
#include "search/search_memory.h"
#include "search/search_screen.h"
#include "search/wildcard.h"

namespace {

MatchJob matchJob;

void RunMatchJob(const std::string& name) {
  if (matchJob) {
    matchJob(name);
  } else {
    ProcessFile(name, name);
  }
}

// A pass's journal and a search's record are the program's own, never a match.
bool IsFileEntry(const DirectoryEntry& entry) {
  return (entry.attribute & (AttributeDirectory | AttributeVolumeLabel)) == 0 && !IsJournalName(entry.name) &&
         !IsSearchRecordName(entry.name);
}

bool IsDirectoryEntry(const DirectoryEntry& entry) { return (entry.attribute & AttributeDirectory) != 0; }

// True when pattern `index` is the first of the list that the name matches, so
// that a file that several patterns match goes to the job only once.
bool FirstMatchingPatternIs(size_t index, const std::string& name) {
  const SearchState& search = TheSearchState;
  for (size_t earlier = 0; earlier < index; ++earlier) {
    if (MatchesPattern(name, search.patterns[earlier])) return false;
  }
  return MatchesPattern(name, search.patterns[index]);
}

std::vector<DirectoryEntry>& CurrentListing() { return TheSearchState.listingStack.at(TheSearchState.level); }

std::string& CurrentStackEntry() {
  SearchState& search = TheSearchState;
  if (search.directoryStack.size() <= search.level) search.directoryStack.resize(search.level + 1);
  return search.directoryStack[search.level];
}

// The first subdirectory at or after `position` in the current listing, counted.
std::string SubdirectoryFrom(std::vector<DirectoryEntry>::const_iterator position) {
  const std::vector<DirectoryEntry>& listing = CurrentListing();
  const auto found = std::find_if(position, listing.cend(), IsDirectoryEntry);
  if (found == listing.cend()) return "";
  ++TheSearchState.directoriesSearched;
  return found->name;
}

int& HeldDirectory(size_t level) {
  SearchState& search = TheSearchState;
  if (search.heldDirectories.size() <= level) search.heldDirectories.resize(level + 1, NoDirectory);
  return search.heldDirectories[level];
}

// A file with other names is handed to the job under the first name the walk
// meets; a file with one name cannot come again.
bool FirstMeeting(const DirectoryEntry& entry) {
  if (entry.linkCount <= 1) return true;
  return TheSearchState.linkedFilesDone.emplace(entry.device, entry.inode).second;
}

enum class WalkStep { Descend, Continue, Finished };

// Pre: CanEnterDirectory(name) has just held it.
WalkStep EnterSubdirectory(const std::string& name) {
  SearchState& search = TheSearchState;
  EnterHeldDirectory(HeldDirectory(search.level + 1), name);
  ++search.level;
  return WalkStep::Descend;
}

// Back to the parent once a directory is done, by the descriptor held for
// it; at the search directory the walk is over.
WalkStep LeaveDirectory() {
  SearchState& search = TheSearchState;
  ReleaseDirectory(HeldDirectory(search.level));
  if (search.level == 0) return WalkStep::Finished;
  search.listingStack.resize(search.level);
  --search.level;
  EnterHeldDirectory(HeldDirectory(search.level), "..");
  return WalkStep::Continue;
}

WalkStep GoOnWith(const std::string& name, std::string_view failureMessage) {
  if (name.empty()) return LeaveDirectory();
  if (CanEnterDirectory(name)) return EnterSubdirectory(name);
  WriteText(failureMessage);
  WriteFileName(name);
  WriteLineEnd();
  return WalkStep::Continue;
}

// In a directory just reached: its matches, then its first subdirectory.
WalkStep DescendStep() {
  CheckCancel();
  const std::string name = ScanDirectory();
  CurrentStackEntry() = name;
  return GoOnWith(name, "Error changing to ");
}

// In a directory after one of its subdirectories: the next one.
WalkStep ContinueStep() {
  CheckCancel();
  const std::string name = NextSubdirectory(CurrentStackEntry());
  CurrentStackEntry() = name;
  return GoOnWith(name, "Error occured, when changing to ");
}

}  // namespace

void SetMatchJob(MatchJob job) { matchJob = std::move(job); }

std::string ScanDirectory() {
  SearchState& search = TheSearchState;
  search.listingStack.resize(search.level + 1);
  std::vector<DirectoryEntry>& listing = CurrentListing();
  int& here = HeldDirectory(search.level);
  if (here == NoDirectory) here = HoldCurrentDirectory();
  listing = ListDirectory(here);
  // The journals of the directory, known from its listing: a pass looks for
  // its file's journal under other names among these alone.
  std::vector<std::string> journals;
  for (const DirectoryEntry& entry : listing) {
    if (IsJournalName(entry.name) && !TemporaryNameOfJournal(entry.name).empty()) journals.push_back(entry.name);
  }
  SetKnownJournals(&journals);
  for (size_t pattern = 0; pattern < search.patternCount; ++pattern) {
    for (const DirectoryEntry& entry : listing) {
      if (!IsFileEntry(entry) || !FirstMatchingPatternIs(pattern, entry.name)) continue;
      if (!FirstMeeting(entry)) continue;
      search.foundEntry = entry;
      if (TheRunSettings.listOnly) {
        ListMatch(entry);
        continue;
      }
      ReportMatch(entry);
      if (MatchGoesToJob(entry)) RunMatchJob(entry.name);
    }
  }
  SetKnownJournals(nullptr);
  return SubdirectoryFrom(listing.cbegin());
}

std::string NextSubdirectory(const std::string& previous) {
  const std::vector<DirectoryEntry>& listing = CurrentListing();
  // The listing is sorted by name, so the previous subdirectory is found without reading it all.
  const auto found =
      std::lower_bound(listing.cbegin(), listing.cend(), previous,
                       [](const DirectoryEntry& entry, const std::string& name) { return entry.name < name; });
  if (found == listing.cend() || found->name != previous) return "";
  return SubdirectoryFrom(std::next(found));
}

bool CanEnterDirectory(const std::string& name) {
  SearchState& search = TheSearchState;
  if (HeldDirectory(search.level) == NoDirectory) HeldDirectory(search.level) = HoldCurrentDirectory();
  // Kept for the step into it, so that the directory tested is the one entered.
  int& next = HeldDirectory(search.level + 1);
  ReleaseDirectory(next);
  return TryHoldSubdirectory(search.heldDirectories[search.level], name, next) == 0;
}

void WalkTree() {
  WalkStep step = WalkStep::Descend;
  while (step != WalkStep::Finished) step = step == WalkStep::Descend ? DescendStep() : ContinueStep();
}
