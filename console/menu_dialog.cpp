#include "console/menu_dialog.h"

#include "startup/screens.h"

void ReturnToMenu() { ExitProgram(); }

DialogOutcome RunMenuDialog() { return DialogOutcome::Abandoned; }
