#include "platform/files/byte_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/file_lock.h"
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
  if (::fchown(descriptor, owner, group) == 0 || ::fchown(descriptor, CreatorsOwner, group) == 0) return true;
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && status.st_gid == group;
}

bool IsReadOnly(const struct stat& status) { return (status.st_mode & 0222) == 0; }

// Error 5 for a name that leads to no file the program may write, with the
// reason in words.
int RefuseAccess(const struct stat& status) {
  const char* why = S_ISDIR(status.st_mode)    ? "It is a directory"
                    : S_ISLNK(status.st_mode)  ? "It is a symbolic link"
                    : !S_ISREG(status.st_mode) ? "It is not a regular file"
                                               : "It is read-only: it has no write permission bit";
  return NoteFailureReason(ErrorAccessDenied, why);
}

static_assert(sizeof(uid_t) == sizeof(uint32_t) && sizeof(gid_t) == sizeof(uint32_t) &&
              static_cast<uid_t>(CreatorsOwner) == static_cast<uid_t>(-1) &&
              static_cast<gid_t>(CreatorsGroup) == static_cast<gid_t>(-1));

FileStatus StatusFrom(const struct stat& status) {
  constexpr int64_t BlockUnit = 512;  // st_blocks counts in these
  FileStatus out;
  out.identity = {status.st_dev, status.st_ino};
  out.size = status.st_size;
  out.allocatedBytes = static_cast<int64_t>(status.st_blocks) * BlockUnit;
  out.linkCount = static_cast<uint32_t>(status.st_nlink);
  return out;
}

// A read that finds the end before the size the file had when it was opened:
// the file was cut while it was read.
bool ShorterThanAtOpen(const ByteFile& file) { return file.statusKnown && file.knownSize < file.statusAtOpen.size; }

void RefreshSize(ByteFile& file) {
  struct stat status {};
  if (::fstat(file.descriptor, &status) == 0) file.knownSize = status.st_size;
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

// The handle that transforms the file in place through the descriptor that
// `file` shares with it; null when there is none.
const ByteFile* InPlacePartner(const ByteFile& file) {
  if (file.transformedInPlace) return &file;
  const ByteFile* other = file.sharesDescriptorWith;
  return other != nullptr && other->transformedInPlace ? other : nullptr;
}

// A write in place goes only where the file still reaches: a file that became
// shorter during its pass is not grown back with bytes of its old length.
void CheckLengthBeforeWriteInPlace(ByteFile& file, size_t length) {
  struct stat status {};
  if (::fstat(file.descriptor, &status) != 0) return;
  file.lengthBeforeLastWrite = status.st_size;
  if (file.bufferOffset + static_cast<int64_t>(length) > status.st_size) EndRunAsFileShrank(file);
}

// Writes `length` bytes at the file's bufferOffset and moves it past them; a
// write that fails ends the run with the I/O error report.
void WriteOut(ByteFile& file, const uint8_t* bytes, size_t length) {
  if (file.transformedInPlace && length > 0) CheckLengthBeforeWriteInPlace(file, length);
  size_t done = 0;
  while (done < length) {
    const ssize_t written =
        ::pwrite(file.descriptor, bytes + done, length - done, file.bufferOffset + static_cast<int64_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      const std::string location = FileLocation("write", file.name);
      const int errorNumber = NoteSystemFailure(error, FileOperation::Write);
      if (!file.transformedInPlace) IoErrorReport(errorNumber, location);
      IoErrorReport(errorNumber, location, DoneInPlaceLine(file.name, file.bufferOffset + static_cast<int64_t>(done)));
    }
    done += static_cast<size_t>(written);
  }
  file.bufferOffset += static_cast<int64_t>(length);
  file.knownSize = std::max(file.knownSize, file.bufferOffset);
}

void FlushWrites(ByteFile& file) {
  WriteOut(file, file.buffer.get(), file.bufferLength);
  file.bufferLength = 0;
  file.bufferPos = 0;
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
  size_t done = 0;
  while (done < count) {
    const ssize_t got =
        ::pread(file.descriptor, data + done, count - done, file.bufferOffset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) IoErrorReport(NoteSystemFailure(errno, FileOperation::Read), FileLocation("read", file.name));
    if (got == 0) {
      // Shorter than the bytes the caller was promised.
      RefreshSize(file);
      if (ShorterThanAtOpen(file)) EndRunAsFileShrank(file);
      IoErrorReportBecause(ErrorReadPastEnd, FileLocation("read", file.name), "");
    }
    done += static_cast<size_t>(got);
  }
  file.bufferOffset += static_cast<int64_t>(count);
  file.knownSize = std::max(file.knownSize, file.bufferOffset);
}

void WriteDirect(ByteFile& file, const uint8_t* data, size_t count) {
  if (!file.holdsWrites) StartWrites(file);
  WriteOut(file, data, count);
}

}  // namespace

