#include "platform/files/directory_listing.h"

#include <algorithm>

#include "platform/files/file_failure.h"
#include "platform/files/file_system.h"
#include "platform/process/dos_errors.h"
#include "platform/process/failure_reason.h"
#include "platform/process/io_error.h"

namespace {

uint8_t AttributesOf(const ListedEntry& entry) {
  uint8_t attribute = 0;
  if (entry.status.kind == FileKind::Directory) {
    attribute |= AttributeDirectory;
  } else {
    attribute |= AttributeArchive;
    if ((entry.status.permissions & 0222) == 0) attribute |= AttributeReadOnly;
  }
  if (entry.name[0] == '.') attribute |= AttributeHidden;
  return attribute;
}

// Pre: `status` is of an entry below the directory whose status is `here`.
bool IsVisited(const FileStatus& status, const FileStatus& here) {
  if (status.kind == FileKind::Regular) return true;
  if (status.kind != FileKind::Directory) return false;
  return status.identity.device == here.identity.device && !status.mountRoot;
}

// Holding a directory is for making it current: its failures are reported
// as a change of directory.
int NoteHoldFailure(FileResult failure) {
  failure.call = FileCall::ChangeDirectory;
  return NoteFileFailure(failure);
}

}  // namespace

int TryListDirectory(int held, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  FileStatus here;
  if (FileResult looked = StatusOf(held, ".", here); looked.Failed()) {
    looked.call = FileCall::ListDirectory;
    return NoteFileFailure(looked);
  }
  std::vector<ListedEntry> listed;
  if (const FileResult read = ListDirectoryEntries(held, ".", listed); read.Failed()) return NoteFileFailure(read);
  for (ListedEntry& entry : listed) {
    if (!IsVisited(entry.status, here)) continue;
    entries.push_back(DirectoryEntry{AttributesOf(entry), entry.status.size, std::move(entry.name),
                                     entry.status.identity.device, entry.status.identity.inode,
                                     entry.status.linkCount});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return 0;
}

std::vector<DirectoryEntry> ListDirectory(int held) {
  std::vector<DirectoryEntry> entries;
  if (const int error = TryListDirectory(held, entries)) IoErrorReport(error, "list the current directory");
  return entries;
}

int HoldCurrentDirectory() {
  int held = NoDirectory;
  const FileResult opened = OpenFile(CurrentDirectoryHandle, ".", OpenRead | OpenDirectory | OpenFollowLinks, 0, held);
  if (opened.Failed()) IoErrorReport(NoteHoldFailure(opened), "hold the current directory");
  return held;
}

int TryHoldSubdirectory(int parent, const std::string& name, int& held) {
  held = NoDirectory;
  // A symbolic link is refused; non-blocking keeps a pipe put in the
  // directory's place from blocking the open.
  int directory = NoDirectory;
  const FileResult opened = OpenFile(parent, name, OpenRead | OpenDirectory | OpenNonBlocking, 0, directory);
  if (opened.Failed()) return NoteHoldFailure(opened);
  FileStatus status, here;
  int error = 0;
  if (const FileResult looked = StatusOf(directory, name, status); looked.Failed()) {
    error = NoteHoldFailure(looked);
  } else if (const FileResult lookedHere = StatusOf(parent, ".", here); lookedHere.Failed()) {
    error = NoteHoldFailure(lookedHere);
  } else if (!IsVisited(status, here)) {
    error = NoteFailureReason(ErrorNotSameDevice, "The directory lies on another file system");
  } else if (const FileResult entered = ChangeToDirectory(directory, name); entered.Failed()) {
    // Readable is not enough: it must also be searchable to be made current.
    error = NoteFileFailure(entered);
  } else if (const FileResult back = ChangeToDirectory(parent, "."); back.Failed()) {
    CloseQuietly(directory);
    ReportFileFailure(back, FileLocation("change directory back from", name));
  }
  if (error != 0) {
    CloseQuietly(directory);
    return error;
  }
  held = directory;
  return 0;
}

void EnterHeldDirectory(int held, const std::string& name) {
  if (const FileResult entered = ChangeToDirectory(held, name); entered.Failed()) {
    ReportFileFailure(entered, FileLocation("change directory to", name));
  }
}

void ReleaseDirectory(int& held) {
  CloseQuietly(held);
  held = NoDirectory;
}

int TryEnterSubdirectory(const std::string& name) {
  int parent = NoDirectory;
  const FileResult opened =
      OpenFile(CurrentDirectoryHandle, ".", OpenRead | OpenDirectory | OpenFollowLinks, 0, parent);
  if (opened.Failed()) return NoteHoldFailure(opened);
  int held = NoDirectory;
  int error = TryHoldSubdirectory(parent, name, held);
  if (error == 0) {
    if (const FileResult entered = ChangeToDirectory(held, name); entered.Failed()) error = NoteFileFailure(entered);
  }
  ReleaseDirectory(held);
  ReleaseDirectory(parent);
  return error;
}
