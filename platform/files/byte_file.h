#pragma once
// Byte files: files read and written one byte at a time, buffered in large
// chunks so that a byte costs no system call. Two byte files may be open on one
// file at once, each with its own position: the in-place job reads a chunk
// through one before it writes the same bytes back through the other.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/file_metadata.h"
#include "platform/files/file_status.h"

constexpr size_t ByteFileBufferSize = size_t{1} << 20;

struct ByteFile;
struct FileResult;

// What a pass that transforms a file in place adds to the byte files it
// reads and writes the file through; the job that keeps the pass's record
// sets them. The two that end the run never return.
struct InPlaceHooks {
  // Before each write of `length` bytes at `offset`; may end the run.
  void (*beforeWrite)(ByteFile& file, int64_t offset, size_t length);
  // A write failed when the file's first `reached` bytes were written.
  void (*writeFailed)(const ByteFile& file, const FileResult& failure, int64_t reached);
  // A read found the file shorter than it was at open.
  void (*cutShorter)(const ByteFile& file);
};

struct ByteFile {
  std::string name;                   // the name it was last opened with or renamed to
  int descriptor = -1;                // -1 when closed
  std::unique_ptr<uint8_t[]> buffer;  // ByteFileBufferSize bytes, kept across opens
  int64_t bufferOffset = 0;           // file offset of buffer[0]
  size_t bufferLength = 0;            // bytes read into the buffer, or writes waiting in it
  size_t bufferPos = 0;               // next byte to read from the buffer
  bool holdsWrites = false;           // the buffer holds writes rather than read bytes
  int64_t knownSize = 0;              // the file's size, looked up at open and when a read falls short
  // The other handle on the same descriptor (OpenSecondHandle), while both are open.
  ByteFile* sharesDescriptorWith = nullptr;
  // What the system said of the file right after open existing, so that the
  // job's questions about it cost no further call; statusKnown is false after
  // create.
  FileStatus statusAtOpen{};
  bool statusKnown = false;
  // Set while a pass transforms the file in place; cleared at every open.
  const InPlaceHooks* inPlace = nullptr;
  // The descriptor is another's once this handle closes (LeaveDescriptorOpen).
  bool leavesDescriptorOpen = false;
  // Made without a name (CreateOptions::unnamed) and not named yet: `name`
  // is the one it takes at TryNameNewFile, and the one its reports give.
  bool unnamed = false;
};

// "Whoever creates the file": no owner or group of its own is given.
constexpr uint32_t CreatorsOwner = UINT32_MAX;
constexpr uint32_t CreatorsGroup = UINT32_MAX;

struct CreateOptions {
  uint32_t permissions = 0666;  // exact permission bits (0666 means "as the umask allows")
  bool keepPermissionsExact = false;
  // With keepPermissionsExact: the owner and group to give the new file, as
  // far as the user may; where the group cannot be given, the group bits are
  // cleared, so the file is never open to more users than meant.
  uint32_t owner = CreatorsOwner;
  uint32_t group = CreatorsGroup;
  // With keepPermissionsExact: the source's access ACL and user.* attributes,
  // given to the new file in place of any ACL inherited from the directory.
  KeptMetadata metadata{};
  // Fail when the name exists. Such a new file is locked for the rest of the
  // job (see TryLockNewFileForJob), so no other run takes it up before the
  // job is done with it.
  bool exclusive = false;
  // An intermediate file: removed if the run ends (I/O error report, end
  // signal) before KeepIntermediateFile says it is complete.
  bool removeIfRunEnds = false;
  // Made without a name in the directory of `name`, which it takes only at
  // TryNameNewFile: until then no way the run ends, kill -9 and a power cut
  // included, leaves it behind. Where the file system cannot make such a
  // file, it is made under `name` as the other options say.
  bool unnamed = false;
};

// Open existing: the file must exist, be a regular file (a symbolic link is
// refused, not followed) and be writable (a file with no write bit counts as
// read-only, for every user); it opens for reading and writing at position 0.
// Returns 0 or the error number.
int TryOpenExisting(ByteFile& file, const std::string& name);
// Create: a new empty file, or an existing one cut to length 0, opened at
// position 0. A read-only file or a non-regular file of that name is refused.
int TryCreate(ByteFile& file, const std::string& name, const CreateOptions& options = {});

