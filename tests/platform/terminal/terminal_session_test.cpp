// The console devices on a real terminal: the screen probe and dr-thulx run
// inside tmux, typed at and read back cell by cell.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <string>
#include <vector>

#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

const std::string Probe = THULX_SCREEN_PROBE;

// The program ended and left the terminal's mode as it found it.
void ExpectEndedWithTerminalModeKept(TmuxSession& session, int exitStatus) {
  // The exit has to come first, since the mode afterwards exists only once the program has ended.
  // The check for an empty mode keeps two empty readings from counting as equal.
  EXPECT_EQ(session.WaitForExit(), exitStatus);
  EXPECT_FALSE(session.TerminalModeBefore().empty());
  EXPECT_EQ(session.TerminalModeAfter(), session.TerminalModeBefore());
}

// The probe writes "Keys:" as the last part of its picture, so once it shows, the title and glyphs
// are drawn too.
void StartProbe(TmuxSession& session) { ASSERT_TRUE(session.WaitForText("Keys:")) << session.CaptureText(); }

// The text is looked for anywhere on the screen, so `shown` must include something the new keys
// add; otherwise an older match passes at once. After "0 81 99" a second c needs "0 81 99 99".
void PressAndExpect(TmuxSession& session, const std::vector<std::string>& keys, const std::string& shown) {
  session.SendKeys(keys);
  EXPECT_TRUE(session.WaitForText(shown)) << keys[0] << "\n" << session.CaptureText();
}

class TerminalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TmuxSession::Available()) << "these tests need tmux (scripts/test installs it)"; }
};

// Colours are terminal colour numbers, so DOS red 4 is 1 here; -1 stands for no colour set, as the
// vt100 case expects.
struct Style {
  int foreground, background;
  bool bold, reverse;
};

std::string Describe(const CapturedCell& cell) {
  return "'" + cell.glyph + "' fg " + std::to_string(cell.foreground) + " bg " + std::to_string(cell.background) +
         (cell.bold ? " bold" : "") + (cell.reverse ? " reverse" : "");
}

// Compares chosen cells of one picture under four terminal settings. The title is white on red:
// with sixteen colours that is 15 on 1, with eight the brightness turns into bold, giving 7 on 1,
// and without colours the coloured background becomes reverse video. The pound sign goes the same
// way: 12 on 4, then 4 on 4 with bold, then bold reverse.
TEST_F(TerminalSessionTest, GlyphsAndColoursStandAtTheirCellsOnTerminalsOfSixteenEightAndNoColours) {
  struct Case {
    std::string term;
    std::string locale;
    std::array<std::string, 3> glyphs;  // codes 27, 240 and 156
    Style title, arrow, equivalence, pound, text;
  };
  const std::array<std::string, 3> unicode = {"←", "≡", "£"};
  const std::vector<Case> cases = {
      {"tmux-256color",
       "C.UTF-8",
       unicode,
       {15, 1, false, false},
       {11, 0, false, false},
       {10, 0, false, false},
       {12, 4, false, false},
       {7, 0, false, false}},
      {"screen",
       "C.UTF-8",
       unicode,
       {7, 1, true, false},
       {3, 0, true, false},
       {2, 0, true, false},
       {4, 4, true, false},
       {7, 0, false, false}},
      {"vt100",
       "C.UTF-8",
       unicode,
       {-1, -1, true, true},
       {-1, -1, true, false},
       {-1, -1, true, false},
       {-1, -1, true, true},
       {-1, -1, false, false}},
      // A character set that is not UTF-8: ASCII stand-ins.
      {"tmux-256color",
       "C",
       {"<", "=", "L"},
       {15, 1, false, false},
       {11, 0, false, false},
       {10, 0, false, false},
       {12, 4, false, false},
       {7, 0, false, false}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.term + " " + test.locale);
    TmuxSession session({Probe}, TmuxOptions{.term = test.term, .environment = {"LANG=" + test.locale, "LC_ALL="}});
    StartProbe(session);
    const auto cells = session.CaptureCells();
    // Rows and columns count from 0 here and from 1 in the probe, so GotoXY(10, 5) is cell 4, 9.
    // Column 11 holds the last letter of the title and column 79 its last blank.
    const std::vector<std::tuple<int, int, std::string, Style>> expected = {
        {0, 0, "S", test.title},
        {0, 11, "e", test.title},
        {0, 79, " ", test.title},
        {4, 9, test.glyphs[0], test.arrow},
        {4, 19, test.glyphs[1], test.equivalence},
        {4, 29, test.glyphs[2], test.pound},
        {7, 0, "K", test.text},
    };
    for (const auto& [row, column, glyph, style] : expected) {
      const CapturedCell& cell = cells[row][column];
      const std::string where =
          "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) + ": " + Describe(cell);
      EXPECT_EQ(cell.glyph, glyph) << where;
      if (column == 79) continue;  // tmux leaves trailing blanks out of the capture
      EXPECT_EQ(cell.foreground, style.foreground) << where;
      EXPECT_EQ(cell.background, style.background) << where;
      EXPECT_EQ(cell.bold, style.bold) << where;
      EXPECT_EQ(cell.reverse, style.reverse) << where;
    }
    EXPECT_EQ(session.CaptureRows()[0], "Screen probe");
    session.SendKeys({"q"});
    ExpectEndedWithTerminalModeKept(session, 0);
  }
}

