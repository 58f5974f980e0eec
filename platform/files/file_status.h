#pragma once
// What the system says of a file, in the program's own records: no system
// type leaves the platform.
#include <cstdint>

// A file as the file system knows it, whatever its names: two names lead to
// the same file when their identities are equal.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class FileKind : uint8_t { Regular, Directory, SymbolicLink, Other };

// A moment as the file system keeps it.
struct FileTimestamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileTimestamp&) const = default;
};

// What the system says of a file at one moment.
struct FileStatus {
  FileIdentity identity;
  int64_t size = 0;            // its length in bytes
  int64_t allocatedBytes = 0;  // the room its blocks take on disk
  uint32_t linkCount = 1;      // its names (hard links)
  FileKind kind = FileKind::Regular;
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t permissions = 0;  // the low twelve bits of its mode
  FileTimestamp modified;
  FileTimestamp changed;
  bool mountRoot = false;  // another file system, or another mount of this one, begins here
};

// A file's owner, group and permission bits (the low twelve bits of its mode).
struct OwnerAndMode {
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t permissions = 0;
};
