// Faults during layer-2 jobs, through the real executable: a disk that fills
// at each stage of both directions and of the dialog's flows, kill -9 at a
// spread of moments, a reader that closes the pipe during a search, and the
// refusal of a decryption that cannot be right. After each, every file is
// exactly as before or completely processed, and at most the one new file of
// a job killed outright is left beside it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "jobs/layer2_flows.h"
#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/system_call_hold.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t PageSize = 4096;
size_t RoundedToPages(size_t bytes) { return (bytes + PageSize - 1) / PageSize * PageSize; }

// The line that ends the report of a layer-2 job that failed before its result took the name.
std::string Layer2Untouched(const std::string& name) {
  return "Layer 2 left \"" + name + "\" as it was; it needs room for a second copy of the file while it runs.\n";
}

void SkipUnlessRoot() {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
}

// The layer-2 ciphertext of `plain` as the program makes it, in a scratch directory.
Bytes EncryptedByTheProgram(const Bytes& plain, const std::string& key = FaultKey) {
  TempDir scratch;
  WriteFileBytes(scratch / "f", plain);
  const ProgramResult result = RunExecutable({"e", key, "Y", "f"}, scratch.Path().string());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return ReadFileBytes(scratch / "f");
}

// The plain bytes whose encryption under `key` (without layer 2) is
// `cipher`, as the program decrypts them.
Bytes DecryptedByTheProgram(const std::string& key, const Bytes& cipher) {
  TempDir scratch;
  WriteFileBytes(scratch / "f", cipher);
  const ProgramResult result = RunExecutable({"d", key, "N", "f"}, scratch.Path().string());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return ReadFileBytes(scratch / "f");
}

struct Direction {
  const char* mode;
  const char* suffix;  // of the new file
};
const Direction Encryption{"e", "enc"};
const Direction Decryption{"d", "clr"};

// Runs `job` in both directions, each on a fresh tmpfs that holds the file
// (the plain bytes, or their layer-2 ciphertext, under `name`) and `share` of
// the result, for every share given.
void OnEachFullDisk(const Bytes& plain, const std::vector<double>& shares, const std::string& name,
                    const std::function<void(const Direction&, const std::string& where, const Bytes& before,
                                             const std::string& what)>& job) {
  const Bytes layered = EncryptedByTheProgram(plain);
  for (const Direction& direction : {Encryption, Decryption}) {
    const bool encrypting = direction.mode == Encryption.mode;
    const Bytes& before = encrypting ? plain : layered;
    const size_t resultSize = encrypting ? layered.size() : plain.size();
    for (const double share : shares) {
      const std::string what = std::string(direction.mode) + " with room for " + std::to_string(share);
      TempDir dir;
      SizedTmpfs disk(dir / "disk", RoundedToPages(before.size()) + RoundedToPages(size_t(share * resultSize)));
      if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
      const std::string where = dir / "disk";
      WriteFileBytes(where + "/" + name, before);
      job(direction, where, before, what);
    }
  }
}

TEST(Layer2FaultTest, ADiskThatFillsAtAnyStageLeavesTheFileAsItWas) {
  SkipUnlessRoot();
  // The share of the result that fits: none, some, most: the writes fail at
  // the first chunk written, in the middle, and near the end.
  OnEachFullDisk(
      PseudoRandomBytes(2 << 20, 11), {0.0, 0.45, 0.9}, "REPORT.TXT",
      [](const Direction& direction, const std::string& where, const Bytes& before, const std::string& what) {
        const ProgramResult result = RunExecutable({direction.mode, FaultKey, "Y", "REPORT.TXT"}, where);
        EXPECT_EQ(result.exitCode, 101) << what << result.err;
        EXPECT_EQ(result.err, "Runtime error 101 at write \"REPORT." + std::string(direction.suffix) +
                                  "\".\nReason: No space left on device.\n" + Layer2Untouched("REPORT.TXT"))
            << what;
        EXPECT_NE(result.out.find("Calculating Layer 2..."), std::string::npos) << what << result.out;
        EXPECT_EQ(result.out.find("Finished"), std::string::npos) << what << result.out;
        EXPECT_EQ(ListNames(where), Names{"REPORT.TXT"}) << what;
        EXPECT_EQ(ReadFileBytes(where + "/REPORT.TXT"), before) << what;
      });
}

