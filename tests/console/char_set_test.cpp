/*
 * Checks the character sets of the dialogs against hand-written inclusive code ranges, then the
 * bit layout beneath them, where code c is bit c % 8 of byte c / 8.
 */
#include "console/char_set.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<int, int>>;

struct SetCase {
  const char* name;
  const CharSet& set;
  Ranges members;  // inclusive ranges of codes
  int count;
};

TEST(CharSetTest, EachDialogSetHoldsExactlyItsCodes) {
  // The counts follow from the ranges: FileNameChars has 3 single codes, 14 from 45 to 58, 26
  // capitals, 3 more singles and 26 small letters, which makes 72.
  const SetCase cases[] = {
      {"FileNameChars",
       FileNameChars,
       {{27, 27}, {32, 32}, {39, 39}, {45, 58}, {65, 90}, {92, 92}, {94, 94}, {95, 95}, {97, 122}},
       72},
      {"FileNameCharsNoEscape",
       FileNameCharsNoEscape,
       {{32, 32}, {39, 39}, {45, 58}, {65, 90}, {92, 92}, {94, 94}, {95, 95}, {97, 122}},
       71},
      {"KeyChars", KeyChars, {{27, 27}, {32, 95}, {97, 125}, {156, 156}}, 95},
      {"YesNoChars", YesNoChars, {{27, 27}, {78, 78}, {89, 89}, {110, 110}, {121, 121}}, 5},
  };
  for (const SetCase& c : cases) {
    EXPECT_EQ(CountChars(c.set), c.count) << c.name;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
      bool expected = false;
      for (const auto& [first, last] : c.members) expected = expected || (code >= first && code <= last);
      EXPECT_EQ(Contains(c.set, static_cast<uint8_t>(code)), expected) << c.name << " code " << code;
    }
  }
}

TEST(CharSetTest, CodeIsBitOfItsByteFromTheLeastSignificant) {
  CharSet set;
  AddChar(set, 0);
  AddChar(set, 9);
  // Code 255 is the last one the set can hold: byte 31, bit 7, hence 0x80.
  AddChar(set, 255);
  EXPECT_EQ(set.bits[0], 0x01);
  EXPECT_EQ(set.bits[1], 0x02);
  EXPECT_EQ(set.bits[31], 0x80);
  RemoveChar(set, 9);
  EXPECT_EQ(set.bits[1], 0x00);
  EXPECT_EQ(CountChars(set), 2);
}

}  // namespace
