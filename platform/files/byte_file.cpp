#include "platform/files/byte_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/files/file_failure.h"
#include "platform/files/file_lock.h"
#include "platform/files/file_system.h"
#include "platform/files/unfinished_file.h"
#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"
#include "platform/process/signals.h"

namespace {

void EnsureBuffer(ByteFile& file) {
  // Left unzeroed: only bytes read into it or written to it are used, and the
  // codings of every layer-2 job make fresh byte files.
  if (!file.buffer) file.buffer = std::make_unique_for_overwrite<uint8_t[]>(ByteFileBufferSize);
}

void ResetPosition(ByteFile& file) {
  file.bufferOffset = 0;
  file.bufferLength = 0;
  file.bufferPos = 0;
  file.holdsWrites = false;
}

// True when the file now has the wanted group (and, as far as the user may,
// the wanted owner).
bool GiveOwnership(int descriptor, uint32_t owner, uint32_t group) {
  if (Files().setOwner(descriptor, owner, group) == 0 || Files().setOwner(descriptor, CreatorsOwner, group) == 0) {
    return true;
  }
  FileStatus status;
  return Files().status(descriptor, status) == 0 && status.group == group;
}

bool IsReadOnly(const FileStatus& status) { return (status.permissions & 0222) == 0; }

// Error 5 for a name that leads to no file the program may write, with the
// reason in words.
int RefuseAccess(const FileStatus& status) {
  const char* why = status.kind == FileKind::Directory      ? "It is a directory"
                    : status.kind == FileKind::SymbolicLink ? "It is a symbolic link"
                    : status.kind != FileKind::Regular      ? "It is not a regular file"
                                                            : "It is read-only: it has no write permission bit";
  return NoteFailureReason(ErrorAccessDenied, why);
}

// A read that finds the end before the size the file had when it was opened:
// the file was cut while it was read.
bool ShorterThanAtOpen(const ByteFile& file) { return file.statusKnown && file.knownSize < file.statusAtOpen.size; }

void RefreshSize(ByteFile& file) {
  FileStatus status;
  if (Files().status(file.descriptor, status) == 0) file.knownSize = status.size;
}

// A read found the file cut shorter: a pass in place says how far it came.
[[noreturn]] void EndRunAsCutWhileRead(const ByteFile& file) {
  if (file.inPlace) file.inPlace->cutShorter(file);
  EndRunAsCutShorter(file);
}

// Unties a handle from the one it shares its descriptor with; true when that
// one still has the descriptor open, so it must not be closed yet.
bool LeaveSharedDescriptor(ByteFile& file) {
  ByteFile* const other = file.sharesDescriptorWith;
  if (other == nullptr) return false;
  file.sharesDescriptorWith = nullptr;
  other->sharesDescriptorWith = nullptr;
  return other->descriptor == file.descriptor;
}

// Writes `length` bytes at the file's bufferOffset and moves it past them; a
// write that fails ends the run with the I/O error report.
void WriteOut(ByteFile& file, const uint8_t* bytes, size_t length) {
  if (file.inPlace && length > 0) file.inPlace->beforeWrite(file, file.bufferOffset, length);
  size_t written = 0;
  const FileResult result = WriteAtCounted(file.descriptor, file.name, bytes, length, file.bufferOffset, written);
  if (result.Failed()) {
    const int64_t reached = file.bufferOffset + static_cast<int64_t>(written);
    if (file.inPlace) file.inPlace->writeFailed(file, result, reached);
    ReportFileFailure(result, FileLocation("write", file.name));
  }
  file.bufferOffset += static_cast<int64_t>(length);
  file.knownSize = std::max(file.knownSize, file.bufferOffset);
}

// Transfers at least this long, met with an empty buffer, go straight between
// the caller's bytes and the file: the pass's chunks, which would otherwise be
// copied through the buffer on their way.
constexpr size_t DirectTransferMinimum = ByteFileBufferSize / 4;

// Ends the reading of the buffer: the position stays where reading stopped,
// and the buffer is empty.
void EmptyReadBuffer(ByteFile& file) {
  file.bufferOffset += static_cast<int64_t>(file.bufferPos);
  file.bufferLength = 0;
  file.bufferPos = 0;
}

// Turns an emptied buffer over to writes at the position.
void StartWrites(ByteFile& file) {
  EmptyReadBuffer(file);
  file.holdsWrites = true;
}

void ReadDirect(ByteFile& file, uint8_t* data, size_t count) {
  EmptyReadBuffer(file);
  size_t got = 0;
  const FileResult result = ReadAt(file.descriptor, file.name, data, count, file.bufferOffset, got);
  if (result.Failed()) ReportFileFailure(result, FileLocation("read", file.name));
  if (got < count) {
    // Shorter than the bytes the caller was promised.
    RefreshSize(file);
    if (ShorterThanAtOpen(file)) EndRunAsCutWhileRead(file);
    IoErrorReportBecause(ErrorReadPastEnd, FileLocation("read", file.name), "");
  }
  file.bufferOffset += static_cast<int64_t>(count);
  file.knownSize = std::max(file.knownSize, file.bufferOffset);
}

void WriteDirect(ByteFile& file, const uint8_t* data, size_t count) {
  if (!file.holdsWrites) StartWrites(file);
  WriteOut(file, data, count);
}

// The file system cannot make a file without a name there.
bool CannotMakeUnnamed(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A new file without a name in the directory of `name`. A directory that
// cannot be held open (one the user may write to but not read) counts as one
// where no such file can be made.
FileResult MakeUnnamed(const std::string& name, uint32_t permissions, int& descriptor) {
  const std::string path = DirectoryPartOf(name);
  if (path == ".") return OpenUnnamed(CurrentDirectoryHandle, name, permissions, descriptor);
  int directory = NoHandle;
  const uint32_t flags = OpenRead | OpenDirectory | OpenFollowLinks;
  if (OpenFile(CurrentDirectoryHandle, path, flags, 0, directory).Failed()) {
    return FileResult{EOPNOTSUPP, FileCall::Create, name};
  }
  const FileResult made = OpenUnnamed(directory, name, permissions, descriptor);
  Files().close(directory);
  return made;
}

// The new file made under its name: refused where the name leads to a file
// the program may not replace, or to any file for an exclusive one. Returns 0
// or the error number.
int OpenNamed(const std::string& name, uint32_t permissions, const CreateOptions& options, int& descriptor) {
  FileStatus status;
  if (!StatusOfName(CurrentDirectoryHandle, name, status).Failed()) {
    if (options.exclusive) return NoteFailureReason(ErrorFileExists, "A file of that name exists");
    if (status.kind != FileKind::Regular || IsReadOnly(status)) return RefuseAccess(status);
  }
  const uint32_t flags = OpenReadWrite | OpenCreate | (options.exclusive ? OpenExclusive : OpenTruncate);
  // A file to remove if the run ends is noted before an end signal can come.
  if (options.removeIfRunEnds) HoldEndSignals();
  const FileResult opened = OpenFile(CurrentDirectoryHandle, name, flags, permissions, descriptor);
  if (options.removeIfRunEnds) {
    if (!opened.Failed()) RemoveFileIfRunEnds(name);
    ReleaseEndSignals();
  }
  return opened.Failed() ? NoteFileFailure(opened) : 0;
}

}  // namespace

int TryOpenExisting(ByteFile& file, const std::string& name) {
  CloseQuietly(file);
  FileStatus status;
  // A symbolic link is not followed: the job would change the file it points
  // to while the layer-2 flows replace the link itself.
  if (const FileResult look = StatusOfName(CurrentDirectoryHandle, name, status); look.Failed()) {
    return NoteFileFailure(look);
  }
  if (status.kind != FileKind::Regular || IsReadOnly(status)) return RefuseAccess(status);
  // Non-blocking keeps the open from waiting on a pipe put in the file's
  // place since the look; on the regular file it is meant for, it changes
  // nothing.
  int descriptor = NoHandle;
  if (const FileResult opened = OpenFile(CurrentDirectoryHandle, name, OpenReadWrite | OpenNonBlocking, 0, descriptor);
      opened.Failed()) {
    return NoteFileFailure(opened);
  }
  // The name may have changed between the look and the open.
  if (Files().status(descriptor, status) != 0 || status.kind != FileKind::Regular || IsReadOnly(status)) {
    Files().close(descriptor);
    return RefuseAccess(status);
  }
  EnsureBuffer(file);
  file.name = name;
  file.descriptor = descriptor;
  file.knownSize = status.size;
  file.statusAtOpen = status;
  file.statusKnown = true;
  file.inPlace = nullptr;
  file.unnamed = false;
  ResetPosition(file);
  return 0;
}

int TryCreate(ByteFile& file, const std::string& name, const CreateOptions& options) {
  CloseQuietly(file);
  // Never made with the set-user or set-group bit, not even for a moment.
  const uint32_t permissions = options.permissions & 0777;
  int descriptor = NoHandle;
  bool unnamed = false;
  if (options.unnamed) {
    const FileResult made = MakeUnnamed(name, permissions, descriptor);
    unnamed = !made.Failed();
    if (made.Failed() && !CannotMakeUnnamed(made.error)) return NoteFileFailure(made);
  }
  if (!unnamed) {
    if (const int error = OpenNamed(name, permissions, options, descriptor)) return error;
  }
  if (options.exclusive) {
    // Too many open files, for one, is no other run at work.
    const int locked = TryLockNewFileForJob(descriptor);
    if (locked != 0) {
      if (options.removeIfRunEnds && !unnamed) ForgetFileToRemove();
      Files().close(descriptor);
      if (!unnamed) RemoveName(CurrentDirectoryHandle, name);
      return locked == LockHeldByAnotherRun ? ErrorAccessDenied : locked;
    }
  }
  if (options.keepPermissionsExact) {
    uint32_t exact = permissions;
    const bool creatorKeepsIt = options.owner == CreatorsOwner && options.group == CreatorsGroup;
    const bool groupGiven = creatorKeepsIt || GiveOwnership(descriptor, options.owner, options.group);
    if (!groupGiven) exact &= ~uint32_t{070};
    // The source's ACL grants what it grants through the source's group, so it
    // goes only where that group could be given.
    ApplyAccessAcl(descriptor, options.metadata, groupGiven);
    Files().setMode(descriptor, exact);
    ApplyUserAttributes(descriptor, options.metadata);
  }
  EnsureBuffer(file);
  file.name = name;
  file.descriptor = descriptor;
  file.knownSize = 0;
  file.statusKnown = false;
  file.inPlace = nullptr;
  file.unnamed = unnamed;
  ResetPosition(file);
  return 0;
}

int TryNameNewFile(ByteFile& file) {
  if (!file.unnamed) return 0;
  if (const FileResult named = GiveName(file.descriptor, CurrentDirectoryHandle, file.name); named.Failed()) {
    return NoteFileFailure(named);
  }
  RemoveFileIfRunEnds(file.name);
  file.unnamed = false;
  return 0;
}

void OpenSecondHandle(ByteFile& second, ByteFile& first) {
  if (&second == &first) return;
  CloseQuietly(second);
  if (!IsOpen(first)) IoErrorReportBecause(ErrorFileNotOpen, FileLocation("open", first.name), "");
  EnsureBuffer(second);
  second.name = first.name;
  second.descriptor = first.descriptor;
  second.knownSize = first.knownSize;
  second.statusAtOpen = first.statusAtOpen;
  second.statusKnown = first.statusKnown;
  ResetPosition(second);
  second.inPlace = nullptr;
  second.unnamed = first.unnamed;
  second.sharesDescriptorWith = &first;
  first.sharesDescriptorWith = &second;
}

void KeepIntermediateFile() { ForgetFileToRemove(); }

int TryLockForJob(const ByteFile& file, bool untilJobEnds) {
  return TryLockOpenFileForJob(file.descriptor, file.name, file.statusKnown ? &file.statusAtOpen.identity : nullptr,
                               untilJobEnds);
}

void OpenExisting(ByteFile& file, const std::string& name) {
  if (const int error = TryOpenExisting(file, name)) IoErrorReport(error, FileLocation("open", name));
}

void Create(ByteFile& file, const std::string& name, const CreateOptions& options) {
  if (const int error = TryCreate(file, name, options)) IoErrorReport(error, FileLocation("create", name));
}

bool IsOpen(const ByteFile& file) { return file.descriptor >= 0; }

void CloseFile(ByteFile& file) {
  if (!IsOpen(file)) return;
  if (file.holdsWrites && file.bufferLength > 0) FlushWrites(file);
  const int descriptor = file.descriptor;
  const bool lastHandle = !LeaveSharedDescriptor(file);
  const bool leftOpen = std::exchange(file.leavesDescriptorOpen, false);
  file.descriptor = -1;
  ResetPosition(file);
  if (!lastHandle || leftOpen) return;
  if (const FileResult closed = CloseFile(descriptor, file.name); closed.Failed()) {
    ReportFileFailure(closed, FileLocation("close", file.name));
  }
}

void CloseQuietly(ByteFile& file) {
  if (!IsOpen(file)) return;
  const bool leftOpen = std::exchange(file.leavesDescriptorOpen, false);
  if (!LeaveSharedDescriptor(file) && !leftOpen) Files().close(file.descriptor);
  file.descriptor = -1;
  ResetPosition(file);
}

void LeaveDescriptorOpen(ByteFile& file) {
  file.leavesDescriptorOpen = true;
  if (file.sharesDescriptorWith != nullptr) file.sharesDescriptorWith->leavesDescriptorOpen = true;
}

void FlushWrites(ByteFile& file) {
  WriteOut(file, file.buffer.get(), file.bufferLength);
  file.bufferLength = 0;
  file.bufferPos = 0;
}

void SyncFile(ByteFile& file) {
  if (!IsOpen(file)) return;
  if (file.holdsWrites) FlushWrites(file);
  if (const FileResult synced = SyncAll(file.descriptor, file.name); synced.Failed()) {
    ReportFileFailure(synced, FileLocation("write", file.name));
  }
}

void StartWriteBack(const ByteFile& file) {
  // Only a hint: where the system cannot, SyncFile does all the work.
  if (IsOpen(file)) StartWritingBack(file.descriptor, 0, 0);
}

int TryDeleteFile(ByteFile& file) {
  if (IsOpen(file)) return NoteFailureReason(ErrorAccessDenied, "The file is still open");
  if (const FileResult removed = RemoveName(CurrentDirectoryHandle, file.name); removed.Failed()) {
    return NoteFileFailure(removed);
  }
  return 0;
}

void DeleteFile(ByteFile& file) {
  if (const int error = TryDeleteFile(file)) IoErrorReport(error, FileLocation("delete", file.name));
}

void RenameFile(ByteFile& file, const std::string& newName) {
  if (IsOpen(file))
    IoErrorReportBecause(ErrorAccessDenied, FileLocation("rename", file.name), "The file is still open");
  if (const FileResult renamed = RenameName(CurrentDirectoryHandle, file.name, CurrentDirectoryHandle, newName);
      renamed.Failed()) {
    ReportFileFailure(renamed, FileLocation("rename", file.name) + " to \"" + ReportedName(newName) + "\"");
  }
  file.name = newName;
}

int64_t FileSize(const ByteFile& file) {
  if (file.holdsWrites) return std::max(file.knownSize, file.bufferOffset + static_cast<int64_t>(file.bufferLength));
  return file.knownSize;
}

int64_t FilePosition(const ByteFile& file) {
  return file.bufferOffset + static_cast<int64_t>(file.holdsWrites ? file.bufferLength : file.bufferPos);
}

void MoveToOffset(ByteFile& file, int64_t offset) {
  ResetPosition(file);
  file.bufferOffset = offset;
}

bool AtEndOfFile(ByteFile& file) {
  if (!file.holdsWrites && file.bufferPos < file.bufferLength) return false;
  return FilePosition(file) >= FileSize(file);
}

uint32_t FilePermissions(const ByteFile& file) { return FileOwnerAndMode(file).permissions; }

OwnerAndMode FileOwnerAndMode(const ByteFile& file) {
  FileStatus status;
  if (!IsOpen(file) || Files().status(file.descriptor, status) != 0) return {CreatorsOwner, CreatorsGroup, 0600};
  return {status.owner, status.group, status.permissions};
}

int ReserveFileSpace(ByteFile& file) {
  if (!IsOpen(file) || file.knownSize == 0) return 0;
  // A file whose blocks already cover its size has no hole to fill.
  if (file.statusKnown && file.statusAtOpen.allocatedBytes >= file.knownSize) return 0;
  const FileResult allocated = AllocateRange(file.descriptor, file.name, 0, file.knownSize);
  const int error = allocated.error;
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) return NoteFileFailure(allocated);
  return 0;  // EOPNOTSUPP and the like: the pass runs without
}

