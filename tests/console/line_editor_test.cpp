/*
 * Drives the line editor with scripted keys and checks the answer, the echo on screen and the keys
 * left unread. The tests climb from single keys, through ReadCharacterKey and ReadAllowedKey, to
 * whole lines read by ReadFilteredLine with a character set, a minimum, a maximum and an optional
 * mask. The console and the screen are shared state, so they are reset before each test and each
 * table case. A missing result means that the keyboard input ended, which differs from an empty
 * answer.
 */
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/console.h"
#include "support/run_support.h"

namespace {

// Kept as a separate string because a hex escape takes in every hex digit that follows: "\x1bb"
// would be read as one escape, not as Escape and a b.
const std::string Esc = "\x1b";

class LineEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

// Keys as codes: characters, and -N for the extended key with scan code N.
using Keys = std::vector<int>;

void Queue(ScriptedConsole& console, const Keys& keys) {
  for (int key : keys) {
    // The sign separates the two kinds, so -59 queues the extended key with scan code 59 while 59
    // queues a semicolon.
    if (key < 0) {
      console.PressExtended(-key);
    } else {
      console.TypeCode(key);
    }
  }
}

Keys Text(const std::string& text) {
  Keys keys;
  // The cast keeps bytes above 127 positive; where char is signed, a negative value would be
  // queued as an extended key.
  for (char c : text) keys.push_back(static_cast<uint8_t>(c));
  return keys;
}

Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(LineEditorTest, ReadCharacterKeyTakesAnExtendedKeyWhole) {
  console.Type("a");
  console.PressExtended(71);
  // This lone 0 and the 0 of the next key give the codes 0, 0, 59, which come back as one extended
  // key.
  console.TypeCode(0);
  console.PressExtended(59);  // zeros run on until a code that is not zero
  console.TypeCode(0);        // the end of input inside an extended key
  auto key = ReadCharacterKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->character, 'a');
  EXPECT_FALSE(key->extended);
  key = ReadCharacterKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->character, 71);
  EXPECT_TRUE(key->extended);
  key = ReadCharacterKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->character, 59);
  EXPECT_TRUE(key->extended);
  // The final 0 is still queued. The next read takes it, finds no code after it and returns
  // nothing.
  EXPECT_EQ(console.KeysLeft(), 1u);
  EXPECT_FALSE(ReadCharacterKey());
  EXPECT_TRUE(KeyboardEnded());
}

TEST_F(LineEditorTest, ReadAllowedKeyDropsExtendedKeysAndOthersSilently) {
  // If the scan code leaked through as a character, the first result would be G and not x.
  console.PressExtended('G');  // Home: its scan code is the code of G
  console.Type("x");
  console.TypeCode(3);
  console.Type("G");
  const auto key = ReadAllowedKey(FileNameCharsNoEscape);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, 'x');
  ASSERT_EQ(ReadAllowedKey(FileNameCharsNoEscape), std::optional<uint8_t>('G'));
  EXPECT_EQ(console.Transcript(), "");
  // The queue is empty by now, so the end of input comes back as no key.
  EXPECT_FALSE(ReadAllowedKey(FileNameChars));
}

// One row of the table: the keys, the limits of the read, and the answer and echo they must give.
// With a mask the answer and the first row differ.
struct LineCase {
  const char* name;
  Keys keys;
  const CharSet* allowed;
  uint8_t minLength, maxLength;
  bool mask;
  std::string answer;
  std::string row1;  // the screen's first row afterwards
};

TEST_F(LineEditorTest, AnswersAsTheKeysShapeThem) {
  const Keys F1 = {-59}, Home = {-71}, Up = {-72}, Left = {-75}, Right = {-77}, Down = {-80}, Delete = {-83};
  // An Enter below the minimum is ignored: with a minimum of 2, the keys a, Enter, b, Enter give
  // "ab". Keys past the maximum are dropped, so YnyN with a maximum of 3 gives "Yny". In the
  // masked case "ab", backspace, "cd" gives "acd" and three asterisks.
  const LineCase cases[] = {
      {"plain", Text("abc\r"), &FileNameChars, 1, 150, false, "abc", "abc"},
      {"enter on empty waits", Text("\r\rab\r"), &FileNameChars, 1, 150, false, "ab", "ab"},
      {"backspace on empty", Text("\b\bx\r"), &FileNameChars, 1, 150, false, "x", "x"},
      {"backspace takes back", Text("ab\bc\r"), &FileNameChars, 1, 150, false, "ac", "ac"},
      {"backspace all, enter waits", Text("ab\b\b\rz\r"), &FileNameChars, 1, 150, false, "z", "z"},
      {"function keys dropped whole", F1 + Home + Text("a") + Up + Left + Right + Down + Delete + Text("\r"),
       &FileNameChars, 1, 150, false, "a", "a"},
      {"escape is a character", Text(Esc + "\r"), &FileNameChars, 1, 150, false, Esc, Esc},
      {"escape erasable", Text(Esc + "\bq\r"), &FileNameChars, 1, 150, false, "q", "q"},
      {"escape among others", Text("a" + Esc + "b\r"), &KeyChars, 1, 150, false, "a" + Esc + "b", "a" + Esc + "b"},
      {"no escape in the set", Text(Esc + "a\r"), &FileNameCharsNoEscape, 1, 150, false, "a", "a"},
      {"ctrl-c dropped", Keys{3} + Text("k\r"), &KeyChars, 1, 150, false, "k", "k"},
      {"outside the set dropped", Text("a~`*b\r"), &FileNameChars, 1, 150, false, "ab", "ab"},
      {"pound sign in keys", Keys{156} + Text("\r"), &KeyChars, 1, 150, false, "\x9c", "\x9c"},
      {"layer-2 three at most", Text("YnyN\r"), &YesNoChars, 1, 3, false, "Yny", "Yny"},
      {"layer-2 other letters dropped", Text("xYq\r"), &YesNoChars, 1, 3, false, "Y", "Y"},
      {"masked", Text("ab\bcd\r"), &KeyChars, 1, 150, true, "acd", "***"},
      {"masked escape", Text(Esc + "\r"), &KeyChars, 1, 150, true, Esc, "*"},
      {"minimum above one", Text("a\rb\r"), &KeyChars, 2, 5, false, "ab", "ab"},
      {"empty allowed at minimum zero", Text("\r"), &KeyChars, 0, 5, false, "", ""},
  };
  for (const LineCase& c : cases) {
    // A new console discards the "!" that the case before left unread.
    console = ScriptedConsole{};
    ResetRunState(console);
    Queue(console, c.keys + Text("!"));  // one key more, to see that Enter stops the read
    const auto answer = ReadFilteredLine(*c.allowed, c.minLength, c.maxLength, c.mask);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, c.answer) << c.name;
    EXPECT_EQ(RowText(TheScreen, 1), c.row1) << c.name;
    // The cursor stays just after the echo, at column 4 for "abc".
    EXPECT_EQ(WhereX(), static_cast<int>(c.row1.size()) + 1) << c.name << ": Enter writes nothing";
    EXPECT_EQ(console.KeysLeft(), 1u) << c.name;
  }
}