int TryOpenExisting(ByteFile& file, const std::string& name) {
  CloseQuietly(file);
  struct stat status {};
  // A symbolic link is not followed: the job would change the file it points
  // to while the layer-2 flows replace the link itself.
  if (::lstat(name.c_str(), &status) != 0) return NoteSystemFailure(errno, FileOperation::Open);
  if (!S_ISREG(status.st_mode) || IsReadOnly(status)) return RefuseAccess(status);
  // O_NONBLOCK keeps the open from waiting on a pipe put in the file's place
  // since the look; on the regular file it is meant for, it changes nothing.
  const int descriptor = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (descriptor < 0) return NoteSystemFailure(errno, FileOperation::Open);
  // The name may have changed between the look and the open.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || IsReadOnly(status)) {
    ::close(descriptor);
    return RefuseAccess(status);
  }
  EnsureBuffer(file);
  file.name = name;
  file.descriptor = descriptor;
  file.knownSize = status.st_size;
  file.statusAtOpen = StatusFrom(status);
  file.statusKnown = true;
  file.transformedInPlace = false;
  file.lengthBeforeLastWrite = -1;
  ResetPosition(file);
  return 0;
}

int TryCreate(ByteFile& file, const std::string& name, const CreateOptions& options) {
  CloseQuietly(file);
  struct stat status {};
  if (::lstat(name.c_str(), &status) == 0) {
    if (options.exclusive) return NoteFailureReason(ErrorFileExists, "A file of that name exists");
    if (!S_ISREG(status.st_mode) || IsReadOnly(status)) return RefuseAccess(status);
  }
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  flags |= options.exclusive ? O_EXCL : O_TRUNC;
  // Never made with the set-user or set-group bit, not even for a moment.
  // A file to remove if the run ends is noted before an end signal can come.
  if (options.removeIfRunEnds) HoldEndSignals();
  const int descriptor = ::open(name.c_str(), flags, options.permissions & 0777);
  const int openError = errno;
  if (options.removeIfRunEnds) {
    if (descriptor >= 0) RemoveFileIfRunEnds(name);
    ReleaseEndSignals();
  }
  if (descriptor < 0) return NoteSystemFailure(openError, FileOperation::Create);
  if (options.exclusive) {
    // Too many open files, for one, is no other run at work.
    const int locked = TryLockNewFileForJob(descriptor);
    if (locked != 0) {
      if (options.removeIfRunEnds) ForgetFileToRemove();
      ::close(descriptor);
      ::unlink(name.c_str());
      return locked == LockHeldByAnotherRun ? ErrorAccessDenied : locked;
    }
  }
  if (options.keepPermissionsExact) {
    mode_t permissions = static_cast<mode_t>(options.permissions & 0777);
    const bool creatorKeepsIt = options.owner == CreatorsOwner && options.group == CreatorsGroup;
    const bool groupGiven = creatorKeepsIt || GiveOwnership(descriptor, options.owner, options.group);
    if (!groupGiven) permissions &= ~mode_t{070};
    // The source's ACL grants what it grants through the source's group, so it
    // goes only where that group could be given.
    ApplyAccessAcl(descriptor, options.metadata, groupGiven);
    ::fchmod(descriptor, permissions);
    ApplyUserAttributes(descriptor, options.metadata);
  }
  EnsureBuffer(file);
  file.name = name;
  file.descriptor = descriptor;
  file.knownSize = 0;
  file.statusKnown = false;
  file.transformedInPlace = false;
  file.lengthBeforeLastWrite = -1;
  ResetPosition(file);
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
  second.transformedInPlace = false;
  second.lengthBeforeLastWrite = -1;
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
  if (file.holdsWrites) FlushWrites(file);
  const int descriptor = file.descriptor;
  const bool lastHandle = !LeaveSharedDescriptor(file);
  file.descriptor = -1;
  ResetPosition(file);
  if (lastHandle && ::close(descriptor) != 0 && errno != EINTR) {
    IoErrorReport(NoteSystemFailure(errno, FileOperation::Close), FileLocation("close", file.name));
  }
}

void CloseQuietly(ByteFile& file) {
  if (!IsOpen(file)) return;
  if (!LeaveSharedDescriptor(file)) ::close(file.descriptor);
  file.descriptor = -1;
  ResetPosition(file);
}

void SyncFile(ByteFile& file) {
  if (!IsOpen(file)) return;
  if (file.holdsWrites) FlushWrites(file);
  if (::fsync(file.descriptor) != 0 && errno != EINVAL) {
    IoErrorReport(NoteSystemFailure(errno, FileOperation::Write), FileLocation("write", file.name));
  }
}

