#pragma once
// Directory entries as the file search sees them, and the listings of the
// held directories that the search walks.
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
  int64_t size = 0;  // bytes
  std::string name;  // as the file system spells it
  // Which file it is, whatever its name: a file with more than one link can
  // be met again under another name.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t linkCount = 1;
};

// The entries of the held directory `directory` (a descriptor from
// HoldCurrentDirectory or TryHoldSubdirectory) that the search may visit, sorted by
// name in byte order so that a walk is repeatable: regular files and
// directories, hidden ones ("." first in the name) included. Left out are
// "." and "..", symbolic links, devices, pipes and sockets, entries that vanish
// while they are looked at, and directories where another file system (or
// another mount of this one) begins, so that the walk stays on the file system
// it started on. Returns 0 or the error number.
int TryListDirectory(int directory, std::vector<DirectoryEntry>& entries);

// The same, ending the run with the I/O error report on failure.
std::vector<DirectoryEntry> ListDirectory(int directory);

// A directory held by a descriptor: the walk lists it, makes it current and
// comes back to it by the descriptor, never by its name or by "..", so that a
// directory moved, renamed or replaced meanwhile cannot send it anywhere else.
constexpr int NoDirectory = -1;

// Holds the current directory; failure ends the run with the I/O error report.
int HoldCurrentDirectory();

// Holds the subdirectory `name` of the held directory `parent`, when it is a
// directory itself (a symbolic link is never followed), on the same mount as
// `parent`, readable and enterable (so that it can be listed once entered).
// The current directory is `parent` before and after. Returns 0 or the error
// number; on success `held` is the new descriptor, else NoDirectory.
int TryHoldSubdirectory(int parent, const std::string& name, int& held);

// Makes a held directory current; failure ends the run with the I/O error
// report naming `name`.
void EnterHeldDirectory(int held, const std::string& name);

// Lets go of a held directory; `held` becomes NoDirectory.
void ReleaseDirectory(int& held);

// Makes the subdirectory `name` of the current directory current. It must be a
// directory itself (a symbolic link is never followed), on the same mount as
// the current directory, and readable, so that it can be listed once entered.
// Returns 0 or the error number; on failure the current directory is unchanged.
int TryEnterSubdirectory(const std::string& name);
