/*
 * Carries out the block transform's steps one keystream word at a time on the shared block buffer
 * and mix matrix: chained XOR, byte pairs times a 2x2 matrix modulo 256, and a permutation. Words
 * are drawn as a step runs, so decoding undoes a step only if its generator starts in the state it
 * had for encoding. ChooseMatrix must run before MixPairs, with InvertMatrix between them to undo
 * the mixing.
 */
#include "cipher/block_steps.h"

#include <algorithm>
#include <bit>

#include "cipher/key_schedule.h"

BlockBuffer TheBlockBuffer{};
MixMatrix TheMixMatrix{};

namespace {

uint8_t HighByte(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
uint8_t LowByte(uint16_t w) { return static_cast<uint8_t>(w); }

// The next slot of a block of n bytes, drawn from generator 4, marked taken.
unsigned TakeSlot(int n, FreeSlots& free) { return TakeFreeSlot(free, DrawnSlot(n, NextWord(PermutationGenerator))); }

}  // namespace

// The first word only seeds the chain, so a block of n bytes takes n + 1 words.
void XorChainEncode(int g) {
  uint8_t chain = LowByte(NextWord(g));
  for (int i = 0; i < BlockLength(); ++i) {
    const uint16_t w = NextWord(g);
    uint8_t& byte = TheBlockBuffer.data[static_cast<size_t>(i)];
    const uint8_t plain = byte;
    byte = plain ^ LowByte(w) ^ HighByte(w) ^ chain;
    chain = plain;
  }
}

void XorChainDecode(int g) {
  uint8_t chain = LowByte(NextWord(g));
  for (int i = 0; i < BlockLength(); ++i) {
    const uint16_t w = NextWord(g);
    uint8_t& byte = TheBlockBuffer.data[static_cast<size_t>(i)];
    byte = byte ^ LowByte(w) ^ HighByte(w) ^ chain;
    // The encoder chained on plain bytes, so the byte just decoded is what the next one needs.
    chain = byte;
  }
}

MixMatrix MatrixFromWords(uint16_t w, uint16_t v) {
  MixMatrix m;
  m.a = HighByte(w);
  m.b = LowByte(w);
  m.c = HighByte(v);
  m.d = LowByte(v);
  m.determinant = static_cast<uint8_t>(m.a * m.d - m.b * m.c);
  return m;
}

// An even determinant has no inverse modulo 256. Each retry draws from both generators, which
// keeps them in step.
void ChooseMatrix() {
  do {
    const uint16_t w = NextWord(MatrixHighGenerator);
    const uint16_t v = NextWord(MatrixLowGenerator);
    TheMixMatrix = MatrixFromWords(w, v);
  } while (TheMixMatrix.determinant % 2 == 0);
}

MixMatrix InverseMatrix(const MixMatrix& m) {
  const uint8_t D = m.determinant;
  MixMatrix inverse = m;
  inverse.a = DivideMod256(m.d, D);
  // For b = 0 the 256 wraps to 0 in the division.
  inverse.b = DivideMod256(256 - m.b, D);
  inverse.c = DivideMod256(256 - m.c, D);
  inverse.d = DivideMod256(m.a, D);
  return inverse;
}

void InvertMatrix() { TheMixMatrix = InverseMatrix(TheMixMatrix); }

uint8_t DivideMod256(int v, uint8_t D) {
  // The inverse of an odd D modulo 256 by Newton's step: D is its own inverse
  // to 3 bits, and each step doubles the bits that are right.
  uint32_t inverse = D;
  // Two steps give 12 right bits, and 8 are needed: D = 3 goes to 235, then 171, and 3 * 171 = 513
  // is 1 modulo 256.
  for (int step = 0; step < 2; ++step) inverse = inverse * (2 - D * inverse);
  return static_cast<uint8_t>(static_cast<uint32_t>(v) * inverse);
}

void MixPairs() {
  const MixMatrix& m = TheMixMatrix;
  // An odd block's last byte stays unmixed.
  for (int i = 0; i + 1 < BlockLength(); i += 2) {
    uint8_t& first = TheBlockBuffer.data[static_cast<size_t>(i)];
    uint8_t& second = TheBlockBuffer.data[static_cast<size_t>(i + 1)];
    const uint8_t x = first;
    const uint8_t y = second;
    first = static_cast<uint8_t>(m.a * x + m.b * y);
    second = static_cast<uint8_t>(m.c * x + m.d * y);
  }
}

void ScatterBlock() {
  const int n = BlockLength();
  FreeSlots free = AllFree(n);
  std::array<uint8_t, MaxBlockLength> slots;
  for (int i = 0; i < n; ++i) slots[static_cast<size_t>(TakeSlot(n, free))] = TheBlockBuffer.data[static_cast<size_t>(i)];
  std::copy_n(slots.begin(), n, TheBlockBuffer.data.begin());
}

void GatherBlock() {
  const int n = BlockLength();
  FreeSlots free = AllFree(n);
  std::array<uint8_t, MaxBlockLength> result;
  // Drawing the slots in the scatter's order finds byte i where ScatterBlock put it.
  for (int i = 0; i < n; ++i) result[static_cast<size_t>(i)] = TheBlockBuffer.data[static_cast<size_t>(TakeSlot(n, free))];
  std::copy_n(result.begin(), n, TheBlockBuffer.data.begin());
}
