/*
 * Checks the text that console calls leave on an output stream, as plain text and with escape
 * sequences. The tests draw through the global console functions, and ResetRunState decides which
 * console receives the drawing. The fixture's console collects plain text in Transcript, while
 * ColourConsole hands its events to a renderer whose output is compared directly. A test that
 * wants colour must therefore reset the run state with its own console before it draws.
 */
#include "platform/terminal/stream_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/terminal/console.h"
#include "support/run_support.h"

namespace {

// A console whose stream is rendered in colour mode, for the escape sequences.
class ColourConsole : public ScriptedConsole {
 public:
  ColourConsole() { renderer.terminal = renderer.colour = true; }
  void Show(const ConsoleEvent& event, const Screen& screen) override { RenderEvent(renderer, event, screen); }
  StreamRenderer renderer;
};

class StreamRendererTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

TEST_F(StreamRendererTest, PlainStreamFollowsTheRowsOfTheScreen) {
  WriteText(std::string(80, 't'));
  WriteLineEnd();
  WriteLine("Started : 9:5:30:7");
  WriteText("name");
  // The move to column 21 after the four letters becomes 16 blanks in the text.
  GotoXY(21, WhereY());
  WriteNumber(1234);
  WriteText("\xf0 More \xf0");
  WriteLineEnd();
  EXPECT_EQ(console.Transcript(), std::string(80, 't') + "\n\nStarted : 9:5:30:7\nname                1234≡ More ≡\n");
}

TEST_F(StreamRendererTest, PlainStreamStartsANewLineForAnotherRowAndForAClear) {
  WriteText("one");
  // Rows 2 to 6 are skipped, yet the stream gets one line end, then four blanks to reach column 5.
  GotoXY(5, 7);
  WriteText("two");
  ClearScreen();
  WriteText("three");
  EXPECT_EQ(console.Transcript(), "one\n    two\nthree");
}

TEST_F(StreamRendererTest, AMoveBackAlongTheRowOverwritesOnlyOnTheScreen) {
  GotoXY(20, 1);
  WriteText("Option  :  ");
  // The eleven characters fill columns 20 to 30, so the x replaces the last blank.
  GotoXY(30, 1);
  WriteText("x");
  EXPECT_EQ(console.Transcript(), std::string(19, ' ') + "Option  : x");
  ColourConsole colour;
  ResetRunState(colour);
  GotoXY(20, 1);
  WriteText("Option  :  ");
  GotoXY(30, 1);
  // A return and 29 steps right put the cursor on column 30.
  EXPECT_EQ(colour.renderer.output.substr(colour.renderer.output.find('O')), "Option  :  \r\x1b[29C");
}

TEST_F(StreamRendererTest, PlainStreamWritesARowAsItReadsOnceTheScreenHasFilledItIn) {
  // The menu's way: the row, its line end, then its letter put in afterwards.
  for (const auto& [row, text, letter] :
       std::vector<std::tuple<int, std::string, char>>{{7, "[ ]ncrypt file", 'E'}, {9, "[ ]ecrypt file", 'D'}}) {
    GotoXY(25, row);
    WriteText(text);
    WriteLineEnd();
    // The line end is already written here, so the row must be held back for the letter to land
    // inside the brackets.
    GotoXY(26, row);
    WriteChar(static_cast<uint8_t>(letter));
  }
  GotoXY(20, 16);
  WriteText("Option  :  ");
  const std::string indent(24, ' ');
  EXPECT_EQ(console.Transcript(),
            indent + "[E]ncrypt file\n" + indent + "[D]ecrypt file\n" + std::string(19, ' ') + "Option  :  ");
}

TEST_F(StreamRendererTest, PlainStreamWritesNoControlByteAndRewritesAnEditedRowWhole) {
  WriteText("Key: ab");
  console.Present(TheScreen);  // a wait for a key: what is drawn so far goes out
  EXPECT_EQ(console.Transcript(), "Key: ab");
  // The first text has already gone out and cannot be taken back, so the edited row follows whole
  // on a new line.
  WriteText("\b \b");  // the line editor's erase
  WriteText("c\a");
  WriteLineEnd();
  WriteText("next");
  WriteLineEnd();
  EXPECT_EQ(console.Transcript(), "Key: ab\nKey: ac\nnext\n");
}

TEST_F(StreamRendererTest, PlainStreamKeepsTheOrderOfRowsWhileTheScreenScrolls) {
  std::string expected;
  for (int line = 1; line <= 40; ++line) {
    WriteLine("line " + std::to_string(line));
    expected += "line " + std::to_string(line) + "\n";
  }
  // A row filled to column 80 ends there, also on the last row.
  WriteText(std::string(80, 'w') + "tail");
  expected += std::string(80, 'w') + "\ntail";
  EXPECT_EQ(console.Transcript(), expected);
  for (char c : console.Transcript()) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
}

TEST_F(StreamRendererTest, ColourStreamSendsColoursOnlyWhenTheyChange) {
  ColourConsole colour;
  ResetRunState(colour);
  SetForeground(15);
  SetBackground(4);
  WriteText("ab");
  SetBackground(0);
  WriteText("c");
  // BIOS red (4) is ANSI red (1); white (15) is bright white 97.
  EXPECT_EQ(colour.renderer.output, "\x1b[0;97;41mab\x1b[0;97;40mc");
  ClearScreen();
  EXPECT_NE(colour.renderer.output.find("\x1b[H\x1b[2J"), std::string::npos);
}

}  // namespace
