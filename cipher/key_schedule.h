#pragma once
// The key schedule: the expanded key and the eight keystream generators.
#include <array>
#include <cstdint>

using ExpandedKey = std::array<uint8_t, 256>;

struct KeystreamGenerator {
  std::array<uint16_t, 55> lagTable{};
  int lagPos = 0;
  std::array<uint16_t, 64> shuffleTable{};
  uint16_t offsetWord = 0;
};

using KeystreamBank = std::array<KeystreamGenerator, 8>;

extern ExpandedKey TheExpandedKey;
extern KeystreamBank TheKeystreamBank;

// Derives TheExpandedKey from the key in TheRunSettings; an empty key ends the
// run through ExitProgram.
void ExpandKey();
// Seeds every generator of TheKeystreamBank from TheExpandedKey.
void SetupKeystreams();
// The next word of generator s (0 to 7); advances that generator alone.
uint16_t NextWord(int s);

// Zeroes the expanded key, the generators and the block buffer.
void WipeCipherState();
