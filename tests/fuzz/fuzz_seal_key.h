#pragma once
// The seal key that the readers' fuzz targets check and repair seals under,
// and that their seeds are sealed with: fixed, so that a target never derives
// a key (a derivation costs what a guess at the key costs).
#include <cstddef>
#include <cstdint>

#include "cipher/content_proof.h"

inline ContentKey FuzzSealKey() {
  ContentKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x5e + 29 * i);
  return key;
}
