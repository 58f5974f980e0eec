#include "platform/files/small_file.h"

#include "platform/files/file_system.h"

std::vector<uint8_t> ReadSmallFile(int handle, size_t most) {
  std::vector<uint8_t> bytes(most);
  size_t got = 0;
  Files().readAt(handle, bytes.data(), most, 0, got);
  bytes.resize(got);
  return bytes;
}

std::vector<uint8_t> ReadSmallFileNamed(const std::string& name, size_t most) {
  int handle = NoHandle;
  if (OpenFile(CurrentDirectoryHandle, name, OpenRead | OpenNonBlocking, 0, handle).Failed()) return {};
  std::vector<uint8_t> bytes = ReadSmallFile(handle, most);
  CloseQuietly(handle);
  return bytes;
}
