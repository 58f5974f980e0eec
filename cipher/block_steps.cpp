#include "cipher/block_steps.h"

#include <algorithm>
#include <bit>

#include "cipher/key_schedule.h"

BlockBuffer TheBlockBuffer{};
MixMatrix TheMixMatrix{};

namespace {

constexpr int MatrixHighGenerator = 2;  // entries a and b
constexpr int MatrixLowGenerator = 3;   // entries c and d
constexpr int PermutationGenerator = 4;

uint8_t HighByte(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
uint8_t LowByte(uint16_t w) { return static_cast<uint8_t>(w); }

// The slot marks of the permutation, one bit per slot, set while the slot is
// free: the next free slot is found 64 slots at a time, as probing slot by slot
// costs more than all the rest of a block once the slots fill up.
struct FreeSlots {
  std::array<uint64_t, MaxBlockLength / 64> bits{};
};

FreeSlots AllFree(int n) {
  FreeSlots free;
  for (int slot = 0; slot < n; ++slot) free.bits[static_cast<size_t>(slot / 64)] |= uint64_t{1} << (slot % 64);
  return free;
}

// The first free slot at or after `start`, or -1 when none is left up to the end.
int FirstFreeFrom(const FreeSlots& free, int start) {
  size_t word = static_cast<size_t>(start / 64);
  uint64_t candidates = free.bits[word] & (~uint64_t{0} << (start % 64));
  while (candidates == 0) {
    if (++word == free.bits.size()) return -1;
    candidates = free.bits[word];
  }
  return static_cast<int>(word * 64) + std::countr_zero(candidates);
}

// The slot of the next byte of a block of n bytes: the drawn slot
// (n * w) div 65536, or the next free one after it, round to slot 0; marks it taken.
int TakeSlot(int n, FreeSlots& free) {
  const int drawn = static_cast<int>((static_cast<uint32_t>(n) * NextWord(PermutationGenerator)) >> 16);
  int slot = FirstFreeFrom(free, drawn);
  if (slot < 0) slot = FirstFreeFrom(free, 0);
  free.bits[static_cast<size_t>(slot / 64)] &= ~(uint64_t{1} << (slot % 64));
  return slot;
}

}  // namespace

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
    chain = byte;
  }
}

void ChooseMatrix() {
  MixMatrix& m = TheMixMatrix;
  uint8_t determinant = 0;
  do {
    const uint16_t w = NextWord(MatrixHighGenerator);
    const uint16_t v = NextWord(MatrixLowGenerator);
    m.a = HighByte(w);
    m.b = LowByte(w);
    m.c = HighByte(v);
    m.d = LowByte(v);
    determinant = static_cast<uint8_t>(m.a * m.d - m.b * m.c);
  } while (determinant % 2 == 0);
  m.determinant = determinant;
}

void InvertMatrix() {
  MixMatrix& m = TheMixMatrix;
  const uint8_t D = m.determinant;
  const uint8_t a = DivideMod256(m.d, D);
  const uint8_t b = DivideMod256(256 - m.b, D);
  const uint8_t c = DivideMod256(256 - m.c, D);
  const uint8_t d = DivideMod256(m.a, D);
  m.a = a;
  m.b = b;
  m.c = c;
  m.d = d;
}

uint8_t DivideMod256(int v, uint8_t D) {
  // The inverse of an odd D modulo 256 by Newton's step: D is its own inverse
  // to 3 bits, and each step doubles the bits that are right.
  uint32_t inverse = D;
  for (int step = 0; step < 2; ++step) inverse = inverse * (2 - D * inverse);
  return static_cast<uint8_t>(static_cast<uint32_t>(v) * inverse);
}

void MixPairs() {
  const MixMatrix& m = TheMixMatrix;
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
  for (int i = 0; i < n; ++i) result[static_cast<size_t>(i)] = TheBlockBuffer.data[static_cast<size_t>(TakeSlot(n, free))];
  std::copy_n(result.begin(), n, TheBlockBuffer.data.begin());
}
