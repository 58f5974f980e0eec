// What another user or process on the machine can learn or change: the key in
// the process list, the modes and owners of the files a job creates, links put
// in the walk's way, and names that appear where an intermediate file goes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "jobs/layer2_flows.h"
#include "platform/process/dos_errors.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_length_files.h"
#include "support/run_support.h"
#include "support/scripted_console.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string PauseMark = "\xE2\x89\xA1 More \xE2\x89\xA1";
const std::string SecretKey = "Quite-Secret-4711";

// The process's argument memory as the process list shows it, NULs as blanks.
std::string CommandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream text;
  text << file.rdbuf();
  std::string shown = text.str();
  for (char& c : shown) {
    if (c == '\0') c = ' ';
  }
  return shown;
}

// Restores the umask of the test process when it ends.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved_); }

 private:
  mode_t saved_;
};

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

TEST(SecurityTest, TheKeyIsGoneFromTheProcessListWhileTheJobRuns) {
  TempDir dir;
  WriteFileBytes(dir / "big", PseudoRandomBytes(LongPassLength(), 1));
  {
    LiveProgram program({"e", SecretKey, "Y", "big"}, dir.Path().string());
    // The job runs once its new file, without a name yet, is open.
    ASSERT_TRUE(PollUntil([&] { return !OpenUnnamedFiles(program.Pid(), dir.Path().string()).empty(); }));
    const std::string shown = CommandLineOf(program.Pid());
    EXPECT_NE(shown.find(" e "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" Y big"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Secret"), std::string::npos) << shown;
  }
  // And while a search waits at its pause.
  const std::string root = dir / "S";
  fs::create_directory(root);
  for (int i = 0; i < 21; ++i) WriteFileBytes(root + "/f" + std::to_string(10 + i), PseudoRandomBytes(50, 2));
  LiveProgram program({"e", SecretKey, "N", root + "/*/p"}, dir.Path().string());
  ASSERT_TRUE(program.WaitForOutput(PauseMark)) << program.Out();
  const std::string shown = CommandLineOf(program.Pid());
  EXPECT_NE(shown.find(root + "/*/p"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Secret"), std::string::npos) << shown;
  program.CloseInput();
  EXPECT_EQ(program.WaitForExit(), 0);
}

TEST(SecurityTest, FilesALayer2JobCreatesAreNeverWiderThanTheirSource) {
  TempDir dir;
  UmaskGuard openMask(0);  // a file made with the usual default would be readable and writable by all
  const std::string file = dir / "big";
  const Bytes plain = PseudoRandomBytes(LongPassLength() / 8, 3);
  for (const unsigned mode : {0600u, 0604u, 02750u}) {
    WriteFileBytes(file, plain);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    const unsigned allowed = mode & 0777;
    for (const std::string direction : {"e", "d"}) {
      // The new file, looked at as often as the job lets us while it runs:
      // through the job's descriptors while it has no name, and under the
      // intermediate name in the instant it bears it. Once the job exchanges
      // the two names, the source itself is there, and then without a name:
      // not a file the job made.
      struct stat source {};
      ASSERT_EQ(::stat(file.c_str(), &source), 0);
      LiveProgram program({direction, FaultKey, "Y", "big"}, dir.Path().string());
      std::vector<unsigned> seen;
      const auto look = [&](const std::string& path) {
        struct stat intermediate {};
        if (::stat(path.c_str(), &intermediate) == 0 && intermediate.st_ino != source.st_ino) {
          seen.push_back(intermediate.st_mode & 07777);
        }
      };
      while (!program.WaitForExit(Milliseconds(1))) {
        for (const std::string& unnamed : OpenUnnamedFiles(program.Pid(), dir.Path().string())) look(unnamed);
        look(dir / "big.enc");
      }
      EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
      EXPECT_FALSE(seen.empty()) << "the intermediate file was never seen";
      for (const unsigned intermediate : seen) {
        EXPECT_EQ(intermediate & ~allowed, 0u) << std::oct << mode << " " << direction << ": " << intermediate;
      }
      EXPECT_EQ(ModeOf(file), allowed) << std::oct << mode << " " << direction;
    }
    EXPECT_EQ(ReadFileBytes(file), plain);
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
  }
}

TEST(SecurityTest, ALayer2JobKeepsTheOwnerAndGroupOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  const std::string file = dir / "theirs.txt";
  const Bytes plain = PseudoRandomBytes(4000, 4);
  WriteFileBytes(file, plain);
  constexpr uid_t User = 4711;
  constexpr gid_t Group = 4712;
  ASSERT_EQ(::chown(file.c_str(), User, Group), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  for (const std::string direction : {"e", "d"}) {
    const ProgramResult result = RunExecutable({direction, FaultKey, "Y", "theirs.txt"}, dir.Path().string());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const struct stat status = StatusOf(file);
    // Owned by root now, the owner could no longer read the file kept private.
    EXPECT_EQ(status.st_uid, User) << direction;
    EXPECT_EQ(status.st_gid, Group) << direction;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << direction;
  }
  EXPECT_EQ(ReadFileBytes(file), plain);
}

TEST(SecurityTest, AGroupTheUserCannotGiveGetsNoAccessToTheNewFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
  TempDir dir;
  constexpr uid_t User = 4711;  // not a member of the file's group
  constexpr gid_t Group = 4712;
  const std::string home = dir / "home";
  fs::create_directory(home);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.c_str(), User, User), 0);
  const std::string file = home + "/shared.txt";
  const Bytes plain = PseudoRandomBytes(3000, 6);
  WriteFileBytes(file, plain);
  ASSERT_EQ(::chown(file.c_str(), User, Group), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  LiveProgram program({"e", FaultKey, "Y", "shared.txt"}, home, User);
  program.CloseInput();
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
  // The new file is the user's and in the user's own group, which must not
  // get the access that the file's group had.
  const struct stat status = StatusOf(file);
  EXPECT_EQ(status.st_uid, User);
  EXPECT_EQ(status.st_gid, User);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(ListNames(home), Names{"shared.txt"});
}

TEST(SecurityTest, TheInteractiveOutputIsNeverWiderThanItsInput) {
  TempDir dir;
  UmaskGuard openMask(0);
  const Bytes plain = PseudoRandomBytes(3000, 5);
  for (const unsigned mode : {0600u, 0640u, 0604u}) {
    WriteFileBytes(dir / "in.txt", plain);
    ASSERT_EQ(::chmod((dir / "in.txt").c_str(), mode), 0);
    const std::string keys = "ein.txt\rout.bin\r" + FaultKey + "\rn\r";
    const ProgramResult result = RunExecutable({}, dir.Path().string(), keys);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ModeOf(dir / "out.bin"), mode) << std::oct << mode;
    EXPECT_EQ(ReadFileBytes(dir / "out.bin"), CipherUnder(FaultKey, plain));
    fs::remove(dir / "out.bin");
  }
}

class LinkSwapTest : public ::testing::Test {
 protected:
  // Files f10 to f34 in S and a subdirectory z with one file; outside the tree
  // a victim file and a victim directory. The pause comes after f29.
  void SetUp() override {
    fs::create_directories(root + "/z");
    for (int i = 0; i < 25; ++i) {
      const std::string name = "f" + std::to_string(10 + i);
      files[name] = PseudoRandomBytes(100 + static_cast<size_t>(i), static_cast<unsigned>(i));
      WriteFileBytes(root + "/" + name, files[name]);
    }
    WriteFileBytes(root + "/z/inside", PseudoRandomBytes(70, 99));
    fs::create_directories(outside / "dir");
    WriteFileBytes(outside / "victim", victim);
    WriteFileBytes(outside / "dir/victim", victim);
  }

  TempDir dir, outside;
  const std::string root = dir / "S";
  std::map<std::string, Bytes> files;
  const Bytes victim = PseudoRandomBytes(500, 77);
};

TEST_F(LinkSwapTest, AFileSwappedForALinkBeforeItsJobIsRefused) {
  LiveProgram program({"e", FaultKey, "N", root + "/*/p"}, dir.Path().string());
  ASSERT_TRUE(program.WaitForOutput(PauseMark)) << program.Out();
  // f30 was listed as a regular file; before its job it becomes a link.
  fs::remove(root + "/f30");
  fs::create_symlink(outside / "victim", root + "/f30");
  program.Send(" ");
  program.CloseInput();
  EXPECT_EQ(program.WaitForExit(), 5);
  EXPECT_EQ(program.Err(), "Runtime error 5 at open \"" + root +
                               "/f30\".\nReason: It is a symbolic link.\nThis search is cut off, part done: the same "
                               "command goes on where it stopped, and \"d\" with the same key in its place undoes what "
                               "was done.\n");
  EXPECT_EQ(ReadFileBytes(outside / "victim"), victim);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root + "/f30")));
  for (const auto& [name, plain] : files) {
    if (name == "f30") continue;
    const Bytes expected = name <= "f29" ? CipherUnder(FaultKey, plain) : plain;
    EXPECT_EQ(ReadFileBytes(root + "/" + name), expected) << name;
  }
}

