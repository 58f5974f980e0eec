#pragma once
// Fresh temporary directories for tests, removed with everything in them.
#include <filesystem>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // A path below the directory.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
// The whole of a small file; empty when there is none (yet).
std::string ReadFileText(const std::string& path);
// Bytes from a fixed pseudo-random sequence, the same for the same seed.
std::vector<unsigned char> PseudoRandomBytes(size_t count, unsigned seed);
// The names in a directory, sorted.
std::vector<std::string> ListNames(const std::string& directory);
