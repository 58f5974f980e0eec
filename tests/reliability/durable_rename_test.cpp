// The names a job gives the user's files survive a power cut: after the
// rename of a layer-2 job and after the menu's output file is written, the
// directory is put on disk (fsync) before the run ends. Watched with strace
// on the real executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct DurableCase {
  std::string what;
  std::string arguments;  // for the shell; empty: the menu, with `keys` on standard input
  std::string keys;
  bool layer2Input;        // the file holds a layer-2 ciphertext
  std::string lastChange;  // a part of the trace lines that change a name (rename, unlink) or put the file on disk
};

std::vector<std::string> TraceLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The index of the last line holding `part` (and `other`, when given); -1 when none does.
int LastLineWith(const std::vector<std::string>& lines, const std::string& part, const std::string& other = "") {
  for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
    const std::string& line = lines[static_cast<size_t>(i)];
    if (line.find(part) != std::string::npos && line.find(other) != std::string::npos) return i;
  }
  return -1;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(DurableRenameTest, TheDirectoryIsSyncedAfterTheLastChangeOfAName) {
  ASSERT_TRUE(ProgramOnPath("strace")) << "this test needs strace (scripts/test installs it)";
  const std::string key = FaultKey;
  const std::vector<DurableCase> cases = {
      {"command line, e with layer 2", "e " + key + " Y f.dat", "", false, "\"f.enc\""},
      {"command line, d with layer 2", "d " + key + " Y f.dat", "", true, "\"f.clr\""},
      {"menu, e with layer 2", "", DialogKeys("e", "f.dat", "out.dat", true), false, "\"out.dat\""},
      {"menu, d with layer 2", "", DialogKeys("d", "f.dat", "out.dat", true), true, "\"out.dat\""},
      {"menu, e without layer 2", "", DialogKeys("e", "f.dat", "out.dat", false), false, "/out.dat>)"},
  };
  const Bytes plain = PseudoRandomBytes(300000, 51);
  const Bytes layered = Layer2Cipher(FaultKey, plain);
  for (const DurableCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir scratch;
    const std::string dir = scratch / "d";
    fs::create_directory(dir);
    WriteFileBytes(dir + "/f.dat", c.layer2Input ? layered : plain);
    WriteFileText(scratch / "keys", c.keys);
    const std::string trace = scratch / "trace";
    const CommandResult run = RunShellCommand(
        "cd " + ShellQuoted(dir) + " && strace -f -y -qq -e trace=fsync,rename,renameat,renameat2,unlink,unlinkat -o " +
        ShellQuoted(trace) + " " + ShellQuoted(ExecutablePath()) + " " + c.arguments + " < " +
        ShellQuoted(scratch / "keys") + " > /dev/null");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> lines = TraceLines(trace);
    const int change = LastLineWith(lines, c.lastChange);
    // strace -y shows the directory's path behind the descriptor: "fsync(4</tmp/.../d>)".
    const int directorySync = LastLineWith(lines, "fsync(", "<" + fs::canonical(dir).string() + ">)");
    ASSERT_GE(change, 0) << Joined(lines);
    EXPECT_GT(directorySync, change) << Joined(lines);
  }
}

}  // namespace
