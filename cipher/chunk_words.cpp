/*
 * Plans a chunk's block boundaries and hands each block its keystream words. PlanChunk comes first
 * in a chunk, because the word counts and offsets used later follow from blockStarts. A long
 * share's words then reach the blocks by one of three routes: drawn whole into the chunk, drawn
 * again by a piece from a noted generator state, or drawn straight from the bank. The routes place
 * a block's words by the same count, so they yield the same words and leave the generators in the
 * same state.
 */
#include "cipher/chunk_words.h"

#include <algorithm>

#include "platform/process/process.h"

namespace {

// The index, among the share's draws in the chunk, of block b's first draw:
// an XOR pass draws n + 1 words per block, the permutation n.
size_t FirstDraw(const ChunkWords& chunk, int share, int b) {
  // For b equal to BlockCount this reads the chunk's length, giving the share's total. With blocks
  // of 200 and 150 bytes, block 1 starts at draw 201 in an XOR share and 200 in the permutation;
  // the totals are 352 and 350.
  const auto start = static_cast<size_t>(chunk.blockStarts[static_cast<size_t>(b)]);
  return share == PermutationShare ? start : start + static_cast<size_t>(b);
}

int FirstBlockOfPiece(int piece) { return piece * MaxBlocksPerPiece; }
int EndBlockOfPiece(const ChunkWords& chunk, int piece) {
  // The last piece may be short: 70 blocks make pieces 0 to 31, 32 to 63 and 64 to 69.
  return std::min(FirstBlockOfPiece(piece) + MaxBlocksPerPiece, BlockCount(chunk));
}

// A block's words from where each long share's words of the block begin.
BlockWords BlockWordsFrom(const std::array<const uint16_t*, LongShareCount>& own, const MixMatrix& matrix) {
  BlockWords words;
  for (size_t pass = 0; pass < words.xorPass.size(); ++pass) words.xorPass[pass] = own[pass];
  words.permutation = own[PermutationShare];
  words.matrix = matrix;
  return words;
}

}  // namespace

void ReserveChunkWords(ChunkWords& chunk, int32_t capacity, WordSupply words) {
  // Blocks before the last have at least 129 bytes.
  const int maxBlocks = capacity / (MaxBlockLength / 2 + 1) + 1;
  chunk.capacity = capacity;
  // One entry more than the blocks, for the chunk's length at the end.
  chunk.blockStarts.reserve(static_cast<size_t>(maxBlocks) + 1);
  chunk.matrices.resize(static_cast<size_t>(maxBlocks));
  chunk.pieceStarts.resize(static_cast<size_t>((maxBlocks + MaxBlocksPerPiece - 1) / MaxBlocksPerPiece));
  // An XOR pass draws a word per byte and one per block.
  const size_t mostWords =
      words == WordSupply::DrawnAhead ? static_cast<size_t>(capacity) + static_cast<size_t>(maxBlocks) : 0;
  for (std::vector<uint16_t>& share : chunk.drawn) share.resize(mostWords);
}

void PlanChunk(ChunkWords& chunk, KeystreamGenerator& lengths, int64_t remaining) {
  chunk.blockStarts.assign(1, 0);
  chunk.endsPass = false;
  int32_t length = 0;
  // A block is started only where 256 bytes still fit, whatever length is drawn. A capacity of n +
  // 255 therefore starts blocks exactly while length < n, which PlanNextChunk relies on to stop at
  // a boundary.
  while (length + MaxBlockLength <= chunk.capacity) {
    const int64_t left = remaining - length;
    if (left < FullBlockThreshold) {
      // When nothing is left no empty block is added, yet the pass still ends; the chunk may then
      // have no blocks and length 0.
      if (left > 0) chunk.blockStarts.push_back(length + static_cast<int32_t>(left));
      chunk.endsPass = true;
      return;
    }
    length += FullBlockLength(NextWordOf(lengths, BlockLengthGenerator));
    chunk.blockStarts.push_back(length);
  }
}

void SkipThroughChunk(ChunkWords& chunk, int share, KeystreamGenerator& generator) {
  for (int piece = 0; piece < PieceCount(chunk); ++piece) {
    // Noted before the skip, so the state stands at the piece's first word. Each share writes only
    // its own element, so the shares' tasks can run side by side.
    chunk.pieceStarts[static_cast<size_t>(piece)][static_cast<size_t>(share)] = generator;
    SkipWords(generator, FirstDraw(chunk, share, EndBlockOfPiece(chunk, piece)) -
                             FirstDraw(chunk, share, FirstBlockOfPiece(piece)));
  }
}

void DrawThroughChunk(ChunkWords& chunk, int share, KeystreamGenerator& generator) {
  NextWords(generator, LongShareGenerators[static_cast<size_t>(share)], chunk.drawn[static_cast<size_t>(share)].data(),
            FirstDraw(chunk, share, BlockCount(chunk)));
}

