#include "support/current_journal.h"

#include <sys/stat.h>

#include "platform/files/file_system.h"
#include "platform/files/pass_journal.h"

namespace {

std::string copyDirectory;

}  // namespace

// The one place to switch: the image is read back by the program's own
// OpenJournal from a copy in a scratch file.
bool CurrentJournalCovers(const std::vector<uint8_t>& syncedJournalImage, int64_t start, int64_t length) {
  const std::string file = copyDirectory + "/copy";
  const std::string journalName = JournalNameFor(file);
  int handle = NoHandle;
  if (SystemFileCalls().open(CurrentDirectoryHandle, journalName.c_str(), OpenReadWrite | OpenCreate | OpenTruncate,
                             0600, handle) != 0) {
    return false;
  }
  const int written = SystemFileCalls().writeAt(handle, syncedJournalImage.data(), syncedJournalImage.size(), 0);
  SystemFileCalls().close(handle);
  if (written != 0) return false;
  PassJournal journal;
  int error = 0;
  const bool readable = OpenJournal(journal, file, error) == JournalFound::Readable;
  const JournalRecord record = journal.last;
  CloseJournal(journal);
  return readable && record.sequence > 0 && start >= record.start && start + length <= record.start + record.length;
}

std::string CurrentJournalNameOf(const std::string& fileName) { return JournalNameFor(fileName); }

void SetJournalCopyDirectory(const std::string& directory) {
  copyDirectory = directory;
  ::mkdir(directory.c_str(), 0700);
}
