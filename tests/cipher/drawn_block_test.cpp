#include "cipher/drawn_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "cipher/block_cipher.h"
#include "cipher/cipher_test_support.h"
#include "cipher/keystream_batch.h"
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
      const Bytes expected = RunReferenceBlock(plain, EncryptBlock);
      Bytes fast = plain;
      EncryptBlockWithWords(fast.data(), n, drawn.words);
      ASSERT_EQ(fast, expected) << "key " << key << ", n " << n;

      TheKeystreamBank = before;
      ASSERT_EQ(RunReferenceBlock(expected, DecryptBlock), plain) << "key " << key << ", n " << n;
      DecryptBlockWithWords(fast.data(), n, drawn.words);
      ASSERT_EQ(fast, plain) << "key " << key << ", n " << n;
      // The next block meets the generators where this one left them.
    }
  }
}

// The first byte chains with the low byte of the extra word, the others with
// the byte before; decoding is the running XOR that undoes it, for every
// length around the eight bytes decoded at a time.
TEST_F(DrawnBlockTest, XorChainWithKnownWords) {
  for (int n = 1; n <= 20; ++n) {
    std::vector<uint16_t> words(static_cast<size_t>(n) + 1);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1234 + 0x0F0F * i);
    const Bytes plain = PseudoRandomBytes(static_cast<size_t>(n), 9);
    Bytes expected(plain.size());
    uint8_t chain = static_cast<uint8_t>(words[0]);
    for (size_t i = 0; i < plain.size(); ++i) {
      expected[i] = plain[i] ^ static_cast<uint8_t>(words[i + 1]) ^ static_cast<uint8_t>(words[i + 1] >> 8) ^ chain;
      chain = plain[i];
    }
    Bytes encoded(plain.size()), decoded(plain.size());
    XorChainEncodeWithWords(plain.data(), encoded.data(), n, words.data());
    EXPECT_EQ(encoded, expected) << n;
    XorChainDecodeWithWords(encoded.data(), decoded.data(), n, words.data());
    EXPECT_EQ(decoded, plain) << n;
  }
}

// Every word draws slot 3 of 4: the probing goes round to 0, 1 and 2.
TEST_F(DrawnBlockTest, PermutationSlotsProbeOnAndWrapRound) {
  const std::vector<uint16_t> words(4, 0xC000);
  uint8_t slots[4];
  PermutationSlots(words.data(), 4, slots);
  EXPECT_EQ(Bytes(slots, slots + 4), (Bytes{3, 0, 1, 2}));
}

}  // namespace
