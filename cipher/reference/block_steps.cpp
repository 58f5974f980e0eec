/*
 * Transforms the shared block in place, one keyed step at a time. The steps pass data through
 * TheBlockBuffer and TheMixMatrix, and their draws advance the generators in TheKeystreamBank, so
 * an inverse step must start from the generator state its forward step started from. ChooseMatrix
 * must precede MixPairs, with InvertMatrix between them when decrypting.
 */
#include "cipher/reference/block_steps.h"

#include <algorithm>

#include "cipher/free_slots.h"
#include "cipher/key_schedule.h"

BlockBuffer TheBlockBuffer{};
MixMatrix TheMixMatrix{};

namespace {

uint8_t HighByte(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
uint8_t LowByte(uint16_t w) { return static_cast<uint8_t>(w); }

// The next slot of a block of n bytes, drawn from generator 4, marked taken.
unsigned TakeSlot(int n, FreeSlots& free) { return TakeFreeSlot(free, DrawnSlot(n, NextWord(PermutationGenerator))); }

}  // namespace

void XorChainEncode(int g) {
  uint8_t chain = LowByte(NextWord(g));
  for (int i = 0; i < BlockLength(); ++i) {
    const uint16_t w = NextWord(g);
    uint8_t& byte = TheBlockBuffer.data[static_cast<size_t>(i)];
    // Saved before the overwrite, since the next byte chains on the old value: 5 with word 0x0102
    // and chain 7 becomes 1, and 5 is carried on.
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
    // The byte is restored by now, so this is the value the encoder chained on.
    chain = byte;
  }
}

void ChooseMatrix() {
  TheMixMatrix = DrawMatrix(TheKeystreamBank[MatrixHighGenerator], TheKeystreamBank[MatrixLowGenerator]);
}

void InvertMatrix() { TheMixMatrix = InverseMatrix(TheMixMatrix); }

void MixPairs() {
  const MixMatrix& m = TheMixMatrix;
  // An odd last byte has no partner and stays unchanged.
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
  for (int i = 0; i < n; ++i)
    slots[static_cast<size_t>(TakeSlot(n, free))] = TheBlockBuffer.data[static_cast<size_t>(i)];
  std::copy_n(slots.begin(), n, TheBlockBuffer.data.begin());
}

void GatherBlock() {
  const int n = BlockLength();
  FreeSlots free = AllFree(n);
  std::array<uint8_t, MaxBlockLength> result;
  // Replays the slot order of ScatterBlock, which also starts with all n slots free.
  for (int i = 0; i < n; ++i)
    result[static_cast<size_t>(i)] = TheBlockBuffer.data[static_cast<size_t>(TakeSlot(n, free))];
  std::copy_n(result.begin(), n, TheBlockBuffer.data.begin());
}
