#pragma once
// Directory entries as the file search sees them, and the listing of the
// current directory that the search walks.
#include <cstdint>
#include <string>
#include <vector>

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

// The entries of the current directory that the search may visit, sorted by
// name in byte order so that a walk is repeatable: regular files and
// directories, hidden ones ("." first in the name) included. Left out are
// "." and "..", symbolic links, devices, pipes and sockets, entries that vanish
// while they are looked at, and directories where another file system (or
// another mount of this one) begins, so that the walk stays on the file system
// it started on. Returns 0 or the error number.
int TryListCurrentDirectory(std::vector<DirectoryEntry>& entries);

// The same, ending the run with the I/O error report on failure.
std::vector<DirectoryEntry> ListCurrentDirectory();

// Makes the subdirectory `name` of the current directory current. It must be a
// directory itself (a symbolic link is never followed), on the same mount as
// the current directory, and readable, so that it can be listed once entered.
// Returns 0 or the error number; on failure the current directory is unchanged.
int TryEnterSubdirectory(const std::string& name);
