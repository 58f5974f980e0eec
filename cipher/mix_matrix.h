#pragma once
// The 2 x 2 byte matrix of a block: drawn from generators 2 and 3 until its
// determinant is odd, and inverted modulo 256 for decryption.
#include <cstdint>

#include "cipher/key_schedule.h"

// The block's 2 x 2 matrix over the bytes: (x, y) -> (a x + b y, c x + d y).
struct MixMatrix {
  uint8_t a = 1, b = 0;
  uint8_t c = 0, d = 1;
  uint8_t determinant = 1;  // (a d - b c) mod 256, always odd
};

// One try of the draw: a, b from the word w of generator 2, c, d from the word
// v of generator 3, and the determinant, which may be even.
MixMatrix MatrixFromWords(uint16_t w, uint16_t v);
// The matrix of the next block: one word from each of the two generators per
// try, until the determinant is odd. `high` is generator 2, `low` generator 3.
MixMatrix DrawMatrix(KeystreamGenerator& high, KeystreamGenerator& low);
// The inverse of a matrix with an odd determinant, modulo 256.
MixMatrix InverseMatrix(const MixMatrix& m);
// The q in 0 to 255 with v = q * D (mod 256). Pre: D odd, v in 0 to 256.
uint8_t DivideMod256(int v, uint8_t D);
