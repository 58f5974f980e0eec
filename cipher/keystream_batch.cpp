#include "cipher/keystream_batch.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cipher/wide_vectors.h"

namespace {

// Values SkipWords makes before it looks back over them: enough that the look
// back, a few hundred values, costs little beside making them.
constexpr size_t SkipBatchSize = 8192;

// One full turn of the ring from position 0: afterwards lag[p] is the value of
// draw p of the turn. Draws 0 to 23 add the words at p + 31, from the turn
// before; the others add those at p - 24, made earlier in this turn, so each
// loop below is a run of independent draws the compiler can vectorise.
THULX_INLINE_IN_EACH_BUILD void TurnLagRing(std::array<uint16_t, LagCount>& lag) {
  constexpr size_t Partner = LagCount - ShortLag;  // 31
  for (size_t p = 0; p < ShortLag; ++p) lag[p] = static_cast<uint16_t>(lag[p] + lag[p + Partner]);
  for (size_t p = ShortLag; p < 2 * ShortLag; ++p) lag[p] = static_cast<uint16_t>(lag[p] + lag[p - ShortLag]);
  for (size_t p = 2 * ShortLag; p < LagCount; ++p) lag[p] = static_cast<uint16_t>(lag[p] + lag[p - ShortLag]);
}

// Draws `from` to `to` - 1 of a turn, in place, in the order TurnLagRing
// makes them. Pre: from <= to <= LagCount.
THULX_INLINE_IN_EACH_BUILD void AdvanceLagRing(std::array<uint16_t, LagCount>& lag, size_t from, size_t to) {
  constexpr size_t Partner = LagCount - ShortLag;  // 31
  size_t p = from;
  for (; p < std::min<size_t>(to, ShortLag); ++p) lag[p] = static_cast<uint16_t>(lag[p] + lag[p + Partner]);
  for (; p < to; ++p) lag[p] = static_cast<uint16_t>(lag[p] + lag[p - ShortLag]);
}

// The generator's draws from where its ring stands up to position `to` of the
// turn (at most LagCount), with lagPos moved past them; returns where they
// start in the lag table.
THULX_INLINE_IN_EACH_BUILD size_t AdvanceLagPosTo(KeystreamGenerator& generator, size_t to) {
  const auto from = static_cast<size_t>(generator.lagPos);
  AdvanceLagRing(generator.lagTable, from, to);
  generator.lagPos = to == LagCount ? 0 : static_cast<int>(to);
  return from;
}

// The shuffle table as the bulk draws work on it: each slot holds its value
// plus the output offset, so that what a slot holds is the word itself, and in
// 32 bits, which this loop stores and loads back faster than 16.
using WorkingTable = std::array<uint32_t, ShuffleCount>;

WorkingTable WorkingTableOf(const ShuffleTable& table, uint16_t offset) {
  WorkingTable working;
  for (size_t j = 0; j < ShuffleCount; ++j) working[j] = static_cast<uint16_t>(table[j] + offset);
  return working;
}

void StoreWorkingTable(const WorkingTable& working, uint16_t offset, ShuffleTable& table) {
  for (size_t j = 0; j < ShuffleCount; ++j) table[j] = static_cast<uint16_t>(working[j] - offset);
}

// Shifts that put four words into one 64-bit store in their memory order.
constexpr int WordShift(size_t k) {
  return std::endian::native == std::endian::little ? static_cast<int>(16 * k) : static_cast<int>(16 * (3 - k));
}

// The shuffle part on a working table. Each slot is written straight after it
// is read, and the words go out eight to a pair of stores: the loop is bound
// by its stores, one per value for the table.
THULX_INLINE_IN_EACH_BUILD void ShuffleValuesPlusOffset(WorkingTable& table, uint16_t offset, const uint16_t* values,
                                                        size_t count, uint16_t* words) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t packed[2] = {0, 0};
    for (size_t k = 0; k < 8; ++k) {
      const uint16_t t = values[i + k];
      packed[k / 4] |= uint64_t{table[t % ShuffleCount]} << WordShift(k % 4);
      table[t % ShuffleCount] = static_cast<uint16_t>(t + offset);
    }
    std::memcpy(words + i, packed, sizeof packed);
  }
  for (; i < count; ++i) {
    const uint16_t t = values[i];
    words[i] = static_cast<uint16_t>(table[t % ShuffleCount]);
    table[t % ShuffleCount] = static_cast<uint16_t>(t + offset);
  }
}