int64_t CurrentFileSize(const ByteFile& file) {
  FileStatus status;
  if (!IsOpen(file) || Files().status(file.descriptor, status) != 0) return FileSize(file);
  return status.size;
}

void EndRunAsCutShorter(const ByteFile& file, std::string_view nextLine) {
  IoErrorReportBecause(ErrorReadPastEnd, FileLocation("read", file.name) + ": it became shorter during its pass", "",
                       nextLine);
}

KeptMetadata FileMetadata(const ByteFile& file) {
  if (!IsOpen(file)) return {};
  return ReadKeptMetadata(file.descriptor);
}

uint32_t FileLinkCount(const ByteFile& file) {
  if (IsOpen(file) && file.statusKnown) return file.statusAtOpen.linkCount;
  FileStatus status;
  if (!IsOpen(file) || Files().status(file.descriptor, status) != 0) return 1;
  return status.linkCount;
}

void RefillForRead(ByteFile& file) {
  if (!IsOpen(file)) IoErrorReportBecause(ErrorFileNotOpen, FileLocation("read", file.name), "");
  if (file.holdsWrites) {
    FlushWrites(file);
    file.holdsWrites = false;
  } else {
    EmptyReadBuffer(file);
  }
  const int64_t end = file.bufferOffset;
  // Up to the known size and no further: asking for more only to be told
  // that nothing is left costs a system call on every file. At the known
  // end, a read of the whole buffer finds out whether there is more.
  size_t wanted = ByteFileBufferSize;
  if (end < file.knownSize) wanted = static_cast<size_t>(std::min<int64_t>(file.knownSize - end, ByteFileBufferSize));
  size_t got = 0;
  const FileResult result = ReadAt(file.descriptor, file.name, file.buffer.get(), wanted, end, got);
  if (result.Failed()) ReportFileFailure(result, FileLocation("read", file.name));
  file.bufferLength = got;
  // Shorter than last seen: the size is looked up again, and a file cut
  // while it is read ends the run here, as a direct read does, not once the
  // bytes before its new end are used up: a pass never goes on over a file
  // whose end moved under it.
  if (got < wanted) {
    RefreshSize(file);
    if (ShorterThanAtOpen(file)) EndRunAsCutWhileRead(file);
  }
  file.knownSize = std::max(file.knownSize, file.bufferOffset + static_cast<int64_t>(file.bufferLength));
  if (file.bufferLength == 0) {
    if (ShorterThanAtOpen(file)) EndRunAsCutWhileRead(file);
    IoErrorReportBecause(ErrorReadPastEnd, FileLocation("read", file.name), "");
  }
}

