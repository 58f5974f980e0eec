#include "cipher/key_schedule.h"

#include <gtest/gtest.h>

#include <random>

#include "cipher/cipher_test_support.h"
#include "platform/terminal/console.h"
#include "support/run_support.h"

namespace {

class KeyScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

uint8_t MapTimes(uint8_t byte, size_t times) {
  for (size_t i = 0; i < times; ++i) byte = static_cast<uint8_t>(byte * KM + KA);
  return byte;
}

void FillRandomExpandedKey(unsigned seed) {
  std::mt19937 random(seed);
  for (auto& byte : TheExpandedKey) byte = static_cast<uint8_t>(random());
}

TEST_F(KeyScheduleTest, ShortKeysAreExtendedToPosition218AndTheRestIsZero) {
  for (const size_t length : {1u, 2u, 55u, 150u, 218u, 219u, 255u}) {
    // A longer key first, so that nothing of it may survive the next expansion.
    UseKey(TestKey(255, 99));
    const std::string key = TestKey(length, static_cast<unsigned>(length));
    UseKey(key);
    for (size_t position = 0; position < 256; ++position) {
      uint8_t expected = 0;
      if (position < length) {
        expected = static_cast<uint8_t>(key[position]);
      } else if (position <= 218) {
        // Position j * L + r holds character r after j applications of the map.
        expected = MapTimes(static_cast<uint8_t>(key[position % length]), position / length);
      }
      ASSERT_EQ(TheExpandedKey[position], expected) << "key length " << length << ", position " << position;
    }
  }
}

TEST_F(KeyScheduleTest, OneCharacterKeyGivesTheMappedChain) {
  UseKey("A");
  EXPECT_EQ(TheExpandedKey[0], 65);
  EXPECT_EQ(TheExpandedKey[1], 72);  // 65 * 109 + 155 = 7240 = 28 * 256 + 72
  EXPECT_EQ(TheExpandedKey[2], 67);  // 72 * 109 + 155 = 8003 = 31 * 256 + 67
  EXPECT_EQ(TheExpandedKey[218], MapTimes(65, 218));
  EXPECT_EQ(TheExpandedKey[219], 0);
}

TEST_F(KeyScheduleTest, EmptyKeyEndsTheRunThroughTheExitBanner) {
  TheRunSettings.key.clear();
  EXPECT_EQ(RunToEnd([] { ExpandKey(); }), 0);
  EXPECT_NE(console.Transcript().find("Thulex Version 1.0"), std::string::npos);
}

TEST_F(KeyScheduleTest, MagnitudeAndSignedLowByte) {
  const std::vector<std::pair<uint16_t, uint16_t>> magnitudes = {{0, 0},         {1, 1},         {32767, 32767},
                                                                 {32768, 32768}, {32769, 32767}, {65535, 1}};
  for (const auto& [word, magnitude] : magnitudes) EXPECT_EQ(WordMagnitude(word), magnitude) << word;
  const std::vector<std::pair<uint16_t, int>> lows = {{0x0000, 0},    {0x1234, 0x34}, {0x7FFF, 255}, {0x8000, 0},
                                                      {0x8001, -255}, {0x80FF, -1},   {0xFF00, 0},   {0xFFFF, -1}};
  for (const auto& [u, low] : lows) EXPECT_EQ(SignedLowByte(u), low) << u;
}

// With every position of the expanded key holding its own number, each lag
// word shows which positions fed it (values worked out by hand).
TEST_F(KeyScheduleTest, LagWordsComeFromTheirPositionsOfTheExpandedKey) {
  for (size_t p = 0; p < 256; ++p) TheExpandedKey[p] = static_cast<uint8_t>(p);
  SetupKeystreams();
  struct Case {
    int generator, word;
    uint16_t expected;
  };
  const std::vector<Case> cases = {
      {0, 0, 9217},    // 36 * 256 + 1
      {0, 53, 22838},  // 89 * 256 + 54
      {1, 0, 23352},   // 91 * 256 + 56
      {3, 0, 13914},   // |201 * 256 + 166|
      {3, 53, 293},    // |254 * 256 + 219|
      {4, 0, 8960},    // 35 * 256 + low(1) = 0
      {4, 1, 9413},    // 36 * 256 + low(2) = 197
      {5, 0, 23123},   // 90 * 256 + low(56) = 83
      {6, 10, 25768},  // |155 * 256 + low(121) = 88|
      {7, 54, 633},    // |254 * 256 + low(220) = -121|
      {0, 54, 15783},  // word 23's low byte 24 as the high byte, plus word 1 XOR XM
      {1, 54, 43932}, {3, 54, 30972},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TheKeystreamBank[c.generator].lagTable[c.word], c.expected)
        << "generator " << c.generator << ", word " << c.word;
  }
}