void DrawMatrices(ChunkWords& chunk, KeystreamGenerator& high, KeystreamGenerator& low) {
  // The number of tries per matrix depends on the words themselves, so these draws can't be
  // counted ahead and run block by block.
  for (int b = 0; b < BlockCount(chunk); ++b) chunk.matrices[static_cast<size_t>(b)] = DrawMatrix(high, low);
}

void DrawPieceWords(const ChunkWords& chunk, int piece, PieceWords& words) {
  words.firstBlock = FirstBlockOfPiece(piece);
  words.endBlock = EndBlockOfPiece(chunk, piece);
  for (int share = 0; share < LongShareCount; ++share) {
    // A copy, since the bank's generator was already moved past the chunk by SkipThroughChunk.
    KeystreamGenerator generator = chunk.pieceStarts[static_cast<size_t>(piece)][static_cast<size_t>(share)];
    const size_t count = FirstDraw(chunk, share, words.endBlock) - FirstDraw(chunk, share, words.firstBlock);
    NextWords(generator, LongShareGenerators[static_cast<size_t>(share)],
              words.words[static_cast<size_t>(share)].data(), count);
    words.mostDrawn[static_cast<size_t>(share)] = std::max(words.mostDrawn[static_cast<size_t>(share)], count);
    WipeMemory(&generator, sizeof generator);
  }
}

void WipePieceWords(PieceWords& words) {
  for (size_t share = 0; share < LongShareCount; ++share) {
    WipeMemory(words.words[share].data(), words.mostDrawn[share] * sizeof(uint16_t));
    words.mostDrawn[share] = 0;
  }
}

void DrawBlockWordsFromBank(const ChunkWords& chunk, int firstBlock, int endBlock, KeystreamBank& bank,
                            PieceWords& words) {
  words.firstBlock = firstBlock;
  words.endBlock = endBlock;
  for (int share = 0; share < LongShareCount; ++share) {
    const int g = LongShareGenerators[static_cast<size_t>(share)];
    const size_t count = FirstDraw(chunk, share, words.endBlock) - FirstDraw(chunk, share, words.firstBlock);
    // Advances the bank's own generator, so pieces must run in ascending order or blocks get each
    // other's words.
    NextWords(bank[static_cast<size_t>(g)], g, words.words[static_cast<size_t>(share)].data(), count);
    // A short piece leaves the tail of a longer one in place: after 6000 words and then 2000, the
    // wipe must still cover 6000.
    words.mostDrawn[static_cast<size_t>(share)] = std::max(words.mostDrawn[static_cast<size_t>(share)], count);
  }
}

BlockWords WordsOfBlock(const ChunkWords& chunk, const PieceWords& piece, int b) {
  std::array<const uint16_t*, LongShareCount> own;
  for (int share = 0; share < LongShareCount; ++share) {
    own[static_cast<size_t>(share)] = piece.words[static_cast<size_t>(share)].data() + FirstDraw(chunk, share, b) -
                                      FirstDraw(chunk, share, piece.firstBlock);
  }
  return BlockWordsFrom(own, chunk.matrices[static_cast<size_t>(b)]);
}

void WipeDrawnWords(ChunkWords& chunk, int firstBlock, int endBlock) {
  for (int share = 0; share < LongShareCount; ++share) {
    const size_t first = FirstDraw(chunk, share, firstBlock);
    // Ends just before the next piece's first word, which another thread may still be reading.
    WipeMemory(chunk.drawn[static_cast<size_t>(share)].data() + first,
               (FirstDraw(chunk, share, endBlock) - first) * sizeof(uint16_t));
  }
}

BlockWords WordsOfDrawnBlock(const ChunkWords& chunk, int b) {
  std::array<const uint16_t*, LongShareCount> own;
  for (int share = 0; share < LongShareCount; ++share) {
    own[static_cast<size_t>(share)] = chunk.drawn[static_cast<size_t>(share)].data() + FirstDraw(chunk, share, b);
  }
  return BlockWordsFrom(own, chunk.matrices[static_cast<size_t>(b)]);
}

void WipeChunkWords(ChunkWords& chunk) {
  // Whole arrays are wiped, not just the last chunk's part, as an earlier chunk may have had more
  // blocks.
  WipeMemory(chunk.pieceStarts.data(), chunk.pieceStarts.size() * sizeof(LongGenerators));
  WipeMemory(chunk.matrices.data(), chunk.matrices.size() * sizeof(MixMatrix));
  for (std::vector<uint16_t>& words : chunk.drawn) {
    // Empty where the words are skipped ahead: no array to wipe.
    if (!words.empty()) WipeMemory(words.data(), words.size() * sizeof(uint16_t));
  }
}