TEST(Layer2FaultTest, ADiskThatFillsDuringTheDialogsFlowsLeavesTheInputAsItWas) {
  SkipUnlessRoot();
  OnEachFullDisk(
      PseudoRandomBytes(1500 << 10, 12), {0.0, 0.6}, "IN.TXT",
      [](const Direction& direction, const std::string& where, const Bytes& before, const std::string& what) {
        const ProgramResult result = RunExecutable({}, where, DialogKeys(direction.mode, "IN.TXT", "OUT.TXT", true));
        EXPECT_EQ(result.exitCode, 101) << what << result.err;
        EXPECT_EQ(result.err, "Runtime error 101 at write \"OUT.TXT\".\nReason: No space left on device.\n" +
                                  Layer2Untouched("IN.TXT"))
            << what;
        EXPECT_EQ(ListNames(where), Names{"IN.TXT"}) << what;
        EXPECT_EQ(ReadFileBytes(where + "/IN.TXT"), before) << what;
      });
}

TEST(Layer2FaultTest, KillNineLeavesANewFileOnlyBetweenItsNamingAndItsPlace) {
  ASSERT_TRUE(ProgramOnPath("strace")) << "this test needs strace (scripts/test installs it)";
  TempDir dir;
  const std::string file = dir / "REPORT.TXT";
  // A little over a chunk of the pass: the new file takes two writes or more.
  const Bytes plain = PseudoRandomBytes((size_t{9} << 17) + 1000, 13);
  WriteFileBytes(file, plain);
  ASSERT_EQ(RunExecutable({"e", FaultKey, "Y", "REPORT.TXT"}, dir.Path().string()).exitCode, 0);
  const Bytes layered = ReadFileBytes(file);

  // kill -9 at known points of the job, not after timed waits: at the first
  // and the second write of the new file, as it is put on disk, as it is
  // given its name, at the exchange that puts it in the file's place, at the
  // removal of the old bytes under the new file's name, and at the very end.
  // Only the last two calls of its naming find the new file named.
  enum class Left { Nothing, TheResult, TheOldFile };  // under the new file's name
  struct Kill {
    SystemCallHold at;
    bool done;  // the file holds the result afterwards, else it is as it was
    Left left;
  };
  const std::vector<Kill> kills = {
      {{"pwrite64", "1", "signal=SIGKILL"}, false, Left::Nothing},
      {{"pwrite64", "2", "signal=SIGKILL"}, false, Left::Nothing},
      {{"fsync", "1", "signal=SIGKILL"}, false, Left::Nothing},
      {{"linkat", "1", "signal=SIGKILL"}, false, Left::Nothing},
      {{"renameat2", "1", "signal=SIGKILL"}, false, Left::TheResult},
      {{"unlink", "1", "signal=SIGKILL"}, true, Left::TheOldFile},
      {{"exit_group", "1", "signal=SIGKILL"}, true, Left::Nothing},
  };
  for (const Direction& direction : {Encryption, Decryption}) {
    const bool encrypting = direction.mode == Encryption.mode;
    const Bytes& before = encrypting ? plain : layered;
    const Bytes& after = encrypting ? layered : plain;
    const std::string newFile = std::string("REPORT.") + direction.suffix;
    for (const Kill& kill : kills) {
      const std::string what = std::string(direction.mode) + ", kill at " + kill.at.call + " " + kill.at.when;
      WriteFileBytes(file, before);
      const CommandResult run =
          RunShellCommand("cd " + ShellQuoted(dir.Path().string()) + " && " + HoldPrefixForShell(kill.at) +
                          ShellQuoted(ExecutablePath()) + " " + direction.mode + " " + FaultKey + " Y REPORT.TXT");
      ASSERT_EQ(run.exitCode, 128 + SIGKILL) << what << ": the job ended before the call\n" << run.output;
      EXPECT_TRUE(ReadFileBytes(file) == (kill.done ? after : before)) << what;
      Names expected = {"REPORT.TXT"};
      if (kill.left != Left::Nothing) expected.push_back(newFile);
      std::sort(expected.begin(), expected.end());
      Names names = ListNames(dir.Path().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, expected) << what;
      if (kill.left != Left::Nothing && fs::exists(dir / newFile)) {
        EXPECT_TRUE(ReadFileBytes(dir / newFile) == (kill.left == Left::TheResult ? after : before)) << what;
      }
      fs::remove(dir / newFile);
    }
  }
}

