#pragma once
// To be removed: the three writes of the journal and of the search's record
// that the test build's cut layer counts, until those two call the seam's
// wrapped forms themselves. Each goes through the seam (file_system.h) unless
// the cut layer put another call in; none retries anything of its own.
#include <cstddef>
#include <cstdint>

// The seam's own calls of the same shape.
struct FileWriteLayer {
  int (*writeAt)(int descriptor, const void* bytes, size_t count, int64_t offset) = nullptr;
  int (*syncData)(int descriptor) = nullptr;
  int (*copyRange)(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) = nullptr;
};

// The layer in use; the seam's unless a test build put another in.
const FileWriteLayer& CurrentFileWriteLayer();
void SetFileWriteLayer(const FileWriteLayer& layer);

// As the seam's writeAt, copyRange and syncData: 0 or the errno.
int WriteAllAt(int descriptor, const uint8_t* bytes, size_t count, int64_t offset);
int CopyAllBetween(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count);
int SyncFileData(int descriptor);
