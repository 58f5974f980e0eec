// The Debian package made by cpack from a Release tree, the one the README
// tells users to make: lintian (also pedantic) finds nothing in it, the
// program links the terminal library shared and carries the hardening, and
// the tree installs stripped into a staging directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The Release tree to package: THULX_RELEASE_TREE when scripts/test has built
// one, else a tree of this build's own, configured and built on first use.
std::string ReleaseTree() {
  const char* given = std::getenv("THULX_RELEASE_TREE");
  if (given != nullptr && given[0] != '\0') return given;
  return std::string(THULX_BINARY_DIR) + "/package-release";
}

// Brings the Release tree up to date; empty on success, else what failed.
std::string BuildReleaseTree() {
  const std::string tree = ShellQuoted(ReleaseTree());
  const CommandResult built = RunShellCommand(
      ShellQuoted(THULX_CMAKE_COMMAND) + " -S " + ShellQuoted(THULX_SOURCE_DIR) + " -B " + tree +
      " -DCMAKE_BUILD_TYPE=Release >/dev/null && " + ShellQuoted(THULX_CMAKE_COMMAND) + " --build " + tree +
      " -j \"$(nproc)\" >/dev/null 2>&1 || " + ShellQuoted(THULX_CMAKE_COMMAND) + " --build " + tree + " 2>&1");
  if (built.exitCode != 0) return built.output;
  const CommandResult type = RunShellCommand("grep -x 'CMAKE_BUILD_TYPE:STRING=Release' " + tree + "/CMakeCache.txt");
  return type.exitCode == 0 ? "" : ReleaseTree() + " is no Release tree";
}

std::string PackageFrom(const fs::path& out, std::string& log) {
  const CommandResult made =
      RunShellCommand("cd " + ShellQuoted(ReleaseTree()) + " && " + ShellQuoted(THULX_CPACK_COMMAND) + " -G DEB -B " +
                      ShellQuoted(out.string()) + " 2>&1");
  log = made.output;
  if (made.exitCode != 0) return "";
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".deb") return entry.path().string();
  }
  return "";
}

TEST(PackageTest, TheReleasePackagePassesLintianAndCarriesItsDocuments) {
  ASSERT_TRUE(ProgramOnPath("lintian")) << "this test needs lintian (scripts/test installs it)";
  ASSERT_TRUE(ProgramOnPath("dpkg-deb")) << "this test needs dpkg-deb";
  const std::string failure = BuildReleaseTree();
  ASSERT_EQ(failure, "");
  TempDir out;
  std::string log;
  const std::string package = PackageFrom(out.Path(), log);
  ASSERT_FALSE(package.empty()) << log;

  // --allow-root: the tests may run as root, which lintian only warns about.
  // Every tag counts, down to the pedantic ones; the informational ones are
  // shown too, so that no hardening note goes unseen.
  const CommandResult lint = RunShellCommand(
      "lintian --allow-root --pedantic --info --fail-on error,warning,pedantic " + ShellQuoted(package));
  EXPECT_EQ(lint.exitCode, 0) << lint.output;
  std::istringstream tags(lint.output);
  for (std::string tag; std::getline(tags, tag);) {
    EXPECT_EQ(tag.find("hardening"), std::string::npos) << tag;
    EXPECT_EQ(tag.find("embedded-library"), std::string::npos) << tag;
    EXPECT_TRUE(tag.rfind("E: ", 0) != 0 && tag.rfind("W: ", 0) != 0 && tag.rfind("P: ", 0) != 0) << tag;
  }

  const CommandResult contents = RunShellCommand("dpkg-deb -c " + ShellQuoted(package));
  ASSERT_EQ(contents.exitCode, 0) << contents.output;
  for (const std::string path :
       {"./usr/bin/dr-thulx", "./usr/share/man/man1/dr-thulx.1.gz", "./usr/share/doc/dr-thulx/copyright",
        "./usr/share/doc/dr-thulx/changelog.gz", "./usr/share/bash-completion/completions/dr-thulx"}) {
    EXPECT_NE(contents.output.find(path + "\n"), std::string::npos) << path << "\n" << contents.output;
  }

  // The copyright file in the machine-readable form, under the MIT (Expat)
  // licence that LICENSE at the top of the source tree holds.
  const CommandResult copyright = RunShellCommand("dpkg-deb --fsys-tarfile " + ShellQuoted(package) +
                                                  " | tar -xO ./usr/share/doc/dr-thulx/copyright");
  ASSERT_EQ(copyright.exitCode, 0) << copyright.output;
  EXPECT_EQ(copyright.output.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u)
      << copyright.output;
  EXPECT_NE(copyright.output.find("\nCopyright: 2026 The dr-thulx developers\nLicense: Expat\n"), std::string::npos)
      << copyright.output;
  const CommandResult licence = RunShellCommand("head -n 3 " + ShellQuoted(std::string(THULX_SOURCE_DIR) + "/LICENSE"));
  EXPECT_EQ(licence.output, "MIT License\n\nCopyright (c) 2026 The dr-thulx developers\n");

  const CommandResult depends = RunShellCommand("dpkg-deb -f " + ShellQuoted(package) + " Depends");
  EXPECT_NE(depends.output.find("libncursesw6"), std::string::npos) << depends.output;
  EXPECT_NE(depends.output.find("libtinfo6"), std::string::npos) << depends.output;
  EXPECT_EQ(depends.output.find("libstdc++"), std::string::npos) << depends.output;
  const CommandResult maintainer = RunShellCommand("dpkg-deb -f " + ShellQuoted(package) + " Maintainer");
  EXPECT_NE(maintainer.output.find("dr-thulx"), std::string::npos) << maintainer.output;
  const CommandResult description = RunShellCommand("dpkg-deb -f " + ShellQuoted(package) + " Description");
  std::istringstream lines(description.output);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_GE(count, 2) << "a summary and a long description: " << description.output;
}

