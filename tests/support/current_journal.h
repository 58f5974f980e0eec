#pragma once
// The journal as the program reads it now, for the journal's order check:
// the one place to switch when the journal's decoding moves.
#include <cstdint>
#include <string>
#include <vector>

// Whether the latest record of the journal image covers [start, start + length).
bool CurrentJournalCovers(const std::vector<uint8_t>& syncedJournalImage, int64_t start, int64_t length);
std::string CurrentJournalNameOf(const std::string& fileName);
// Where CurrentJournalCovers puts the copy of an image it reads (a directory
// of the test's own, made when missing).
void SetJournalCopyDirectory(const std::string& directory);