// Keeps the codes written to the console as they were written: glyphs and backspaces.
class WritesConsole : public ScriptedConsole {
 public:
  void Show(const ConsoleEvent& event, const Screen& screen) override {
    // The base class handles the event first, so the console keeps working as usual while the
    // codes are collected.
    ScriptedConsole::Show(event, screen);
    if (event.kind == ConsoleEvent::Kind::Glyph) written += static_cast<char>(event.code);
    if (event.kind == ConsoleEvent::Kind::Backspace) written += '\b';
  }
  std::string written;
};

TEST_F(LineEditorTest, BackspaceWritesBackBlankBackAndNothingOnEmpty) {
  WritesConsole writes;
  // Makes this console the one in use, in place of the fixture's own.
  ResetRunState(writes);
  writes.Type("\bab\b\b\b\r!");
  const auto answer = ReadFilteredLine(FileNameChars, 0, 10);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");
  // The first backspace finds an empty answer and writes nothing. The next two each write back,
  // blank, back, and the last finds the answer empty again.
  EXPECT_EQ(writes.written, "ab\b \b\b \b");
}

TEST_F(LineEditorTest, MaximumDropsTheRestWithoutASign) {
  // Ten of the 160 keys are dropped at the maximum, and the backspace then removes the 150th, not
  // a dropped one. The 149 asterisks fill row 1 and 69 cells of row 2.
  console.Type(std::string(160, 'k') + "\b\r");
  const auto answer = ReadFilteredLine(KeyChars, 1, 150, true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::string(149, 'k'));
  EXPECT_EQ(RowText(TheScreen, 1), std::string(80, '*'));
  EXPECT_EQ(RowText(TheScreen, 2), std::string(69, '*'));
  EXPECT_EQ(console.Transcript().find('\a'), std::string::npos);
}

TEST_F(LineEditorTest, AnAnswerPastColumn80WrapsAndBackspaceStopsAtColumnOne) {
  GotoXY(79, 1);
  // The a lands in column 79, the b in column 80 and the c in column 1 of row 2. The first
  // backspace erases the c; the second shortens the answer but cannot move left of column 1.
  console.Type("abc\b\b\r");
  const auto answer = ReadFilteredLine(FileNameChars, 1, 150);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "a");
  // The "b" above stays on screen; the answer lost it all the same.
  EXPECT_EQ(RowText(TheScreen, 1), std::string(78, ' ') + "ab");
  EXPECT_EQ(RowText(TheScreen, 2), "");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(LineEditorTest, TheEndOfInputIsToldApartFromAnAnswer) {
  console.Type("half");
  EXPECT_FALSE(ReadFilteredLine(FileNameChars, 1, 150));
  EXPECT_TRUE(KeyboardEnded());
  // A minimum of 0 would accept an empty line, but that still takes an Enter.
  EXPECT_FALSE(ReadFilteredLine(FileNameChars, 0, 150)) << "no answer after the end, not even an empty one";
}

TEST_F(LineEditorTest, TheCallersSetIsLeftAlone) {
  CharSet digits;
  AddRange(digits, '0', '9');
  console.Type("1\b2\r");
  ASSERT_EQ(ReadFilteredLine(digits, 1, 3), std::optional<std::string>("2"));
  // Backspace (8) and Enter (13) worked during the read although the caller's set does not hold
  // them, and they must not be added to it.
  EXPECT_FALSE(Contains(digits, 8));
  EXPECT_FALSE(Contains(digits, 13));
}

}  // namespace
