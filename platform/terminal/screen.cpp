/*
 * Looks up cells and row text by positions counted from 1, which must lie on the screen.
 */
#include "platform/terminal/screen.h"

const ScreenCell& CellAt(const Screen& screen, int column, int row) { return screen.cells[row - 1][column - 1]; }

std::string RowText(const Screen& screen, int row) {
  std::string text;
  for (const ScreenCell& cell : screen.cells[row - 1]) text.push_back(static_cast<char>(cell.code));
  // For a blank row npos + 1 wraps to 0, so everything goes.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool RowIsBlank(const Screen& screen, int row) { return RowText(screen, row).empty(); }
