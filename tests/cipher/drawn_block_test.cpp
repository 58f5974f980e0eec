#include "cipher/drawn_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_cipher.h"
#include "cipher/cipher_test_support.h"
#include "cipher/keystream_batch.h"
#include "cipher/reference/block_with_words.h"
#include "cipher/reference/reference_pass.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DrawnBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

// The words that one block of n bytes draws from the bank as it stands, drawn
// ahead from copies of the generators; the bank itself is left alone.
struct DrawnWords {
  std::array<std::vector<uint16_t>, 4> xorPass;
  std::vector<uint16_t> permutation;
  BlockWords words;
};

DrawnWords DrawAhead(int n) {
  DrawnWords drawn;
  KeystreamBank bank = TheKeystreamBank;
  for (size_t pass = 0; pass < 4; ++pass) {
    const int g = XorPassGenerators[pass];
    drawn.xorPass[pass].resize(static_cast<size_t>(n) + 1);
    NextWords(bank[static_cast<size_t>(g)], g, drawn.xorPass[pass].data(), drawn.xorPass[pass].size());
    drawn.words.xorPass[pass] = drawn.xorPass[pass].data();
  }
  drawn.permutation.resize(static_cast<size_t>(n));
  NextWords(bank[PermutationGenerator], PermutationGenerator, drawn.permutation.data(), drawn.permutation.size());
  drawn.words.permutation = drawn.permutation.data();
  const KeystreamBank before = TheKeystreamBank;
  ChooseMatrix();
  drawn.words.matrix = TheMixMatrix;
  TheKeystreamBank = before;
  return drawn;
}

Bytes RunReferenceBlock(const Bytes& input, void (*transform)()) {
  std::copy(input.begin(), input.end(), TheBlockBuffer.data.begin());
  TheBlockBuffer.lastIndex = static_cast<int32_t>(input.size()) - 1;
  transform();
  return {TheBlockBuffer.data.begin(), TheBlockBuffer.data.begin() + static_cast<ptrdiff_t>(input.size())};
}

// Every block length, under keys whose generators differ, in both directions.
TEST_F(DrawnBlockTest, GivesTheBytesOfTheStepsOneWordAtATime) {
  for (const std::string& key : std::vector<std::string>{"x", "drawn ahead", TestKey(150, 3)}) {
    UseKey(key);
    SetupKeystreams();
    for (int n = 1; n <= MaxBlockLength; ++n) {
      const Bytes plain = PseudoRandomBytes(static_cast<size_t>(n), static_cast<unsigned>(n));
      const DrawnWords drawn = DrawAhead(n);
      const KeystreamBank before = TheKeystreamBank;
      const Bytes expected = RunReferenceBlock(plain, ReferenceEncryptBlock);
      Bytes fast = plain;
      EncryptBlockWithWords(fast.data(), n, drawn.words);
      ASSERT_EQ(fast, expected) << "key " << key << ", n " << n;

      TheKeystreamBank = before;
      ASSERT_EQ(RunReferenceBlock(expected, ReferenceDecryptBlock), plain) << "key " << key << ", n " << n;
      DecryptBlockWithWords(fast.data(), n, drawn.words);
      ASSERT_EQ(fast, plain) << "key " << key << ", n " << n;
      // The next block meets the generators where this one left them.
    }
  }
}

// The slots as the permutation defines them, one slot at a time: the drawn
// slot, then the next one while it is taken, round from n - 1 to 0.
Bytes ProbedSlots(const std::vector<uint16_t>& words) {
  const int n = static_cast<int>(words.size());
  std::vector<bool> taken(words.size(), false);
  Bytes slots;
  for (const uint16_t w : words) {
    int slot = static_cast<int>((static_cast<uint32_t>(n) * w) >> 16);
    while (taken[static_cast<size_t>(slot)]) slot = (slot + 1) % n;
    taken[static_cast<size_t>(slot)] = true;
    slots.push_back(static_cast<uint8_t>(slot));
  }
  return slots;
}

// Words for a block of n bytes, by kind: some draw every slot alike, some
// heap their draws where the search must go round or past a 64-slot word.
enum class WordKind { Random, AllTheSame, AllDrawLast, AllDrawFirst, EndsOfWords, Descending, FewDrawn };
constexpr WordKind WordKinds[] = {WordKind::Random,       WordKind::AllTheSame,  WordKind::AllDrawLast,
                                  WordKind::AllDrawFirst, WordKind::EndsOfWords, WordKind::Descending,
                                  WordKind::FewDrawn};

