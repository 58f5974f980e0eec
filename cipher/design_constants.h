#pragma once
// The cipher's built-in numbers. Every encrypted file depends on them: a file
// decrypts only under the values that encrypted it, so they never change.
#include <cstdint>

// Byte map that extends a short key: x -> x * KM + KA (mod 256). KM = 1 (mod 4)
// with KA odd makes it one cycle through all 256 bytes, so no derived run of a
// short key falls into a short loop.
constexpr uint8_t KM = 0x6D;
constexpr uint8_t KA = 0x9B;

// Byte map that forms the low part of the lag words of generators 4 to 7. BM is
// odd, so the map is one to one on the low byte, and large enough that the
// bytes from 167 up take the signed (negative) path.
constexpr uint8_t BM = 0xC5;
constexpr uint8_t BA = 0x3B;

// Mask that turns word 1 into word 54 of generators 0 to 3.
constexpr uint8_t XM = 0xA5;

// Offset word of generator i + 4 from the seed word.
constexpr uint16_t OM = 0x9E37;
constexpr uint16_t OA = 0x79B9;

// The seed-word steps before each shuffle word of generators 0 to 3 (SM1, SA1)
// and 4 to 7 (SM2, SA2): multipliers = 1 (mod 4) and odd addends give each step
// on its own the full period of 65536.
constexpr uint16_t SM1 = 0x6F45;
constexpr uint16_t SA1 = 0x3C6F;
constexpr uint16_t SM2 = 0xA3B5;
constexpr uint16_t SA2 = 0x1D2B;

// Output offset coefficients: generator s adds offsetWord * P(s) + Q(s), with
// P(s) = P1 * s + P0 and Q(s) = Q1 * s + Q0. P1 even and P0 odd keep every P(s)
// odd, so the offset takes the whole range of the offset word.
constexpr uint8_t P1 = 0x26;
constexpr uint8_t P0 = 0x8B;
constexpr uint8_t Q1 = 0x35;
constexpr uint8_t Q0 = 0x71;

// The character that replaces the key's first character for the second
// cipher pass of layer 2.
constexpr uint8_t TweakCharacter = 0x9D;

static_assert((XM & 1) == 1, "word 54 and word 1 of generators 0 to 3 must differ in parity");
static_assert((SM1 & 1) == 1 && (SM2 & 1) == 1 && (OM & 1) == 1, "the 16-bit seed steps need odd multipliers");
static_assert((P1 & 1) == 0 && (P0 & 1) == 1, "every P(s) must be odd");
