#pragma once
// A small file made whole before it has its name: written complete under a
// temporary name beside its final one, put on the disk, renamed into place in
// one step and its directory entry put on the disk. So after any ending the
// file is whole under its name or not there.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files/file_system.h"

struct DurableFileShape {
  uint32_t permissions = 0600;  // exactly these, whatever the process's mask
  // The owner and group to give it where the system allows; where only the
  // group can be given, the group.
  bool owned = false;
  uint32_t owner = 0;
  uint32_t group = 0;
  // The room to take ahead for the whole file, so that a disk that fills up
  // never stops its writes halfway (zeros where the system cannot allocate).
  int64_t roomBytes = 0;
};

// Makes the file `name` (relative to the held directory `directory`, or to
// the current one) with `bytes` at its start: under `temporary` (an old file
// of that name removed first; a link is removed, never followed), made
// exclusively, shaped as `shape` says, its bytes flushed, renamed to `name`
// and the directory synced. `handle` is then the new file, open to read and
// write. On any failure nothing of it is left, under either name.
FileResult MakeDurableFile(int directory, std::string_view temporary, std::string_view name,
                           const DurableFileShape& shape, const uint8_t* bytes, size_t count, int& handle);
