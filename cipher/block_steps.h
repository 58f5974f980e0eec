#pragma once
// The keyed steps of the block transform, each on the current block. Every step
// draws from its own generators, so a generator's words depend only on how many
// its own step has drawn: decryption runs the inverse steps in reverse order.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

constexpr int MaxBlockLength = 256;

// The generator each step draws from.
constexpr int BlockLengthGenerator = 0;
constexpr int MatrixHighGenerator = 2;  // entries a and b
constexpr int MatrixLowGenerator = 3;   // entries c and d
constexpr int PermutationGenerator = 4;
// The chained XOR passes in the order encryption runs them.
constexpr std::array<int, 4> XorPassGenerators = {1, 5, 7, 6};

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
// One try of ChooseMatrix: a, b from the word w of generator 2, c, d from the
// word v of generator 3, and the determinant, which may be even.
MixMatrix MatrixFromWords(uint16_t w, uint16_t v);
// The inverse of a matrix with an odd determinant, modulo 256.
MixMatrix InverseMatrix(const MixMatrix& m);
// The q in 0 to 255 with v = q * D (mod 256). Pre: D odd, v in 0 to 256.
uint8_t DivideMod256(int v, uint8_t D);
// Applies TheMixMatrix to each complete pair of neighbouring bytes.
void MixPairs();

// The keyed permutation on generator 4: byte i moves to a slot drawn for it,
// the next free one on a collision. GatherBlock puts the bytes back.
void ScatterBlock();
void GatherBlock();

// The slot marks of the permutation, one bit per slot, set while the slot is
// free: the next free slot is found 64 slots at a time, as probing slot by slot
// costs more than all the rest of a block once the slots fill up.
struct FreeSlots {
  std::array<uint64_t, MaxBlockLength / 64> bits{};
};
// Slots 0 to n - 1 free. Pre: 0 <= n <= MaxBlockLength.
inline FreeSlots AllFree(int n) {
  FreeSlots free;
  for (size_t word = 0; word < free.bits.size(); ++word) {
    const int inWord = n - static_cast<int>(64 * word);
    if (inWord >= 64) free.bits[word] = ~uint64_t{0};
    if (inWord > 0 && inWord < 64) free.bits[word] = (uint64_t{1} << inWord) - 1;
  }
  return free;
}

// The slot that the word w draws in a block of n bytes: (n * w) div 65536.
inline unsigned DrawnSlot(int n, uint16_t w) { return (static_cast<uint32_t>(n) * w) >> 16; }

// The drawn slot, or the next free one after it, round past the end to slot 0;
// marks it taken. Pre: some slot is free. Inline, as a block calls it once per
// byte: the free slots at or after the drawn one in its word, then the
// following words in turn, round to word 0; back at the drawn slot's word,
// only the slots below it can still be free.
inline unsigned TakeFreeSlot(FreeSlots& free, unsigned drawn) {
  unsigned word = drawn / 64;
  uint64_t candidates = free.bits[word] & (~uint64_t{0} << (drawn % 64));
  while (candidates == 0) {
    word = (word + 1) % free.bits.size();
    candidates = free.bits[word];
  }
  const int bit = std::countr_zero(candidates);
  free.bits[word] &= ~(uint64_t{1} << bit);
  return word * 64 + static_cast<unsigned>(bit);
}
