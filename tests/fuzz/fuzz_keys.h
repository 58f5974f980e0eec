#pragma once
// The keys that the readers' fuzz targets check and repair seals under, and
// that their seeds are sealed with: fixed bytes, so that a target never
// derives a key (a derivation costs what a guess at the key costs) and every
// seed is the same on every run.
#include <cstddef>
#include <cstdint>

#include "cipher/content_proof.h"

inline ContentSalt FixedSalt(uint8_t seed) {
  ContentSalt salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(seed + 37 * i);
  return salt;
}

inline const RecordKeys& FuzzKeys() {
  static const RecordKeys keys = [] {
    RecordKeys made;
    for (size_t i = 0; i < made.seal.size(); ++i) {
      made.content[i] = static_cast<uint8_t>(0x17 + 31 * i);
      made.seal[i] = static_cast<uint8_t>(0x5e + 29 * i);
      made.check[i] = static_cast<uint8_t>(0xc3 + 23 * i);
    }
    return made;
  }();
  return keys;
}
