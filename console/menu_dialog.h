#pragma once
// The interactive menu and the dialog that asks for a job's files and key.
#include "console/dialog_outcome.h"

// Runs one job after another from the menu; ends the run only through the
// menu's Quit key. Does not return.
[[noreturn]] void ReturnToMenu();

// Shows the menu and asks for the files, the key and the layer-2 choice.
DialogOutcome RunMenuDialog();
