// The end signals while a job runs and while a search waits at its pause: the
// run ends at once with 128 + the signal's number, the terminal is left as it
// was found, and no new file is left beside the processed one. SIGINT
// (Ctrl-C) changes nothing.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

const std::string PauseMark = "\xE2\x89\xA1 More \xE2\x89\xA1";

// True once the process holds `path` open: the job has opened it for its
// in-place pass, which follows at once.
bool InPlacePassRuns(pid_t pid, const std::string& path) { return !OpenInodes(pid, path).empty(); }

void ExpectTerminalAsFound(TmuxSession& session) {
  EXPECT_FALSE(session.TerminalModeBefore().empty());
  EXPECT_EQ(session.TerminalModeAfter(), session.TerminalModeBefore());
}

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TmuxSession::Available()) << "these tests need tmux (scripts/test installs it)"; }

  // Files f10 to f34 in S; with paging the pause comes after f29, before its job.
  std::map<std::string, Bytes> MakeSearchTree() {
    std::map<std::string, Bytes> files;
    fs::create_directories(root);
    for (int i = 0; i < 25; ++i) {
      const std::string name = "f" + std::to_string(10 + i);
      files[name] = PseudoRandomBytes(200 + static_cast<size_t>(i), static_cast<unsigned>(i) + 60);
      WriteFileBytes(root + "/" + name, files[name]);
    }
    return files;
  }

  // The files up to `last` hold their layer-2 ciphertext, the others their
  // plain bytes, and no other name is there.
  void ExpectDoneUpTo(const std::string& last, const std::map<std::string, Bytes>& files) {
    Names names;
    for (const auto& [name, plain] : files) {
      names.push_back(name);
      const Bytes expected = name <= last ? Layer2Cipher(FaultKey, plain) : plain;
      EXPECT_EQ(ReadFileBytes(root + "/" + name), expected) << name << (name <= last ? " done" : " untouched");
    }
    EXPECT_EQ(ListNames(root), names);
  }

  TempDir dir;
  const std::string root = dir / "S";
};

TEST_F(SignalTest, TerminateDuringTheFirstPassLeavesTheFileHalfDoneAndTheTerminalAsFound) {
  const std::string file = dir / "big";
  const Bytes plain = PseudoRandomBytes(LongPassLength(), 1);
  WriteFileBytes(file, plain);
  TmuxSession session({ExecutablePath(), "e", FaultKey, "N", file});
  const int pid = session.ProgramProcessId();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(PollUntil([&] { return InPlacePassRuns(pid, file); })) << session.CaptureText();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM);
  ExpectTerminalAsFound(session);
  EXPECT_EQ(session.CaptureText().find("Finished"), std::string::npos) << session.CaptureText();
  // Stopped in its first pass, the job leaves the one file with its length:
  // what the pass had written is ciphertext, the rest as it was.
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
  EXPECT_TRUE(IsPrefixDoneRestUntouched(ReadFileBytes(file), CipherUnder(FaultKey, plain), plain));
}

TEST_F(SignalTest, TerminateDuringALayer2JobLeavesTheFileAsItWasAndNoNewFile) {
  const std::string file = dir / "big";
  const Bytes plain = PseudoRandomBytes(LongPassLength() / 2, 2);
  WriteFileBytes(file, plain);
  LiveProgram program({"e", FaultKey, "Y", "big"}, dir.Path().string());
  // The job writes its result into a new file beside the file.
  ASSERT_TRUE(PollUntil([&] { return !OpenInodes(program.Pid(), dir / "big.enc").empty(); })) << program.Out();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 128 + SIGTERM);
  EXPECT_EQ(program.Err(), "");
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
  EXPECT_EQ(ReadFileBytes(file), plain);
}

TEST_F(SignalTest, InterruptDuringAPassChangesNothing) {
  const std::string file = dir / "big";
  const Bytes plain = PseudoRandomBytes(LongPassLength(), 3);
  WriteFileBytes(file, plain);
  LiveProgram program({"e", FaultKey, "N", "big"}, dir.Path().string());
  ASSERT_TRUE(PollUntil([&] { return InPlacePassRuns(program.Pid(), file); }));
  program.Signal(SIGINT);
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
  EXPECT_NE(program.Out().find("Finished : "), std::string::npos) << program.Out();
  EXPECT_EQ(ListNames(dir.Path().string()), Names{"big"});
  EXPECT_EQ(ReadFileBytes(file), CipherUnder(FaultKey, plain));
}

TEST_F(SignalTest, TerminateAtAPauseEndsTheSearchWithTheTerminalAsFound) {
  const auto files = MakeSearchTree();
  TmuxSession session({ExecutablePath(), "e", FaultKey, "Y", root + "/*/p"});
  ASSERT_TRUE(session.WaitForText("More")) << session.CaptureText();
  const int pid = session.ProgramProcessId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(session.WaitForExit(), 128 + SIGTERM);
  ExpectTerminalAsFound(session);
  ExpectDoneUpTo("f28", files);
}

TEST_F(SignalTest, EndSignalsAtAPauseWithInputAPipeEndTheSearchAndInterruptIsIgnored) {
  const auto files = MakeSearchTree();
  for (const int signal : {SIGTERM, SIGHUP}) {
    LiveProgram program({"e", FaultKey, "Y", root + "/*/p"}, dir.Path().string());
    ASSERT_TRUE(program.WaitForOutput(PauseMark)) << program.Out();
    program.Signal(signal);
    EXPECT_EQ(program.WaitForExit(), 128 + signal);
    EXPECT_EQ(program.Err(), "");
    ExpectDoneUpTo("f28", files);
    for (const auto& [name, plain] : files) WriteFileBytes(root + "/" + name, plain);
  }
  LiveProgram program({"e", FaultKey, "Y", root + "/*/p"}, dir.Path().string());
  ASSERT_TRUE(program.WaitForOutput(PauseMark)) << program.Out();
  program.Signal(SIGINT);
  // Still waiting at the pause: a key goes on, and the search ends as usual.
  EXPECT_FALSE(program.WaitForExit(Milliseconds(200)));
  program.Send(" ");
  program.CloseInput();
  EXPECT_EQ(program.WaitForExit(), 0) << program.Err();
  EXPECT_NE(program.Out().find("I found : 25 file(s)"), std::string::npos) << program.Out();
  ExpectDoneUpTo("f34", files);
}

}  // namespace
