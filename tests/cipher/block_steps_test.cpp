/*
 * Checks single steps of the block cipher against worked values and against properties such as one
 * step undoing another. The steps share global state: the block buffer, the mix matrix and the
 * bank of keystream generators. A test therefore puts these in a known state, runs a step and
 * reads the result back from them. Steps that draw words also move the generators on, so some
 * tests compare the whole bank as well as the bytes.
 */
#include "cipher/reference/block_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "cipher/cipher_test_support.h"
#include "cipher/key_schedule.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

class BlockStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(console);
    TheBlockBuffer = BlockBuffer{};
  }
  ScriptedConsole console;
};

void SetBlock(const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), TheBlockBuffer.data.begin());
  // Holds the index of the last byte, not the length: 200 bytes give 199. Bytes beyond it keep
  // their earlier contents.
  TheBlockBuffer.lastIndex = static_cast<int32_t>(bytes.size()) - 1;
}

std::vector<uint8_t> Block() { return {TheBlockBuffer.data.begin(), TheBlockBuffer.data.begin() + BlockLength()}; }

void SeedFromKey(const std::string& key) {
  UseKey(key);
  SetupKeystreams();
}

TEST_F(BlockStepsTest, DivideMod256Examples) {
  struct Case {
    int v;
    uint8_t D, q;
  };
  // Division here is multiplication by an inverse modulo 256: 1 / 3 is 171 because 171 * 3 = 513 =
  // 2 * 256 + 1.
  const std::vector<Case> cases = {{1, 3, 171}, {3, 3, 1}, {1, 255, 255}, {0, 7, 0}, {256, 7, 0}, {254, 1, 254}};
  for (const Case& c : cases) EXPECT_EQ(DivideMod256(c.v, c.D), c.q) << c.v << " / " << int{c.D};
}

TEST_F(BlockStepsTest, DivideMod256IsTheSmallestQCountingUp) {
  // Only odd divisors have an inverse modulo 256; with an even D and an odd v the search below
  // would never end.
  for (int D = 1; D < 256; D += 2) {
    for (int v = 0; v <= 256; ++v) {
      int q = 0;
      while ((v - q * D) % 256 != 0) ++q;
      ASSERT_EQ(DivideMod256(v, static_cast<uint8_t>(D)), q) << v << " / " << D;
    }
  }
}

TEST_F(BlockStepsTest, MatrixFromWordsExamples) {
  struct Case {
    uint16_t w, v;
    MixMatrix matrix;
  };
  // The high and low bytes of w become a and b, those of v become c and d. The determinant a * d -
  // b * c wraps modulo 256, so 0 * 0x10 - 0xDB * 1 gives 0x25.
  const std::vector<Case> cases = {
      {0x0302, 0x0101, {3, 2, 1, 1, 1}},
      {0x0202, 0x0202, {2, 2, 2, 2, 0}},
      {0x00DB, 0x0110, {0x00, 0xDB, 0x01, 0x10, 0x25}},
      {0xFFFF, 0x0001, {0xFF, 0xFF, 0x00, 0x01, 0xFF}},
  };
  for (const Case& c : cases) {
    const MixMatrix m = MatrixFromWords(c.w, c.v);
    EXPECT_EQ((std::array<int, 5>{m.a, m.b, m.c, m.d, m.determinant}),
              (std::array<int, 5>{c.matrix.a, c.matrix.b, c.matrix.c, c.matrix.d, c.matrix.determinant}))
        << std::hex << c.w << " " << c.v;
  }
}

TEST_F(BlockStepsTest, InvertMatrixExamples) {
  struct Case {
    MixMatrix matrix, inverse;
  };
  const std::vector<Case> cases = {
      {{3, 2, 1, 1, 1}, {1, 254, 255, 3, 1}},
      {{1, 0, 0, 1, 1}, {1, 0, 0, 1, 1}},
      {{3, 0, 0, 1, 3}, {171, 0, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    TheMixMatrix = c.matrix;
    InvertMatrix();
    EXPECT_EQ(TheMixMatrix.a, c.inverse.a);
    EXPECT_EQ(TheMixMatrix.b, c.inverse.b);
    EXPECT_EQ(TheMixMatrix.c, c.inverse.c);
    EXPECT_EQ(TheMixMatrix.d, c.inverse.d);
  }
}

TEST_F(BlockStepsTest, TheInverseMatrixUndoesTheMix) {
  SeedFromKey("matrix");
  const std::vector<uint8_t> plain = PseudoRandomBytes(256, 5);
  for (int round = 0; round < 100; ++round) {
    SetBlock(plain);
    ChooseMatrix();
    ASSERT_EQ(TheMixMatrix.determinant % 2, 1);
    MixPairs();
    // Replaces the global matrix by its inverse, so the same mixing call now undoes the first.
    InvertMatrix();
    MixPairs();
    ASSERT_EQ(Block(), plain) << "round " << round;
  }
}

// Generators 2 and 3 are made to give an even determinant first (all entries
// 2), then the constant offsets; each try draws one word from each.
TEST_F(BlockStepsTest, ChooseMatrixDrawsAgainUntilTheDeterminantIsOdd) {
  for (int s : {2, 3}) {
    KeystreamGenerator& generator = TheKeystreamBank[s];
    generator = KeystreamGenerator{};
    // Cancels the constant offset added to each word, so the first draw gives 0x0202: the entry is
    // 0x0127 for generator 2 and 0x00F2 for generator 3.
    generator.shuffleTable[0] = static_cast<uint16_t>(0x0202 - (Q1 * s + Q0));
  }
  ChooseMatrix();
  // The offsets Q(2) = 0x00DB and Q(3) = 0x0110: a = 0, b = 0xDB, c = 1,
  // d = 0x10, and the determinant 0 - 0xDB = 0x25 (mod 256).
  EXPECT_EQ(TheMixMatrix.a, 0x00);
  EXPECT_EQ(TheMixMatrix.b, 0xDB);
  EXPECT_EQ(TheMixMatrix.c, 0x01);
  EXPECT_EQ(TheMixMatrix.d, 0x10);
  EXPECT_EQ(TheMixMatrix.determinant, 0x25);
  EXPECT_EQ(TheKeystreamBank[2].lagPos, 2);
  EXPECT_EQ(TheKeystreamBank[3].lagPos, 2);
}

TEST_F(BlockStepsTest, XorChainDrawsOneWordMoreThanTheBlockHasBytes) {
  SeedFromKey("chain");
  const KeystreamBank seeded = TheKeystreamBank;
  SetBlock(std::vector<uint8_t>(200, 9));
  XorChainEncode(7);
  // Comparing whole banks also shows that no generator but 7 moved.
  EXPECT_EQ(TheKeystreamBank, AdvancedBank(seeded, 7, 201));
}

TEST_F(BlockStepsTest, ScatterIsAPermutationThatGatherUndoesForEveryLength) {
  SeedFromKey("permutation");
  for (int n = 1; n <= MaxBlockLength; ++n) {
    std::vector<uint8_t> plain(static_cast<size_t>(n));
    std::iota(plain.begin(), plain.end(), 0);
    SetBlock(plain);
    const KeystreamBank before = TheKeystreamBank;
    ScatterBlock();
    EXPECT_EQ(TheKeystreamBank, AdvancedBank(before, 4, n));
    std::vector<uint8_t> sorted = Block();
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, plain) << n;
    // Gathering must draw the very words that scattering used, so the generators go back to where
    // they stood.
    TheKeystreamBank = before;
    GatherBlock();
    ASSERT_EQ(Block(), plain) << n;
  }
}

}  // namespace
