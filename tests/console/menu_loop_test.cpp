// The menu loop with the real jobs behind it, through the scripted console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/interactive_run_fixture.h"
#include "jobs/file_job.h"
#include "platform/terminal/console.h"
#include "run/run_settings.h"
#include "startup/menu_loop.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// ScreenHolds and the transcript searches compare byte for byte, so this text must keep the
// spelling and the two blanks after the colon that the program writes.
const std::string Notice = "NOTICE :  Your orignal file will be used with this option";
const std::string PressAnyKey = "Please press any key of your choosing on the keyboard...";

// Each row is searched on its own, so a text that runs over from one row to the next is not found.
// Rows count from 1.
bool ScreenHolds(const Screen& screen, const std::string& text) {
  for (int row = 1; row <= ScreenRows; ++row) {
    if (RowText(screen, row).find(text) != std::string::npos) return true;
  }
  return false;
}

class MenuLoopTest : public InteractiveRunTest {
 protected:
  void SetUp() override {
    InteractiveRunTest::SetUp();
    WriteFileBytes(dir / "plain.bin", plain);
  }

  // 70000 bytes do not fit a 16-bit count: a size cut to 16 bits would come out as 4464 and fail
  // the size checks.
  const std::vector<unsigned char> plain = PseudoRandomBytes(70000, 7);
};

TEST_F(MenuLoopTest, EncryptIntoAnOutputFileDecryptIntoAThirdThenQuit) {
  // The answers stand in prompt order: input, output, key, layer 2. All keys are queued before the
  // loop starts, and the two dialogs try the refusal in both cases, "n" and "N".
  Keys("e", {"plain.bin", "enc.bin", "a secret", "n"});
  Keys("d", {"enc.bin", "dec.bin", "a secret", "N"});
  console.Type("q");
  EXPECT_EQ(RunToEnd([] { ReturnToMenu(); }), 0);
  // No key left over shows that the dialogs and the menu took exactly the keys scripted for them.
  EXPECT_EQ(console.KeysLeft(), 0u);
  EXPECT_EQ(ReadFileBytes(dir / "plain.bin"), plain) << "the input stays as it was";
  const std::vector<unsigned char> encrypted = ReadFileBytes(dir / "enc.bin");
  EXPECT_EQ(encrypted.size(), plain.size());
  EXPECT_NE(encrypted, plain);
  EXPECT_EQ(ReadFileBytes(dir / "dec.bin"), plain);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dec.bin", "enc.bin", "plain.bin"}));
  EXPECT_EQ(RowText(TheScreen, 1), "Thulex Version 1.0");
  // The file pair is global and outlives the run, so it can still be asked here whether both files
  // were closed.
  EXPECT_FALSE(IsOpen(TheFilePair.source));
  EXPECT_FALSE(IsOpen(TheFilePair.target));
}

TEST_F(MenuLoopTest, Layer2BothWaysWithTheNoticeAndItsKeyWaitBeforeEachJob) {
  // Must come before the run, because only key waits after this call leave a screen behind.
  console.StartRecording();
  Keys("e", {"plain.bin", "out1.bin", "a secret", "Y"});
  console.Type("x");  // the notice's key
  Keys("d", {"plain.bin", "out2.bin", "a secret", "y"});
  console.Type("z");
  console.Type("q");
  EXPECT_EQ(RunToEnd([] { ReturnToMenu(); }), 0);
  EXPECT_EQ(console.KeysLeft(), 0u);
  // Both jobs work on plain.bin, the second on what the first left there, so the old bytes return
  // only if decryption undoes the encryption.
  EXPECT_EQ(ReadFileBytes(dir / "plain.bin"), plain) << "the result is under the input name";
  EXPECT_EQ(Names(), (std::vector<std::string>{"plain.bin"})) << "the output names are gone";

  // The notice stands on the screen at a key wait of its own, before any pass.
  int noticeWaits = 0;
  // Every key read leaves a screen, those at the menu and the prompts included, so the loop picks
  // out the ones that show the notice.
  for (const Screen& screen : console.ScreensAtKeyWaits()) {
    if (!ScreenHolds(screen, PressAnyKey)) continue;
    ++noticeWaits;
    EXPECT_TRUE(ScreenHolds(screen, Notice));
    // Stops before the word that differs between the two jobs; the transcript checks below look
    // for "encrypted" and "decrypted".
    EXPECT_TRUE(ScreenHolds(screen, "          so plain.bin will be the "));
    EXPECT_FALSE(ScreenHolds(screen, "crypting...")) << "no pass before the key";
  }
  // One wait for each job. Without this count the test would also pass if no screen matched and
  // the checks in the loop never ran.
  EXPECT_EQ(noticeWaits, 2);
  const std::string& transcript = console.Transcript();
  EXPECT_NE(transcript.find("so plain.bin will be the encrypted file"), std::string::npos);
  EXPECT_NE(transcript.find("so plain.bin will be the decrypted file"), std::string::npos);
}

