#include "search_fixtures.h"

#include <sys/mount.h>

#include <stdexcept>

#include "platform/terminal/screen.h"
#include "support/temp_dir.h"

void MakeTree(const std::string& root, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.ends_with("/")) {
      std::filesystem::create_directories(root + "/" + entry);
      continue;
    }
    const size_t equals = entry.find('=');
    // With no "=", `equals` is npos and substr keeps the whole entry as the path.
    const std::string path = root + "/" + entry.substr(0, equals);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (equals == std::string::npos) {
      WriteFileText(path, entry);
    } else {
      WriteFileBytes(path, PseudoRandomBytes(std::stoul(entry.substr(equals + 1)), 7));
    }
  }
}

std::string NumberedFile(int number, int64_t size) {
  std::string entry(1, 'f');
  entry += std::to_string(number);
  entry += '=';
  entry += std::to_string(size);
  return entry;
}

std::vector<std::string> ScreenRowsOf(const std::string& line) {
  std::vector<std::string> rows;
  for (size_t at = 0; at < line.size(); at += ScreenColumns) rows.push_back(line.substr(at, ScreenColumns));
  if (line.size() % ScreenColumns == 0) rows.emplace_back();
  return rows;
}

CurrentDirectoryGuard::CurrentDirectoryGuard() : saved_(std::filesystem::current_path()) {}
CurrentDirectoryGuard::~CurrentDirectoryGuard() { std::filesystem::current_path(saved_); }

ScratchMount::ScratchMount(const std::string& target, const std::string& bindSource) : target_(target) {
  std::filesystem::create_directories(target);
  if (bindSource.empty()) {
    mounted_ = ::mount("thulx-test", target.c_str(), "tmpfs", 0, "size=1m") == 0;
  } else {
    mounted_ = ::mount(bindSource.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
}

ScratchMount::~ScratchMount() {
  // MNT_DETACH takes the mount out of the tree at once, even while something below it is still in
  // use.
  if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
}
