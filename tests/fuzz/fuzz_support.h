#pragma once
// What every fuzz target needs: a fresh run state on a scripted console, and
// the end of the process turned into an exception the target can catch.
#include <memory>

#include "platform/scripted_console.h"

// A new console with no keys, every global record as at start-up.
std::unique_ptr<ScriptedConsole> FreshRun();

// Stops the target with a message when an invariant does not hold.
void Require(bool condition, const char* invariant);
