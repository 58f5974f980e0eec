#pragma once
// The terminal's description (terminfo), read for its key strings and for the
// bytes that put the terminal back. Kept apart because the description's
// header defines a macro for every capability name.
#include <string>

// Loads the description of the terminal on `descriptor` from TERM, unless a
// screen library has loaded one already. False when there is none.
bool LoadTerminalDescription(int descriptor);

// A string capability ("kf1", "rmcup", ...) without its padding; empty when
// the terminal lacks it.
std::string TerminalString(const char* capability);

// A numeric capability ("colors", ...); -1 when the terminal lacks it.
int TerminalNumber(const char* capability);
