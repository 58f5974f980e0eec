#include "cipher/drawn_block.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "cipher/wide_vectors.h"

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

namespace {

// Late in a block a probe often runs past the end of the drawn slot's 64-bit
// word (in the last tenth of a block more than half do), and the processor
// cannot guess which ones will: each wrong guess costs more than a whole probe.
// So once at most 64 slots are free they are numbered in order, and one 64-bit
// word holds which of them are still free: the next free one round the block
// is then a rotation and a lowest set bit, the same work for every probe.
constexpr int FewFreeSlots = 64;

// The first byte of a block of n whose slot is one of the numbered few.
int FewFreeStart(int n) { return std::max(n - FewFreeSlots, 0); }

struct NumberedSlots {
  // below[s]: how many numbered slots lie below slot s (8 written at a time).
  std::array<uint8_t, MaxBlockLength> below;
  // slot[r]: the slot numbered r (8 written at a time, past the last too).
  std::array<uint8_t, FewFreeSlots + 8> slot;
};

// The same answer for each of the 256 values of a byte of slot marks, 8 slots
// long: the places of its set bits in order, and how many set bits lie below
// each place, one per byte of a 64-bit word; and the count of set bits.
struct ByteOfMarks {
  uint64_t places;
  uint64_t below;
  uint8_t count;
};
constexpr std::array<ByteOfMarks, 256> MakeBytesOfMarks() {
  std::array<ByteOfMarks, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    ByteOfMarks& entry = table[byte];
    for (unsigned place = 0; place < 8; ++place) {
      entry.below |= uint64_t{entry.count} << (8 * place);
      if ((byte >> place) & 1) entry.places |= uint64_t{place} << (8 * entry.count++);
    }
  }
  return table;
}
constexpr std::array<ByteOfMarks, 256> BytesOfMarks = MakeBytesOfMarks();

// Numbers the free slots of a block of n bytes and returns the word with a set
// bit for each number. Pre: at most FewFreeSlots are free.
uint64_t NumberFreeSlots(const FreeSlots& free, int n, NumberedSlots& numbered) {
  unsigned count = 0;
  int s = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight slots at a time, one byte of the marks: the bytes of a 64-bit word
    // hold eight answers side by side, and no sum reaches 256.
    constexpr uint64_t EveryByte = 0x0101010101010101;
    std::array<uint8_t, MaxBlockLength / 8> marks;
    std::memcpy(marks.data(), free.bits.data(), marks.size());
    for (; s < n; s += 8) {
      const ByteOfMarks& entry = BytesOfMarks[marks[static_cast<size_t>(s / 8)]];
      const uint64_t slots = entry.places + static_cast<uint64_t>(s) * EveryByte;
      const uint64_t below = entry.below + count * EveryByte;
      std::memcpy(numbered.slot.data() + count, &slots, 8);
      std::memcpy(numbered.below.data() + s, &below, 8);
      count += entry.count;
    }
  }
  for (; s < n; ++s) {
    numbered.below[static_cast<size_t>(s)] = static_cast<uint8_t>(count);
    if ((free.bits[static_cast<size_t>(s / 64)] >> (s % 64)) & 1) numbered.slot[count++] = static_cast<uint8_t>(s);
  }
  return count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

// As TakeFreeSlot, on the numbered slots, `free` holding which are still free.
// Pre: one is.
inline unsigned TakeNumberedSlot(uint64_t& free, const NumberedSlots& numbered, unsigned drawn) {
  // Rotated so that the first number at or after the drawn slot is bit 0, the
  // lowest set bit is the one taken; the numbers past the last are never set,
  // so the rotation round 64 is the same as round the block.
  const int first = numbered.below[drawn];
  const uint64_t rotated = std::rotr(free, first);
  free ^= std::rotl(rotated & (0 - rotated), first);
  return numbered.slot[static_cast<unsigned>(std::countr_zero(rotated) + first) % 64];
}

// Two blocks' steps side by side, i from `from` to `to`.
template <class First, class Second>
void SideBySide(int from, int to, First first, Second second) {
  for (int i = from; i < to; ++i) {
    first(i);
    second(i);
  }
}
template <class Step>
void Alone(int from, int to, Step step) {
  for (int i = from; i < to; ++i) step(i);
}

THULX_INLINE_IN_EACH_BUILD void PermutationSlotsInEachBuild(const uint16_t* words, int n, uint8_t* slots) {
  FreeSlots free = AllFree(n);
  const int fewStart = FewFreeStart(n);
  for (int i = 0; i < fewStart; ++i) slots[i] = static_cast<uint8_t>(TakeFreeSlot(free, DrawnSlot(n, words[i])));
  NumberedSlots numbered;
  uint64_t few = NumberFreeSlots(free, n, numbered);
  for (int i = fewStart; i < n; ++i) {
    slots[i] = static_cast<uint8_t>(TakeNumberedSlot(few, numbered, DrawnSlot(n, words[i])));
  }
}

