#pragma once
// The byte order and the check of the small records that the journal of a
// pass and a search's record keep on disk.
#include <cstddef>
#include <cstdint>

// Writes the low `bytes` bytes of `value` at `at`, least significant first.
inline void PutLittleEndian(uint8_t* at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t GetLittleEndian(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{at[i]} << (8 * i);
  return value;
}

// FNV-1a: a record is checked for torn writes, not for tampering (the
// journal's key check guards what the key decides).
inline uint64_t RecordChecksum(const uint8_t* bytes, size_t count) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  return hash;
}
