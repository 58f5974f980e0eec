#pragma once
// The entry routine of a run.
#include <string>
#include <vector>

// Prepares the run and sends it its way: the menu, one file or a search.
// Pre: the console is set up. Does not return.
[[noreturn]] void RunProgram(std::vector<std::string> parameters);

// Everything the program's main does: the process made safe for a key
// (no memory dumps, the end on exhausted memory, the standard streams
// there), the parameters read and the key scrubbed from the process list,
// the console set up, and the run. Does not return.
int RunMain(int argc, char** argv);
