/*
 * Checks the decisions behind the full-screen display as plain functions, without a terminal.
 * ChoosePalette turns the terminal's colours and pairs into a palette, and LookOfCell uses that
 * palette to give a screen cell its pair and attributes. CombinationColours leads back from a pair
 * to its colours, so the tests can compare both ends. The rest covers glyphs, the message for a
 * small terminal and the text left at the end.
 */
#include "platform/terminal/full_screen_look.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

TEST(FullScreenLookTest, ThePaletteFollowsTheTerminalsColoursAndPairs) {
  struct Case {
    bool hasColours;
    int colours, pairs;
    ColourDepth depth;
    int firstPair;
  };
  // Sixteen foregrounds on eight backgrounds need 128 pairs, and eight on eight need 64. The
  // palette starts at pair 1 when there is room, as with 256 pairs, and at 0 when the pairs only
  // just suffice, as with 128. Sixteen colours with 64 pairs fall back to eight, and eight colours
  // with 32 pairs to none.
  const std::vector<Case> cases = {
      {false, 0, 0, ColourDepth::None, 1},      {true, 256, 65536, ColourDepth::Sixteen, 1},
      {true, 16, 256, ColourDepth::Sixteen, 1}, {true, 16, 128, ColourDepth::Sixteen, 0},
      {true, 16, 64, ColourDepth::Eight, 0},    {true, 8, 64, ColourDepth::Eight, 0},
      {true, 8, 256, ColourDepth::Eight, 1},    {true, 8, 32, ColourDepth::None, 1},
      {true, 2, 4, ColourDepth::None, 1},
  };
  for (const Case& test : cases) {
    const TerminalPalette palette = ChoosePalette(test.hasColours, test.colours, test.pairs);
    EXPECT_EQ(palette.depth, test.depth) << test.colours << " colours, " << test.pairs << " pairs";
    EXPECT_EQ(palette.firstPair, test.firstPair) << test.colours << " colours, " << test.pairs << " pairs";
    if (palette.depth != ColourDepth::None) {
      // The highest pair used must stay below the number the terminal has.
      EXPECT_LE(PaletteSize(palette) + palette.firstPair, test.pairs);
    }
  }
}

TEST(FullScreenLookTest, BiosColoursBecomeTerminalColours) {
  // Red and blue change places between the two numberings: 1 becomes 4 and 3 becomes 6, while 2, 5
  // and 7 stay. The bright bit, 8, is kept, so 9 becomes 12.
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {1, 4}, {2, 2},  {3, 6},  {4, 1},   {5, 5},  {6, 3},
                                                  {7, 7}, {8, 8}, {9, 12}, {12, 9}, {14, 11}, {15, 15}};
  for (const auto& [bios, terminal] : cases) EXPECT_EQ(TerminalColour(bios), terminal) << bios;
}

TEST(FullScreenLookTest, EveryCellGetsThePairItsColoursWereGiven) {
  for (const TerminalPalette palette :
       {TerminalPalette{ColourDepth::Sixteen, 1}, TerminalPalette{ColourDepth::Eight, 0}}) {
    for (uint8_t foreground = 0; foreground < 16; ++foreground) {
      for (uint8_t background = 0; background < 8; ++background) {
        const CellLook look = LookOfCell(ScreenCell{'x', foreground, background}, palette, true);
        // Pairs are numbered from firstPair on, and combinations from 0.
        const int combination = look.pair - palette.firstPair;
        ASSERT_GE(combination, 0);
        ASSERT_LT(combination, PaletteSize(palette));
        const PairColours colours = CombinationColours(palette, combination);
        const bool sixteen = palette.depth == ColourDepth::Sixteen;
        // With eight colours the bright bit is masked off: foreground 12 shares the pair of
        // foreground 4 and differs from it only by bold.
        EXPECT_EQ(colours.foreground, TerminalColour(sixteen ? foreground : foreground & 7)) << int(foreground);
        EXPECT_EQ(colours.background, TerminalColour(background)) << int(background);
        EXPECT_EQ(look.bold, !sixteen && foreground >= 8) << "bright foregrounds are bold with eight colours";
        EXPECT_FALSE(look.reverse);
      }
    }
  }
}