// Files f10 to f15 of 100 KiB in S, each with bytes of its own.
std::map<std::string, Bytes> MakeSearchTree(const std::string& root) {
  std::map<std::string, Bytes> files;
  fs::create_directories(root);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(10 + i);
    files[name] = PseudoRandomBytes((100 << 10) + static_cast<size_t>(i), static_cast<unsigned>(i) + 60);
    WriteFileBytes(root + "/" + name, files[name]);
  }
  return files;
}

TEST(Layer2FaultTest, AReaderThatClosesThePipeLeavesEveryFileBeforeOrDone) {
  // head quits after the header, in the listing, in the middle of the jobs
  // and near the end.
  std::map<std::string, Bytes> layered;
  for (const int lines : {3, 9, 20, 34}) {
    TempDir dir;
    const std::string root = dir / "S";
    const auto files = MakeSearchTree(root);
    if (layered.empty()) {
      for (const auto& [name, plain] : files) layered[name] = Layer2Cipher(FaultKey, plain);
    }
    const CommandResult result =
        RunShellCommand("cd " + ShellQuoted(dir.Path().string()) + " && " + ShellQuoted(ExecutablePath()) + " e " +
                        ShellQuoted(FaultKey) + " Y './S/*' | head -n " + std::to_string(lines) + " >/dev/null");
    EXPECT_EQ(result.exitCode, 0) << lines << result.output;
    int leftOver = 0;
    for (const auto& [name, plain] : files) {
      const Bytes now = ReadFileBytes(root + "/" + name);
      EXPECT_TRUE(now == plain || now == layered.at(name)) << name << " after " << lines << " lines";
    }
    for (const std::string& name : ListNames(root)) {
      if (files.count(name) == 0) {
        ++leftOver;
        EXPECT_TRUE(name.ends_with(".enc")) << name;
      }
    }
    EXPECT_LE(leftOver, 1) << lines;
  }
}

TEST(Layer2FaultTest, EachStageLineShowsWhileTheJobRuns) {
  TempDir dir;
  WriteFileBytes(dir / "big", PseudoRandomBytes(LongPassLength(), 14));
  LiveProgram program({"e", FaultKey, "Y", "big"}, dir.Path().string());
  ASSERT_TRUE(program.WaitForOutput("Encrypting...", 2)) << program.Out() << program.Err();
  EXPECT_NE(program.Out().find("Encrypting...\nCalculating Layer 2...\nEncrypting..."), std::string::npos)
      << program.Out();
  EXPECT_EQ(program.Out().find("Finished"), std::string::npos) << program.Out();
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
}

std::string RefusalReport(const std::string& name) {
  return "The key or the layer 2 answer does not fit \"" + name + "\"; the file is left as it was.\n";
}

TEST(Layer2FaultTest, ADecryptionThatCannotBeRightIsRefusedAndChangesNothing) {
  TempDir dir;
  const std::string file = dir / "REPORT.TXT";
  const Bytes plain = PseudoRandomBytes(20000, 15);
  struct Case {
    const char* what;
    Bytes stored;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"a wrong key", EncryptedByTheProgram(plain), "Wrong"},
      {"Y on a file without layer 2", CipherUnder(FaultKey, plain), FaultKey},
      {"Y on a file of odd length without layer 2", CipherUnder(FaultKey, Bytes(plain.begin(), plain.begin() + 333)),
       FaultKey},
      {"a wrong key on a file whose first pass gives one long run",
       EncryptedByTheProgram(DecryptedByTheProgram(FaultKey, Bytes(1 << 20, 0))), "Wrong"},
  };
  for (const Case& refused : cases) {
    WriteFileBytes(file, refused.stored);
    const ProgramResult result = RunExecutable({"d", refused.key, "Y", "REPORT.TXT"}, dir.Path().string());
    EXPECT_EQ(result.exitCode, ExitLayer2DoesNotFit) << refused.what;
    EXPECT_EQ(result.err, RefusalReport("REPORT.TXT")) << refused.what;
    EXPECT_EQ(ListNames(dir.Path().string()), Names{"REPORT.TXT"}) << refused.what;
    EXPECT_EQ(ReadFileBytes(file), refused.stored) << refused.what;
  }
}

