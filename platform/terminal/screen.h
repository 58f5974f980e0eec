#pragma once
// The 80 x 25 text screen as the program sees it: cells with a code and two
// colours, a cursor with a position and a shape, and the current colours.
// This in-memory screen is the truth; devices only show it.
#include <array>
#include <cstdint>
#include <string>

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
constexpr uint16_t HiddenCursorShape = 0xFFFF;
constexpr uint16_t NormalCursorShape = 0x0607;  // scan lines 6 to 7, an underline

struct ScreenCell {
  uint8_t code = ' ';
  uint8_t foreground = 7;
  uint8_t background = 0;
};

struct Screen {
  std::array<std::array<ScreenCell, ScreenColumns>, ScreenRows> cells{};  // [row - 1][column - 1]
  int cursorColumn = 1;                                                   // 1 to 80
  int cursorRow = 1;                                                      // 1 to 25
  uint8_t foreground = 7;                                                 // 0 to 15
  uint8_t background = 0;                                                 // 0 to 7
  uint16_t cursorShape = NormalCursorShape;
};

const ScreenCell& CellAt(const Screen& screen, int column, int row);

// The codes of one row as text, with trailing blanks removed.
std::string RowText(const Screen& screen, int row);

bool RowIsBlank(const Screen& screen, int row);
