#pragma once
// The words that the blocks of one chunk draw. The block lengths, the matrices
// and the keystreams depend only on the key and the source's length, and each
// generator is drawn by one step alone, so they can be drawn ahead of the data
// and in parallel:
// - the block lengths (generator 0) and the matrices (generators 2 and 3,
//   drawn alternately until the determinant is odd) are few, drawn in order;
// - the five generators that draw about a word per byte (the four XOR passes
//   and the permutation) are either drawn ahead: one task per generator draws
//   its words for the whole chunk into an array of the chunk, which the
//   pieces of blocks read; or skipped ahead: one task per generator skips
//   through the chunk, noting its state where each piece begins, and each
//   piece draws its own words again from there, in buffers that stay in its
//   thread's cache. Drawing ahead draws each word once, but one generator's
//   draw through a whole chunk is a long task; a skip costs about a quarter
//   of a draw on top of the draw, in tasks a quarter as long. On one thread
//   neither: the pieces draw in order from the generators themselves.
#include <array>
#include <cstdint>
#include <vector>

#include "cipher/drawn_block.h"
#include "cipher/keystream_batch.h"

// A chunk holds whole blocks and at most its capacity in bytes, chosen per
// pass; where the chunks end does not change a byte of the output.
constexpr int MaxChunkCapacity = 1024 * 1024;
// Where the words are drawn ahead, a chunk has about ten bytes of words for
// each byte of data, and a pass keeps two chunks of words (5 MiB at this
// size): smaller chunks keep the memory of a pass, or of two passes streamed
// together, small.
constexpr int MaxDrawnAheadCapacity = 256 * 1024;
// The blocks of a piece: the unit of work, small enough for its words to stay
// in the cache.
constexpr int MaxBlocksPerPiece = 32;

// The long shares: the XOR passes in encryption order, then the permutation.
constexpr int LongShareCount = 5;
constexpr int PermutationShare = 4;
constexpr std::array<int, LongShareCount> LongShareGenerators = {
    XorPassGenerators[0], XorPassGenerators[1], XorPassGenerators[2], XorPassGenerators[3], PermutationGenerator};

using LongGenerators = std::array<KeystreamGenerator, LongShareCount>;

// How the long generators' words reach the pieces of a pass:
// - InOrder: one thread, whose pieces draw them straight from the generators,
//   in order; nothing is drawn or skipped ahead;
// - SkippedAhead: a draw task per long share skips through each chunk, noting
//   the generator where each piece begins, and each piece draws its own words;
// - DrawnAhead: a draw task per long share draws the chunk's words into its
//   arrays, and the pieces read them there.
enum class WordSupply : uint8_t { InOrder, SkippedAhead, DrawnAhead };

// The largest chunk for words reaching the pieces that way.
constexpr int32_t MaxCapacityOf(WordSupply words) {
  return words == WordSupply::DrawnAhead ? MaxDrawnAheadCapacity : MaxChunkCapacity;
}

struct ChunkWords {
  int32_t capacity = 0;                     // at least MaxBlockLength
  std::vector<int32_t> blockStarts;         // offset of each block in the chunk, and the chunk's length at the end
  bool endsPass = false;                    // the chunk holds the source's last block
  std::vector<MixMatrix> matrices;          // one per block
  std::vector<LongGenerators> pieceStarts;  // the long generators as each piece finds them
  // Drawn ahead: each long share's words for the whole chunk, in drawing
  // order; empty where they are skipped ahead.
  std::array<std::vector<uint16_t>, LongShareCount> drawn;
};

// Room for a full chunk of `capacity` bytes, its words reaching the pieces
// as `words` says, allocated once per pass.
// Pre: MaxBlockLength <= capacity <= MaxCapacityOf(words).
void ReserveChunkWords(ChunkWords& chunk, int32_t capacity, WordSupply words);

inline int BlockCount(const ChunkWords& chunk) { return static_cast<int>(chunk.blockStarts.size()) - 1; }
inline int32_t ChunkLength(const ChunkWords& chunk) { return chunk.blockStarts.back(); }
inline int PieceCount(const ChunkWords& chunk) {
  return (BlockCount(chunk) + MaxBlocksPerPiece - 1) / MaxBlocksPerPiece;
}

// The block lengths of the next chunk, from `remaining` source bytes on, with
// generator 0 drawn for each full block (FullBlockLength) while
// FullBlockThreshold or more bytes remain, then the last block of what is left
// (none when nothing is).
// Pre: remaining >= 0.
void PlanChunk(ChunkWords& chunk, KeystreamGenerator& lengths, int64_t remaining);

// Long share `share` of a planned chunk: notes the generator's state at the
// start of each piece and leaves it past the chunk's draws.
void SkipThroughChunk(ChunkWords& chunk, int share, KeystreamGenerator& generator);
// Long share `share` of a planned chunk whose words are drawn ahead: draws
// the words of all its blocks into chunk.drawn[share], leaving the generator
// past them.
void DrawThroughChunk(ChunkWords& chunk, int share, KeystreamGenerator& generator);
// Generators 2 and 3 together, as ChooseMatrix draws them.
void DrawMatrices(ChunkWords& chunk, KeystreamGenerator& high, KeystreamGenerator& low);

// The words of one piece of blocks, in the piece's own buffers.
struct PieceWords {
  int firstBlock = 0;
  int endBlock = 0;
  std::array<std::array<uint16_t, MaxBlocksPerPiece*(MaxBlockLength + 1)>, LongShareCount> words;
  // The most words each share has held since the last wipe: all the wipe
  // needs to overwrite.
  std::array<size_t, LongShareCount> mostDrawn{};
};
// Draws the words of piece `piece` of a chunk whose piece starts are noted.
void DrawPieceWords(const ChunkWords& chunk, int piece, PieceWords& words);
// The words of blocks firstBlock to endBlock - 1 (at most MaxBlocksPerPiece)
// straight from the long generators of `bank`, which must stand where the
// first of them begins (on one thread: the blocks drawn in order, nothing
// skipped); leaves them where the next block begins.
void DrawBlockWordsFromBank(const ChunkWords& chunk, int firstBlock, int endBlock, KeystreamBank& bank,
                            PieceWords& words);
// Wipes the words drawn into the piece words since the last wipe.
void WipePieceWords(PieceWords& words);
// The words of block b, one of the piece's.
BlockWords WordsOfBlock(const ChunkWords& chunk, const PieceWords& piece, int b);
// The words of block b of a chunk whose words are drawn ahead.
BlockWords WordsOfDrawnBlock(const ChunkWords& chunk, int b);
// Wipes the words drawn ahead for blocks firstBlock to endBlock - 1, once
// they are transformed. Wiped by the thread that read them, each cache line
// is left with that thread alone, and the draw into it two chunks on takes
// it over much faster than a line left shared with the thread that drew it.
void WipeDrawnWords(ChunkWords& chunk, int firstBlock, int endBlock);

// Overwrites the generator states and the words drawn ahead, so that no key
// material is left in freed memory.
void WipeChunkWords(ChunkWords& chunk);
