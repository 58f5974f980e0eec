#pragma once
// The writes and flushes of a pass in place to the file itself, through one
// narrow seam, so that the test build can record them and play a power cut or
// a kill at any one of them. The program's own layer is pwrite and fdatasync.
#include <cstddef>
#include <cstdint>

struct FileWriteLayer {
  // As pwrite: bytes written, or -1 with errno set.
  int64_t (*writeAt)(int descriptor, const void* bytes, size_t count, int64_t offset) = nullptr;
  // As fdatasync: 0, or -1 with errno set.
  int (*syncData)(int descriptor) = nullptr;
  // As copy_file_range between two files: bytes copied, or -1 with errno set.
  int64_t (*copyRange)(int from, int64_t fromOffset, int to, int64_t toOffset, size_t count) = nullptr;
};

// The layer in use; the program's own unless a test build put another in.
const FileWriteLayer& CurrentFileWriteLayer();
void SetFileWriteLayer(const FileWriteLayer& layer);

// All `count` bytes at `offset`, retried after EINTR and short writes.
// Returns 0 or the errno of the failure (ENOSPC for a write that makes no
// progress).
int WriteAllAt(int descriptor, const uint8_t* bytes, size_t count, int64_t offset);
// `count` bytes from one file to another, inside the system where it can.
// Returns 0 or the errno (EIO for a source shorter than that).
int CopyAllBetween(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count);
// The data written to the descriptor reaches the disk. Returns 0 or the errno.
int SyncFileData(int descriptor);
