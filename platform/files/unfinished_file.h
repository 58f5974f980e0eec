#pragma once
// The unfinished file: a file the run is writing that holds nothing the user
// needs yet (an intermediate copy of a file that is still whole, an empty
// output file of the dialog). It is removed on every way out of the run
// (an end signal, the I/O error report, an exit) that comes before
// ForgetFileToRemove, so that a failed job leaves no half-written file behind.
#include <string_view>

// Keeps the name; one file at a time. A name longer than the kept buffer is
// not kept. Call with the end signals held (HoldEndSignals) from before the
// file is made until this returns.
void RemoveFileIfRunEnds(std::string_view name);
// The file is complete, or gone: it stays, however the run ends.
void ForgetFileToRemove();
// Removes that file now, if one is kept. Async-signal-safe.
void RemoveUnfinishedFile();