THULX_INLINE_IN_EACH_BUILD void NextWordsInEachBuild(KeystreamGenerator& generator, int s, uint16_t* words,
                                                     size_t count) {
  // Too few to be worth setting up the working table.
  if (count < ShuffleCount) {
    for (; count > 0; --count) *words++ = NextWordOf(generator, s);
    return;
  }
  // The rest of the turn the ring is in, then whole turns, then part of one,
  // each passed through the shuffle table straight from the ring.
  const uint16_t offset = OutputOffset(generator.offsetWord, s);
  WorkingTable table = WorkingTableOf(generator.shuffleTable, offset);
  const auto drawPart = [&](size_t to) {
    const size_t from = AdvanceLagPosTo(generator, to);
    ShuffleValuesPlusOffset(table, offset, generator.lagTable.data() + from, to - from, words);
    words += to - from;
    count -= to - from;
  };
  if (generator.lagPos != 0) drawPart(std::min<size_t>(LagCount, static_cast<size_t>(generator.lagPos) + count));
  for (; count >= LagCount; count -= LagCount, words += LagCount) {
    TurnLagRing(generator.lagTable);
    ShuffleValuesPlusOffset(table, offset, generator.lagTable.data(), LagCount, words);
  }
  if (count > 0) drawPart(count);
  StoreWorkingTable(table, offset, generator.shuffleTable);
}

THULX_WIDE_BUILD void NextWordsWide(KeystreamGenerator& generator, int s, uint16_t* words, size_t count) {
  NextWordsInEachBuild(generator, s, words, count);
}
void NextWordsBaseline(KeystreamGenerator& generator, int s, uint16_t* words, size_t count) {
  NextWordsInEachBuild(generator, s, words, count);
}

}  // namespace

void NextLagValues(KeystreamGenerator& generator, uint16_t* values, size_t count) {
  // The rest of the turn the ring is in, then whole turns, then part of one.
  const auto copyPart = [&](size_t to) {
    const size_t from = AdvanceLagPosTo(generator, to);
    std::memcpy(values, generator.lagTable.data() + from, (to - from) * sizeof(uint16_t));
    values += to - from;
    count -= to - from;
  };
  if (count > 0 && generator.lagPos != 0)
    copyPart(std::min<size_t>(LagCount, static_cast<size_t>(generator.lagPos) + count));
  for (; count >= LagCount; count -= LagCount, values += LagCount) {
    TurnLagRing(generator.lagTable);
    std::memcpy(values, generator.lagTable.data(), sizeof generator.lagTable);
  }
  if (count > 0) copyPart(count);
}

void ShuffleValues(ShuffleTable& table, uint16_t offset, const uint16_t* values, size_t count, uint16_t* words) {
  WorkingTable working = WorkingTableOf(table, offset);
  ShuffleValuesPlusOffset(working, offset, values, count, words);
  StoreWorkingTable(working, offset, table);
}

ShuffleTable ShuffleTableAfter(const ShuffleTable& before, const uint16_t* values, size_t count) {
  ShuffleTable table = before;
  constexpr uint64_t EverySlot = ~uint64_t{0};
  static_assert(ShuffleCount == 64, "one bit per slot");
  uint64_t found = 0;
  for (size_t i = count; i > 0 && found != EverySlot; --i) {
    const uint16_t t = values[i - 1];
    const uint64_t slot = uint64_t{1} << (t % ShuffleCount);
    if ((found & slot) == 0) table[t % ShuffleCount] = t;
    found |= slot;
  }
  return table;
}

void NextWords(KeystreamGenerator& generator, int s, uint16_t* words, size_t count) {
  if (WideBuildInUse()) {
    NextWordsWide(generator, s, words, count);
  } else {
    NextWordsBaseline(generator, s, words, count);
  }
}

// One build: the skip is the lag part and a look back, and the lag part runs
// faster in the baseline build than in the wide one (measured with the
// cipher benchmark), so the wide build has nothing to give here.
void SkipWords(KeystreamGenerator& generator, size_t count) {
  uint16_t values[SkipBatchSize];
  while (count > 0) {
    const size_t batch = std::min(count, SkipBatchSize);
    NextLagValues(generator, values, batch);
    generator.shuffleTable = ShuffleTableAfter(generator.shuffleTable, values, batch);
    count -= batch;
  }
}