TEST_F(LinkSwapTest, ADirectorySwappedForALinkBeforeTheWalkEntersItIsPassedOver) {
  LiveProgram program({"e", FaultKey, "N", root + "/*/p"}, dir.Path().string());
  ASSERT_TRUE(program.WaitForOutput(PauseMark)) << program.Out();
  fs::remove_all(root + "/z");
  fs::create_directory_symlink(outside / "dir", root + "/z");
  program.Send(" ");
  program.CloseInput();
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
  EXPECT_NE(program.Out().find("Error changing to z\n"), std::string::npos) << program.Out();
  EXPECT_NE(program.Out().find("I searched : 1 directories\nI found : 25 file(s)\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(outside / "dir/victim"), victim);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root + "/z")));
  for (const auto& [name, plain] : files) EXPECT_EQ(ReadFileBytes(root + "/" + name), CipherUnder(FaultKey, plain));
}

TEST(SecurityTest, ALinkAtTheIntermediateNameIsNeverFollowed) {
  TempDir dir, outside;
  const Bytes plain = PseudoRandomBytes(2000, 8);
  WriteFileBytes(dir / "REPORT.TXT", plain);
  // Dangling: creating through it would make the file it names.
  fs::create_symlink(outside / "made", dir / "REPORT.enc");
  fs::create_symlink(outside / "made", dir / "REPORT.clr");
  for (const std::string direction : {"e", "d"}) {
    const ProgramResult result = RunExecutable({direction, FaultKey, "Y", "REPORT.TXT"}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(ListNames(outside.Path().string()).empty()) << direction;
    EXPECT_EQ(ListNames(dir.Path().string()), (Names{"REPORT.TXT", "REPORT.clr", "REPORT.enc"})) << direction;
  }
  EXPECT_EQ(ReadFileBytes(dir / "REPORT.TXT"), plain);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "REPORT.enc")));
}

TEST(SecurityTest, ANameThatAppearsAfterTheIntermediateNameWasChosenIsNeverClobbered) {
  ScriptedConsole console;
  ResetRunState(console);
  TempDir dir;
  WriteFileBytes(dir / "REPORT.TXT", PseudoRandomBytes(900, 9));
  const std::string chosen = FreeIntermediateName(dir / "REPORT.TXT", "enc");
  ASSERT_EQ(chosen, dir / "REPORT.enc");
  // Another process takes the name between the choice and the create.
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  WriteFileBytes(chosen, theirs);
  CreateOptions exclusive;
  exclusive.exclusive = true;
  exclusive.removeIfRunEnds = true;
  EXPECT_EQ(RunToEnd([&] { RunLengthEncode(dir / "REPORT.TXT", chosen, exclusive); }), ErrorFileExists);
  EXPECT_EQ(ReadFileBytes(chosen), theirs);
  fs::remove(chosen);
  fs::create_symlink(dir / "made", chosen);
  EXPECT_EQ(RunToEnd([&] { RunLengthEncode(dir / "REPORT.TXT", chosen, exclusive); }), ErrorFileExists);
  EXPECT_FALSE(fs::exists(dir / "made"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(chosen)));
}

}  // namespace
