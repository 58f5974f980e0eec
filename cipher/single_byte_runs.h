#pragma once
// The run-length coding's common case, sixteen bytes at a time: cipher output
// seldom repeats a byte, so nearly every run is one byte long and codes to
// the pair (193, byte). Where sixteen bytes in a row have no equal neighbours
// one vector step codes them, or decodes sixteen such pairs; anything else is
// left to the coders' byte-at-a-time steps. On processors without the
// vector instructions both steps decline, and the byte-at-a-time steps do all.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cipher/wide_vectors.h"

// The marker of a run of one byte.
constexpr uint8_t SingleByteMarker = 193;

// If `data[0..15]` has no two equal neighbours and data[0] differs from
// `before`, the byte of a one-byte run that precedes them: writes 32 bytes to
// `coded`, the pairs of `before` and of data[0..14] (data[15] stays pending,
// as its run may go on), and returns true. Otherwise writes nothing.
THULX_INLINE_IN_EACH_BUILD bool CodeSixteenSingleBytes(const uint8_t* data, uint8_t before, uint8_t* coded) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i previous = _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_cvtsi32_si128(before));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, previous)) != 0) return false;
  const __m128i markers = _mm_set1_epi8(static_cast<char>(SingleByteMarker));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coded), _mm_unpacklo_epi8(markers, previous));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(coded + 16), _mm_unpackhi_epi8(markers, previous));
  return true;
#else
  (void)data;
  (void)before;
  (void)coded;
  return false;
#endif
}

// If the 16 pairs at `coded[0..31]` all have the marker 193, and (when
// `checks`) none repeats the byte of the pair before it, `previous` for the
// first (-1: any byte may come): writes their 16 bytes to `decoded` and
// returns true. Otherwise writes nothing.
THULX_INLINE_IN_EACH_BUILD bool DecodeSixteenSingleBytes(const uint8_t* coded, int previous, bool checks,
                                                         uint8_t* decoded) {
#if defined(__SSE2__)
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coded));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coded + 16));
  // Each 16-bit lane holds a pair, the marker in its low byte.
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const __m128i single = _mm_set1_epi16(SingleByteMarker);
  const __m128i markersFit = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(first, lowByte), single),
                                           _mm_cmpeq_epi16(_mm_and_si128(second, lowByte), single));
  if (_mm_movemask_epi8(markersFit) != 0xFFFF) return false;
  const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
  if (checks) {
    const __m128i before = _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_cvtsi32_si128(previous & 0xFF));
    int repeats = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, before));
    if (previous < 0) repeats &= ~1;
    if (repeats != 0) return false;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(decoded), bytes);
  return true;
#else
  (void)coded;
  (void)previous;
  (void)checks;
  (void)decoded;
  return false;
#endif
}
