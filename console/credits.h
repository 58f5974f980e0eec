#pragma once
// The credits screen the menu offers, and hiding the cursor while it shows.
#include <cstdint>
#include <string>
#include <string_view>

// The cursor's shape before HideCursor hid it (start scan line in the high
// byte, end scan line in the low byte); 0 until the cursor is first hidden.
extern uint16_t SavedCursorShape;

// Draws the credits below the title bar, waits for one key code (the second
// code of an extended key is left for the next read) and returns with the
// cursor's shape as it was. Leaves green as the foreground colour.
void ShowCredits();

void HideCursor();
void RestoreCursor();

// One row of the credits: the label in a 20-character field, "|", two blanks
// and the names. A continuation row passes an empty label.
std::string CreditsRow(std::string_view label, std::string_view names);