void StartWriteBack(const ByteFile& file) {
  // Only a hint: where the system cannot, SyncFile does all the work.
  if (IsOpen(file)) ::sync_file_range(file.descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int TryDeleteFile(ByteFile& file) {
  if (IsOpen(file)) return NoteFailureReason(ErrorAccessDenied, "The file is still open");
  if (::unlink(file.name.c_str()) != 0) return NoteSystemFailure(errno, FileOperation::Delete);
  return 0;
}

void DeleteFile(ByteFile& file) {
  if (const int error = TryDeleteFile(file)) IoErrorReport(error, FileLocation("delete", file.name));
}

void RenameFile(ByteFile& file, const std::string& newName) {
  if (IsOpen(file))
    IoErrorReportBecause(ErrorAccessDenied, FileLocation("rename", file.name), "The file is still open");
  if (::rename(file.name.c_str(), newName.c_str()) != 0) {
    IoErrorReport(NoteSystemFailure(errno, FileOperation::Rename),
                  FileLocation("rename", file.name) + " to \"" + ReportedName(newName) + "\"");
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

void NoteWrittenInPlace(ByteFile& file, int64_t bytesDone) {
  file.bufferOffset = bytesDone;
  file.knownSize = std::max(file.knownSize, bytesDone);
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
  struct stat status {};
  if (!IsOpen(file) || ::fstat(file.descriptor, &status) != 0) return {CreatorsOwner, CreatorsGroup, 0600};
  return {status.st_uid, status.st_gid, status.st_mode & 07777u};
}

int ReserveFileSpace(ByteFile& file) {
  if (!IsOpen(file) || file.knownSize == 0) return 0;
  // A file whose blocks already cover its size has no hole to fill.
  if (file.statusKnown && file.statusAtOpen.allocatedBytes >= file.knownSize) return 0;
  while (::fallocate(file.descriptor, 0, 0, file.knownSize) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return NoteSystemFailure(errno, FileOperation::Write);
    return 0;  // EOPNOTSUPP and the like: the pass runs without
  }
  return 0;
}

int64_t CurrentFileSize(const ByteFile& file) {
  struct stat status {};
  if (!IsOpen(file) || ::fstat(file.descriptor, &status) != 0) return FileSize(file);
  return status.st_size;
}

std::string DoneInPlaceLine(const std::string& name, int64_t bytesDone) {
  return "The first " + std::to_string(bytesDone) + " bytes of \"" + ReportedName(name) +
         "\" are transformed, the rest is as it was.";
}

void EndRunAsFileShrank(const ByteFile& file) {
  const std::string location = FileLocation("read", file.name) + ": it became shorter during its pass";
  const ByteFile* const inPlace = InPlacePartner(file);
  if (inPlace == nullptr) IoErrorReportBecause(ErrorReadPastEnd, location, "");
  // What was written from the start, as far as the file still reaches.
  const int64_t done = std::min(inPlace->bufferOffset, CurrentFileSize(file));
  IoErrorReportBecause(ErrorReadPastEnd, location, "", DoneInPlaceLine(inPlace->name, done));
}

int64_t FinishWritesInPlace(ByteFile& file) {
  if (IsOpen(file) && file.holdsWrites) FlushWrites(file);
  return file.lengthBeforeLastWrite >= 0 ? file.lengthBeforeLastWrite : CurrentFileSize(file);
}

KeptMetadata FileMetadata(const ByteFile& file) {
  if (!IsOpen(file)) return {};
  return ReadKeptMetadata(file.descriptor);
}

uint32_t FileLinkCount(const ByteFile& file) {
  if (IsOpen(file) && file.statusKnown) return file.statusAtOpen.linkCount;
  struct stat status {};
  if (!IsOpen(file) || ::fstat(file.descriptor, &status) != 0) return 1;
  return static_cast<uint32_t>(status.st_nlink);
}

void RefillForRead(ByteFile& file) {
  if (!IsOpen(file)) IoErrorReportBecause(ErrorFileNotOpen, FileLocation("read", file.name), "");
  if (file.holdsWrites) {
    FlushWrites(file);
    file.holdsWrites = false;
  } else {
    EmptyReadBuffer(file);
  }
  while (file.bufferLength < ByteFileBufferSize) {
    const int64_t end = file.bufferOffset + static_cast<int64_t>(file.bufferLength);
    // Up to the known size and no further: asking for more only to be told
    // that nothing is left costs a system call on every file.
    if (file.bufferLength > 0 && end >= file.knownSize) break;
    const ssize_t got =
        ::pread(file.descriptor, file.buffer.get() + file.bufferLength, ByteFileBufferSize - file.bufferLength, end);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) IoErrorReport(NoteSystemFailure(errno, FileOperation::Read), FileLocation("read", file.name));
    if (got == 0) {
      // Shorter than last seen: the size is looked up again.
      RefreshSize(file);
      break;
    }
    file.bufferLength += static_cast<size_t>(got);
  }
  file.knownSize = std::max(file.knownSize, file.bufferOffset + static_cast<int64_t>(file.bufferLength));
  if (file.bufferLength == 0) {
    if (ShorterThanAtOpen(file)) EndRunAsFileShrank(file);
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