TEST_F(KeyScheduleTest, TheMagnitudeOf32768Is32768) {
  TheExpandedKey.fill(0);
  TheExpandedKey[36] = 128;  // generator 0, word 0: 128 * 256 + 0
  TheExpandedKey[37] = 128;  // generator 0, word 1: 128 * 256 + 1
  TheExpandedKey[2] = 1;
  SetupKeystreams();
  EXPECT_EQ(TheKeystreamBank[0].lagTable[0], 32768);
  EXPECT_EQ(TheKeystreamBank[0].lagTable[1], 32767);
}

TEST_F(KeyScheduleTest, LagWordsStayWithinTheMagnitudeRangeAndWord54DiffersInParity) {
  for (unsigned seed = 1; seed <= 50; ++seed) {
    FillRandomExpandedKey(seed);
    SetupKeystreams();
    for (int g = 0; g < GeneratorCount; ++g) {
      const KeystreamGenerator& generator = TheKeystreamBank[g];
      EXPECT_EQ(generator.lagPos, 0);
      for (int k = 0; k < LagCount; ++k) {
        if (g < 4 && k == 54) continue;
        ASSERT_LE(generator.lagTable[k], 32768) << "seed " << seed << ", generator " << g << ", word " << k;
      }
      if (g < 4) {
        EXPECT_NE(generator.lagTable[54] % 2, generator.lagTable[1] % 2) << g;
        EXPECT_EQ(generator.lagTable[54],
                  static_cast<uint16_t>(generator.lagTable[23] * 256 + (generator.lagTable[1] ^ XM)));
      }
    }
  }
}

// Every seed word is one step from the one before, across all four pairs:
// offset of i, then (SM1 step, shuffle word of i), (SM2 step, shuffle word of
// i + 4) 64 times, then the offset of i + 1 is the seed as it stands.
TEST_F(KeyScheduleTest, TheSeedWordRunsOnAcrossThePairs) {
  FillRandomExpandedKey(7);
  SetupKeystreams();
  const KeystreamBank& bank = TheKeystreamBank;
  ASSERT_NE(bank[0].lagTable[0], bank[4].lagTable[0]);
  uint16_t seed = TheExpandedKey[27];
  for (int i = 0; i < 4; ++i) {
    const KeystreamGenerator& low = bank[i];
    const KeystreamGenerator& high = bank[i + 4];
    EXPECT_EQ(low.offsetWord, seed) << "pair " << i;
    EXPECT_EQ(high.offsetWord, static_cast<uint16_t>(seed * OM + OA)) << "pair " << i;
    // Both tables are based on word 0 of generator i.
    const uint16_t base = low.lagTable[0];
    for (int k = 0; k < ShuffleCount; ++k) {
      seed = static_cast<uint16_t>(seed * SM1 + SA1);
      ASSERT_EQ(low.shuffleTable[k], static_cast<uint16_t>(base + seed)) << "pair " << i << ", slot " << k;
      seed = static_cast<uint16_t>(seed * SM2 + SA2);
      ASSERT_EQ(high.shuffleTable[k], static_cast<uint16_t>(base + seed)) << "pair " << i << ", slot " << k;
    }
  }
  EXPECT_NE(bank[1].offsetWord, TheExpandedKey[27]);
}

