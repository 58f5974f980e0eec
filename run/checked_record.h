#pragma once
// The small records the program keeps on disk beside the user's files (the
// journal of a pass, the record of a search): fields in little-endian order,
// and a check in the last bytes of each record over the bytes before it, so
// that a torn write is never read as a record. The one place that seals and
// checks them.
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

// FNV-1a: a record is checked for torn writes, not for tampering (the key
// check in a record guards what the key decides).
inline uint64_t RecordChecksum(const uint8_t* bytes, size_t count) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  return hash;
}

// The check takes the last bytes of a record.
constexpr size_t RecordCheckBytes = 8;

// Pre: `size` > RecordCheckBytes. The record of `size` bytes at `record`
// gets the check of its bytes before the check's own place.
inline void SealRecord(uint8_t* record, size_t size) {
  const size_t body = size - RecordCheckBytes;
  PutLittleEndian(record + body, RecordChecksum(record, body), RecordCheckBytes);
}

// True when the record of `size` bytes holds the check of its bytes.
inline bool IsSealed(const uint8_t* record, size_t size) {
  const size_t body = size - RecordCheckBytes;
  return GetLittleEndian(record + body, RecordCheckBytes) == RecordChecksum(record, body);
}

// The check a sealed record holds: what names that record in another.
inline uint64_t SealOf(const uint8_t* record, size_t size) {
  return GetLittleEndian(record + size - RecordCheckBytes, RecordCheckBytes);
}
