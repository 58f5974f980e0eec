#pragma once
// The fast steps of cipher/drawn_block.h on one block alone, its permutation's
// slots found for it: what the chunked pass does to each block, for the tests
// and the benchmark to run block by block. Not part of the program.
#include <cstdint>

#include "cipher/drawn_block.h"

// Pre: 1 <= n <= MaxBlockLength. Transforms data[0] to data[n - 1] in place.
void EncryptBlockWithWords(uint8_t* data, int n, const BlockWords& words);
void DecryptBlockWithWords(uint8_t* data, int n, const BlockWords& words);
