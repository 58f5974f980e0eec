// Worked examples of each keyed step, with constant words and matrices whose
// results are known by hand, run against both implementations of the steps:
// the reference steps that draw one word at a time, and the fast steps on
// words drawn ahead (under each of their builds).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/cipher_test_support.h"
#include "cipher/drawn_block.h"
#include "cipher/reference/block_steps.h"
#include "support/run_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Step { XorEncode, XorDecode, Mix, Scatter, Gather };

struct Example {
  const char* what;
  Step step;
  Bytes block;
  uint16_t word = 0;  // every word drawn (the XOR passes, the permutation)
  MixMatrix matrix;   // the matrix of Mix
  Bytes expected;
};

// Word 0x1234: each byte is XORed with 0x34 ^ 0x12 = 0x26 and with the byte
// before it as the pass found it, the first with the extra word's low byte
// 0x34. Word 0xC000 draws slot 3 of a block of 4, 0x8000 slot 2 of 5.
const std::vector<Example> Examples = {
    {"three bytes", Step::XorEncode, {0x01, 0x02, 0x03}, 0x1234, {}, {0x13, 0x25, 0x27}},
    {"three bytes", Step::XorDecode, {0x13, 0x25, 0x27}, 0x1234, {}, {0x01, 0x02, 0x03}},
    {"seventeen bytes, past the eight decoded at a time",
     Step::XorEncode,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
     0x1234,
     {},
     {0x13, 0x25, 0x27, 0x21, 0x27, 0x25, 0x27, 0x29, 0x27, 0x25, 0x27, 0x21, 0x27, 0x25, 0x27, 0x39, 0x27}},
    {"seventeen bytes, past the eight decoded at a time",
     Step::XorDecode,
     {0x13, 0x25, 0x27, 0x21, 0x27, 0x25, 0x27, 0x29, 0x27, 0x25, 0x27, 0x21, 0x27, 0x25, 0x27, 0x39, 0x27},
     0x1234,
     {},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    {"seventeen zeros",
     Step::XorEncode,
     Bytes(17, 0),
     0x1234,
     {},
     {0x12, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26}},
    {"one byte", Step::XorEncode, {0xFF}, 0xABCD, {}, {0xFF ^ 0xCD ^ 0xAB ^ 0xCD}},
    {"an odd last byte kept", Step::Mix, {1, 2, 3}, 0, {3, 2, 1, 1, 1}, {7, 3, 3}},
    {"a one-byte block kept", Step::Mix, {200}, 0, {3, 2, 1, 1, 1}, {200}},
    {"one pair", Step::Mix, {100, 200}, 0, {3, 2, 1, 1, 1}, {188, 44}},
    {"the inverse matrix", Step::Mix, {7, 3, 3}, 0, {1, 254, 255, 3, 1}, {1, 2, 3}},
    {"probing round past the end", Step::Scatter, {10, 20, 30, 40}, 0xC000, {}, {20, 30, 40, 10}},
    {"probing round past the end", Step::Gather, {20, 30, 40, 10}, 0xC000, {}, {10, 20, 30, 40}},
    {"from the middle on", Step::Scatter, {10, 20, 30, 40, 50}, 0x8000, {}, {40, 50, 10, 20, 30}},
    {"from the middle on", Step::Gather, {40, 50, 10, 20, 30}, 0x8000, {}, {10, 20, 30, 40, 50}},
};

std::string NameOf(const Example& e) {
  const char* steps[] = {"XOR encode", "XOR decode", "mix", "scatter", "gather"};
  return std::string(steps[static_cast<int>(e.step)]) + ", " + e.what;
}

Bytes RunReference(const Example& e) {
  std::copy(e.block.begin(), e.block.end(), TheBlockBuffer.data.begin());
  TheBlockBuffer.lastIndex = static_cast<int32_t>(e.block.size()) - 1;
  const int g = XorPassGenerators[0];
  switch (e.step) {
    case Step::XorEncode: MakeConstantGenerator(g, e.word), XorChainEncode(g); break;
    case Step::XorDecode: MakeConstantGenerator(g, e.word), XorChainDecode(g); break;
    case Step::Mix: TheMixMatrix = e.matrix, MixPairs(); break;
    case Step::Scatter: MakeConstantGenerator(PermutationGenerator, e.word), ScatterBlock(); break;
    case Step::Gather: MakeConstantGenerator(PermutationGenerator, e.word), GatherBlock(); break;
  }
  return {TheBlockBuffer.data.begin(), TheBlockBuffer.data.begin() + BlockLength()};
}

Bytes RunFast(const Example& e) {
  const int n = static_cast<int>(e.block.size());
  const std::vector<uint16_t> words(e.block.size() + 1, e.word);
  Bytes out(e.block.size());
  Bytes slots(e.block.size());
  switch (e.step) {
    case Step::XorEncode: XorChainEncodeWithWords(e.block.data(), out.data(), n, words.data()); break;
    case Step::XorDecode: XorChainDecodeWithWords(e.block.data(), out.data(), n, words.data()); break;
    case Step::Mix: out = e.block, MixPairsWithMatrix(out.data(), n, e.matrix); break;
    case Step::Scatter:
      PermutationSlots(words.data(), n, slots.data());
      ScatterWithSlots(e.block.data(), out.data(), n, slots.data());
      break;
    case Step::Gather:
      PermutationSlots(words.data(), n, slots.data());
      GatherWithSlots(e.block.data(), out.data(), n, slots.data());
      break;
  }
  return out;
}

class HandExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

TEST_F(HandExamplesTest, TheReferenceStepsGiveTheKnownBytes) {
  for (const Example& e : Examples) EXPECT_EQ(RunReference(e), e.expected) << NameOf(e);
}

TEST_F(HandExamplesTest, TheFastStepsGiveTheKnownBytesUnderEitherBuild) {
  for (bool baselineOnly : BothBuilds) {
    const BaselineBuildOnly build(baselineOnly);
    for (const Example& e : Examples) EXPECT_EQ(RunFast(e), e.expected) << NameOf(e) << ", " << BuildName(baselineOnly);
  }
}

}  // namespace
