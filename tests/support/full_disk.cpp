#include "support/full_disk.h"

#include <algorithm>
#include <cerrno>

namespace {

int64_t fullFrom = INT64_MAX;

int WriteUntilFull(int handle, const void* bytes, size_t count, int64_t offset, size_t& written) {
  const size_t room = offset >= fullFrom ? 0 : static_cast<size_t>(fullFrom - offset);
  written = 0;
  if (const int error = SystemFileCalls().writeAt(handle, bytes, std::min(count, room), offset, written)) {
    return error;
  }
  return written < count ? ENOSPC : 0;
}

}  // namespace

FileSystemCalls CallsWithDiskFullFrom(int64_t offset) {
  fullFrom = offset;
  FileSystemCalls calls = SystemFileCalls();
  calls.writeAt = WriteUntilFull;
  return calls;
}
