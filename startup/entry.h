#pragma once
// The entry routine of a run.
#include <string>
#include <vector>

// Prepares the run and sends it its way: the menu, one file or a search.
// Pre: the console is set up. Does not return.
[[noreturn]] void RunProgram(std::vector<std::string> parameters);
