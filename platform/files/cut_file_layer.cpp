#include "platform/files/cut_file_layer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/file_write_layer.h"
#include "platform/files/pass_journal.h"

namespace {

// For calls whose failure changes nothing: the step is a courtesy.
template <typename Result>
void IgnoreResult(Result) {}

enum class CutKind { None, Kill, Stop, Power };

// A write that no flush has covered yet, with what it replaced.
struct PendingWrite {
  int file = -1;  // a descriptor of its own, so that it outlives the program's
  dev_t device = 0;
  ino_t inode = 0;
  off_t offset = 0;
  off_t sizeBefore = 0;
  // Shorter than the write where that passes the old end: 50 bytes at offset 80 of a 100-byte file
  // leave 20 here, and sizeBefore undoes the rest.
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

CutKind cutKind = CutKind::None;
// Operations count from 1, so 0 cuts nowhere.
long cutAt = 0;
unsigned cutSeed = 0;
long operations = 0;
int countFile = -1;
std::vector<PendingWrite> pending;

constexpr off_t PieceBytes = 4096;

void PlayPowerCut() {
  // Newest first, since a later write may have saved bytes that an earlier one put there.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    IgnoreResult(::pwrite(it->file, it->before.data(), it->before.size(), it->offset));
    IgnoreResult(::ftruncate(it->file, it->sizeBefore));
  }
  // The same seed and the same pending writes draw the same subset, so a run can be repeated.
  std::mt19937 choose(cutSeed);
  for (const PendingWrite& write : pending) {
    const off_t end = write.offset + static_cast<off_t>(write.after.size());
    for (off_t at = write.offset; at < end;) {
      // Pieces follow file offsets, not the start of the write: 6000 bytes at 3000 become pieces
      // of 1096, 4096 and 808 bytes.
      const off_t pieceEnd = std::min(end, (at / PieceBytes + 1) * PieceBytes);
      if (choose() % 2 == 0) {
        IgnoreResult(
            ::pwrite(write.file, write.after.data() + (at - write.offset), static_cast<size_t>(pieceEnd - at), at));
      }
      at = pieceEnd;
    }
  }
  for (const PendingWrite& write : pending) ::fsync(write.file);
}

void CountOperation() {
  ++operations;
  if (countFile >= 0) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%ld\n", operations);
    IgnoreResult(::ftruncate(countFile, 0));
    IgnoreResult(::pwrite(countFile, text, static_cast<size_t>(length), 0));
  }
  if (operations != cutAt) return;
  switch (cutKind) {
    case CutKind::Kill: ::raise(SIGKILL); break;
    // Once continued, the process returns from here and carries out the operation.
    case CutKind::Stop: ::raise(SIGSTOP); break;
    case CutKind::Power:
      PlayPowerCut();
      ::raise(SIGKILL);
      break;
    case CutKind::None: break;
  }
}

int RecordedWrite(int descriptor, const void* bytes, size_t count, int64_t offset) {
  CountOperation();
  if (cutKind == CutKind::Power) {
    PendingWrite write;
    struct stat status {};
    ::fstat(descriptor, &status);
    write.file = ::dup(descriptor);
    write.device = status.st_dev;
    write.inode = status.st_ino;
    write.offset = offset;
    write.sizeBefore = status.st_size;
    write.before.resize(count);
    const ssize_t got = ::pread(descriptor, write.before.data(), count, offset);
    write.before.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const auto* data = static_cast<const uint8_t*>(bytes);
    write.after.assign(data, data + count);
    pending.push_back(std::move(write));
  }
  return SystemFileCalls().writeAt(descriptor, bytes, count, offset);
}

int RecordedSync(int descriptor) {
  CountOperation();
  const int result = SystemFileCalls().syncData(descriptor);
  if (result == 0 && cutKind == CutKind::Power) {
    struct stat status {};
    ::fstat(descriptor, &status);
    std::vector<PendingWrite> kept;
    for (PendingWrite& write : pending) {
      if (write.device == status.st_dev && write.inode == status.st_ino) {
        ::close(write.file);
      } else {
        kept.push_back(std::move(write));
      }
    }
    pending = std::move(kept);
  }
  return result;
}

// A copy is a write of the bytes it copies.
int RecordedCopy(int from, int64_t fromOffset, int to, int64_t toOffset, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  size_t got = 0;
  if (const int error = SystemFileCalls().readAt(from, bytes.data(), bytes.size(), fromOffset, got)) return error;
  if (got < bytes.size()) return EIO;
  return RecordedWrite(to, bytes.data(), bytes.size(), toOffset);
}

}  // namespace

void InstallCutFileLayer() {
  if (const char* area = std::getenv("THULX_TEST_AREA_BYTES")) SetJournalAreaBytes(std::atoll(area));
  const char* count = std::getenv("THULX_TEST_CUT_COUNT");
  const char* cut = std::getenv("THULX_TEST_CUT");
  if (count == nullptr && cut == nullptr) return;
  if (count != nullptr) countFile = ::open(count, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (cut != nullptr) {
    const std::string text = cut;
    if (text.starts_with("kill:")) cutKind = CutKind::Kill;
    if (text.starts_with("stop:")) cutKind = CutKind::Stop;
    if (text.starts_with("power:")) cutKind = CutKind::Power;
    // For power:40:7, atol stops at the second colon and gives 40; the seed is then 7.
    const size_t colon = text.find(':');
    cutAt = std::atol(text.c_str() + colon + 1);
    const size_t second = text.find(':', colon + 1);
    if (second != std::string::npos) cutSeed = static_cast<unsigned>(std::atol(text.c_str() + second + 1));
  }
  SetFileWriteLayer(FileWriteLayer{RecordedWrite, RecordedSync, RecordedCopy});
}