TEST_F(TerminalSessionTest, KeysArriveAsDosCodesAndTheTerminalIsLeftAsItWasFound) {
  TmuxSession session({Probe});
  StartProbe(session);
  PressAndExpect(session, {"F1"}, "Keys: 0 59");
  PressAndExpect(session, {"Home"}, "Keys: 0 59 0 71");
  PressAndExpect(session, {"Escape"}, "0 71 27");
  session.SendBytes("\x1b[");  // a sequence cut short: Escape, and the "[" is kept
  EXPECT_TRUE(session.WaitForText("0 71 27 27 91")) << session.CaptureText();
  // Ctrl-C arrives as the key 3 and does not end the probe.
  PressAndExpect(session, {"C-c", "BSpace", "Enter"}, "27 91 3 8 13");
  session.SendText("£");
  EXPECT_TRUE(session.WaitForText("3 8 13 156")) << session.CaptureText();
  PressAndExpect(session, {"F12", "Up", "DC", "PageDown"}, "156 0 134 0 72 0 83 0 81");

  // The cursor stands where the screen has it (after the last code on row 8),
  // and hides while its shape says so.
  const auto cursorAfterKeys = [&] { return std::to_string(session.CaptureRows()[7].size()) + ",7"; };
  // The length of row 8 gives the cursor's column because the row holds plain ASCII: n characters
  // fill columns 0 to n - 1, and the cursor stands at n.
  EXPECT_EQ(session.Format("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 " + cursorAfterKeys());
  PressAndExpect(session, {"c"}, "0 81 99");
  EXPECT_EQ(session.Format("#{cursor_flag} #{cursor_x},#{cursor_y}"), "0 " + cursorAfterKeys());
  PressAndExpect(session, {"c"}, "0 81 99 99");
  EXPECT_EQ(session.Format("#{cursor_flag}"), "1");
  // An odd number of c presses leaves the cursor hidden, so the check after the end shows that
  // ending brings it back.
  PressAndExpect(session, {"c"}, "0 81 99 99 99");

  session.SendKeys({"q"});
  ExpectEndedWithTerminalModeKept(session, 0);
  // Off the alternate screen, the cursor shown again, and the final screen
  // stays on the normal screen.
  EXPECT_EQ(session.Format("#{alternate_on} #{cursor_flag}"), "0 1");
  const std::vector<std::string> rows = session.CaptureRows();
  EXPECT_EQ(rows[0], "Screen probe");
  EXPECT_EQ(rows[4], "         ←         ≡         £");
  EXPECT_EQ(rows[7], "Keys: 0 59 0 71 27 27 91 3 8 13 156 0 134 0 72 0 83 0 81 99 99 99 113");
  EXPECT_EQ(rows[11], "Probe ended");
  EXPECT_EQ(rows[12], "");
}

TEST_F(TerminalSessionTest, ATooSmallTerminalShowsTheSizeNeededUntilItGrowsBack) {
  TmuxSession session({Probe});
  StartProbe(session);
  // Leaves known codes on row 8, so the restored picture can be told from a freshly drawn one.
  PressAndExpect(session, {"F1"}, "Keys: 0 59");
  session.Resize(60, 20);
  ASSERT_TRUE(session.WaitForText("at least 80 x 25")) << session.CaptureText();
  EXPECT_NE(session.CaptureText().find("60 x 20"), std::string::npos) << session.CaptureText();
  EXPECT_EQ(session.CaptureText().find("Keys:"), std::string::npos) << session.CaptureText();
  session.SendKeys({"Home"});  // read while the message shows; shown once the picture is back
  session.Resize(80, 25);
  ASSERT_TRUE(session.WaitForText("Keys: 0 59 0 71")) << session.CaptureText();
  const std::vector<std::string> rows = session.CaptureRows();
  EXPECT_EQ(rows[0], "Screen probe");
  EXPECT_EQ(rows[4], "         ←         ≡         £");
  EXPECT_EQ(session.CaptureText().find("80 x 25"), std::string::npos) << session.CaptureText();
  EXPECT_EQ(session.CaptureCells()[0][0].background, 1);
  session.SendKeys({"q"});
  ExpectEndedWithTerminalModeKept(session, 0);
}

// The first signal gives status 143 (128 + 15) and the second 129 (128 + 1).
TEST_F(TerminalSessionTest, EndSignalsPutTheTerminalBackAndEndWith128PlusTheSignal) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TmuxSession session({Probe});
    StartProbe(session);
    const int probe = session.ProgramProcessId();
    // A kill with 0 or a negative number would reach whole groups of processes, so the id is
    // checked first.
    ASSERT_GT(probe, 0);
    ASSERT_EQ(::kill(probe, SIGINT), 0);  // ignored for the whole run
    // An answer to these keys shows that the probe outlived SIGINT. The c also hides the cursor,
    // so the end signal meets a hidden cursor and the alternate screen, and both have to be
    // undone.
    PressAndExpect(session, {"c", "F2"}, "Keys: 99 0 60");
    EXPECT_EQ(session.Format("#{cursor_flag} #{alternate_on}"), "0 1");
    ASSERT_EQ(::kill(probe, signal), 0);
    ExpectEndedWithTerminalModeKept(session, 128 + signal);
    EXPECT_EQ(session.Format("#{cursor_flag} #{alternate_on}"), "1 0");
  }
}

