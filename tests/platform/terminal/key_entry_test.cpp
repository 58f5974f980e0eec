// The key parameter "-": the key read from standard input, or typed at a
// prompt without echo on a terminal (tmux), always the same key as that text
// given on the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_support.h"
#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

// The content of the test file in all these tests: a file that differs from it was encrypted, and
// one equal to it was restored or never touched.
const std::vector<unsigned char> Plain = PseudoRandomBytes(4000, 21);

TEST(KeyEntryTest, TheFirstLineOfInputIsTheKeyGivenOnTheCommandLine) {
  struct Case {
    std::string input;        // standard input of the run that reads the key
    std::string commandLine;  // the same key as a parameter
  };
  // Longer than the limit of 255: the run that reads all 300 letters must work with the same key
  // as one given only the first 255.
  const std::string longKey(300, 'k');
  const std::vector<Case> cases = {
      {"Sekret\n", "Sekret"},
      {"Sekret", "Sekret"},            // no line end at all
      {"Sekret\r\nrest\n", "Sekret"},  // a DOS line end, and more input behind it
      {"two words\n", "two words"},
      {"Pfund \xc2\xa3\n", "Pfund \xc2\xa3"},    // a code page character counts as one
      {longKey + "\n", longKey.substr(0, 255)},  // cut to the longest key
  };
  for (const Case& test : cases) {
    TempDir dir;
    WriteFileBytes(dir / "f", Plain);
    const ProgramResult encrypted = RunExecutable({"e", "-", "N", "f"}, dir.Path().string(), test.input);
    EXPECT_EQ(encrypted.exitCode, 0) << test.commandLine << encrypted.out;
    EXPECT_EQ(encrypted.out.find("Key"), std::string::npos) << "no prompt on a plain stream: " << encrypted.out;
    // Without this check a program that left the file alone in both runs would pass.
    EXPECT_NE(ReadFileBytes(dir / "f"), Plain) << test.commandLine;
    // Decrypting with the key as a parameter is the real comparison: the file comes back only if
    // both ways led to the same key.
    const ProgramResult decrypted = RunExecutable({"d", test.commandLine, "N", "f"}, dir.Path().string());
    EXPECT_EQ(decrypted.exitCode, 0) << test.commandLine;
    EXPECT_EQ(ReadFileBytes(dir / "f"), Plain) << test.commandLine;
  }
}

TEST(KeyEntryTest, TheKeyReadWorksWithLayerTwoBothWays) {
  TempDir dir;
  WriteFileBytes(dir / "f", Plain);
  // The first pair of runs reads the key for encrypting, the second pair for decrypting. These are
  // assertions that stop the test, since each run works on the file the one before it left.
  ASSERT_EQ(RunExecutable({"e", "-", "Y", "f"}, dir.Path().string(), "Lumpix\n").exitCode, 0);
  EXPECT_NE(ReadFileBytes(dir / "f"), Plain);
  ASSERT_EQ(RunExecutable({"d", "Lumpix", "Y", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "f"), Plain);
  ASSERT_EQ(RunExecutable({"e", "Lumpix", "Y", "f"}, dir.Path().string()).exitCode, 0);
  ASSERT_EQ(RunExecutable({"d", "-", "Y", "f"}, dir.Path().string(), "Lumpix\n").exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "f"), Plain);
  // The runs may leave no other file behind in the directory.
  EXPECT_EQ(ListNames(dir.Path().string()), std::vector<std::string>{"f"});
}

TEST(KeyEntryTest, NoKeyOrAnEmptyOneChangesNothing) {
  // No input at all and an empty first line have different messages. In the last case a key stands
  // on the second line, but only the first line counts, so it is still an empty key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "No key on standard input: nothing was changed.\n"},
      {"\n", "The key is empty: nothing was changed.\n"},
      {"\r\nKey\n", "The key is empty: nothing was changed.\n"},
  };
  for (const auto& [input, message] : cases) {
    TempDir dir;
    WriteFileBytes(dir / "f", Plain);
    const ProgramResult result = RunExecutable({"e", "-", "N", "f"}, dir.Path().string(), input);
    EXPECT_EQ(result.exitCode, 1) << input.size();
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(result.out, PlainBanner);
    EXPECT_EQ(ReadFileBytes(dir / "f"), Plain);
  }
}

TEST(KeyEntryTest, TheRestOfTheInputServesAsKeysOfTheSearch) {
  TempDir dir;
  WriteFileBytes(dir / "f", Plain);
  // The Escape behind the key is read at the search's first look for a key.
  const ProgramResult result = RunExecutable({"e", "-", "N", dir / "*"}, dir.Path().string(), "Key\n\x1b");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("Operation Canceled!"), std::string::npos) << result.out;
  // The cancel takes effect before the first match is counted, so the file is still untouched.
  EXPECT_NE(result.out.find("0 match[es] found so far"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFileBytes(dir / "f"), Plain);
}

class KeyPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running; a missing tmux is reported as a
    // failure, not as a skipped test.
    ASSERT_TRUE(TmuxSession::Available()) << "these tests need tmux (scripts/test installs it)";
    WriteFileBytes(dir / "f", Plain);
  }

  // The program on a terminal, its key typed at the prompt.
  std::unique_ptr<TmuxSession> Start(const std::string& mode) {
    // The mode is "e" or "d"; the single "-" makes the program ask for the key.
    auto session = std::make_unique<TmuxSession>(std::vector<std::string>{ExecutablePath(), mode, "-", "N", dir / "f"});
    // Waits for the prompt, so that a test does not type before the program is ready to read. It
    // is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(session->WaitForText("Key:")) << session->CaptureText();
    return session;
  }

  // Sends the text and then Enter as a key of its own. Tests that stop in the middle of a line
  // call SendText directly instead.
  void Type(TmuxSession& session, const std::string& text) {
    session.SendText(text);
    session.SendKeys({"Enter"});
  }

  TempDir dir;
};

TEST_F(KeyPromptTest, EncryptingAsksTwiceWithoutEchoAndDecryptingOnce) {
  auto encrypt = Start("e");
  Type(*encrypt, "Hidden Words");
  // Once the second prompt is up the first key has been read completely, so an echo of it would be
  // on the screen by now.
  ASSERT_TRUE(encrypt->WaitForText("Key again:")) << encrypt->CaptureText();
  EXPECT_EQ(encrypt->CaptureText().find("Hidden"), std::string::npos) << encrypt->CaptureText();
  Type(*encrypt, "Hidden Words");
  EXPECT_EQ(encrypt->WaitForExit(), 0) << encrypt->CaptureText();
  EXPECT_EQ(encrypt->CaptureText().find("Hidden"), std::string::npos) << encrypt->CaptureText();
  // Reading without echo changes the terminal's mode, and the program must put it back before it
  // ends.
  EXPECT_EQ(encrypt->TerminalModeAfter(), encrypt->TerminalModeBefore());
  EXPECT_NE(ReadFileBytes(dir / "f"), Plain);

  auto decrypt = Start("d");
  // Backspace erases a character typed wrong.
  decrypt->SendText("Hidden Wordz");
  decrypt->SendKeys({"BSpace"});
  // The z has been erased, so this completes "Hidden Words"; the file is restored only if the
  // backspace really removed a character from the key.
  Type(*decrypt, "s");
  EXPECT_EQ(decrypt->WaitForExit(), 0) << decrypt->CaptureText();
  // A wrong key typed for encrypting would lock the file under an unknown key, so only that mode
  // asks for it again.
  EXPECT_EQ(decrypt->CaptureText().find("Key again"), std::string::npos) << decrypt->CaptureText();
  EXPECT_EQ(decrypt->TerminalModeAfter(), decrypt->TerminalModeBefore());
  EXPECT_EQ(ReadFileBytes(dir / "f"), Plain);
}

TEST_F(KeyPromptTest, TwoDifferentKeysOrACancelChangeNothing) {
  auto mismatch = Start("e");
  Type(*mismatch, "first");
  ASSERT_TRUE(mismatch->WaitForText("Key again:")) << mismatch->CaptureText();
  Type(*mismatch, "frist");
  EXPECT_EQ(mismatch->WaitForExit(), 1) << mismatch->CaptureText();
  // The message must also reach the terminal, as the exit code alone does not tell the reasons for
  // a refusal apart.
  EXPECT_TRUE(mismatch->WaitForText("The two keys differ: nothing was changed.")) << mismatch->CaptureText();
  EXPECT_EQ(mismatch->TerminalModeAfter(), mismatch->TerminalModeBefore());

  auto cancelled = Start("e");
  cancelled->SendText("abc");
  // Ctrl-C at the prompt counts as a cancel: the program ends by itself with exit code 1, after
  // its message and with the terminal's mode restored.
  cancelled->SendKeys({"C-c"});
  EXPECT_EQ(cancelled->WaitForExit(), 1) << cancelled->CaptureText();
  EXPECT_TRUE(cancelled->WaitForText("No key was typed: nothing was changed.")) << cancelled->CaptureText();
  EXPECT_EQ(cancelled->TerminalModeAfter(), cancelled->TerminalModeBefore());
  // One look at the end covers both refused runs, since either would have changed the file.
  EXPECT_EQ(ReadFileBytes(dir / "f"), Plain);
}

TEST_F(KeyPromptTest, ThePromptStaysOnTheTerminalWhenTheOutputGoesToAFile) {
  const std::string log = dir / "log";
  // The arguments after the script become $0, $1 and $2: the program, the file and the log. Only
  // standard output is redirected, and exec puts the program in the shell's place, so the session
  // waits for the program itself.
  TmuxSession session({"sh", "-c", "exec \"$0\" e - N \"$1\" > \"$2\"", ExecutablePath(), dir / "f", log});
  ASSERT_TRUE(session.WaitForText("Key:")) << session.CaptureText();
  Type(session, "Quiet");
  ASSERT_TRUE(session.WaitForText("Key again:")) << session.CaptureText();
  Type(session, "Quiet");
  EXPECT_EQ(session.WaitForExit(), 0) << session.CaptureText();
  const std::vector<unsigned char> bytes = ReadFileBytes(log);
  const std::string written(bytes.begin(), bytes.end());
  EXPECT_NE(written.find("Finished : "), std::string::npos) << written;
  // The log holds the normal report but neither prompt, which shows that the prompts did not go to
  // standard output.
  EXPECT_EQ(written.find("Key"), std::string::npos) << written;
  // Decrypting with the typed key proves that the redirected run read it correctly.
  ASSERT_EQ(RunExecutable({"d", "Quiet", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "f"), Plain);
}

}  // namespace
