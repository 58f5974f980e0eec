#include "cipher/pass_range.h"

#include <array>

#include "cipher/block_shape.h"
#include "cipher/chunk_words.h"
#include "cipher/keystream_batch.h"
#include "cipher/mix_matrix.h"

bool SkipKeystreamsTo(KeystreamBank& bank, int64_t sourceLength, int64_t offset) {
  // The block lengths and the matrices are drawn block by block, as the pass
  // draws them; the long shares only count their draws and skip them at once.
  std::array<int64_t, LongShareCount> draws{};
  int64_t position = 0;
  while (position < offset) {
    const int64_t left = sourceLength - position;
    const int64_t length = left < FullBlockThreshold
                               ? left
                               : FullBlockLength(NextWordOf(bank[BlockLengthGenerator], BlockLengthGenerator));
    if (length <= 0) break;
    DrawMatrix(bank[MatrixHighGenerator], bank[MatrixLowGenerator]);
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
