#include "platform/files/durable_file.h"

#include <algorithm>
#include <cerrno>

namespace {

// Where the file system cannot allocate ahead, zeros take the room.
FileResult FillWithZeros(int handle, std::string_view name, int64_t size) {
  static const uint8_t zeros[64 * 1024] = {};
  for (int64_t at = 0; at < size;) {
    const size_t step = static_cast<size_t>(std::min<int64_t>(size - at, sizeof zeros));
    if (FileResult result = WriteAt(handle, name, zeros, step, at); result.Failed()) return result;
    at += static_cast<int64_t>(step);
  }
  return {};
}

// The new file under its temporary name, complete.
FileResult FillNewFile(int handle, std::string_view temporary, const DurableFileShape& shape, const uint8_t* bytes,
                       size_t count) {
  // Where the owner cannot be given, at least the group: never another
  // user's file. Either way a courtesy; the mode is what guards it.
  if (shape.owned && Files().setOwner(handle, shape.owner, shape.group) != 0) {
    Files().setOwner(handle, UINT32_MAX, shape.group);
  }
  Files().setMode(handle, shape.permissions);
  if (shape.roomBytes > 0) {
    FileResult room = AllocateRange(handle, temporary, 0, shape.roomBytes);
    if (room.error == EOPNOTSUPP) room = FillWithZeros(handle, temporary, shape.roomBytes);
    if (room.Failed()) return room;
  }
  if (FileResult written = WriteAt(handle, temporary, bytes, count, 0); written.Failed()) return written;
  return SyncData(handle, temporary);
}

}  // namespace

FileResult MakeDurableFile(int directory, std::string_view temporary, std::string_view name,
                           const DurableFileShape& shape, const uint8_t* bytes, size_t count, int& handle) {
  handle = NoHandle;
  RemoveName(directory, temporary);  // left by a run cut off here before
  int made = NoHandle;
  if (FileResult opened =
          OpenFile(directory, temporary, OpenReadWrite | OpenCreate | OpenExclusive, shape.permissions, made);
      opened.Failed()) {
    return opened;
  }
  FileResult result = FillNewFile(made, temporary, shape, bytes, count);
  // Renamed once complete: the file is whole or not there, and one it
  // replaces stands until then.
  if (!result.Failed()) result = RenameName(directory, temporary, directory, name);
  if (result.Failed()) {
    CloseQuietly(made);
    RemoveName(directory, temporary);
    return result;
  }
  // The name must outlast a power cut before the file is relied on.
  if (FileResult synced = SyncDirectory(directory, DirectoryPartOf(name)); synced.Failed()) {
    CloseQuietly(made);
    RemoveName(directory, name);
    return synced;
  }
  handle = made;
  return {};
}
