#include "platform/files/file_write_layer.h"

#include "platform/files/file_system.h"

namespace {

int SeamWriteAt(int descriptor, const void* bytes, size_t count, int64_t offset) {
  return Files().writeAt(descriptor, bytes, count, offset);
}
int SeamSyncData(int descriptor) { return Files().syncData(descriptor); }
int SeamCopyRange(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) {
  return Files().copyRange(from, fromOffset, to, toOffset, count);
}

FileWriteLayer layer{SeamWriteAt, SeamSyncData, SeamCopyRange};

}  // namespace

const FileWriteLayer& CurrentFileWriteLayer() { return layer; }
void SetFileWriteLayer(const FileWriteLayer& replacement) { layer = replacement; }

int WriteAllAt(int descriptor, const uint8_t* bytes, size_t count, int64_t offset) {
  return layer.writeAt(descriptor, bytes, count, offset);
}

int CopyAllBetween(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) {
  return layer.copyRange(from, fromOffset, to, toOffset, count);
}

int SyncFileData(int descriptor) { return layer.syncData(descriptor); }
