#pragma once
// The system's file calls with a disk that is full from a set offset of any
// file on: a write reaches no further and ends with ENOSPC, saying how much
// of it was written.
#include <cstdint>

#include "platform/files/file_system.h"

// The system's table, its writes stopping at `offset` (INT64_MAX: never).
FileSystemCalls CallsWithDiskFullFrom(int64_t offset);
