#pragma once
// The key schedule: the expanded key and the eight keystream generators.
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cipher/design_constants.h"

using ExpandedKey = std::array<uint8_t, 256>;

constexpr int LagCount = 55;  // the long lag; lagTable holds this many words
constexpr int ShortLag = 24;  // the other lag of the additive recurrence
constexpr int ShuffleCount = 64;
constexpr int GeneratorCount = 8;

// An additive lagged-Fibonacci generator (lags 55 and 24, modulo 65536) whose
// new values wait in a shuffle table before they are returned.
struct KeystreamGenerator {
  std::array<uint16_t, LagCount> lagTable{};
  int lagPos = 0;  // the oldest value; the next value is stored here
  std::array<uint16_t, ShuffleCount> shuffleTable{};
  uint16_t offsetWord = 0;  // set by seeding, fixes the output offset

  bool operator==(const KeystreamGenerator&) const = default;
};

using KeystreamBank = std::array<KeystreamGenerator, GeneratorCount>;

extern ExpandedKey TheExpandedKey;
extern KeystreamBank TheKeystreamBank;

// Derives TheExpandedKey from the key in TheRunSettings; an empty key ends the
// run through ExitProgram.
void ExpandKey();
// Seeds every generator of TheKeystreamBank from TheExpandedKey.
void SetupKeystreams();

// The same on records of the caller's own, for a key other than the run's:
// false, and `expanded` left as it was, for an empty key.
bool ExpandKeyFrom(std::string_view key, ExpandedKey& expanded);
void SeedKeystreams(const ExpandedKey& expanded, KeystreamBank& bank);

// |w| of a word read as a signed 16-bit number; 32768 stays 32768.
constexpr uint16_t WordMagnitude(uint16_t w) { return w <= 32768 ? w : static_cast<uint16_t>(65536 - w); }

// The low part of a lag word of generators 4 to 7: u = b * BM + BA, read as a
// signed 16-bit number, and its remainder by 256 truncated toward zero (so -255
// to 255).
constexpr int SignedLowByte(uint16_t u) { return static_cast<int16_t>(u) % 256; }
constexpr int MappedLowByte(uint8_t b) { return SignedLowByte(static_cast<uint16_t>(b * BM + BA)); }

// The constant part of generator s's output: offsetWord * P(s) + Q(s).
constexpr uint16_t OutputOffset(uint16_t offsetWord, int s) {
  const uint32_t p = uint32_t{P1} * static_cast<uint32_t>(s) + P0;
  const uint32_t q = uint32_t{Q1} * static_cast<uint32_t>(s) + Q0;
  return static_cast<uint16_t>(offsetWord * p + q);
}

// The next word of `generator`, number s in the bank (s fixes the output
// offset); advances that record alone. Constant time: the hot path of every
// block. Works on any record, so that a pass can draw from copies of its own.
inline uint16_t NextWordOf(KeystreamGenerator& generator, int s) {
  const int p = generator.lagPos;
  int partner = p + (LagCount - ShortLag);  // the value made 24 draws before
  if (partner >= LagCount) partner -= LagCount;
  const auto t = static_cast<uint16_t>(generator.lagTable[static_cast<std::size_t>(p)] +
                                       generator.lagTable[static_cast<std::size_t>(partner)]);
  generator.lagTable[static_cast<std::size_t>(p)] = t;
  generator.lagPos = p + 1 == LagCount ? 0 : p + 1;
  uint16_t& slot = generator.shuffleTable[t % ShuffleCount];
  const auto result = static_cast<uint16_t>(slot + OutputOffset(generator.offsetWord, s));
  slot = t;
  return result;
}

// The next word of generator s (0 to 7) of TheKeystreamBank.
inline uint16_t NextWord(int s) {
  assert(s >= 0 && s < GeneratorCount);
  return NextWordOf(TheKeystreamBank[static_cast<std::size_t>(s)], s);
}

// Zeroes the expanded key and the generators. The blocks and their matrices
// live only inside a pass, which wipes its own.
void WipeCipherState();

// Wipes the key of the run's settings and everything derived from it; run
// when the process ends.
void WipeKeyMaterial();
