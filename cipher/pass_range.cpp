#include "cipher/pass_range.h"

#include <array>

#include "cipher/block_steps.h"
#include "cipher/chunk_words.h"
#include "cipher/keystream_batch.h"

namespace {

// While this many source bytes remain, the next block is a full block.
constexpr int64_t FullBlockThreshold = 256;

}  // namespace

bool SkipKeystreamsTo(KeystreamBank& bank, int64_t sourceLength, int64_t offset) {
  // The block lengths and the matrices are drawn block by block, as the pass
  // draws them; the long shares only count their draws and skip them at once.
  std::array<int64_t, LongShareCount> draws{};
  int64_t position = 0;
  while (position < offset) {
    const int64_t left = sourceLength - position;
    const int64_t length =
        left < FullBlockThreshold ? left : NextWordOf(bank[BlockLengthGenerator], BlockLengthGenerator) % 128 + 129;
    if (length <= 0) break;
    MixMatrix m;
    do {
      const uint16_t w = NextWordOf(bank[MatrixHighGenerator], MatrixHighGenerator);
      const uint16_t v = NextWordOf(bank[MatrixLowGenerator], MatrixLowGenerator);
      m = MatrixFromWords(w, v);
    } while (m.determinant % 2 == 0);
    // An XOR pass draws a word per byte and one per block, the permutation a
    // word per byte.
    for (int share = 0; share < LongShareCount; ++share) {
      draws[static_cast<size_t>(share)] += share == PermutationShare ? length : length + 1;
    }
    position += length;
  }
  for (int share = 0; share < LongShareCount; ++share) {
    SkipWords(bank[static_cast<size_t>(LongShareGenerators[static_cast<size_t>(share)])],
              static_cast<size_t>(draws[static_cast<size_t>(share)]));
  }
  return position == offset;
}
