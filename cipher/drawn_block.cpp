#include "cipher/drawn_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The byte that a word XORs into its data byte: both of its bytes.
inline uint8_t KeyByte(uint16_t w) { return static_cast<uint8_t>(w ^ (w >> 8)); }

// Prefix XOR of bytes[0] to bytes[n - 1] onto `carry`: afterwards each byte is
// the XOR of itself, all bytes before it and the carry. Eight bytes at a time:
// inside a 64-bit word three shifts spread each byte to the bytes above it, and
// the top byte carries on into the next word.
void PrefixXor(uint8_t* bytes, int n, uint8_t carry) {
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t EveryByte = 0x0101010101010101;
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      word ^= word << 8;
      word ^= word << 16;
      word ^= word << 32;
      word ^= carry * EveryByte;
      std::memcpy(bytes + i, &word, 8);
      carry = static_cast<uint8_t>(word >> 56);
    }
  }
  for (; i < n; ++i) carry = bytes[i] ^= carry;
}

}  // namespace

void XorChainEncodeWithWords(const uint8_t* in, uint8_t* out, int n, const uint16_t* words) {
  out[0] = in[0] ^ KeyByte(words[1]) ^ static_cast<uint8_t>(words[0]);
  for (int i = 1; i < n; ++i) out[i] = in[i] ^ KeyByte(words[i + 1]) ^ in[i - 1];
}

void XorChainDecodeWithWords(const uint8_t* in, uint8_t* out, int n, const uint16_t* words) {
  // Each byte is restored with the one restored before it: a running XOR of
  // the data and the key bytes, started from the low byte of the extra word.
  for (int i = 0; i < n; ++i) out[i] = in[i] ^ KeyByte(words[i + 1]);
  PrefixXor(out, n, static_cast<uint8_t>(words[0]));
}

void MixPairsWithMatrix(uint8_t* data, int n, const MixMatrix& m) {
  for (int i = 0; i + 1 < n; i += 2) {
    const uint8_t x = data[i];
    const uint8_t y = data[i + 1];
    data[i] = static_cast<uint8_t>(m.a * x + m.b * y);
    data[i + 1] = static_cast<uint8_t>(m.c * x + m.d * y);
  }
}

void PermutationSlots(const uint16_t* words, int n, uint8_t* slots) {
  FreeSlots free = AllFree(n);
  for (int i = 0; i < n; ++i) slots[i] = static_cast<uint8_t>(TakeFreeSlot(free, DrawnSlot(n, words[i])));
}

void PermutationSlotsOfTwo(const uint16_t* firstWords, int firstLength, uint8_t* firstSlots,
                           const uint16_t* secondWords, int secondLength, uint8_t* secondSlots) {
  FreeSlots firstFree = AllFree(firstLength);
  FreeSlots secondFree = AllFree(secondLength);
  const int both = std::min(firstLength, secondLength);
  int i = 0;
  for (; i < both; ++i) {
    firstSlots[i] = static_cast<uint8_t>(TakeFreeSlot(firstFree, DrawnSlot(firstLength, firstWords[i])));
    secondSlots[i] = static_cast<uint8_t>(TakeFreeSlot(secondFree, DrawnSlot(secondLength, secondWords[i])));
  }
  for (int j = i; j < firstLength; ++j) {
    firstSlots[j] = static_cast<uint8_t>(TakeFreeSlot(firstFree, DrawnSlot(firstLength, firstWords[j])));
  }
  for (int j = i; j < secondLength; ++j) {
    secondSlots[j] = static_cast<uint8_t>(TakeFreeSlot(secondFree, DrawnSlot(secondLength, secondWords[j])));
  }
}

void ScatterWithSlots(const uint8_t* in, uint8_t* out, int n, const uint8_t* slots) {
  for (int i = 0; i < n; ++i) out[slots[i]] = in[i];
}

void GatherWithSlots(const uint8_t* in, uint8_t* out, int n, const uint8_t* slots) {
  for (int i = 0; i < n; ++i) out[i] = in[slots[i]];
}

void EncryptBlockWithSlots(uint8_t* data, int n, const BlockWords& words, const uint8_t* slots) {
  uint8_t first[MaxBlockLength];
  uint8_t second[MaxBlockLength];
  XorChainEncodeWithWords(data, first, n, words.xorPass[0]);
  MixPairsWithMatrix(first, n, words.matrix);
  XorChainEncodeWithWords(first, second, n, words.xorPass[1]);
  XorChainEncodeWithWords(second, first, n, words.xorPass[2]);
  ScatterWithSlots(first, second, n, slots);
  XorChainEncodeWithWords(second, data, n, words.xorPass[3]);
}

void DecryptBlockWithSlots(uint8_t* data, int n, const BlockWords& words, const uint8_t* slots) {
  uint8_t first[MaxBlockLength];
  uint8_t second[MaxBlockLength];
  XorChainDecodeWithWords(data, first, n, words.xorPass[3]);
  GatherWithSlots(first, second, n, slots);
  XorChainDecodeWithWords(second, first, n, words.xorPass[2]);
  XorChainDecodeWithWords(first, second, n, words.xorPass[1]);
  MixPairsWithMatrix(second, n, InverseMatrix(words.matrix));
  XorChainDecodeWithWords(second, data, n, words.xorPass[0]);
}

void EncryptBlockWithWords(uint8_t* data, int n, const BlockWords& words) {
  uint8_t slots[MaxBlockLength];
  PermutationSlots(words.permutation, n, slots);
  EncryptBlockWithSlots(data, n, words, slots);
}

void DecryptBlockWithWords(uint8_t* data, int n, const BlockWords& words) {
  uint8_t slots[MaxBlockLength];
  PermutationSlots(words.permutation, n, slots);
  DecryptBlockWithSlots(data, n, words, slots);
}
