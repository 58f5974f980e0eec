#include "jobs/pass_journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "cipher/record_keys.h"
#include "platform/files/durable_file.h"
#include "platform/files/file_system.h"
#include "platform/process/users.h"
#include "run/hidden_names.h"

namespace {

// Eight MiB per record: few enough flushes that they cost little beside the
// pass, and no memory of the program's own, since the bytes go through the
// page cache.
constexpr int64_t DefaultAreaBytes = int64_t{8} << 20;

int64_t areaBytesLimit = DefaultAreaBytes;

// The piece in which bytes go between the file and the journal, and are proven.
constexpr size_t CopyPieceBytes = size_t{1} << 20;

uint8_t* CopyBuffer(std::vector<uint8_t>& buffer) {
  if (buffer.empty()) buffer.resize(CopyPieceBytes);
  return buffer.data();
}

// Whether the `count` bytes of the journal at `from` hold the proof made
// under `nonce`: read whole, a piece at a time.
JournalProof ProveArea(PassJournal& journal, const ContentKey& seal, int64_t from, int64_t count,
                       const ContentSalt& nonce, const ContentProof& expected, int& error) {
  StreamProof area;
  BeginStreamProof(area, seal, nonce);
  for (int64_t done = 0; done < count;) {
    const auto piece = static_cast<size_t>(std::min<int64_t>(count - done, CopyPieceBytes));
    size_t got = 0;
    if (const FileResult read =
            ReadAt(journal.descriptor, journal.name, CopyBuffer(journal.buffer), piece, from + done, got);
        read.Failed() || got != piece) {
      EndStreamProof(area);
      error = read.Failed() ? read.error : 0;
      return JournalProof::Changed;
    }
    AddToStreamProof(area, journal.buffer.data(), piece);
    done += static_cast<int64_t>(piece);
  }
  return SameProof(EndStreamProof(area), expected) ? JournalProof::Proven : JournalProof::Changed;
}

int64_t WallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A name too long for a journal, or a directory part that is not one: no
// journal can be there.
bool NoJournalThere(int error) { return error == ENOENT || error == ENAMETOOLONG || error == ENOTDIR; }

}  // namespace

bool JournalExistsFor(const std::string& fileName) {
  FileStatus status;
  return !StatusOfName(CurrentDirectoryHandle, JournalNameFor(fileName), status).Failed();
}

JournalFound OpenJournal(PassJournal& journal, const std::string& fileName, int& error, uint32_t fileOwner) {
  return OpenJournalNamed(journal, JournalNameFor(fileName), error, fileOwner);
}

bool FollowableHiddenFile(const FileStatus& status, uint32_t fileOwner) {
  const uint32_t runner = RunnerUser();
  const bool owned = status.owner == runner || (fileOwner != UnknownFileOwner && status.owner == fileOwner);
  return owned && status.kind == FileKind::Regular && status.linkCount == 1 && (status.permissions & 022) == 0;
}

JournalFound OpenJournalNamed(PassJournal& journal, const std::string& journalName, int& error, uint32_t fileOwner) {
  CloseJournal(journal);
  error = 0;
  journal.name = journalName;
  journal.version = 0;
  // A look first, which needs no descriptor: a run short of them still
  // knows there is no journal. It only ever refuses: what is followed is
  // decided by the status of the open file.
  FileStatus look;
  if (const FileResult looked = StatusOfName(CurrentDirectoryHandle, journal.name, look); looked.Failed()) {
    error = looked.error;
    return NoJournalThere(error) ? JournalFound::None : JournalFound::Unreadable;
  }
  journal.status = look;
  if (!FollowableHiddenFile(look, fileOwner)) return JournalFound::Foreign;
  int descriptor = NoHandle;
  // Never through a link, and a pipe put there cannot make the open wait.
  if (const FileResult opened =
          OpenFile(CurrentDirectoryHandle, journal.name, OpenReadWrite | OpenNonBlocking, 0, descriptor);
      opened.Failed()) {
    error = opened.error;
    return JournalFound::Unreadable;
  }
  FileStatus status;
  if (const FileResult looked = StatusOf(descriptor, journal.name, status); looked.Failed()) {
    CloseQuietly(descriptor);
    error = looked.error;
    return JournalFound::Unreadable;
  }
  journal.status = status;
  if (!FollowableHiddenFile(status, fileOwner)) {
    CloseQuietly(descriptor);
    return JournalFound::Foreign;
  }
  journal.descriptor = descriptor;
  uint8_t page[JournalFirstAreaOffset];
  size_t got = 0;
  if (const FileResult read = ReadAt(descriptor, journal.name, page, sizeof page, 0, got); read.Failed()) {
    error = read.error;
    return JournalFound::Unreadable;
  }
  if (IsEmptiedJournal(page, got)) return JournalFound::Emptied;
  journal.page.assign(page, page + got);
  journal.version = JournalVersionOf(page, got);
  if (journal.version != 0 && journal.version != JournalFormatVersion) return JournalFound::OtherVersion;
  JournalImage image;
  if (!DecodeJournalImage(page, got, image)) return JournalFound::Unreadable;
  // Both areas within the journal as it is, so that no record's bytes are
  // missing when they are copied into the file.
  if (!JournalLiesWithin(image.header, status.size)) return JournalFound::Unreadable;
  journal.header = image.header;
  journal.last = JournalRecord{};
  return JournalFound::Readable;
}

