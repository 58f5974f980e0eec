#pragma once
// Words drawn from one generator many at a time, the same words as that many
// calls of NextWord at a fraction of the cost. A draw has two parts, and they
// come apart:
// - the lag part, t = the sum of the values made 55 and 24 draws before: any 24
//   draws in a row are independent of each other, so whole turns of the ring
//   are computed as vectors;
// - the shuffle part: t waits in slot t mod 64, and the value it replaces is
//   the word. The table is nothing but the last value that fell into each
//   slot, so a generator can skip many draws without computing their words:
//   a quick run through the lag values and a look back over the last few
//   hundred of them. A long run of words can thus be cut into pieces whose
//   starting states are known at once, and the pieces drawn side by side.
#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher/key_schedule.h"

using ShuffleTable = std::array<uint16_t, ShuffleCount>;

// Draws `count` words from `generator`, whose number in the bank is s (it fixes
// the output offset), into words[0] to words[count - 1] in drawing order, and
// leaves it exactly as `count` calls of NextWord(s) would.
void NextWords(KeystreamGenerator& generator, int s, uint16_t* words, size_t count);

// Leaves `generator` as `count` draws would, without computing their words.
void SkipWords(KeystreamGenerator& generator, size_t count);

// The lag part alone: the next `count` values t, into values[0] to
// values[count - 1]. Advances lagTable and lagPos only; the shuffle table is
// left as it was.
void NextLagValues(KeystreamGenerator& generator, uint16_t* values, size_t count);

// The shuffle part alone: passes values[0] to values[count - 1] through
// `table` in order, writing the words, each plus `offset`.
void ShuffleValues(ShuffleTable& table, uint16_t offset, const uint16_t* values, size_t count, uint16_t* words);

// The table that `before` becomes when values[0] to values[count - 1] pass
// through it, without the words: the last value of each slot, found by looking
// back from the end until every slot has one (a few hundred values back).
ShuffleTable ShuffleTableAfter(const ShuffleTable& before, const uint16_t* values, size_t count);
