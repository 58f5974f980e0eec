// The listing of the current directory and the step into a subdirectory.
#include "platform/files/directory_listing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "search/search_fixtures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Leaves a Unix socket bound at `path`; its descriptor is closed, the entry stays.
void MakeSocket(const std::string& path) {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(descriptor, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must stay below the size of sun_path, not equal to it, because strcpy also writes
  // the terminating null.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(descriptor);
}

// The listing of the current directory, held as the walk holds it.
int TryListHere(std::vector<DirectoryEntry>& entries) {
  int held = HoldCurrentDirectory();
  const int error = TryListDirectory(held, entries);
  ReleaseDirectory(held);
  return error;
}

std::vector<DirectoryEntry> ListHere() {
  std::vector<DirectoryEntry> entries;
  EXPECT_EQ(TryListHere(entries), 0);
  return entries;
}

TEST(DirectoryListingTest, RegularFilesAndDirectoriesSortedByName) {
  TempDir dir;
  MakeTree(dir.Path().string(), {"b.txt=3", "a/", "a/inner.txt", ".hidden=1", "C.dat=0", "readonly=5", "zdir/"});
  fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::group_read);
  fs::create_symlink("b.txt", dir / "link");
  fs::create_directory_symlink("a", dir / "dirlink");
  fs::create_symlink("missing", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  MakeSocket(dir / "socket");

  CurrentDirectoryGuard guard;
  fs::current_path(dir.Path());
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(TryListHere(entries), 0);

  struct Expected {
    std::string name;
    uint8_t attribute;
    int64_t size;
  };
  const std::vector<Expected> expected = {
      {".hidden", AttributeArchive | AttributeHidden, 1},
      {"C.dat", AttributeArchive, 0},
      {"a", AttributeDirectory, -1},
      {"b.txt", AttributeArchive, 3},
      {"readonly", AttributeArchive | AttributeReadOnly, 5},
      {"zdir", AttributeDirectory, -1},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name) << i;
    EXPECT_EQ(entries[i].attribute, expected[i].attribute) << expected[i].name;
    if (expected[i].size >= 0) {
      EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
    }
  }
}

TEST(DirectoryListingTest, SizesBeyondThirtyTwoBits) {
  TempDir dir;
  constexpr int64_t FiveGiB = int64_t{5} << 30;
  { std::ofstream(dir / "sparse"); }
  fs::resize_file(dir / "sparse", FiveGiB);  // sparse: no blocks are written
  CurrentDirectoryGuard guard;
  fs::current_path(dir.Path());
  const std::vector<DirectoryEntry> entries = ListHere();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, FiveGiB);
}

TEST(DirectoryListingTest, MountPointsAreLeftOut) {
  TempDir dir;
  MakeTree(dir.Path().string(), {"plain/", "file.txt", "other/", "again/"});
  ScratchMount tmpfs(dir / "other");
  ScratchMount bind(dir / "again", dir.Path().string());
  if (!tmpfs.Mounted() || !bind.Mounted()) GTEST_SKIP() << "mounting needs root; mount points not tested";
  CurrentDirectoryGuard guard;
  fs::current_path(dir.Path());
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : ListHere()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "plain"}));
}

TEST(DirectoryListingTest, EnteringRefusesLinksFilesAndOtherMounts) {
  TempDir dir;
  MakeTree(dir.Path().string(), {"plain/", "file.txt", "mounted/"});
  fs::create_directory_symlink("plain", dir / "link");
  ScratchMount tmpfs(dir / "mounted");
  CurrentDirectoryGuard guard;
  fs::current_path(dir.Path());
  // Taken before the attempts, so the check after them shows that a refused step leaves the
  // current directory unchanged.
  const fs::path here = fs::current_path();

  EXPECT_NE(TryEnterSubdirectory("link"), 0);
  EXPECT_NE(TryEnterSubdirectory("file.txt"), 0);
  EXPECT_NE(TryEnterSubdirectory("missing"), 0);
  // Without the mount this is an ordinary directory that may be entered, so only this check is
  // dropped and the others still run.
  if (tmpfs.Mounted()) {
    EXPECT_NE(TryEnterSubdirectory("mounted"), 0);
  }
  EXPECT_EQ(fs::current_path(), here);

  // The successful step comes last because it moves the current directory, against which the
  // relative names above are resolved.
  ASSERT_EQ(TryEnterSubdirectory("plain"), 0);
  EXPECT_EQ(fs::current_path(), here / "plain");
}

}  // namespace
