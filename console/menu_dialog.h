#pragma once
// The interactive menu and the dialog that asks for a job's files and key.
#include "console/dialog_outcome.h"

// Shows the menu and asks for the files, the key and the layer-2 choice.
// Completed: TheRunSettings holds the mode, key, layer-2 flag and both names;
// TheFilePair.source is open on the input file and TheFilePair.target on the
// new, empty output file. Abandoned (the Escape answer): both files are closed
// and no output file made here remains. Quit, and the end of keyboard input
// after the same clean-up, end the run inside the call.
DialogOutcome RunMenuDialog();
