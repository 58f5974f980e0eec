// Two runs on one file: the job holds an exclusive lock on the file it
// transforms, and on every file it puts under that name, until it ends; a run
// that finds the file locked leaves it as it was and names it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string LockedReport(const std::string& name) {
  return "Runtime error 5 at lock \"" + name +
         "\": another run is working on it; it was left as it was.\nReason: Another run holds a lock on it.\n";
}

// A lock on a file held by the test, as another run would hold it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    locked_ = descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  int descriptor_;
  bool locked_ = false;
};

// True when the process holds a flock on the file with inode `inode`, as
// /proc/locks shows it ("1: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF").
bool HoldsLockOn(pid_t pid, ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string owner = " " + std::to_string(pid) + " ";
  const std::string file = ":" + std::to_string(inode) + " ";
  while (std::getline(locks, line)) {
    if (line.find("FLOCK") != std::string::npos && line.find(owner) != std::string::npos &&
        line.find(file) != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct LockedRun {
  const char* what;
  std::vector<std::string> arguments;
  std::string input;     // keys for the dialog
  std::string reported;  // the name in the report
};

TEST(LockTest, AFileLockedByAnotherRunIsLeftAsItWas) {
  TempDir dir;
  fs::create_directories(dir / "S/sub");
  const Bytes plain = PseudoRandomBytes(5000, 1), before = PseudoRandomBytes(3000, 2);
  const std::vector<LockedRun> runs = {
      {"encrypt", {"e", FaultKey, "N", "f.txt"}, "", "f.txt"},
      {"decrypt", {"d", FaultKey, "N", "f.txt"}, "", "f.txt"},
      {"encrypt, layer 2", {"e", FaultKey, "Y", "f.txt"}, "", "f.txt"},
      {"decrypt, layer 2", {"d", FaultKey, "Y", "f.txt"}, "", "f.txt"},
      {"search", {"e", FaultKey, "Y", "S/*.txt"}, "", "S/sub/f.txt"},
      {"dialog", {}, "ef.txt\rout.bin\r" + FaultKey + "\rn\r", "f.txt"},
      {"dialog, layer 2", {}, "df.txt\rout.bin\r" + FaultKey + "\ry\r", "f.txt"},
  };
  for (const LockedRun& run : runs) {
    const bool search = run.reported.find('/') != std::string::npos;
    const std::string file = search ? dir / "S/sub/f.txt" : dir / "f.txt";
    WriteFileBytes(file, plain);
    WriteFileBytes(dir / "S/a.txt", before);
    const ino_t inode = InodeOf(file);
    HeldLock other(file);
    ASSERT_TRUE(other.Locked());
    const ProgramResult result = RunExecutable(run.arguments, dir.Path().string(), run.input);
    EXPECT_EQ(result.exitCode, 5) << run.what;
    EXPECT_NE(result.err.find(LockedReport(run.reported)), std::string::npos) << run.what << ": " << result.err;
    EXPECT_EQ(ReadFileBytes(file), plain) << run.what;
    EXPECT_EQ(InodeOf(file), inode) << run.what;
    EXPECT_FALSE(fs::exists(dir / "out.bin")) << run.what;
    // A search does the files before the locked one.
    EXPECT_EQ(ReadFileBytes(dir / "S/a.txt"), search ? Layer2Cipher(FaultKey, before) : before) << run.what;
    EXPECT_EQ(ListNames(dir / "S/sub"), search ? Names{"f.txt"} : Names{}) << run.what;
    fs::remove(file);
  }
}

// A second run started while the first one's job works on the file, with and
// without layer 2 (whose new file takes the name only at the end).
TEST(LockTest, ASecondRunWhileTheFirstWorksChangesNothing) {
  TempDir dir;
  const std::string file = dir / "big";
  const Bytes plain = PseudoRandomBytes(LongPassLength(), 3);
  for (const bool layer2 : {false, true}) {
    WriteFileBytes(file, plain);
    LiveProgram first({"e", FaultKey, layer2 ? "Y" : "N", "big"}, dir.Path().string());
    const auto working = [&] { return HoldsLockOn(first.Pid(), InodeOf(file)); };
    ASSERT_TRUE(PollUntil(working)) << first.Out() << first.Err();
    // Held still meanwhile, so that however slow the second runs are, the
    // first one's job is not over before they are.
    first.Signal(SIGSTOP);
    for (const std::string direction : {"e", "d"}) {
      const ProgramResult second = RunExecutable({direction, FaultKey, "N", "big"}, dir.Path().string());
      EXPECT_EQ(second.exitCode, 5) << "layer 2: " << layer2 << ", " << direction << ": " << second.err;
      EXPECT_EQ(second.err, LockedReport("big")) << "layer 2: " << layer2;
    }
    first.Signal(SIGCONT);
    ASSERT_EQ(first.WaitForExit(), 0) << first.Err();
    EXPECT_NE(ReadFileBytes(file), plain);
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
    // Once the first run has ended the file is free again, and one decryption
    // brings it back: the second runs changed nothing.
    const ProgramResult back = RunExecutable({"d", FaultKey, layer2 ? "Y" : "N", "big"}, dir.Path().string());
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(ReadFileBytes(file), plain);
  }
}

}  // namespace