TEST_F(MenuLoopTest, EscapeAnswersComeBackToTheOneLoopAndTheNextJobRuns) {
  // Each round gives up at the key prompt, the third one. That out.bin is missing from the names
  // below shows that an abandoned dialog leaves no output file.
  for (int i = 0; i < 20; ++i) Keys("e", {"plain.bin", "out.bin", "\x1b"});
  Keys("e", {"plain.bin", "enc.bin", "k", "n"});
  console.Type("q");
  EXPECT_EQ(RunToEnd([] { ReturnToMenu(); }), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"enc.bin", "plain.bin"}));
  EXPECT_EQ(fs::file_size(dir / "enc.bin"), plain.size());
}

TEST_F(MenuLoopTest, AFinishedJobsLinesAreClearedByTheNextMenu) {
  console.StartRecording();
  Keys("e", {"plain.bin", "enc.bin", "k", "n"});
  console.Type("q");
  EXPECT_EQ(RunToEnd([] { ReturnToMenu(); }), 0);
  // The line has to be in the transcript first; otherwise its absence from the last menu would not
  // show that it was cleared.
  EXPECT_NE(console.Transcript().find("Finished : "), std::string::npos);
  // The last key read is the "q", so the last screen kept is the menu drawn after the job.
  const Screen& lastMenu = console.ScreensAtKeyWaits().back();
  EXPECT_TRUE(ScreenHolds(lastMenu, "Option  :"));
  EXPECT_FALSE(ScreenHolds(lastMenu, "Finished"));
  EXPECT_FALSE(ScreenHolds(lastMenu, "Started")) << "an interactive job writes no start line";
}

TEST_F(MenuLoopTest, TheEndOfInputAtTheNoticeEndsTheRun) {
  // No key is queued after the layer-2 answer, so the wait at the notice is the first to find the
  // input at its end.
  Keys("e", {"plain.bin", "out1.bin", "a secret", "Y"});
  EXPECT_EQ(RunToEnd([] { ReturnToMenu(); }), 0);
  EXPECT_TRUE(KeyboardEnded());
  EXPECT_FALSE(IsOpen(TheFilePair.source));
  EXPECT_FALSE(IsOpen(TheFilePair.target));
}

TEST(MenuProgramTest, TheProgramEndsWhenItsInputEndsAndLeavesNoOutputFile) {
  TempDir dir;
  WriteFileText(dir / "plain.txt", "hello");
  // Each input breaks off one stage later, with \r as the Enter key: "eplai" is the menu key e and
  // an unfinished file name.
  const struct {
    const char* where;
    std::string input;
  } cases[] = {
      {"menu", ""},
      {"input prompt", "eplai"},
      {"key prompt", "eplain.txt\rout.bin\rsec"},
      {"layer-2 prompt", "eplain.txt\rout.bin\rsecret\r"},
  };
  // The cases share one directory, so a file left by one would also fail those after it.
  for (const auto& c : cases) {
    const ProgramResult result = RunExecutable({}, dir.Path().string(), c.input);
    EXPECT_EQ(result.exitCode, 0) << c.where << result.err;
    EXPECT_NE(result.out.find("Thulex Version 1.0"), std::string::npos) << c.where << ": the exit banner";
    EXPECT_EQ(ListNames(dir.Path().string()), std::vector<std::string>{"plain.txt"}) << c.where;
  }
  // The same dialog carried to its end does write a file, 5 bytes for "hello", so the missing
  // output above comes from the input ending early.
  const ProgramResult result = RunExecutable({}, dir.Path().string(), "eplain.txt\renc.bin\rsecret\rn\rq");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(fs::file_size(dir / "enc.bin"), 5u);
  EXPECT_NE(ReadFileBytes(dir / "enc.bin"), ReadFileBytes(dir / "plain.txt"));
}

}  // namespace
