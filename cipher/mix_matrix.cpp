#include "cipher/mix_matrix.h"

#include "cipher/block_shape.h"

MixMatrix MatrixFromWords(uint16_t w, uint16_t v) {
  MixMatrix m;
  m.a = static_cast<uint8_t>(w >> 8);
  m.b = static_cast<uint8_t>(w);
  m.c = static_cast<uint8_t>(v >> 8);
  m.d = static_cast<uint8_t>(v);
  m.determinant = static_cast<uint8_t>(m.a * m.d - m.b * m.c);
  return m;
}

MixMatrix DrawMatrix(KeystreamGenerator& high, KeystreamGenerator& low) {
  MixMatrix m;
  do {
    const uint16_t w = NextWordOf(high, MatrixHighGenerator);
    const uint16_t v = NextWordOf(low, MatrixLowGenerator);
    m = MatrixFromWords(w, v);
  } while (m.determinant % 2 == 0);
  return m;
}

MixMatrix InverseMatrix(const MixMatrix& m) {
  const uint8_t D = m.determinant;
  MixMatrix inverse = m;
  inverse.a = DivideMod256(m.d, D);
  inverse.b = DivideMod256(256 - m.b, D);
  inverse.c = DivideMod256(256 - m.c, D);
  inverse.d = DivideMod256(m.a, D);
  return inverse;
}

uint8_t DivideMod256(int v, uint8_t D) {
  // The inverse of an odd D modulo 256 by Newton's step: D is its own inverse
  // to 3 bits, and each step doubles the bits that are right.
  uint32_t inverse = D;
  for (int step = 0; step < 2; ++step) inverse = inverse * (2 - D * inverse);
  return static_cast<uint8_t>(static_cast<uint32_t>(v) * inverse);
}
