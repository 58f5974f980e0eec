#pragma once
// The shape of a pass: how long its blocks are and which generator each step
// of a block draws from. Both the chunked pass and the reference pass plan
// their blocks by these rules.
#include <array>
#include <cstdint>

constexpr int MaxBlockLength = 256;

// While this many source bytes remain, the next block is a full block;
// otherwise all that remain form the last block, and nothing is drawn for it.
constexpr int64_t FullBlockThreshold = 256;

// The length of a full block, 129 to 256 bytes, from a word of generator 0.
constexpr int FullBlockLength(uint16_t w) { return w % 128 + 129; }

// The generator each step draws from.
constexpr int BlockLengthGenerator = 0;
constexpr int MatrixHighGenerator = 2;  // entries a and b
constexpr int MatrixLowGenerator = 3;   // entries c and d
constexpr int PermutationGenerator = 4;
// The chained XOR passes in the order encryption runs them; decryption runs
// them the other way round.
constexpr std::array<int, 4> XorPassGenerators = {1, 5, 7, 6};