JournalProof ProveJournal(PassJournal& journal, int& error) {
  error = 0;
  JournalImage image{journal.header, {}};
  const RecordKeys& keys = RecordKeysFor(journal.header.salt);
  const JournalProof proof = ProveJournalImage(journal.page.data(), journal.page.size(), keys, image);
  if (proof != JournalProof::Proven) return proof;
  const JournalRecord& record = image.last;
  if (record.sequence > 0) {
    // Both areas the record names, each whole as its proof covers it.
    const JournalParts parts = JournalPartsOf(journal.header, record);
    if (ProveArea(journal, keys.seal, parts.own.journalOffset, parts.own.length, record.areaNonce, record.areaProof,
                  error) != JournalProof::Proven) {
      return JournalProof::Changed;
    }
    if (record.fromEarlier > 0 &&
        ProveArea(journal, keys.seal, JournalAreaOffset(journal.header, record.sequence - 1), record.earlierHeld,
                  record.earlierNonce, record.earlierProof, error) != JournalProof::Proven) {
      return JournalProof::Changed;
    }
  }
  journal.last = record;
  journal.page.clear();
  return JournalProof::Proven;
}

JournalFound LookAtJournal(const std::string& journalName, JournalHeader& header) {
  PassJournal journal;
  int error = 0;
  const JournalFound found = OpenJournalNamed(journal, journalName, error);
  header = journal.header;
  CloseJournal(journal);
  return found;
}

std::vector<std::string> JournalsBeside(const std::string& fileName) {
  std::vector<std::string> names;
  const std::string directory = DirectoryPartOf(fileName);
  std::vector<ListedEntry> entries;
  if (ListDirectoryEntries(CurrentDirectoryHandle, directory, entries).Failed()) return names;
  // The name as the file's own is given: "dir/NAME", or "NAME" for a file without a directory part.
  const size_t cut = fileName.find_last_of('/');
  const std::string prefix = cut == std::string::npos ? "" : fileName.substr(0, cut + 1);
  for (const ListedEntry& entry : entries) {
    if (IsJournalName(entry.name) && !TemporaryNameOfJournal(entry.name).empty()) names.push_back(prefix + entry.name);
  }
  return names;
}

int RenameJournalFor(PassJournal& journal, const std::string& fileName) {
  const std::string name = JournalNameFor(fileName);
  if (name == journal.name) return 0;
  if (const FileResult renamed = RenameName(CurrentDirectoryHandle, journal.name, CurrentDirectoryHandle, name);
      renamed.Failed()) {
    return renamed.error;
  }
  journal.name = name;
  return SyncDirectory(CurrentDirectoryHandle, DirectoryPartOf(name)).error;
}