TEST(FullScreenLookTest, WithoutColoursBrightIsBoldAndABackgroundIsReversed) {
  const TerminalPalette none{ColourDepth::None, 1};
  // Foreground 15 is bright and gives bold; background 4 is not black and gives reverse. The pair
  // stays 0, since no colour pairs are in use.
  const CellLook title = LookOfCell(ScreenCell{'D', 15, 4}, none, true);
  EXPECT_TRUE(title.bold);
  EXPECT_TRUE(title.reverse);
  EXPECT_EQ(title.pair, 0);
  const CellLook text = LookOfCell(ScreenCell{'t', 7, 0}, none, true);
  EXPECT_FALSE(text.bold);
  EXPECT_FALSE(text.reverse);
}

TEST(FullScreenLookTest, GlyphsAreCodePage437OrAsciiStandIns) {
  const std::vector<std::tuple<uint8_t, char32_t, char>> cases = {
      {'A', U'A', 'A'},      {0, U' ', ' '},        {1, U'\u263A', 'o'},   {27, U'\u2190', '<'},  {26, U'\u2192', '>'},
      {156, U'\u00A3', 'L'}, {240, U'\u2261', '='}, {130, U'\u00E9', 'e'}, {196, U'\u2500', '-'}, {179, U'\u2502', '|'},
      {201, U'\u2554', '+'}, {205, U'\u2550', '='}, {219, U'\u2588', '#'}, {255, U' ', ' '},
  };
  for (const auto& [code, glyph, standIn] : cases) {
    EXPECT_EQ(GlyphCharacter(code, true), glyph) << int(code);
    EXPECT_EQ(GlyphCharacter(code, false), static_cast<char32_t>(standIn)) << int(code);
  }
  for (int code = 0; code < 256; ++code) {
    const char standIn = AsciiStandIn(static_cast<uint8_t>(code));
    EXPECT_TRUE(standIn >= 32 && standIn < 127) << code;
  }
}

TEST(FullScreenLookTest, TheMessageForASmallTerminalNamesBothSizes) {
  const std::string message = TooSmallMessage(60, 20);
  EXPECT_NE(message.find("80 x 25"), std::string::npos) << message;
  EXPECT_NE(message.find("60 x 20"), std::string::npos) << message;
}

TEST(FullScreenLookTest, WrapWordsBreaksBetweenWordsOnly) {
  // The width is inclusive: "Please enlarge" has 14 characters and fits 14. Runs of blanks shrink
  // to one, so "a  b   c" gives "a b" at width 3. Only a word longer than the line is cut, and an
  // empty text gives no lines.
  const std::vector<std::tuple<std::string, int, std::vector<std::string>>> cases = {
      {"Please enlarge it.", 80, {"Please enlarge it."}},
      {"Please enlarge it.", 10, {"Please", "enlarge", "it."}},
      {"Please enlarge it.", 14, {"Please enlarge", "it."}},
      {"a  b   c", 3, {"a b", "c"}},
      {"abcdefghij xy", 4, {"abcd", "efgh", "ij", "xy"}},  // a word longer than the line
      {"", 10, {}},
  };
  for (const auto& [text, width, lines] : cases) EXPECT_EQ(WrapWords(text, width), lines) << text << " " << width;
  // The message itself, at the width that used to cut "enlarge": whole words, the same text.
  const std::string message = TooSmallMessage(79, 25);
  // Joining the lines with single blanks must give the message back, so no word may be lost or cut
  // on the way.
  std::string joined;
  for (const std::string& line : WrapWords(message, 79)) {
    EXPECT_LE(line.size(), 79u) << line;
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, message);
}

TEST(FullScreenLookTest, TheFinalTextDropsTrailingBlanksAndEmptyRows) {
  // A fresh screen counts as blank and gives no text at all, not even a line end.
  Screen screen;
  EXPECT_EQ(FinalScreenText(screen, true), "");
  const std::string title = "Thulex Version 1.0";
  // The cells are indexed by row and then column, both from 0, unlike the cursor calls that count
  // from 1.
  for (size_t i = 0; i < title.size(); ++i) screen.cells[0][i].code = static_cast<uint8_t>(title[i]);
  screen.cells[2][3].code = 240;
  screen.cells[2][5].code = 156;
  screen.cells[2][79].code = 0;  // drawn as a blank
  EXPECT_EQ(FinalScreenText(screen, true), "Thulex Version 1.0\n\n   ≡ £\n");
  EXPECT_EQ(FinalScreenText(screen, false), "Thulex Version 1.0\n\n   = L\n");
  // This is row 25. The empty rows 4 to 24 now lie between texts and must be kept, which makes 21
  // line feeds.
  screen.cells[24][0].code = '>';
  EXPECT_EQ(FinalScreenText(screen, true), "Thulex Version 1.0\n\n   ≡ £\n" + std::string(21, '\n') + ">\n");
}

}  // namespace