std::vector<uint16_t> WordsOfKind(WordKind kind, int n, std::mt19937& random) {
  std::vector<uint16_t> words(static_cast<size_t>(n));
  // The smallest word that draws slot s in a block of n.
  const auto drawing = [n](int s) { return static_cast<uint16_t>((int64_t{s} * 65536 + n - 1) / n); };
  const uint16_t same = static_cast<uint16_t>(random());
  for (size_t i = 0; i < words.size(); ++i) {
    const int s = static_cast<int>(i);
    switch (kind) {
      case WordKind::Random: words[i] = static_cast<uint16_t>(random()); break;
      case WordKind::AllTheSame: words[i] = same; break;
      case WordKind::AllDrawLast: words[i] = 0xFFFF; break;
      case WordKind::AllDrawFirst: words[i] = 0; break;
      case WordKind::EndsOfWords: words[i] = drawing(std::min(n - 1, 64 * (s % 4) + 63)); break;
      case WordKind::Descending: words[i] = drawing(n - 1 - s); break;
      case WordKind::FewDrawn: words[i] = drawing(static_cast<int>(random() % 3) * (n - 1) / 2); break;
    }
  }
  return words;
}

// Every length, each kind of words and many random word sets: the slots are
// those of probing one slot at a time.
TEST_F(DrawnBlockTest, PermutationSlotsAreThoseOfProbingSlotBySlotUnderEitherBuild) {
  for (bool baselineOnly : BothBuilds) {
    const BaselineBuildOnly build(baselineOnly);
    SCOPED_TRACE(BuildName(baselineOnly));
    std::mt19937 random(16);
    for (int n = 1; n <= MaxBlockLength; ++n) {
      for (const WordKind kind : WordKinds) {
        for (int set = 0; set < (kind == WordKind::Random ? 40 : 2); ++set) {
          const std::vector<uint16_t> words = WordsOfKind(kind, n, random);
          Bytes slots(static_cast<size_t>(n));
          PermutationSlots(words.data(), n, slots.data());
          ASSERT_EQ(slots, ProbedSlots(words)) << "n " << n << ", kind " << static_cast<int>(kind) << ", set " << set;
        }
      }
    }
  }
}

// Two blocks side by side give each the slots it has alone, whichever of the
// two is longer and wherever each runs out of free slots. The kinds of words
// take turns over the lengths.
TEST_F(DrawnBlockTest, PermutationSlotsOfTwoAreThoseOfEachAloneUnderEitherBuild) {
  for (bool baselineOnly : BothBuilds) {
    const BaselineBuildOnly build(baselineOnly);
    SCOPED_TRACE(BuildName(baselineOnly));
    std::mt19937 random(17);
    const int otherLengths[] = {1, 2, 63, 64, 65, 66, 127, 128, 129, 130, 191, 192, 193, 255, 256};
    constexpr size_t Kinds = std::size(WordKinds);
    for (int n = 1; n <= MaxBlockLength; ++n) {
      for (const int other : otherLengths) {
        for (size_t turn = 0; turn < 2; ++turn) {
          const WordKind kind = WordKinds[(static_cast<size_t>(n) * 2 + turn) % Kinds];
          const std::vector<uint16_t> words = WordsOfKind(kind, n, random);
          const std::vector<uint16_t> otherWords = WordsOfKind(WordKind::Random, other, random);
          const Bytes expected = ProbedSlots(words);
          const Bytes otherExpected = ProbedSlots(otherWords);
          const std::string lengths = std::to_string(n) + " and " + std::to_string(other);
          Bytes slots(static_cast<size_t>(n)), otherSlots(static_cast<size_t>(other));
          PermutationSlotsOfTwo(words.data(), n, slots.data(), otherWords.data(), other, otherSlots.data());
          ASSERT_EQ(slots, expected) << lengths << ", kind " << static_cast<int>(kind);
          ASSERT_EQ(otherSlots, otherExpected) << lengths << ", kind " << static_cast<int>(kind);
          slots.assign(slots.size(), 0);
          otherSlots.assign(otherSlots.size(), 0);
          PermutationSlotsOfTwo(otherWords.data(), other, otherSlots.data(), words.data(), n, slots.data());
          ASSERT_EQ(otherSlots, otherExpected) << "in turn, " << lengths << ", kind " << static_cast<int>(kind);
          ASSERT_EQ(slots, expected) << "in turn, " << lengths << ", kind " << static_cast<int>(kind);
        }
      }
    }
  }
}

}  // namespace
