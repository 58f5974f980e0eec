#include "platform/files/pass_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/file_system.h"
#include "platform/files/file_write_layer.h"
#include "platform/files/record_bytes.h"

namespace {

// For calls whose failure changes nothing: the step is a courtesy.
template <typename Result>
void IgnoreResult(Result) {}

constexpr char JournalSuffix[] = ".dr-thulx-journal";
constexpr char TemporarySuffix[] = ".dr-thulx-journal-new";
constexpr uint8_t Magic[8] = {'D', 'R', 'T', 'H', 'U', 'L', 'X', 'J'};
constexpr uint32_t FormatVersion = 1;
constexpr uint32_t RecordMagic = 0x44524543;  // "CERD" read as bytes
constexpr size_t HeaderBytes = 120;
constexpr size_t RecordBytes = 56;
// How long after its latest record the file may have been written by the
// pass itself: the modification time the disk keeps can be that of a write
// made just before the pass set it back.
constexpr int64_t WritesAfterRecordSeconds = 30;
// Both slots lie in the first page, clear of the 120 header bytes and of each other, so writing
// one record leaves the other's bytes alone.
constexpr int64_t SlotOffset[2] = {512, 1024};
constexpr int64_t FirstAreaOffset = 4096;
// Eight MiB per record: few enough flushes that they cost little beside the
// pass, and no memory of the program's own, since the bytes go through the
// page cache.
constexpr int64_t DefaultAreaBytes = int64_t{8} << 20;

int64_t areaBytesLimit = DefaultAreaBytes;

// The layout is fixed byte by byte in little-endian order. Everything is zeroed first because the
// checksum over bytes 0 to 111 also covers the unused ones, which must come out the same each
// time.
void EncodeHeader(const JournalHeader& header, uint8_t* out) {
  std::memset(out, 0, HeaderBytes);
  std::memcpy(out, Magic, sizeof Magic);
  PutLittleEndian(out + 8, FormatVersion, 4);
  out[12] = static_cast<uint8_t>(header.mode);
  out[13] = header.layer;
  out[14] = header.putsBack ? 1 : 0;
  PutLittleEndian(out + 16, static_cast<uint64_t>(header.passEnd), 8);
  PutLittleEndian(out + 24, static_cast<uint64_t>(header.areaBytes), 8);
  PutLittleEndian(out + 32, header.file.device, 8);
  PutLittleEndian(out + 40, header.file.inode, 8);
  PutLittleEndian(out + 48, static_cast<uint64_t>(header.file.length), 8);
  PutLittleEndian(out + 56, static_cast<uint64_t>(header.file.modifiedSeconds), 8);
  PutLittleEndian(out + 64, static_cast<uint64_t>(header.file.modifiedNanoseconds), 8);
  std::memcpy(out + 72, header.keyCheck.data(), JournalKeyCheckBytes);
  PutLittleEndian(out + 104, static_cast<uint64_t>(header.startedSeconds), 8);
  PutLittleEndian(out + 112, RecordChecksum(out, 112), 8);
}

// `header` may be filled in although the result is false, so its fields count only after true.
bool DecodeHeader(const uint8_t* in, JournalHeader& header) {
  if (std::memcmp(in, Magic, sizeof Magic) != 0 || GetLittleEndian(in + 8, 4) != FormatVersion) return false;
  if (GetLittleEndian(in + 112, 8) != RecordChecksum(in, 112)) return false;
  header.mode = static_cast<char>(in[12]);
  header.layer = in[13];
  header.putsBack = in[14] != 0;
  header.passEnd = static_cast<int64_t>(GetLittleEndian(in + 16, 8));
  header.areaBytes = static_cast<int64_t>(GetLittleEndian(in + 24, 8));
  header.file.device = GetLittleEndian(in + 32, 8);
  header.file.inode = GetLittleEndian(in + 40, 8);
  header.file.length = static_cast<int64_t>(GetLittleEndian(in + 48, 8));
  header.file.modifiedSeconds = static_cast<int64_t>(GetLittleEndian(in + 56, 8));
  header.file.modifiedNanoseconds = static_cast<int64_t>(GetLittleEndian(in + 64, 8));
  std::memcpy(header.keyCheck.data(), in + 72, JournalKeyCheckBytes);
  header.startedSeconds = static_cast<int64_t>(GetLittleEndian(in + 104, 8));
  // The checksum shows that the bytes are as written; this shows that they make sense as sizes
  // before any offset is worked out from them.
  return header.areaBytes > 0 && header.passEnd >= 0 && header.passEnd <= header.file.length;
}

// A record names the header it belongs to, so that a slot left over from a
// journal this one replaced never counts.
void EncodeRecord(const JournalRecord& record, uint64_t headerSum, uint8_t* out) {
  std::memset(out, 0, RecordBytes);
  PutLittleEndian(out, RecordMagic, 4);
  PutLittleEndian(out + 8, record.sequence, 8);
  PutLittleEndian(out + 16, static_cast<uint64_t>(record.start), 8);
  PutLittleEndian(out + 24, static_cast<uint64_t>(record.length), 8);
  PutLittleEndian(out + 32, headerSum, 8);
  PutLittleEndian(out + 40, static_cast<uint64_t>(record.committedSeconds), 8);
  PutLittleEndian(out + 48, RecordChecksum(out, 48), 8);
}

// A record cut off halfway through its write fails its checksum and is passed over, as is a slot
// still holding zeros.
bool DecodeRecord(const uint8_t* in, uint64_t headerSum, const JournalHeader& header, JournalRecord& record) {
  if (GetLittleEndian(in, 4) != RecordMagic || GetLittleEndian(in + 48, 8) != RecordChecksum(in, 48) ||
      GetLittleEndian(in + 32, 8) != headerSum)
    return false;
  record.committedSeconds = static_cast<int64_t>(GetLittleEndian(in + 40, 8));
  record.sequence = GetLittleEndian(in + 8, 8);
  record.start = static_cast<int64_t>(GetLittleEndian(in + 16, 8));
  record.length = static_cast<int64_t>(GetLittleEndian(in + 24, 8));
  // Sequence 0 stands for no record, so a stored one must be above it. The stretch must fit into
  // one area and lie inside the file as it was measured for the header.
  return record.sequence > 0 && record.start >= 0 && record.length > 0 && record.length <= header.areaBytes &&
         record.start + record.length <= header.file.length;
}

// Worked out anew from the fields at each commit, so a journal's header must stay unchanged after
// creation: records committed under an altered one would not match the header on disk.
uint64_t HeaderSumOf(const JournalHeader& header) {
  uint8_t bytes[HeaderBytes];
  EncodeHeader(header, bytes);
  return GetLittleEndian(bytes + 112, 8);
}

// With areas of 8 MiB (8388608 bytes), sequence 1 lies at 4096 + 8388608 = 8392704 and sequence 2
// at 4096 again.
int64_t AreaOffset(const JournalHeader& header, uint64_t sequence) {
  return FirstAreaOffset + static_cast<int64_t>(sequence % 2) * header.areaBytes;
}

std::string DirectoryOf(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(fileName.substr(0, slash));
}

// Returns the errno for the caller to deal with. EINVAL counts as done: the file system cannot
// sync a directory.
int SyncDirectoryOf(std::string_view fileName) {
  const int directory = ::open(DirectoryOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return errno;
  const int result = ::fsync(directory) == 0 || errno == EINVAL ? 0 : errno;
  ::close(directory);
  return result;
}

// Real zeros are written, since merely setting the length could leave a hole that takes no room on
// disk.
int FillWithZeros(int descriptor, int64_t size) {
  static const uint8_t zeros[64 * 1024] = {};
  for (int64_t at = 0; at < size;) {
    const size_t step = static_cast<size_t>(std::min<int64_t>(size - at, sizeof zeros));
    const ssize_t written = ::pwrite(descriptor, zeros, step, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    at += written;
  }
  return 0;
}

int64_t WallClockSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// A complete journal under `name`, made exclusively.
int MakeJournalFile(PassJournal& journal, const std::string& name, int fileDescriptor, const JournalHeader& header) {
  // O_EXCL makes this fail with EEXIST when anything bears the name, so an existing file is never
  // opened or overwritten.
  const int descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return errno;
  // The error comes in as an argument, read from errno before close and unlink can change it.
  const auto fail = [&](int error) {
    ::close(descriptor);
    ::unlink(name.c_str());
    return error;
  };
  struct stat file {};
  if (::fstat(fileDescriptor, &file) == 0 && ::fchown(descriptor, file.st_uid, file.st_gid) != 0) {
    // Not the owner's: at least the same user's, never another's.
    IgnoreResult(::fchown(descriptor, static_cast<uid_t>(-1), file.st_gid));
  }
  ::fchmod(descriptor, 0600);
  // With the default areas this is 4096 + 2 * 8388608 = 16781312 bytes.
  const int64_t size = FirstAreaOffset + 2 * header.areaBytes;
  // The room is taken now, so that a disk that fills up never stops the
  // journal halfway; where the file system cannot allocate ahead, zeros take it.
  while (::fallocate(descriptor, 0, 0, size) != 0) {
    if (errno == EINTR) continue;
    if (errno != EOPNOTSUPP) return fail(errno);
    if (const int error = FillWithZeros(descriptor, size)) return fail(error);
    break;
  }
  // The whole page is written, not just the header, so both slots start as zeros and hold no
  // record.
  uint8_t page[FirstAreaOffset] = {};
  EncodeHeader(header, page);
  if (const int error = WriteAllAt(descriptor, page, sizeof page, 0)) return fail(error);
  if (const int error = SyncFileData(descriptor)) return fail(error);
  // `journal` is filled in only now, so a failure above leaves it as it was.
  journal.name = name;
  journal.descriptor = descriptor;
  journal.header = header;
  journal.last = JournalRecord{};
  return 0;
}

}  // namespace

// "dir/data.bin" gives "dir/.data.bin.dr-thulx-journal": the same directory, so that the later
// rename stays within one file system.
std::string JournalNameFor(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  const size_t baseStart = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(fileName.substr(0, baseStart)) + "." + std::string(fileName.substr(baseStart)) + JournalSuffix;
}

// Takes a bare entry name: "dir/.a.dr-thulx-journal" does not begin with a dot and gives false. An
// unfinished replacement counts as a journal too.
bool IsJournalName(std::string_view name) {
  return name.starts_with('.') && (name.ends_with(JournalSuffix) || name.ends_with(TemporarySuffix));
}

// A symbolic link counts as existing even if it leads nowhere; a failed look counts as no journal.
bool JournalExistsFor(const std::string& fileName) {
  struct stat status {};
  return ::lstat(JournalNameFor(fileName).c_str(), &status) == 0;
}

// Unreadable with `error` 0 means that something is there but is not a journal, which
// JournalErrorText puts into words. Once the descriptor is stored it stays open even when the
// result is Unreadable, so the caller ends with CloseJournal or RemoveJournal in that case too.
JournalFound OpenJournal(PassJournal& journal, const std::string& fileName, int& error) {
  CloseJournal(journal);
  error = 0;
  journal.name = JournalNameFor(fileName);
  // A look first, which needs no descriptor: a run short of them still
  // knows there is no journal. A name too long for a journal has none.
  struct stat look {};
  if (::lstat(journal.name.c_str(), &look) != 0) {
    error = errno;
    if (error == ENOENT || error == ENAMETOOLONG || error == ENOTDIR) return JournalFound::None;
    return JournalFound::Unreadable;
  }
  // O_NOFOLLOW refuses a link put there since the look, and O_NONBLOCK keeps the open from waiting
  // on a special file, which the S_ISREG check then turns away.
  const int descriptor = ::open(journal.name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    error = errno;
    return JournalFound::Unreadable;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return JournalFound::Unreadable;
  }
  journal.descriptor = descriptor;
  uint8_t page[FirstAreaOffset] = {};
  // A short read needs no case of its own: the rest of the page stays zero, and a header or slot
  // lying there fails to decode.
  const ssize_t got = ::pread(descriptor, page, sizeof page, 0);
  if (got < 0) {
    error = errno;
    return JournalFound::Unreadable;
  }
  if (!DecodeHeader(page, journal.header)) return JournalFound::Unreadable;
  const uint64_t headerSum = HeaderSumOf(journal.header);
  journal.last = JournalRecord{};
  // The higher sequence wins. With 6 and 7 in the slots, 7 is taken; if 7 was cut off while being
  // written, 6 still counts, and its area has not been reused.
  for (const int64_t slot : SlotOffset) {
    JournalRecord record;
    if (DecodeRecord(page + slot, headerSum, journal.header, record) && record.sequence > journal.last.sequence) {
      journal.last = record;
    }
  }
  return JournalFound::Readable;
}

// Works on a journal of its own until the rename succeeds, so until then a failure leaves both
// `journal` and the old file as they were.
int CreateJournal(PassJournal& journal, const std::string& fileName, int fileDescriptor, const JournalHeader& header) {
  const std::string name = JournalNameFor(fileName);
  const std::string temporary = name.substr(0, name.size() - (sizeof JournalSuffix - 1)) + TemporarySuffix;
  ::unlink(temporary.c_str());  // left by a run cut off here before; a link is removed, never followed
  PassJournal fresh;
  if (const int error = MakeJournalFile(fresh, temporary, fileDescriptor, header)) return error;
  // Renamed once complete: a journal is whole or not there, and one it
  // replaces stands until then.
  if (::rename(temporary.c_str(), name.c_str()) != 0) {
    const int error = errno;
    // `fresh` still bears the temporary name, so this removes the unfinished file and not the
    // journal it was to replace.
    RemoveJournal(fresh);
    return error;
  }
  // The old journal's file has lost its name by the rename; closing its descriptor lets its blocks
  // go.
  CloseJournal(journal);
  journal = fresh;
  journal.name = name;
  // The journal's name must outlast a power cut before the file is touched.
  if (const int error = SyncDirectoryOf(name)) {
    RemoveJournal(journal);
    return error;
  }
  return 0;
}

// May be called several times to fill one area piece by piece. It writes to the area of the record
// to come, never to that of the last one. `offset` counts from the start of the area, and `offset`
// + `count` must stay within the header's areaBytes, or the bytes run past the area.
int WriteJournalArea(PassJournal& journal, int64_t offset, const uint8_t* bytes, size_t count) {
  const int64_t at = AreaOffset(journal.header, journal.last.sequence + 1) + offset;
  if (const int error = WriteAllAt(journal.descriptor, bytes, count, at)) return error;
  StartWritingBack(journal.descriptor, at, static_cast<int64_t>(count));
  return 0;
}

// Fills the area from its beginning in one go; `count` has the same limit of areaBytes.
int CopyFileIntoJournal(PassJournal& journal, int fileDescriptor, int64_t fileOffset, int64_t count) {
  return CopyAllBetween(fileDescriptor, fileOffset, journal.descriptor,
                        AreaOffset(journal.header, journal.last.sequence + 1), count);
}

// The two flushes keep the order on disk: first the area's bytes, then the record that vouches for
// them. Without the first, a power cut could leave a valid record over an area not fully written.
// The file's own stretch may be changed only after this returns 0.
int CommitJournalRecord(PassJournal& journal, int64_t start, int64_t length) {
  if (const int error = SyncFileData(journal.descriptor)) return error;
  const JournalRecord record{journal.last.sequence + 1, start, length, WallClockSeconds()};
  uint8_t bytes[RecordBytes];
  EncodeRecord(record, HeaderSumOf(journal.header), bytes);
  // After sequence 4 in slot 0, record 5 goes to slot 1 over record 3, so record 4 and its area
  // stay whole until 5 is on disk.
  if (const int error = WriteAllAt(journal.descriptor, bytes, sizeof bytes, SlotOffset[record.sequence % 2])) {
    return error;
  }
  if (const int error = SyncFileData(journal.descriptor)) return error;
  // Moved on only after the second flush: after a failure the next attempt uses the same sequence,
  // slot and area again.
  journal.last = record;
  return 0;
}

// The journal is only read, so a copy that is itself cut off can be done again from the start with
// the same outcome. The file is not flushed here. There must be a last record.
int CopyRecordToFile(const PassJournal& journal, int fileDescriptor) {
  const JournalRecord& record = journal.last;
  return CopyAllBetween(journal.descriptor, AreaOffset(journal.header, record.sequence), fileDescriptor, record.start,
                        record.length);
}

// Sets the modification time back to the one in the fingerprint; UTIME_OMIT leaves the access time
// alone.
int KeepModificationTime(int fileDescriptor, const FileFingerprint& identity) {
  const timespec times[2] = {{0, UTIME_OMIT}, {identity.modifiedSeconds, identity.modifiedNanoseconds}};
  return ::futimens(fileDescriptor, times) == 0 ? 0 : errno;
}

int SettleFile(int fileDescriptor, const FileFingerprint& identity) {
  if (const int error = KeepModificationTime(fileDescriptor, identity)) return error;
  return SyncFileData(fileDescriptor);
}

void TouchFile(int fileDescriptor) {
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::futimens(fileDescriptor, times);
}

// An equal modification time always fits. Otherwise it must lie between the start of the pass and
// 30 seconds after its last record: with a start at 1000 and a record at 1100, 1130 fits and 1131
// does not. A later time means that something else may have written to the file.
bool JournalFitsFile(const PassJournal& journal, const FileFingerprint& now) {
  const FileFingerprint& then = journal.header.file;
  if (now.device != then.device || now.inode != then.inode || now.length != then.length) return false;
  if (now.modifiedSeconds == then.modifiedSeconds && now.modifiedNanoseconds == then.modifiedNanoseconds) return true;
  // Before its first record the pass has written nothing.
  return journal.last.sequence > 0 && now.modifiedSeconds >= journal.header.startedSeconds &&
         now.modifiedSeconds <= journal.last.committedSeconds + WritesAfterRecordSeconds;
}

int64_t CurrentWallClockSeconds() { return WallClockSeconds(); }

// On failure `identity` keeps what it held.
bool FingerprintOf(int fileDescriptor, FileFingerprint& identity) {
  struct stat status {};
  if (::fstat(fileDescriptor, &status) != 0) return false;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.length = status.st_size;
  identity.modifiedSeconds = status.st_mtim.tv_sec;
  identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
  return true;
}

// The -1 lets it be called again without closing a descriptor that has since been given to another
// file. The name stays, and RemoveJournal needs it afterwards.
void CloseJournal(PassJournal& journal) {
  if (journal.descriptor >= 0) ::close(journal.descriptor);
  journal.descriptor = -1;
}

// A name already gone counts as removed, so this can be repeated.
int RemoveJournal(PassJournal& journal) {
  // It holds only ciphertext; emptied first so that its blocks go at once.
  if (journal.descriptor >= 0) IgnoreResult(::ftruncate(journal.descriptor, 0));
  CloseJournal(journal);
  if (journal.name.ends_with(JournalSuffix)) {
    // A replacement that a cut-off run left unfinished goes with it.
    const std::string temporary =
        journal.name.substr(0, journal.name.size() - (sizeof JournalSuffix - 1)) + TemporarySuffix;
    ::unlink(temporary.c_str());
  }
  if (::unlink(journal.name.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Goes by the name alone, for callers with no open journal; an unfinished replacement stays, which
// RemoveUnfinishedJournalOf takes away.
int RemoveJournalOf(const std::string& fileName) {
  if (::unlink(JournalNameFor(fileName).c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

void RemoveUnfinishedJournalOf(const std::string& fileName) {
  const std::string name = JournalNameFor(fileName);
  ::unlink((name.substr(0, name.size() - (sizeof JournalSuffix - 1)) + TemporarySuffix).c_str());
}

std::string JournalErrorText(int error) { return error == 0 ? "it is not a journal" : std::strerror(error); }

void WarnOnStandardError(std::string_view line) {
  std::string text(line);
  // Added before the write so that text and line end go out in one call.
  text += '\n';
  ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  (void)written;
}

int64_t JournalAreaBytes() { return areaBytesLimit; }
// The size counts for headers made from now on; an existing journal goes by the areaBytes in its
// own header. Anything below 4096, zero and negative values included, becomes 4096.
void SetJournalAreaBytes(int64_t bytes) { areaBytesLimit = std::max<int64_t>(bytes, 4096); }
