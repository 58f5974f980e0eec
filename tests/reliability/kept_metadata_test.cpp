// What a file the job creates keeps of its source besides the bytes: exactly
// its access ACL (named entries and mask) and its user.* attributes, never an
// ACL inherited from the directory's default, never a system attribute.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The value of an extended attribute; nothing when the file has none.
std::optional<std::string> Attribute(const std::string& path, const char* name) {
  std::string value(65536, '\0');
  const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<size_t>(size));
  return value;
}

std::optional<std::string> AccessAcl(const std::string& path) { return Attribute(path, "system.posix_acl_access"); }

std::string Listed(const std::string& path) { return RunShellCommand("getfacl -cp " + ShellQuoted(path)).output; }

void RunOrFail(const std::string& command) {
  const CommandResult result = RunShellCommand(command);
  ASSERT_EQ(result.exitCode, 0) << command << "\n" << result.output;
}

class KeptMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "system attributes and other users' ACL entries need root";
    if (!ProgramOnPath("setfacl") || !ProgramOnPath("setfattr")) GTEST_SKIP() << "setfacl or setfattr is missing";
    // Files made here inherit read access for user 4712 unless a job drops it.
    RunOrFail("setfacl -d -m u:4712:r " + ShellQuoted(dir.Path().string()));
    WriteFileBytes(file, plain);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // A named entry that widens the mask beyond the group's own rights.
    RunOrFail("setfacl -m u:4711:rw,g::r " + ShellQuoted(file));
    RunOrFail("setfattr -n user.note -v kept " + ShellQuoted(file));
    RunOrFail("setfattr -n trusted.mark -v system " + ShellQuoted(file));
    acl = AccessAcl(file);
    ASSERT_TRUE(acl.has_value()) << "no ACL support here";
  }

  // The file at `path` has the source's ACL and user attribute, no system one.
  void ExpectKept(const std::string& path, const std::string& what) {
    EXPECT_EQ(AccessAcl(path), acl) << what << "\n" << Listed(path) << "wanted\n" << listedBefore;
    EXPECT_EQ(Attribute(path, "user.note"), std::optional<std::string>("kept")) << what;
    EXPECT_EQ(Attribute(path, "trusted.mark"), std::nullopt) << what;
    EXPECT_EQ(ModeOf(path), ModeOf(file)) << what;
  }

  TempDir dir;
  const std::string file = dir / "letter.txt";
  const Bytes plain = PseudoRandomBytes(20000, 1);
  std::optional<std::string> acl;
  std::string listedBefore;
};

TEST_F(KeptMetadataTest, Layer2KeepsTheAclAndUserAttributesOfTheFile) {
  listedBefore = Listed(file);
  for (const std::string direction : {"e", "d"}) {
    // Compared job by job: the file a job replaces is open while it makes the
    // new one, so the two never share an inode number, while a later job may
    // be given the number freed by an earlier one.
    const ino_t before = InodeOf(file);
    const ProgramResult result = RunExecutable({direction, FaultKey, "Y", "letter.txt"}, dir.Path().string());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ExpectKept(file, direction);
    EXPECT_NE(InodeOf(file), before) << direction << ": layer 2 makes a new file";
  }
  EXPECT_EQ(ReadFileBytes(file), plain);
}

TEST_F(KeptMetadataTest, TheDialogsNewFilesTakeTheInputsAclAndUserAttributes) {
  listedBefore = Listed(file);
  ProgramResult result = RunExecutable({}, dir.Path().string(), "eletter.txt\rout.bin\r" + FaultKey + "\rn\r");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ExpectKept(dir / "out.bin", "the output");
  fs::remove(dir / "out.bin");
  // With layer 2 the result is a new file under the input's name.
  const ino_t original = InodeOf(file);
  result = RunExecutable({}, dir.Path().string(), "eletter.txt\rout.bin\r" + FaultKey + "\ry\r \r");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(InodeOf(file), original);
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"letter.txt"});
  ExpectKept(file, "the layer-2 result");
}

TEST_F(KeptMetadataTest, AFileWithoutAnAclGetsNoneFromTheDirectory) {
  const std::string bare = dir / "bare.txt";
  WriteFileBytes(bare, plain);
  RunOrFail("setfacl -b " + ShellQuoted(bare));
  ASSERT_EQ(::chmod(bare.c_str(), 0600), 0);
  ASSERT_EQ(AccessAcl(bare), std::nullopt);
  for (const std::string direction : {"e", "d"}) {
    const ProgramResult result = RunExecutable({direction, FaultKey, "Y", "bare.txt"}, dir.Path().string());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(AccessAcl(bare), std::nullopt) << direction << "\n" << Listed(bare);
    EXPECT_EQ(ModeOf(bare), 0600u) << direction;
  }
  EXPECT_EQ(ReadFileBytes(bare), plain);
}

}  // namespace
