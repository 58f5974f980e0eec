#pragma once
// The fixed keys the readers' fuzz targets and their seeds seal with: those
// of one key under one salt, so that every seed is the same on every run and
// a resealed input is proven.
#include "cipher/content_proof.h"

inline constexpr const char* FuzzKey = "PIN=4711";

inline ContentSalt FixedSalt(uint8_t seed) {
  ContentSalt salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(seed + 37 * i);
  return salt;
}

// Derived once: the derivation is made to be slow.
inline const RecordKeys& FuzzKeys() {
  static const RecordKeys keys = DeriveRecordKeys(FuzzKey, FixedSalt(1));
  return keys;
}
