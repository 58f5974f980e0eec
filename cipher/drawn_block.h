#pragma once
// The block transform on words drawn ahead: the same bytes as the reference
// steps (cipher/reference/block_steps.h), but every step takes its words from
// arrays instead of calling NextWord, so that the words can be drawn in bulk,
// by other threads, before the data arrives. The steps stay those of the block transform, one function
// each; they differ only in where the words come from.
#include <array>
#include <cstdint>

#include "cipher/block_shape.h"
#include "cipher/free_slots.h"
#include "cipher/mix_matrix.h"

// The words one block of n bytes draws, each array in drawing order.
struct BlockWords {
  // The chained XOR passes on generators 1, 5, 7 and 6 (XorPassGenerators):
  // n + 1 words each, the extra word first.
  std::array<const uint16_t*, 4> xorPass{};
  const uint16_t* permutation = nullptr;  // generator 4: n words
  MixMatrix matrix;                       // as DrawMatrix gives it
};

// Pre: 1 <= n <= MaxBlockLength. Transforms data[0] to data[n - 1] in place,
// with the permutation's slots already found (PermutationSlots of
// words.permutation).
void EncryptBlockWithSlots(uint8_t* data, int n, const BlockWords& words, const uint8_t* slots);
void DecryptBlockWithSlots(uint8_t* data, int n, const BlockWords& words, const uint8_t* slots);

// The single steps, each from `in` to `out` (distinct arrays of n bytes).
void XorChainEncodeWithWords(const uint8_t* in, uint8_t* out, int n, const uint16_t* words);
void XorChainDecodeWithWords(const uint8_t* in, uint8_t* out, int n, const uint16_t* words);
void MixPairsWithMatrix(uint8_t* data, int n, const MixMatrix& m);
// slots[i] = the slot that byte i of the block goes to.
void PermutationSlots(const uint16_t* words, int n, uint8_t* slots);
// The slots of two blocks at once, the same as two calls: each search for a
// free slot waits on the one before it, so two blocks' searches side by side
// keep the processor busy.
void PermutationSlotsOfTwo(const uint16_t* firstWords, int firstLength, uint8_t* firstSlots,
                           const uint16_t* secondWords, int secondLength, uint8_t* secondSlots);
void ScatterWithSlots(const uint8_t* in, uint8_t* out, int n, const uint8_t* slots);
void GatherWithSlots(const uint8_t* in, uint8_t* out, int n, const uint8_t* slots);