int CreateJournal(PassJournal& journal, const std::string& fileName, int fileDescriptor, const JournalHeader& header) {
  const std::string name = JournalNameFor(fileName);
  DurableFileShape shape;
  shape.permissions = 0600;
  FileStatus file;
  // Root's journal of another user's file stays root's own: given to the
  // file's owner, it would let that user change what root's next run follows.
  if (!StatusOf(fileDescriptor, fileName, file).Failed() && !(RunnerUser() == 0 && file.owner != 0)) {
    shape.owned = true;
    shape.owner = file.owner;
    shape.group = file.group;
  }
  shape.roomBytes = JournalFileBytes(header);
  uint8_t page[JournalFirstAreaOffset] = {};
  const ContentProof seal = EncodeJournalHeader(header, RecordKeysFor(header.salt).seal, page);
  int descriptor = NoHandle;
  if (const FileResult made = MakeDurableFile(CurrentDirectoryHandle, JournalTemporaryNameFor(fileName), name, shape,
                                              page, sizeof page, descriptor);
      made.Failed()) {
    return made.error;
  }
  CloseJournal(journal);
  journal.name = name;
  journal.descriptor = descriptor;
  journal.header = header;
  journal.header.seal = seal;
  journal.last = JournalRecord{};
  journal.page.clear();
  return 0;
}

void BeginAreaFill(const PassJournal& journal, uint64_t sequence, AreaFill& area) {
  area.sequence = sequence;
  area.bytes = 0;
  area.nonce = NewContentSalt();
  BeginStreamProof(area.proof, RecordKeysFor(journal.header.salt).seal, area.nonce);
}

int WriteJournalAreaAt(const PassJournal& journal, uint64_t sequence, int64_t offset, const uint8_t* bytes,
                       size_t count) {
  return WriteAt(journal.descriptor, journal.name, bytes, count, JournalAreaOffset(journal.header, sequence) + offset)
      .error;
}

void ProveAreaBytes(AreaFill& area, const uint8_t* bytes, size_t count) { AddToStreamProof(area.proof, bytes, count); }

int WriteJournalArea(const PassJournal& journal, AreaFill& area, const uint8_t* bytes, size_t count) {
  ProveAreaBytes(area, bytes, count);
  if (const int error = WriteJournalAreaAt(journal, area.sequence, area.bytes, bytes, count)) return error;
  StartWritingBack(journal.descriptor, JournalAreaOffset(journal.header, area.sequence) + area.bytes,
                   static_cast<int64_t>(count));
  area.bytes += static_cast<int64_t>(count);
  return 0;
}

int CopyFileIntoJournal(const PassJournal& journal, AreaFill& area, int fileDescriptor, int64_t fileOffset,
                        int64_t count, std::vector<uint8_t>& buffer) {
  // Through memory, piece by piece, so that the bytes are proven as they go.
  uint8_t* const bytes = CopyBuffer(buffer);
  for (int64_t done = 0; done < count;) {
    const auto piece = static_cast<size_t>(std::min<int64_t>(count - done, CopyPieceBytes));
    size_t got = 0;
    if (const int error = Files().readAt(fileDescriptor, bytes, piece, fileOffset + done, got)) return error;
    // A file cut shorter meanwhile: the pass's own length check ends the run.
    if (got != piece) return EIO;
    if (const int error = WriteJournalArea(journal, area, bytes, piece)) return error;
    done += static_cast<int64_t>(piece);
  }
  return 0;
}

ContentProof EndAreaFill(AreaFill& area) { return EndStreamProof(area.proof); }

int FlushJournal(const PassJournal& journal) { return SyncData(journal.descriptor, journal.name).error; }

int CommitJournalRecord(PassJournal& journal, JournalRecord& record) {
  if (const int error = FlushJournal(journal)) return error;
  return WriteJournalRecord(journal, record);
}

int WriteJournalRecord(PassJournal& journal, JournalRecord& record) {
  record.committedSeconds = WallClockSeconds();
  uint8_t bytes[JournalRecordBytes];
  EncodeJournalRecord(record, journal.header, RecordKeysFor(journal.header.salt).seal, bytes);
  if (const FileResult written =
          WriteAt(journal.descriptor, journal.name, bytes, sizeof bytes, JournalSlotOffset(record.sequence));
      written.Failed()) {
    return written.error;
  }
  if (const FileResult synced = SyncData(journal.descriptor, journal.name); synced.Failed()) return synced.error;
  journal.last = record;
  return 0;
}

int CopyRecordToFile(const PassJournal& journal, int fileDescriptor, bool writeBack) {
  const JournalParts parts = JournalPartsOf(journal.header, journal.last);
  for (const JournalPart& part : {parts.earlier, parts.own}) {
    const int64_t pieceBytes = writeBack ? static_cast<int64_t>(CopyPieceBytes) : part.length;
    for (int64_t done = 0; done < part.length;) {
      const int64_t piece = std::min(part.length - done, pieceBytes);
      if (const FileResult copied = CopyRange(journal.descriptor, part.journalOffset + done, fileDescriptor,
                                              part.fileOffset + done, piece, journal.name);
          copied.Failed()) {
        return copied.error;
      }
      if (writeBack) StartWritingBack(fileDescriptor, part.fileOffset + done, piece);
      done += piece;
    }
  }
  return 0;
}