TEST_F(KeyScheduleTest, SeedingAgainGivesTheSameBank) {
  UseKey("Lumpix");
  SetupKeystreams();
  const KeystreamBank first = TheKeystreamBank;
  for (int s = 0; s < GeneratorCount; ++s) {
    for (int i = 0; i < 100 + s; ++i) NextWord(s);
  }
  ASSERT_NE(TheKeystreamBank, first);
  SetupKeystreams();
  EXPECT_EQ(TheKeystreamBank, first);
}

TEST_F(KeyScheduleTest, NextWordReturnsTheWaitingShuffleWordPlusTheOffset) {
  KeystreamGenerator& generator = TheKeystreamBank[3];
  generator = KeystreamGenerator{};
  generator.lagTable[0] = 5;
  generator.lagTable[31] = 70;  // the partner of position 0
  generator.lagTable[32] = 140;
  generator.shuffleTable[11] = 1000;
  generator.shuffleTable[12] = 2000;
  generator.offsetWord = 2;
  const auto offset = static_cast<uint16_t>(2 * (P1 * 3 + P0) + (Q1 * 3 + Q0));
  // t = 5 + 70 = 75 lands in slot 11: the word that waited there comes out.
  EXPECT_EQ(NextWord(3), static_cast<uint16_t>(1000 + offset));
  EXPECT_EQ(generator.lagTable[0], 75);
  EXPECT_EQ(generator.shuffleTable[11], 75);
  EXPECT_EQ(generator.lagPos, 1);
  // t = 0 + 140 = 140 lands in slot 12.
  EXPECT_EQ(NextWord(3), static_cast<uint16_t>(2000 + offset));
  EXPECT_EQ(generator.shuffleTable[12], 140);
  // t = 0 lands in slot 0, which waited with 0.
  EXPECT_EQ(NextWord(3), offset);
}

// Each new value is the sum of the values made 55 and 24 draws before it, and
// lagPos comes back to 0 after 55 draws.
TEST_F(KeyScheduleTest, TheLagRecurrenceUsesLags55And24) {
  UseKey("lagged");
  SetupKeystreams();
  for (int s : {0, 4, 7}) {
    const KeystreamGenerator& generator = TheKeystreamBank[s];
    std::vector<uint16_t> values(generator.lagTable.begin(), generator.lagTable.end());
    for (int draw = 0; draw < 200; ++draw) {
      ASSERT_EQ(generator.lagPos, draw % 55);
      NextWord(s);
      values.push_back(generator.lagTable[draw % 55]);
      const size_t n = values.size() - 1;
      ASSERT_EQ(values[n], static_cast<uint16_t>(values[n - 55] + values[n - 24]))
          << "generator " << s << ", draw " << draw;
    }
  }
}

TEST_F(KeyScheduleTest, DrawingOneGeneratorNeverChangesAnother) {
  UseKey("independent");
  SetupKeystreams();
  const KeystreamBank seeded = TheKeystreamBank;
  std::array<std::vector<uint16_t>, GeneratorCount> alone;
  for (int s = 0; s < GeneratorCount; ++s) {
    TheKeystreamBank = seeded;
    for (int i = 0; i < 300; ++i) alone[s].push_back(NextWord(s));
  }
  TheKeystreamBank = seeded;
  std::array<std::vector<uint16_t>, GeneratorCount> mixed;
  std::mt19937 random(3);
  while (true) {
    bool done = true;
    for (int s = 0; s < GeneratorCount; ++s) {
      const size_t burst = random() % 7;
      for (size_t i = 0; i < burst && mixed[s].size() < 300; ++i) mixed[s].push_back(NextWord(s));
      done = done && mixed[s].size() == 300;
    }
    if (done) break;
  }
  for (int s = 0; s < GeneratorCount; ++s) EXPECT_EQ(mixed[s], alone[s]) << "generator " << s;
}

TEST_F(KeyScheduleTest, WipeZeroesTheExpandedKeyAndTheGenerators) {
  UseKey("secret");
  SetupKeystreams();
  ASSERT_NE(TheExpandedKey, ExpandedKey{});
  ASSERT_NE(TheKeystreamBank, KeystreamBank{});
  WipeCipherState();
  EXPECT_EQ(TheExpandedKey, ExpandedKey{});
  EXPECT_EQ(TheKeystreamBank, KeystreamBank{});
}

}  // namespace
