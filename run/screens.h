#pragma once
// The two screens that frame every run: the title bar and the exit banner.
#include <string_view>

// The 80-character title line.
std::string_view TitleLine();

// Clears the screen and draws the title bar, white on red, on row 1; leaves
// white on black as the colours and the cursor at (1,2).
void DrawTitleBar();

// Writes the exit banner and ends the process with the exit code. In
// interactive mode the screen is cleared first; on the command line the banner
// goes below what the run wrote, so that it stays readable. Does not return.
[[noreturn]] void ExitProgram(int exitCode = 0);
