#pragma once
// What every fuzz target needs: a fresh run state on a scripted console, and
// the end of the process turned into an exception the target can catch.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/scripted_console.h"

// A new console with no keys, every global record as at start-up.
std::unique_ptr<ScriptedConsole> FreshRun();

// A file name in a scratch directory of the fuzzing process (on a memory file
// system where there is one), removed when the process ends.
std::string ScratchFile(const std::string& name);
void WriteScratchFile(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> ReadScratchFile(const std::string& path);

// Stops the target with a message when an invariant does not hold.
void Require(bool condition, const char* invariant);
