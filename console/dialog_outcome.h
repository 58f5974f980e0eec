#pragma once
// How the menu dialog ended.
enum class DialogOutcome { Completed, Abandoned };
