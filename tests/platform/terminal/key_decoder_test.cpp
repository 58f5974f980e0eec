/*
 * Feeds byte strings to DecodeKey and compares the DOS key codes that come out, for a terminal and
 * for a plain stream. Each call gets the bytes not yet taken and a flag that says whether the
 * input is settled, meaning nothing more follows; it answers with the number of bytes consumed and
 * the codes they gave. DecodeAll repeats settled calls until the bytes are used up, while the
 * tests about waiting call DecodeKey directly with the flag off. The last test checks the same
 * contract on generated bytes.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The span only points into the string, so the string must outlive it. A temporary passed within
// one call expression lives just long enough.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Every code the bytes give when no more bytes follow them.
std::vector<int> DecodeAll(KeyDecoder& decoder, const std::string& text) {
  std::vector<int> codes;
  std::span<const uint8_t> rest = Bytes(text);
  while (!rest.empty()) {
    const DecodedKey key = DecodeKey(decoder, rest, true);
    // Consuming nothing would repeat this loop forever, and consuming too much would make the
    // subspan below undefined, so both end the decoding with a failure.
    if (key.consumed == 0 || key.consumed > rest.size()) {
      ADD_FAILURE() << "settled decoding took " << key.consumed << " of " << rest.size() << " bytes";
      break;
    }
    for (int i = 0; i < key.codeCount; ++i) codes.push_back(key.codes[i]);
    rest = rest.subspan(key.consumed);
  }
  return codes;
}

// Makes the bytes readable in failure messages, where a raw Escape could act on the terminal that
// shows them.
std::string Printable(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    if (byte == 0x1B) {
      shown += "ESC";
    } else if (byte < 0x20 || byte >= 0x7F) {
      shown += "\\x" + std::to_string(byte);
    } else {
      shown += static_cast<char>(byte);
    }
    shown += ' ';
  }
  return shown;
}

// An extended key appears in codes as two entries, 0 and its scan code: F1 is {0, 59}. An empty
// list means that the bytes are consumed without giving a key.
struct DecodeCase {
  std::string bytes;
  std::vector<int> codes;
};

const std::string Esc = "\x1b";

// Without sequences the decoder knows only the common forms; those given here are the terminal's
// own and take precedence.
KeyDecoder TerminalDecoder(std::vector<KeySequence> sequences = {}) {
  KeyDecoder decoder;
  decoder.terminal = true;
  decoder.sequences = std::move(sequences);
  return decoder;
}

TEST(KeyDecoderTest, TerminalBytesBecomeDosKeyCodes) {
  const std::vector<DecodeCase> cases = {
      // Function keys, in the SS3 and the CSI forms.
      {Esc + "OP", {0, 59}},
      {Esc + "OQ", {0, 60}},
      {Esc + "OR", {0, 61}},
      {Esc + "OS", {0, 62}},
      {Esc + "[11~", {0, 59}},
      {Esc + "[15~", {0, 63}},
      {Esc + "[17~", {0, 64}},
      {Esc + "[21~", {0, 68}},
      {Esc + "[23~", {0, 133}},
      {Esc + "[24~", {0, 134}},
      {Esc + "[[A", {0, 59}},
      {Esc + "[[E", {0, 63}},  // the Linux console
      // Cursor keys and the editing block.
      {Esc + "[A", {0, 72}},
      {Esc + "[B", {0, 80}},
      {Esc + "[C", {0, 77}},
      {Esc + "[D", {0, 75}},
      {Esc + "OA", {0, 72}},
      {Esc + "OD", {0, 75}},
      {Esc + "[H", {0, 71}},
      {Esc + "[F", {0, 79}},
      {Esc + "OH", {0, 71}},
      {Esc + "OF", {0, 79}},
      {Esc + "[1~", {0, 71}},
      {Esc + "[7~", {0, 71}},
      {Esc + "[4~", {0, 79}},
      {Esc + "[8~", {0, 79}},
      {Esc + "[5~", {0, 73}},
      {Esc + "[6~", {0, 81}},
      {Esc + "[2~", {0, 82}},
      {Esc + "[3~", {0, 83}},
      // Modifiers are dropped to the plain key.
      {Esc + "[1;5A", {0, 72}},
      {Esc + "[3;2~", {0, 83}},
      {Esc + "[1;2P", {0, 59}},
      {Esc + "[15;5~", {0, 63}},
      // A lone Escape, and the beginning of a sequence that never finished: its bytes stay keys.
      {Esc, {27}},
      {Esc + "[", {27, '['}},
      {Esc + "O", {27, 'O'}},
      {Esc + "[1;5", {27, '[', '1', ';', '5'}},
      {Esc + "[1\x01", {27, '[', '1', 1}},
      // Escape before an ordinary key, and before a sequence.
      {Esc + "x", {27, 'x'}},
      {Esc + Esc + "[A", {27, 0, 72}},
      // Well-formed sequences that are no key are dropped whole.
      {Esc + "[99~a", {'a'}},
      {Esc + "[Zb", {'b'}},
      {Esc + "[?1;2c", {}},
      {Esc + "[200~x", {'x'}},
      {Esc + "OMc", {'c'}},
      {Esc + "[[Zd", {'d'}},
      // Control bytes.
      {"\x7f", {8}},
      {"\x08", {8}},
      {"\r", {13}},
      {"\n", {13}},
      {"\r\n", {13, 13}},
      {"\x03", {3}},
      {"\t", {9}},
      {std::string(1, '\0') + "a", {'a'}},
      // Typed characters in UTF-8, as code page 437 or dropped.
      {"a", {'a'}},
      {"£", {156}},
      {"é", {130}},
      {"≡", {240}},
      {"a€b", {'a', 'b'}},
      {"←", {}},
      {"\xc2", {}},
      {"\xff"
       "a",
       {'a'}},
      {"\xc0\x80", {}},
      {"\xe2\x82"
       "a",
       {'a'}},
  };
  for (const DecodeCase& test : cases) {
    // A new decoder for each case, so that nothing left over from one can change the next.
    KeyDecoder decoder = TerminalDecoder();
    EXPECT_EQ(DecodeAll(decoder, test.bytes), test.codes) << Printable(test.bytes);
  }
}

TEST(KeyDecoderTest, TheTerminalsOwnKeyStringsComeFirst) {
  // Strings of a terminal whose keys are not the common CSI forms.
  KeyDecoder described = TerminalDecoder({{Esc + "[M", ScanCode::F1},
                                          {Esc + "[W", ScanCode::F11},
                                          {Esc + "[L", ScanCode::Insert},
                                          {Esc + "[11~", ScanCode::F12}});
  // The last two cases show the order: "[11~" is commonly F1, but the description makes it F12
  // (134), while "[A" is not described and still falls back to the common cursor key.
  KeyDecoder plain = TerminalDecoder();
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {{Esc + "[M", {0, 59}},
                                                                       {Esc + "[W", {0, 133}},
                                                                       {Esc + "[L", {0, 82}},
                                                                       {Esc + "[11~", {0, 134}},
                                                                       {Esc + "[A", {0, 72}}};
  for (const auto& [bytes, codes] : cases) EXPECT_EQ(DecodeAll(described, bytes), codes) << Printable(bytes);
  // Without the description these are well-formed sequences of no known key, so they vanish whole
  // instead of showing up as letters.
  EXPECT_EQ(DecodeAll(plain, Esc + "[M" + Esc + "[W" + Esc + "[L"), std::vector<int>{});
}

TEST(KeyDecoderTest, ABeginningWaitsForMoreUntilSettled) {
  // A count of 0 means that the bytes could still become something longer. The caller then has to
  // come back with more bytes, or with the same ones as settled.
  const std::vector<std::string> unfinished = {Esc, Esc + "[", Esc + "O", Esc + "[1;5", Esc + "[[", "\xc2", "\xe2\x82"};
  for (const std::string& bytes : unfinished) {
    KeyDecoder decoder = TerminalDecoder();
    EXPECT_EQ(DecodeKey(decoder, Bytes(bytes), false).consumed, 0U) << Printable(bytes);
  }
  // The wait also covers the terminal's own strings: "Ow" is the beginning of "Ow1", so it may not
  // be decided before the next byte is there.
  KeyDecoder described = TerminalDecoder({{Esc + "Ow1", ScanCode::Home}});
  EXPECT_EQ(DecodeKey(described, Bytes(Esc + "Ow"), false).consumed, 0U);
  EXPECT_EQ(DecodeKey(described, Bytes(Esc + "Ow1"), false).codes[1], ScanCode::Home);

  // What cannot grow into a key is decided at once.
  KeyDecoder decoder = TerminalDecoder();
  // Only the Escape is taken; the x stays in the input for the next call.
  const DecodedKey alt = DecodeKey(decoder, Bytes(Esc + "x"), false);
  EXPECT_EQ(alt.consumed, 1U);
  EXPECT_EQ(alt.codes[0], 27);
  // A complete sequence takes its three bytes and leaves the z alone.
  EXPECT_EQ(DecodeKey(decoder, Bytes(Esc + "[A" + "z"), false).consumed, 3U);
}

TEST(KeyDecoderTest, AStreamIsReadByteForByte) {
  // In a stream a CR directly followed by LF is one Enter, so "\r\n\n" gives two and "\n\r", in
  // the other order, also gives two. An Escape starts no sequence here: the bytes behind it are
  // ordinary characters.
  const std::vector<DecodeCase> cases = {
      {"a\r\nb", {'a', 13, 'b'}},
      {"\r\r", {13, 13}},
      {"\n\n", {13, 13}},
      {"\r\n\n", {13, 13}},
      {"\n\r", {13, 13}},
      {"\x7f\x08", {8, 8}},
      {Esc + "[A", {27, '[', 'A'}},
      {Esc + "OP", {27, 'O', 'P'}},
      {"£€", {156}},
      {std::string(1, '\0'), {}},
      {"\xc2", {}},
      {"\x03", {3}},
  };
  for (const DecodeCase& test : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(DecodeAll(decoder, test.bytes), test.codes) << Printable(test.bytes);
  }
  KeyDecoder decoder;
  const DecodedKey escape = DecodeKey(decoder, Bytes(Esc), false);
  EXPECT_EQ(escape.consumed, 1U) << "a stream never waits after an Escape";
  EXPECT_EQ(DecodeKey(decoder, Bytes("\xc2"), false).consumed, 0U) << "but it does for the rest of a character";
}

// Any bytes at all: settled decoding makes progress, never runs past the bytes,
// and gives 0 only as the first code of an extended key with a known scan code.
TEST(KeyDecoderTest, ArbitraryBytesAlwaysDecodeSafely) {
  // Escape and the bracket are repeated to be drawn more often, so that sequences come up
  // frequently. The zero byte is added separately because it would end the literal.
  std::string alphabet = "\x1b\x1b\x1b[[O;~0123456789ABCDHFPQRSZ\x7f\r\n\xc2\xa3\xe2\x89\xa1\xff";
  alphabet.push_back('\0');
  const std::vector<int> scanCodes = {59,  60, 61, 62, 63, 64, 65, 66, 67, 68, 133,
                                      134, 71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(1 + random() % 12, ' ');
    for (char& byte : bytes) byte = alphabet[random() % alphabet.size()];
    KeyDecoder decoder;
    // Every third round decodes as a stream, the others as a terminal.
    decoder.terminal = round % 3 != 0;
    std::span<const uint8_t> rest = Bytes(bytes);
    while (!rest.empty()) {
      const DecodedKey unsettled = DecodeKey(decoder, rest, false);
      ASSERT_LE(unsettled.consumed, rest.size()) << Printable(bytes);
      // Asks first as if more bytes could come, and settles only when the decoder wants to wait.
      // The settled call must take at least one byte, which is what makes the loop end.
      const DecodedKey key = unsettled.consumed > 0 ? unsettled : DecodeKey(decoder, rest, true);
      ASSERT_GE(key.consumed, 1U) << Printable(bytes);
      ASSERT_LE(key.consumed, rest.size()) << Printable(bytes);
      // One code is an ordinary character and may not be 0, because a reader takes 0 for the first
      // half of an extended key. Two codes must be 0 and a listed scan code, and no codes means
      // that the bytes were dropped.
      if (key.codeCount == 1) {
        EXPECT_NE(key.codes[0], 0) << Printable(bytes);
      } else if (key.codeCount == 2) {
        EXPECT_EQ(key.codes[0], 0) << Printable(bytes);
        EXPECT_NE(std::find(scanCodes.begin(), scanCodes.end(), key.codes[1]), scanCodes.end()) << Printable(bytes);
      } else {
        EXPECT_EQ(key.codeCount, 0) << Printable(bytes);
      }
      rest = rest.subspan(key.consumed);
    }
  }
}

}  // namespace
