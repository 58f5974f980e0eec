#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "thulx-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make every directory writable again so that a test that took rights away can be cleaned up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// The whole file in large reads: byte by byte through a stream iterator, a
// test build spent most of a long fault test here. The length the file has
// now sizes the first read; a file that says nothing of its length (one of
// /proc) or grows is read on in doubling pieces until its end.
template <typename Bytes>
Bytes ReadAll(std::ifstream& in, const std::string& path) {
  std::error_code unknown;
  const uintmax_t length = std::filesystem::file_size(path, unknown);
  size_t piece = unknown || length == 0 ? 4096 : static_cast<size_t>(length) + 1;
  Bytes bytes;
  for (;;) {
    const size_t had = bytes.size();
    bytes.resize(had + piece);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(piece));
    bytes.resize(had + static_cast<size_t>(in.gcount()));
    if (!in) break;
    piece = std::max(piece, bytes.size());
  }
  if (bytes.capacity() > 2 * bytes.size() + 4096) bytes.shrink_to_fit();
  return bytes;
}

}  // namespace

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return ReadAll<std::vector<unsigned char>>(in, path);
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return ReadAll<std::string>(in, path);
}

void WriteFileText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> PseudoRandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<unsigned char> bytes(count);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(generator() >> 24);
  return bytes;
}

std::vector<std::string> ListNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