int ProveFileBlock(int fileDescriptor, const std::string& name, const ContentSalt& salt, const BlockRange& block,
                   ContentProof& proof) {
  uint8_t bytes[ProofBlockBytes];
  size_t got = 0;
  if (block.length > 0) {
    if (const FileResult read =
            ReadAt(fileDescriptor, name, bytes, static_cast<size_t>(block.length), block.offset, got);
        read.Failed()) {
      return read.error;
    }
  }
  proof = ProveContent(RecordKeysFor(salt).content, static_cast<uint64_t>(block.offset), bytes, got);
  return 0;
}

int KeepModificationTime(int fileDescriptor, const FileFingerprint& identity) {
  const FileTime accessed{.leaveAsIs = true};
  const FileTime modified{.seconds = identity.modifiedSeconds, .nanoseconds = identity.modifiedNanoseconds};
  return Files().setTimes(fileDescriptor, accessed, modified);
}

int SettleFile(int fileDescriptor, const FileFingerprint& identity) {
  if (const int error = KeepModificationTime(fileDescriptor, identity)) return error;
  return Files().syncData(fileDescriptor);
}

void TouchFile(int fileDescriptor) {
  Files().setTimes(fileDescriptor, FileTime{.leaveAsIs = true}, FileTime{.now = true});
}

int64_t CurrentWallClockSeconds() { return WallClockSeconds(); }

bool FingerprintOf(int fileDescriptor, FileFingerprint& identity) {
  FileStatus status;
  if (Files().status(fileDescriptor, status) != 0) return false;
  identity.device = status.identity.device;
  identity.inode = status.identity.inode;
  identity.length = status.size;
  identity.modifiedSeconds = status.modified.seconds;
  identity.modifiedNanoseconds = status.modified.nanoseconds;
  identity.generationKnown = Files().generation(fileDescriptor, identity.generation) == 0;
  if (!identity.generationKnown) identity.generation = 0;
  return true;
}

void CloseJournal(PassJournal& journal) {
  CloseQuietly(journal.descriptor);
  journal.descriptor = -1;
}

int RemoveJournal(PassJournal& journal) {
  // The name goes first: a cut at any moment leaves the journal whole under
  // its name or no journal, never an empty one that could be taken for a
  // journal that cannot be read.
  if (const std::string temporary = TemporaryNameOfJournal(journal.name); !temporary.empty()) {
    // A replacement that a cut-off run left unfinished goes with it.
    RemoveName(CurrentDirectoryHandle, temporary);
  }
  const FileResult removed = RemoveName(CurrentDirectoryHandle, journal.name);
  if (removed.Failed() && removed.error != ENOENT) {
    CloseJournal(journal);
    return removed.error;
  }
  // The name stays gone after a power cut before the bytes go: a journal
  // brought back by a cut before the sync is still whole.
  const FileResult synced = SyncDirectory(CurrentDirectoryHandle, DirectoryPartOf(journal.name));
  // It holds only ciphertext; emptied through its descriptor so that its
  // blocks go at once, whoever else holds it open.
  if (journal.descriptor >= 0 && !synced.Failed()) TruncateFile(journal.descriptor, journal.name, 0);
  CloseJournal(journal);
  return synced.error;
}

int RemoveJournalOf(const std::string& fileName) { return RemoveJournalNamed(JournalNameFor(fileName)); }

int RemoveJournalNamed(const std::string& journalName) {
  if (const FileResult removed = RemoveName(CurrentDirectoryHandle, journalName);
      removed.Failed() && removed.error != ENOENT) {
    return removed.error;
  }
  return 0;
}

void RemoveUnfinishedJournalOf(const std::string& fileName) {
  RemoveName(CurrentDirectoryHandle, JournalTemporaryNameFor(fileName));
}

std::string JournalErrorText(int error) { return error == 0 ? "it is not a journal" : ErrorText(error); }

int64_t JournalAreaBytes() { return areaBytesLimit; }
void SetJournalAreaBytes(int64_t bytes) { areaBytesLimit = std::max<int64_t>(bytes, 4096); }
