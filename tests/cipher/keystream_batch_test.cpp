#include "cipher/keystream_batch.h"

#include <gtest/gtest.h>

#include <vector>

#include "cipher/cipher_test_support.h"
#include "cipher/wide_vectors.h"
#include "support/run_support.h"

namespace {

class KeystreamBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(console);
    UseKey("batch of words");
    SetupKeystreams();
    seeded = TheKeystreamBank;
  }
  ScriptedConsole console;
  KeystreamBank seeded;
};

// Counts around the turn of the lag ring (55), its runs of 24 independent
// draws, the batches of 512 and the shuffle table's 64 slots.
const std::vector<size_t> Counts = {0, 1, 2, 23, 24, 25, 31, 54, 55, 56, 63, 64, 65, 110, 511, 512, 513, 1000, 9001};
// Draws before the batch, so that it starts anywhere on the ring.
const std::vector<int64_t> Leads = {0, 1, 23, 24, 30, 31, 54, 55, 200};

std::vector<uint16_t> ReferenceWords(int s, size_t count) {
  std::vector<uint16_t> words;
  for (size_t i = 0; i < count; ++i) words.push_back(NextWord(s));
  return words;
}

TEST_F(KeystreamBatchTest, NextWordsGivesTheWordsAndTheStateOfOneDrawAtATimeUnderEitherBuild) {
  for (bool baselineOnly : BothBuilds) {
    const BaselineBuildOnly build(baselineOnly);
    SCOPED_TRACE(BuildName(baselineOnly));
    for (int s = 0; s < GeneratorCount; ++s) {
      for (int64_t lead : Leads) {
        for (size_t count : Counts) {
          TheKeystreamBank = AdvancedBank(seeded, s, lead);
          KeystreamGenerator batch = TheKeystreamBank[static_cast<size_t>(s)];
          std::vector<uint16_t> words(count);
          NextWords(batch, s, words.data(), count);
          ASSERT_EQ(words, ReferenceWords(s, count)) << "generator " << s << ", lead " << lead << ", count " << count;
          ASSERT_EQ(batch, TheKeystreamBank[static_cast<size_t>(s)])
              << "generator " << s << ", lead " << lead << ", count " << count;
        }
      }
    }
  }
}

// The tests' switch to the baseline build, which the tests "under either
// build" rely on, and its way back.
TEST_F(KeystreamBatchTest, TheTestsCanAskForTheBaselineBuild) {
  const bool picked = WideBuildInUse();
  {
    const BaselineBuildOnly build(true);
    EXPECT_FALSE(WideBuildInUse());
  }
  EXPECT_EQ(WideBuildInUse(), picked);
}

TEST_F(KeystreamBatchTest, TheLagAndShufflePartsTogetherMakeTheWords) {
  for (int64_t lead : Leads) {
    KeystreamGenerator generator = AdvancedBank(seeded, 5, lead)[5];
    KeystreamGenerator reference = generator;
    std::vector<uint16_t> values(3000), words(3000), expected(3000);
    NextLagValues(generator, values.data(), values.size());
    ShuffleValues(generator.shuffleTable, OutputOffset(generator.offsetWord, 5), values.data(), values.size(),
                  words.data());
    NextWords(reference, 5, expected.data(), expected.size());
    EXPECT_EQ(words, expected) << lead;
    EXPECT_EQ(generator, reference) << lead;
  }
}

// Short skips leave slots that no value reached; long ones go past a batch.
TEST_F(KeystreamBatchTest, SkipWordsLeavesTheGeneratorAsDrawingWould) {
  for (int s : {1, 4}) {
    for (int64_t lead : Leads) {
      for (size_t count : {size_t{0}, size_t{1}, size_t{40}, size_t{300}, size_t{8191}, size_t{8192}, size_t{20000}}) {
        KeystreamGenerator skipped = AdvancedBank(seeded, s, lead)[static_cast<size_t>(s)];
        SkipWords(skipped, count);
        EXPECT_EQ(skipped, AdvancedBank(seeded, s, lead + static_cast<int64_t>(count))[static_cast<size_t>(s)])
            << "generator " << s << ", lead " << lead << ", count " << count;
      }
    }
  }
}

TEST_F(KeystreamBatchTest, TheTableAfterHoldsTheLastValueOfEachSlotAndKeepsTheOthers) {
  ShuffleTable before;
  for (size_t slot = 0; slot < before.size(); ++slot) before[slot] = static_cast<uint16_t>(1000 + slot);
  // Slot 3 twice, slot 5 once; 64 + 3 falls into slot 3 as well.
  const std::vector<uint16_t> values = {3, 5, 64 + 3};
  ShuffleTable expected = before;
  expected[3] = 64 + 3;
  expected[5] = 5;
  EXPECT_EQ(ShuffleTableAfter(before, values.data(), values.size()), expected);
  EXPECT_EQ(ShuffleTableAfter(before, values.data(), 0), before);
}

}  // namespace
