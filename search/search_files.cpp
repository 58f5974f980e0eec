#include "search/search_files.h"

#include <string>

#include "platform/process/process.h"
#include "run/run_settings.h"
#include "search/directory_walk.h"
#include "search/search_listing.h"
#include "search/search_memory.h"
#include "search/search_screen.h"

namespace {

// From the record's start to the summary, any other end of the run (Escape,
// an end signal, an I/O error) leaves the tree part done: one line says what
// to type next.
void NoteWhatACutLeaves() {
  const bool encrypting = TheRunSettings.mode == CipherMode::Encrypt;
  const std::string same = encrypting ? "e" : "d";
  const std::string other = encrypting ? "d" : "e";
  switch (CurrentSearchMemoryUse()) {
    case SearchMemoryUse::None: return;
    case SearchMemoryUse::Going:
      SetLeavingNote("This search is cut off, part done: the same command goes on where it stopped, and \"" + other +
                     "\" with the same key in its place undoes what was done.\n");
      return;
    case SearchMemoryUse::Undoing:
      SetLeavingNote("This search is cut off, part undone: the same command (\"" + same +
                     "\" with the same key) goes on putting the files back.\n");
      return;
  }
}

}  // namespace

void SearchFiles() {
  if (TheRunSettings.listOnly) {
    BeginListing();
    WalkTree();
    EndListing();
  }
  WriteSearchHeader();
  BeginSearchMemory();
  NoteWhatACutLeaves();
  WalkTree();
  SetLeavingNote("");
  EndSearchMemory();
  FinishSearch();
}
