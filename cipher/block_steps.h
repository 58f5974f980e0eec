#pragma once
// The keyed steps of the block transform, each on the current block. Every step
// draws from its own generators, so a generator's words depend only on how many
// its own step has drawn: decryption runs the inverse steps in reverse order.
#include <array>
#include <cstdint>

constexpr int MaxBlockLength = 256;

struct BlockBuffer {
  std::array<uint8_t, MaxBlockLength> data{};  // the block in positions 0 to lastIndex
  int32_t lastIndex = -1;                      // the block's length minus 1
  bool isLastBlock = false;                    // the block just read is the source's last
};

// The block's 2 x 2 matrix over the bytes: (x, y) -> (a x + b y, c x + d y).
struct MixMatrix {
  uint8_t a = 1, b = 0;
  uint8_t c = 0, d = 1;
  uint8_t determinant = 1;  // (a d - b c) mod 256, always odd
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
// The q in 0 to 255 with v = q * D (mod 256). Pre: D odd, v in 0 to 256.
uint8_t DivideMod256(int v, uint8_t D);
// Applies TheMixMatrix to each complete pair of neighbouring bytes.
void MixPairs();

// The keyed permutation on generator 4: byte i moves to a slot drawn for it,
// the next free one on a collision. GatherBlock puts the bytes back.
void ScatterBlock();
void GatherBlock();