// Gives the new file made without a name the name it was made for, in that
// name's directory; it is then removed if the run ends before
// KeepIntermediateFile. A file that has its name is left as it is. Returns 0,
// ErrorFileExists when the name is taken, or another error number.
// Pre: the end signals are held (HoldEndSignals) from here until the file is
// complete under its name or gone.
int TryNameNewFile(ByteFile& file);

// A second handle on the file `first` is open on, with a position and a buffer
// of its own, through the same descriptor: no second open, and the file's
// descriptor closes with the last of the two. Both byte files must stay where
// they are while open.
void OpenSecondHandle(ByteFile& second, ByteFile& first);

// The intermediate file created last with removeIfRunEnds is complete: it
// stays, however the run ends.
void KeepIntermediateFile();

// Locks the open byte file for the job (see TryLockOpenFileForJob).
int TryLockForJob(const ByteFile& file, bool untilJobEnds);

// The same, ending the run with the I/O error report on failure.
void OpenExisting(ByteFile& file, const std::string& name);
void Create(ByteFile& file, const std::string& name, const CreateOptions& options = {});

bool IsOpen(const ByteFile& file);
// Writes what is waiting, if anything, and closes; a closed file is left alone.
void CloseFile(ByteFile& file);
// From now on the closes of this handle, and of the one sharing its
// descriptor, leave the descriptor open: whoever took it closes it.
void LeaveDescriptorOpen(ByteFile& file);
// Closes without reporting anything; for clean-up on paths that already failed.
void CloseQuietly(ByteFile& file);
// Writes what is waiting and asks the system to put the file's data on disk.
void SyncFile(ByteFile& file);
// Asks the system to start writing what has reached the file to disk, without
// waiting for it, so that a later SyncFile has little left to wait for.
void StartWriteBack(const ByteFile& file);
// Act on the name of a closed byte file; failures end the run.
void DeleteFile(ByteFile& file);
void RenameFile(ByteFile& file, const std::string& newName);
int TryDeleteFile(ByteFile& file);

// The file's size in bytes, as last looked up (at open and whenever a read
// finds less than that), and at least the end of what was read or written.
int64_t FileSize(const ByteFile& file);
int64_t FilePosition(const ByteFile& file);
// Moves the position to `offset`, for a pass that starts inside the file.
// Pre: no writes are waiting.
void MoveToOffset(ByteFile& file, int64_t offset);
bool AtEndOfFile(ByteFile& file);
// The permission bits of the open file; 0600 when they cannot be read.
uint32_t FilePermissions(const ByteFile& file);
// Its owner, group and permission bits; CreatorsOwner, CreatorsGroup and 0600
// when they cannot be read.
OwnerAndMode FileOwnerAndMode(const ByteFile& file);
// Allocates the whole length of the open file before a pass over it in place,
// so that a file with holes cannot run out of room halfway (no effect on a
// file without holes). Returns 0 (also where the file system cannot allocate
// ahead) or ErrorWriteFailed when there is no room.
int ReserveFileSpace(ByteFile& file);
// The size the system gives now, not the one last looked up.
int64_t CurrentFileSize(const ByteFile& file);
// The file became shorter than the part of it that a pass has read or means
// to read: ends the run with error 100, `nextLine` ending the report when
// given.
[[noreturn]] void EndRunAsCutShorter(const ByteFile& file, std::string_view nextLine = {});
// Writes what waits in the buffer.
void FlushWrites(ByteFile& file);
// Its access ACL and user.* attributes, for a file made from it.
KeptMetadata FileMetadata(const ByteFile& file);
// The number of names (hard links) the open file has; 1 when it cannot be read.
uint32_t FileLinkCount(const ByteFile& file);

// Slow paths of the inline routines below.
void RefillForRead(ByteFile& file);
void MakeRoomForWrite(ByteFile& file);

// Reads the byte at the position; past the end the run ends with error 100.
inline uint8_t ReadByte(ByteFile& file) {
  if (file.holdsWrites || file.bufferPos == file.bufferLength) RefillForRead(file);
  return file.buffer[file.bufferPos++];
}

// Writes a byte at the position; a write that fails ends the run with error 101.
inline void WriteByte(ByteFile& file, uint8_t value) {
  if (!file.holdsWrites || file.bufferLength == ByteFileBufferSize) MakeRoomForWrite(file);
  file.buffer[file.bufferLength++] = value;
}

// Many bytes in order, exactly as that many ReadByte or WriteByte calls.
void ReadBytes(ByteFile& file, uint8_t* data, size_t count);
void WriteBytes(ByteFile& file, const uint8_t* data, size_t count);
