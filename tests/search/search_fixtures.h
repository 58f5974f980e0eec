#pragma once
// Trees, mounts and working directories for the search tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Builds entries below `root`: a path ending in "/" is a directory, any other a
// file holding as many bytes as the number after its "=" ("a/b.txt=12"), or
// its own path as text when no "=" follows.
void MakeTree(const std::string& root, const std::vector<std::string>& entries);

// The MakeTree entry "f<number>=<size>".
std::string NumberedFile(int number, int64_t size);

// The rows a line takes on the screen: it wraps after the last column, and a
// line that fills its last row leaves the cursor on the next, which its line
// end then leaves empty. The header of a search in a long directory wraps so.
std::vector<std::string> ScreenRowsOf(const std::string& line);

// Makes a directory current for the life of the value, then puts the test's
// own current directory back.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard();
  ~CurrentDirectoryGuard();
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

// A mount made for a test and taken down with the value: a small tmpfs, or a
// bind mount of another directory. Mounting needs root; `Mounted()` says
// whether it worked.
class ScratchMount {
 public:
  explicit ScratchMount(const std::string& target, const std::string& bindSource = "");
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};
