// A file saved under the name of the file a layer-2 job works on, while the
// job runs (what an editor's save does: a new file renamed over the name), or
// the file moved away, through the real executable. The job is held
// (SIGSTOP) once its first pass has begun, the name is changed, and the job
// goes on (SIGCONT). The name's file is never replaced: the run ends with the
// report and its code, and the job's new file is removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reliability/fault_fixtures.h"
#include "reliability/live_program.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string Name = "f.dat";
const Bytes Saved = {'n', 'e', 'w', '\n'};

struct SwapCase {
  std::string mode;  // "e" or "d"
  bool menu;         // the dialog's flow, its output file "out.dat"; else the command line
  bool movedAway;    // the file renamed to "moved.dat"; else a new file saved under the name
  int exitCode;
};

std::string Describe(const SwapCase& c) {
  return c.mode + (c.menu ? " in the menu" : " on the command line") +
         (c.movedAway ? ", the file moved away" : ", a new file saved under the name");
}

std::string NewFileOf(const SwapCase& c) {
  if (c.menu) return "out.dat";
  return c.mode == "e" ? "f.enc" : "f.clr";
}

std::string ExpectedReport(const SwapCase& c) {
  const std::string location = "rename \"" + NewFileOf(c) + "\" to \"" + Name + "\".\n";
  if (c.movedAway) {
    return "Runtime error 2 at " + location + "Reason: \"" + Name +
           "\" was removed or renamed while the job ran.\nThe job's result was removed.\n";
  }
  return "Runtime error 80 at " + location + "Reason: Another file was saved as \"" + Name +
         "\" while the job ran.\nIt was left as it is, and the job's result was removed.\n";
}

TEST(NameSwapTest, AFileSavedOrMovedDuringALayer2JobIsNeverReplaced) {
  const std::vector<SwapCase> cases = {
      {"e", false, false, 80}, {"d", false, false, 80}, {"e", true, false, 80},
      {"d", true, false, 80},  {"e", false, true, 2},   {"d", true, true, 2},
  };
  const Bytes plain = PseudoRandomBytes(LongPassLength() / 4, 41);
  Bytes layered;
  {
    TempDir scratch;
    WriteFileBytes(scratch / Name, plain);
    ASSERT_EQ(RunExecutable({"e", FaultKey, "Y", Name}, scratch.Path().string()).exitCode, 0);
    layered = ReadFileBytes(scratch / Name);
  }
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    TempDir dir;
    const std::string file = dir / Name;
    const Bytes& before = c.mode == "e" ? plain : layered;
    WriteFileBytes(file, before);
    const ino_t original = InodeOf(file);
    const std::string newFile = dir / NewFileOf(c);

    std::unique_ptr<LiveProgram> program;
    if (c.menu) {
      program = std::make_unique<LiveProgram>(std::vector<std::string>{}, dir.Path().string());
      program->Send(DialogKeys(c.mode, Name, "out.dat", true));
      program->CloseInput();
    } else {
      program =
          std::make_unique<LiveProgram>(std::vector<std::string>{c.mode, FaultKey, "Y", Name}, dir.Path().string());
    }
    // The job's first pass writes its line as it starts.
    ASSERT_TRUE(program->WaitForOutput(c.mode == "e" ? "Encrypting..." : "Decrypting..."))
        << program->Out() << program->Err();
    ASSERT_TRUE(program->Hold());
    ASSERT_EQ(InodeOf(file), original) << "the job was done before it was held";
    // On the command line the new file has no name until it takes the file's place.
    EXPECT_EQ(fs::exists(newFile), c.menu);
    if (c.movedAway) {
      fs::rename(file, dir / "moved.dat");
    } else {
      WriteFileBytes(dir / "t", Saved);
      fs::rename(dir / "t", file);
    }
    program->Release();

    EXPECT_EQ(program->WaitForExit(), c.exitCode);
    EXPECT_EQ(program->Err(), ExpectedReport(c));
    EXPECT_EQ(program->Out().find("Finished"), std::string::npos) << program->Out();
    if (c.movedAway) {
      EXPECT_EQ(ListNames(dir.Path().string()), Names{"moved.dat"});
      EXPECT_EQ(ReadFileBytes(dir / "moved.dat"), before);
    } else {
      EXPECT_EQ(ListNames(dir.Path().string()), Names{Name});
      EXPECT_EQ(ReadFileBytes(file), Saved);
    }
  }
}

}  // namespace
