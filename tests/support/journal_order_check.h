#pragma once
// The order of a pass in place, held while it runs: no range of a file is
// written before the journal record that covers it is on the disk. At each
// write to a file whose journal exists, and to each file named as journaled,
// the journal's synced image (what the disk holds of it, less the writes no
// sync has covered) must cover the range. A write that breaks the order adds
// a line to the verdict file, which outlives a run that is cut off.
//
// Pre: the test file system is installed with trackUnsynced (or a power cut).
#include <cstdint>
#include <string>
#include <vector>

// Whether the journal with this synced image covers [start, start + length).
using JournalCovers = bool (*)(const std::vector<uint8_t>& syncedJournalImage, int64_t start, int64_t length);
// The name of the journal of a file.
using JournalNameOf = std::string (*)(const std::string& fileName);

struct JournalOrderCheck {
  JournalCovers covers = nullptr;
  JournalNameOf journalOf = nullptr;
  std::string verdictFile;
  // Files that must have their journal on the disk at every write (absolute
  // names); any other file is held to the order while its journal exists.
  std::vector<std::string> journaledFiles;
};

void InstallJournalOrderCheck(const JournalOrderCheck& check);

// The lines of the verdict file: empty when every write was covered.
std::string JournalOrderVerdict(const std::string& verdictFile);
