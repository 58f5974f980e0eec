#include "platform/files/file_write_layer.h"

#include <unistd.h>

#include <cerrno>

namespace {

FileWriteLayer layer{::pwrite, ::fdatasync};

}  // namespace

const FileWriteLayer& CurrentFileWriteLayer() { return layer; }
void SetFileWriteLayer(const FileWriteLayer& replacement) { layer = replacement; }

int WriteAllAt(int descriptor, const uint8_t* bytes, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t written = layer.writeAt(descriptor, bytes + done, count - done, offset + static_cast<int64_t>(done));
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
