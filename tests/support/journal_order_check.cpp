#include "support/journal_order_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/file_system.h"
#include "support/test_file_system.h"

namespace {

JournalOrderCheck check;

std::string Normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

void Report(const std::string& line) {
  const int handle = ::open(check.verdictFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (handle < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(handle, text.data(), text.size());
  ::close(handle);
}

void CheckWrite(const std::string& name, int64_t offset, int64_t length) {
  const std::string file = Normal(name);
  const std::string journal = check.journalOf(file);
  const bool journaled =
      std::find(check.journaledFiles.begin(), check.journaledFiles.end(), file) != check.journaledFiles.end();
  FileStatus status;
  if (!journaled && SystemFileCalls().statusOfName(CurrentDirectoryHandle, journal.c_str(), status) != 0) return;
  const std::string range = "[" + std::to_string(offset) + ", " + std::to_string(offset + length) + ") of " + file;
  const auto image = SyncedImageOf(journal);
  if (!image) {
    Report("write " + range + " with no journal on the disk");
  } else if (!check.covers(*image, offset, length)) {
    Report("write " + range + " before the journal on the disk covers it");
  }
}

}  // namespace

void InstallJournalOrderCheck(const JournalOrderCheck& given) {
  check = given;
  for (std::string& file : check.journaledFiles) file = Normal(file);
  SetWriteWatcher(CheckWrite);
}

std::string JournalOrderVerdict(const std::string& verdictFile) {
  std::ifstream in(verdictFile);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
