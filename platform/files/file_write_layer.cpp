#include "platform/files/file_write_layer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/files/file_system.h"

namespace {

// The layer's calls made through the file seam, so that a test's table of
// file calls sees them.
int64_t WriteAt(int descriptor, const void* bytes, size_t count, int64_t offset) {
  if (const int error = Files().writeAt(descriptor, bytes, count, offset)) {
    errno = error;
    return -1;
  }
  return static_cast<int64_t>(count);
}

int SyncData(int descriptor) {
  if (const int error = Files().syncData(descriptor)) {
    errno = error;
    return -1;
  }
  return 0;
}

int64_t CopyRange(int from, int64_t fromOffset, int to, int64_t toOffset, size_t count) {
  if (const int error = Files().copyRange(from, fromOffset, to, toOffset, static_cast<int64_t>(count))) {
    errno = error;
    return -1;
  }
  return static_cast<int64_t>(count);
}

FileWriteLayer layer{WriteAt, SyncData, CopyRange};

constexpr size_t CopyBufferBytes = size_t{256} << 10;

// Where the system cannot copy between the two files: through a buffer.
int CopyThroughBuffer(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) {
  static const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(CopyBufferBytes);
  while (count > 0) {
    const size_t step = static_cast<size_t>(std::min<int64_t>(count, CopyBufferBytes));
    size_t got = 0;
    while (got < step) {
      const ssize_t n = ::pread(from, buffer.get() + got, step - got, fromOffset + static_cast<int64_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      got += static_cast<size_t>(n);
    }
    if (const int error = WriteAllAt(to, buffer.get(), step, toOffset)) return error;
    fromOffset += static_cast<int64_t>(step);
    toOffset += static_cast<int64_t>(step);
    count -= static_cast<int64_t>(step);
  }
  return 0;
}

}  // namespace

const FileWriteLayer& CurrentFileWriteLayer() { return layer; }
void SetFileWriteLayer(const FileWriteLayer& replacement) { layer = replacement; }

int WriteAllAt(int descriptor, const uint8_t* bytes, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const int64_t written = layer.writeAt(descriptor, bytes + done, count - done, offset + static_cast<int64_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    done += static_cast<size_t>(written);
  }
  return 0;
}

int SyncFileData(int descriptor) {
  while (layer.syncData(descriptor) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync this kind of file has nothing to keep.
    if (errno == EINVAL) return 0;
    return errno;
  }
  return 0;
}

int CopyAllBetween(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) {
  while (count > 0) {
    const int64_t copied = layer.copyRange(from, fromOffset, to, toOffset, static_cast<size_t>(count));
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      return CopyThroughBuffer(from, fromOffset, to, toOffset, count);
    }
    if (copied < 0) return errno;
    if (copied == 0) return EIO;
    fromOffset += copied;
    toOffset += copied;
    count -= copied;
  }
  return 0;
}
