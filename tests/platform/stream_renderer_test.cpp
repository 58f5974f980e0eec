/*
 * Writes through the console calls and compares the exact bytes a stream receives, first as plain
 * text and then in colour mode. The fixture's console collects the plain transcript, and
 * ColourConsole passes its events to a renderer of its own whose output holds the escape
 * sequences. ResetRunState must be given a console before the writes, since the tests address the
 * current console and not an object.
 */
#include "platform/stream_renderer.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "support/run_support.h"

namespace {

// A console whose stream is rendered in colour mode, for the escape sequences.
class ColourConsole : public ScriptedConsole {
 public:
  ColourConsole() { renderer.colour = true; }
  void Show(const ConsoleEvent& event, const Screen& screen) override { RenderEvent(renderer, event, screen); }
  StreamRenderer renderer;
};

class StreamRendererTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

TEST_F(StreamRendererTest, PlainStreamFollowsTheRowsOfTheScreen) {
  // The 80th character already moves the cursor to row 2, so the line end goes on to row 3: two
  // line feeds, with an empty row between.
  WriteText(std::string(80, 't'));
  WriteLineEnd();
  WriteLine("Started : 9:5:30:7");
  WriteText("name");
  GotoXY(21, WhereY());
  WriteNumber(1234);
  WriteText("\xf0 More \xf0");
  WriteLineEnd();
  EXPECT_EQ(console.Transcript(), std::string(80, 't') + "\n\nStarted : 9:5:30:7\nname                1234≡ More ≡\n");
}

TEST_F(StreamRendererTest, PlainStreamStartsANewLineForAnotherRowAndForAClear) {
  WriteText("one");
  GotoXY(5, 7);
  WriteText("two");
  ClearScreen();
  WriteText("three");
  EXPECT_EQ(console.Transcript(), "one\n    two\nthree");
}

TEST_F(StreamRendererTest, AMoveBackAlongTheRowNeverOverwritesWhatStandsThere) {
  GotoXY(20, 1);
  WriteText("Option  :  ");
  // The text fills columns 20 to 30, so column 30 is already written. A plain stream cannot go
  // back and starts a new line with 29 blanks; the colour stream returns to column 1 and moves 29
  // to the right.
  GotoXY(30, 1);
  WriteText("x");
  EXPECT_EQ(console.Transcript(), std::string(19, ' ') + "Option  :  \n" + std::string(29, ' ') + "x");
  ColourConsole colour;
  ResetRunState(colour);
  GotoXY(20, 1);
  WriteText("Option  :  ");
  GotoXY(30, 1);
  EXPECT_EQ(colour.renderer.output.substr(colour.renderer.output.find('O')), "Option  :  \r\x1b[29C");
}

TEST_F(StreamRendererTest, ColourStreamSendsColoursOnlyWhenTheyChange) {
  ColourConsole colour;
  ResetRunState(colour);
  SetForeground(15);
  SetBackground(4);
  WriteText("ab");
  // A changed background alone sends the whole sequence again, with the reset and the unchanged
  // foreground.
  SetBackground(0);
  WriteText("c");
  // BIOS red (4) is ANSI red (1); white (15) is bright white 97.
  EXPECT_EQ(colour.renderer.output, "\x1b[0;97;41mab\x1b[0;97;40mc");
  ClearScreen();
  EXPECT_NE(colour.renderer.output.find("\x1b[H\x1b[2J"), std::string::npos);
}

}  // namespace