THULX_INLINE_IN_EACH_BUILD void PermutationSlotsOfTwoInEachBuild(const uint16_t* firstWords, int firstLength,
                                                                 uint8_t* firstSlots, const uint16_t* secondWords,
                                                                 int secondLength, uint8_t* secondSlots) {
  FreeSlots firstFree = AllFree(firstLength);
  FreeSlots secondFree = AllFree(secondLength);
  NumberedSlots firstNumbered, secondNumbered;
  uint64_t firstFew = 0, secondFew = 0;
  const auto firstFromMany = [&](int i) {
    firstSlots[i] = static_cast<uint8_t>(TakeFreeSlot(firstFree, DrawnSlot(firstLength, firstWords[i])));
  };
  const auto secondFromMany = [&](int i) {
    secondSlots[i] = static_cast<uint8_t>(TakeFreeSlot(secondFree, DrawnSlot(secondLength, secondWords[i])));
  };
  const auto firstFromFew = [&](int i) {
    const unsigned drawn = DrawnSlot(firstLength, firstWords[i]);
    firstSlots[i] = static_cast<uint8_t>(TakeNumberedSlot(firstFew, firstNumbered, drawn));
  };
  const auto secondFromFew = [&](int i) {
    const unsigned drawn = DrawnSlot(secondLength, secondWords[i]);
    secondSlots[i] = static_cast<uint8_t>(TakeNumberedSlot(secondFew, secondNumbered, drawn));
  };
  // Both blocks probe slot by slot, until one of them is down to its few free
  // slots; that one goes on with its numbered slots beside the other's probes,
  // until the other is down to its few too.
  const int firstFewStart = FewFreeStart(firstLength);
  const int secondFewStart = FewFreeStart(secondLength);
  const int earlierStart = std::min(firstFewStart, secondFewStart);
  const int laterStart = std::max(firstFewStart, secondFewStart);
  SideBySide(0, earlierStart, firstFromMany, secondFromMany);
  if (firstFewStart <= secondFewStart) {
    firstFew = NumberFreeSlots(firstFree, firstLength, firstNumbered);
    SideBySide(earlierStart, std::min(laterStart, firstLength), firstFromFew, secondFromMany);
    Alone(std::min(laterStart, firstLength), laterStart, secondFromMany);
    secondFew = NumberFreeSlots(secondFree, secondLength, secondNumbered);
  } else {
    secondFew = NumberFreeSlots(secondFree, secondLength, secondNumbered);
    SideBySide(earlierStart, std::min(laterStart, secondLength), firstFromMany, secondFromFew);
    Alone(std::min(laterStart, secondLength), laterStart, firstFromMany);
    firstFew = NumberFreeSlots(firstFree, firstLength, firstNumbered);
  }
  const int both = std::min(firstLength, secondLength);
  SideBySide(laterStart, both, firstFromFew, secondFromFew);
  Alone(std::max(laterStart, both), firstLength, firstFromFew);
  Alone(std::max(laterStart, both), secondLength, secondFromFew);
}

THULX_WIDE_BUILD void PermutationSlotsWide(const uint16_t* words, int n, uint8_t* slots) {
  PermutationSlotsInEachBuild(words, n, slots);
}
void PermutationSlotsBaseline(const uint16_t* words, int n, uint8_t* slots) {
  PermutationSlotsInEachBuild(words, n, slots);
}

THULX_WIDE_BUILD void PermutationSlotsOfTwoWide(const uint16_t* firstWords, int firstLength, uint8_t* firstSlots,
                                                const uint16_t* secondWords, int secondLength, uint8_t* secondSlots) {
  PermutationSlotsOfTwoInEachBuild(firstWords, firstLength, firstSlots, secondWords, secondLength, secondSlots);
}
void PermutationSlotsOfTwoBaseline(const uint16_t* firstWords, int firstLength, uint8_t* firstSlots,
                                   const uint16_t* secondWords, int secondLength, uint8_t* secondSlots) {
  PermutationSlotsOfTwoInEachBuild(firstWords, firstLength, firstSlots, secondWords, secondLength, secondSlots);
}

}  // namespace

void PermutationSlots(const uint16_t* words, int n, uint8_t* slots) {
  if (WideBuildInUse()) {
    PermutationSlotsWide(words, n, slots);
  } else {
    PermutationSlotsBaseline(words, n, slots);
  }
}

void PermutationSlotsOfTwo(const uint16_t* firstWords, int firstLength, uint8_t* firstSlots,
                           const uint16_t* secondWords, int secondLength, uint8_t* secondSlots) {
  if (WideBuildInUse()) {
    PermutationSlotsOfTwoWide(firstWords, firstLength, firstSlots, secondWords, secondLength, secondSlots);
  } else {
    PermutationSlotsOfTwoBaseline(firstWords, firstLength, firstSlots, secondWords, secondLength, secondSlots);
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