void MakeRoomForWrite(ByteFile& file) {
  if (!IsOpen(file)) IoErrorReportBecause(ErrorFileNotOpen, FileLocation("write", file.name), "");
  if (!file.holdsWrites) {
    StartWrites(file);
    return;
  }
  FlushWrites(file);
}

void ReadBytes(ByteFile& file, uint8_t* data, size_t count) {
  while (count > 0) {
    if (count >= DirectTransferMinimum && !file.holdsWrites && file.bufferPos == file.bufferLength) {
      if (!IsOpen(file)) IoErrorReportBecause(ErrorFileNotOpen, FileLocation("read", file.name), "");
      ReadDirect(file, data, count);
      return;
    }
    if (file.holdsWrites || file.bufferPos == file.bufferLength) RefillForRead(file);
    const size_t step = std::min(count, file.bufferLength - file.bufferPos);
    std::memcpy(data, file.buffer.get() + file.bufferPos, step);
    file.bufferPos += step;
    data += step;
    count -= step;
  }
}

void WriteBytes(ByteFile& file, const uint8_t* data, size_t count) {
  while (count > 0) {
    if (count >= DirectTransferMinimum && (!file.holdsWrites || file.bufferLength == 0)) {
      if (!IsOpen(file)) IoErrorReportBecause(ErrorFileNotOpen, FileLocation("write", file.name), "");
      WriteDirect(file, data, count);
      return;
    }
    if (!file.holdsWrites || file.bufferLength == ByteFileBufferSize) MakeRoomForWrite(file);
    const size_t step = std::min(count, ByteFileBufferSize - file.bufferLength);
    std::memcpy(file.buffer.get() + file.bufferLength, data, step);
    file.bufferLength += step;
    data += step;
    count -= step;
  }
}
