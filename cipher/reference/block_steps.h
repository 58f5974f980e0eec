#pragma once
// The keyed steps of the block transform one word at a time, each on the
// current block in TheBlockBuffer, drawing straight from TheKeystreamBank:
// the plain form of the steps, which the reference pass runs and the fast
// steps on words drawn ahead are checked against. Every step draws from its
// own generators, so a generator's words depend only on how many its own step
// has drawn: decryption runs the inverse steps in reverse order.
#include <array>
#include <cstdint>

#include "cipher/block_shape.h"
#include "cipher/mix_matrix.h"

struct BlockBuffer {
  std::array<uint8_t, MaxBlockLength> data{};  // the block in positions 0 to lastIndex
  int32_t lastIndex = -1;                      // the block's length minus 1
  bool isLastBlock = false;                    // the block just read is the source's last
};

extern BlockBuffer TheBlockBuffer;
extern MixMatrix TheMixMatrix;

inline int BlockLength() { return TheBlockBuffer.lastIndex + 1; }

// A chained XOR pass on generator g: each byte is XORed with both bytes of a
// fresh word and with the value the byte before it had when the pass began.
// Draws one word more than the block has bytes.
void XorChainEncode(int g);
void XorChainDecode(int g);

// Draws a matrix from generators 2 (a, b) and 3 (c, d) until its determinant is odd.
void ChooseMatrix();
// Replaces TheMixMatrix by its inverse modulo 256.
void InvertMatrix();
// Applies TheMixMatrix to each complete pair of neighbouring bytes.
void MixPairs();

// The keyed permutation on generator 4: byte i moves to a slot drawn for it,
// the next free one on a collision. GatherBlock puts the bytes back.
void ScatterBlock();
void GatherBlock();