// 1 MiB whose first pass gives nothing but zeros codes to 8 226 bytes that
// decode to 127 times their length; it is a genuine layer-2 file all the same.
TEST(Layer2FaultTest, AFileWhoseFirstPassGivesOneLongRunRoundTrips) {
  TempDir dir;
  const std::string file = dir / "p";
  const Bytes plain = DecryptedByTheProgram(FaultKey, Bytes(1 << 20, 0));
  WriteFileBytes(file, plain);
  const ProgramResult encrypted = RunExecutable({"e", FaultKey, "Y", "p"}, dir.Path().string());
  ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
  EXPECT_EQ(ReadFileBytes(file).size(), 8226u);
  const ProgramResult decrypted = RunExecutable({"d", FaultKey, "Y", "p"}, dir.Path().string());
  EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
  EXPECT_EQ(ReadFileBytes(file), plain);
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"p"});
}

TEST(Layer2FaultTest, ARefusedDecryptionNeverFillsTheDisk) {
  SkipUnlessRoot();
  TempDir dir;
  // 8 MiB of bytes that no key made: decoded as a layer-2 file they would
  // give about half a gigabyte; the disk has 1 MiB to spare.
  const Bytes stored = PseudoRandomBytes(8 << 20, 16);
  SizedTmpfs disk(dir / "disk", stored.size() + (1 << 20));
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  const std::string where = dir / "disk";
  WriteFileBytes(where + "/g", stored);
  const ProgramResult result = RunExecutable({"d", FaultKey, "Y", "g"}, where);
  EXPECT_EQ(result.exitCode, ExitLayer2DoesNotFit) << result.err;
  EXPECT_EQ(result.err, RefusalReport("g"));
  EXPECT_EQ(ListNames(where), Names{"g"});
  EXPECT_EQ(ReadFileBytes(where + "/g"), stored);
}

TEST(Layer2FaultTest, ARefusedDecryptionEndsASearchWithTheFilesBeforeItDone) {
  TempDir dir;
  const std::string root = dir / "S";
  const auto files = MakeSearchTree(root);
  std::map<std::string, Bytes> stored;
  for (const auto& [name, plain] : files) {
    stored[name] = EncryptedByTheProgram(plain, name == "f12" ? "Other" : FaultKey);
    WriteFileBytes(root + "/" + name, stored[name]);
  }
  const ProgramResult result = RunExecutable({"d", FaultKey, "Y", root + "/*"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, ExitLayer2DoesNotFit) << result.err;
  EXPECT_EQ(result.err, RefusalReport(root + "/f12") + CutSearchNoteOf("d"));
  EXPECT_EQ(WithoutCutSearchRecord(ListNames(root)), (Names{"f10", "f11", "f12", "f13", "f14", "f15"}));
  for (const auto& [name, plain] : files) {
    const Bytes& expected = name < "f12" ? plain : stored.at(name);
    EXPECT_EQ(ReadFileBytes(root + "/" + name), expected) << name;
  }
}

TEST(Layer2FaultTest, ARefusedDecryptionInTheDialogLeavesTheInputAndNoOutput) {
  TempDir dir;
  const Bytes layered = EncryptedByTheProgram(PseudoRandomBytes(30000, 17));
  WriteFileBytes(dir / "IN.TXT", layered);
  const ProgramResult result =
      RunExecutable({}, dir.Path().string(), DialogKeys("d", "IN.TXT", "OUT.TXT", true, "Wrong"));
  EXPECT_EQ(result.exitCode, ExitLayer2DoesNotFit) << result.err;
  EXPECT_EQ(result.err, RefusalReport("IN.TXT"));
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"IN.TXT"});
  EXPECT_EQ(ReadFileBytes(dir / "IN.TXT"), layered);
}

}  // namespace
