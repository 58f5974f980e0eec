#pragma once
// The journal as the program reads it, for the journal's order check.
#include <cstdint>
#include <string>
#include <vector>

// Whether the latest record of the journal image covers [start, start + length).
bool CurrentJournalCovers(const std::vector<uint8_t>& syncedJournalImage, int64_t start, int64_t length);
std::string CurrentJournalNameOf(const std::string& fileName);
