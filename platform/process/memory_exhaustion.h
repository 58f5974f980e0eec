#pragma once
// What the run does when memory runs out: an allocation that fails ends the
// run with the I/O error report (error 8), which removes an unfinished new
// file and puts the terminal back, as every other failure does.
#include <string_view>

// The location the report names.
constexpr std::string_view AllocateMemoryLocation = "allocate memory";

// From here on a failed allocation (operator new) ends the run with
// "Runtime error 8 at allocate memory." and its reason. A small reserve is
// taken now and given back first, so that the report has the memory it needs.
void EndRunWhenMemoryRunsOut();
