#pragma once
// The slot marks of the keyed permutation and the search for the next free
// slot, which both the chunked pass and the reference pass use.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cipher/block_shape.h"

// One bit per slot, set while the slot is free: the next free slot is found
// 64 slots at a time, as probing slot by slot costs more than all the rest of
// a block once the slots fill up.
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