// What readelf shows of a program: its dynamic section, its section headers
// and its program headers, together.
std::string ElfSummary(const std::string& program) {
  return RunShellCommand("readelf -d -S -l -W " + ShellQuoted(program) + " 2>&1").output;
}

TEST(PackageTest, TheReleaseTreeInstallsStrippedAndHardenedIntoAStagingTree) {
  ASSERT_TRUE(ProgramOnPath("readelf")) << "this test needs readelf (binutils)";
  const std::string failure = BuildReleaseTree();
  ASSERT_EQ(failure, "");
  TempDir staging;
  const CommandResult install =
      RunShellCommand("DESTDIR=" + ShellQuoted(staging.Path().string()) + " " + ShellQuoted(THULX_CMAKE_COMMAND) +
                      " --install " + ShellQuoted(ReleaseTree()) + " --prefix /usr --strip 2>&1");
  ASSERT_EQ(install.exitCode, 0) << install.output;
  const std::string program = staging / "usr/bin/dr-thulx";
  ASSERT_TRUE(fs::is_regular_file(program)) << install.output;
  EXPECT_TRUE(fs::is_regular_file(staging / "usr/share/man/man1/dr-thulx.1.gz")) << install.output;
  EXPECT_TRUE(fs::is_regular_file(staging / "usr/share/doc/dr-thulx/copyright")) << install.output;

  const std::string elf = ElfSummary(program);
  EXPECT_EQ(elf.find(".symtab"), std::string::npos) << "not stripped:\n" << elf;
  EXPECT_EQ(elf.find(".comment"), std::string::npos) << elf;
  EXPECT_NE(elf.find("Shared library: [libncursesw.so"), std::string::npos) << elf;
  EXPECT_NE(elf.find("Shared library: [libtinfo.so"), std::string::npos) << elf;
  EXPECT_EQ(elf.find("Shared library: [libstdc++"), std::string::npos) << elf;
  EXPECT_NE(elf.find("GNU_RELRO"), std::string::npos) << elf;
  EXPECT_NE(elf.find("BIND_NOW"), std::string::npos) << elf;
  EXPECT_NE(elf.find("PIE"), std::string::npos) << elf;
  const CommandResult symbols = RunShellCommand("readelf --dyn-syms -W " + ShellQuoted(program));
  EXPECT_NE(symbols.output.find("__stack_chk_fail"), std::string::npos) << "no stack protection";
  bool checked = false;  // a buffer function in its checked form, as fortification makes it
  std::istringstream lines(symbols.output);
  for (std::string line; std::getline(lines, line);) {
    checked = checked || (line.find("_chk@") != std::string::npos && line.find("__stack_chk_") == std::string::npos);
  }
  EXPECT_TRUE(checked) << "no checked buffer functions:\n" << symbols.output;

  // The staged program runs: --version answers at once.
  const CommandResult version = RunShellCommand(ShellQuoted(program) + " --version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "dr-thulx 1.0\n");
}

}  // namespace
