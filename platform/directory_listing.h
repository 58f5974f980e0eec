#pragma once
// Directory entries as the file search sees them.
#include <cstdint>
#include <string>

// Attribute bits of a directory entry.
constexpr uint8_t AttributeReadOnly = 1;
constexpr uint8_t AttributeHidden = 2;
constexpr uint8_t AttributeSystem = 4;
constexpr uint8_t AttributeVolumeLabel = 8;
constexpr uint8_t AttributeDirectory = 16;
constexpr uint8_t AttributeArchive = 32;
constexpr uint8_t AttributeAll = 63;

struct DirectoryEntry {
  uint8_t attribute = 0;
  int64_t size = 0;   // bytes
  std::string name;   // as the file system spells it
};
