#pragma once
// The interactive run: the menu's jobs, one after another.

// Runs one job after another from the menu; ends the run only through the
// menu's Quit key (or the end of keyboard input). Does not return.
[[noreturn]] void ReturnToMenu();
