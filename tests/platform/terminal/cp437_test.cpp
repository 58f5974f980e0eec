/*
 * Checks the translation between code page 437 and UTF-8 in both directions.
 */
#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437Test, GlyphsOfTheCodesTheProgramWrites) {
  EXPECT_EQ(Cp437Glyph(240), "≡");
  EXPECT_EQ(Cp437Glyph(27), "←");
  EXPECT_EQ(Cp437Glyph(156), "£");
  EXPECT_EQ(Cp437Glyph('A'), "A");
  EXPECT_EQ(Cp437Glyph(1), "☺");
}

TEST(Cp437Test, EveryGlyphAbove127MapsBackToItsCode) {
  // Code 255 is left out: it is the no-break space, which has no visible glyph.
  for (int code = 128; code < 255; ++code) {
    EXPECT_EQ(Cp437FromUtf8(Cp437Glyph(static_cast<uint8_t>(code))), std::string(1, static_cast<char>(code))) << code;
  }
}

TEST(Cp437Test, Utf8TranslationKeepsOrReplacesWhatIsMissing) {
  EXPECT_EQ(Cp437FromUtf8("£5"),
            "\x9c"
            "5");
  // Without a replacement the bytes of a missing character pass through unchanged; with one, all
  // three become a single mark.
  EXPECT_EQ(Cp437FromUtf8("a€b"),
            "a\xe2\x82\xac"
            "b");
  EXPECT_EQ(Cp437FromUtf8("a€b", '?'), "a?b");
  EXPECT_EQ(Cp437FromUtf8("\xff", '?'), "?");
  EXPECT_EQ(Utf8FromCp437("\x9c\xf0"), "£≡");
}

}  // namespace