TEST_F(TerminalSessionTest, TheStreamDeviceOnATerminalShowsTheUsageAndLeavesTheTerminalAsItWas) {
  // A mode without key and files makes the program print its usage and end with status 1, without
  // waiting for a key.
  TmuxSession session({ExecutablePath(), "e"});
  ExpectEndedWithTerminalModeKept(session, 1);
  const std::vector<std::string> rows = session.CaptureRows();
  EXPECT_EQ(rows[0], "I can't run from the command line without ALL parameters!!!");
  EXPECT_EQ(rows[1], "USAGE : dr-thulx <mode> <key> <layer2> <file(s)>");
  EXPECT_EQ(rows[8], "Example : dr-thulx e Lumpix c:\\dromi.exe");
  EXPECT_EQ(rows[9], "Thulex Version 1.0");
  EXPECT_EQ(rows[12], "https://dr-thulx.example.org/manual/");
}

// Without a terminal the full-screen console falls back to the plain stream:
// no escape sequence, keys from the input's bytes, and the end of the input ends the keys.
TEST(ScreenProbeTest, WithoutATerminalTheFullScreenConsoleIsAPlainStream) {
  TempDir directory;
  const ProgramResult result = RunProgramFile(Probe, {}, directory.Path().string(), "ab\r\n\x1b[A£");
  // The input holds no q, so the keys run out and the probe ends through its NoMoreKeys branch
  // with status 3.
  EXPECT_EQ(result.exitCode, 3) << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  // The title keeps its blanks to column 80, the empty rows 2 to 4 leave one line end, and the
  // Escape bytes appear as 27 91 65, not as the Up key's 0 72.
  EXPECT_EQ(result.out,
            "Screen probe" + std::string(68, ' ') + "\n         ←         ≡         £\nKeys: 97 98 13 27 91 65 156");
}

}  // namespace
