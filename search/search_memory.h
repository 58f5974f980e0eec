#pragma once
// What a search in place without layer 2 remembers of its files across runs,
// in its record in the search directory: the same search run again after any
// ending short of its summary goes on where it stopped, never transforming a
// file twice; the other mode with the same key undoes exactly what it did.
#include <cstdint>

#include "platform/files/directory_listing.h"

// At the search's start, in the search directory: takes up the record of an
// earlier run of this search, or begins a new one. A record that does not fit
// (a wrong key, the first mode while it is being undone) or cannot be read
// ends the run with exit 66, nothing changed.
void BeginSearchMemory();
// Whether the match goes to its job; when not (done by an earlier run, or in
// the other mode none of the earlier run's), its listing line says why.
bool MatchGoesToJob(const DirectoryEntry& entry);
// What the record of this run is doing, for the note a cut-off run leaves.
enum class SearchMemoryUse : uint8_t { None, Going, Undoing };
SearchMemoryUse CurrentSearchMemoryUse();
// At the summary: the record goes.
void EndSearchMemory();
