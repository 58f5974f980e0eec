// The command line through the real executable, in plain mode (output to a pipe).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

// A reference and not a copy: PlainBanner is built at start-up in another source file, and the
// order between files is not fixed, so a copy made here might read it before it exists.
const std::string& Banner = PlainBanner;

std::string Usage(const std::string& heading) { return PlainUsage(heading); }

TEST(ProgramTest, WrongCommandLinesShowTheUsageAndExitWithOne) {
  TempDir dir;
  const std::string count = "I can't run from the command line without ALL parameters!!!";
  const std::string mode = "You need to specify which mode I am to operate in...";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"e"}, count},
      {{"/?"}, count},
      {{"e", "k"}, count},
      {{"e", "k", "N"}, count},
      {{"e", "k", "N", "f", "/p"}, count},
      {{"x", "k", "N", "f"}, mode},
      {{"ed", "k", "N", "f"}, mode},
  };
  for (const auto& [arguments, heading] : cases) {
    const ProgramResult result = RunExecutable(arguments, dir.Path().string());
    EXPECT_EQ(result.exitCode, 1) << arguments.size();
    // Compared whole, so the usage text has to come first and the exit banner last, with nothing
    // between or around them.
    EXPECT_EQ(result.out, Usage(heading) + Banner) << arguments[0];
    EXPECT_EQ(result.err, "");
  }
  // A refused command line must not leave a file behind in the working directory.
  EXPECT_TRUE(ListNames(dir.Path().string()).empty());
}

// The empty key is dropped before counting, so these four arguments are judged as three and get
// the heading for a wrong count. The file keeps its bytes, which shows that no run with an empty
// key took place.
TEST(ProgramTest, AnEmptyParameterCountsAsNone) {
  TempDir dir;
  WriteFileText(dir / "f", "plain");
  const ProgramResult result = RunExecutable({"e", "", "N", "f"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, Usage("I can't run from the command line without ALL parameters!!!") + Banner);
  EXPECT_EQ(ReadFileBytes(dir / "f"), std::vector<unsigned char>({'p', 'l', 'a', 'i', 'n'}));
}

TEST(ProgramTest, AKeyWithBlanksIsOneParameter) {
  TempDir dir;
  const auto plain = PseudoRandomBytes(1000, 7);
  WriteFileBytes(dir / "f", plain);
  EXPECT_EQ(RunExecutable({"e", "two words", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_NE(ReadFileBytes(dir / "f"), plain);
  // Decrypting with a different key is not reported as an error: it exits with 0 and leaves other
  // bytes. Encrypting with that same key takes this step back, after which the full key restores
  // the plain bytes.
  EXPECT_EQ(RunExecutable({"d", "two", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(RunExecutable({"e", "two", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(RunExecutable({"d", "two words", "N", "f"}, dir.Path().string()).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
}

TEST(ProgramTest, AClosedStandardInputGivesNoKeysAndThePausesGoOn) {
  TempDir dir;
  // Files that start with Escape: were they ever read as keys, the search would stop.
  for (int i = 0; i < 21; ++i) WriteFileText(dir / ("f" + std::to_string(100 + i)), "\x1b\x1b\x1b text");
  // Closing descriptor 0 leaves its number free, so a file the program opens could receive it and
  // be read as the keyboard. With 21 files, one more than a page of 20 matches, the "/p" switch
  // reaches a pause where a key would be wanted.
  const CommandResult result = RunShellCommand("cd " + ShellQuoted(dir.Path().string()) + " && exec 0<&- && " +
                                               ShellQuoted(ExecutablePath()) + " e Key N " + ShellQuoted(dir / "*/p"));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("I found : 21 file(s)"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Operation Canceled!"), std::string::npos);
  // A changed first byte in each file shows that the run went on past the pause to the last match.
  for (int i = 0; i < 21; ++i) EXPECT_NE(ReadFileBytes(dir / ("f" + std::to_string(100 + i)))[0], 0x1b) << i;
}

TEST(ProgramTest, HelpSwitchShowsTheBannerAloneWithZero) {
  TempDir dir;
  for (const std::string help : {"/?", "-?"}) {
    const ProgramResult result = RunExecutable({help, "k", "N", "f"}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, Banner);
  }
}

// The exact comparison fixes the order on standard output: title row, refusal, exit banner.
TEST(ProgramTest, UnsupportedPagingSwitchAfterTheTitleBar) {
  TempDir dir;
  const ProgramResult result = RunExecutable({"e", "k", "N", dir / "*.txt/x"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 1);
  const std::string& title = PlainTitleRow;
  EXPECT_EQ(result.out, title + "Parameter not supported - /x\n" + Banner);
}

// The exit code is the program's own error number, repeated in the message, and not the system's
// errno, which is 2 for the reason quoted here.
TEST(ProgramTest, SearchDirectoryThatCannotBeEnteredIsAnIoError) {
  TempDir dir;
  const ProgramResult result = RunExecutable({"e", "k", "N", dir / "missing/*.txt"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "Runtime error 3 at change directory to \"" + dir / "missing" +
                            "\".\nReason: No such file or directory.\n");
}

TEST(ProgramTest, HelpAndVersionAnswerOnStandardOutputWithZero) {
  TempDir dir;
  std::string help = Usage("");
  help.erase(0, 1);  // no heading: asking for help is no mistake
  // Below the usage text, as it stands, what it leaves out of the command line.
  help +=
      "\n"
      "A key of \"-\" is read at a prompt, or from standard input.\n"
      "\"/p\" at the end of a search pauses after every 20 matches.\n"
      "A search names its directory: './*.txt' here, ~/letters/'*.txt' in ~/letters.\n"
      "dr-thulx --list FILES shows what a search of FILES would take; it changes nothing.\n"
      "Started without parameters, dr-thulx shows its full-screen menu.\n"
      "Example: dr-thulx e 'my secret' N ./notes.txt\n"
      "The exit codes and the rest: man dr-thulx\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--help", help},
      {"-h", help},
      {"--version", "dr-thulx 1.0\n"},
  };
  for (const auto& [request, answer] : cases) {
    const ProgramResult result = RunExecutable({request}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 0) << request;
    EXPECT_EQ(result.out, answer) << request;
    EXPECT_EQ(result.err, "") << request;
  }
  // Beside other parameters they are wrong command lines as before.
  const std::string count = "I can't run from the command line without ALL parameters!!!";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help", "x"}, {"-H"}, {"--versions"}, {"--help", "k", "N", "f"}}) {
    const ProgramResult result = RunExecutable(arguments, dir.Path().string());
    EXPECT_EQ(result.exitCode, 1) << arguments[0] << " " << arguments.size();
    EXPECT_NE(result.out.find("USAGE : dr-thulx"), std::string::npos) << arguments[0];
  }
}

// The help's example and the refusal's suggestions, typed into a shell as they
// stand (with the program's path for its name), do what they say.
TEST(ProgramTest, TheSuggestedCommandsRunAsTyped) {
  TempDir dir;
  const std::string home = dir / "home";
  std::filesystem::create_directories(home + "/letters/deep");
  const auto plain = PseudoRandomBytes(700, 3);
  for (const std::string name : {"notes.txt", "letters/a.txt", "letters/deep/b.txt"})
    WriteFileBytes(home + "/" + name, plain);
  WriteFileBytes(home + "/letters/keep.doc", plain);
  const std::string program = ShellQuoted(ExecutablePath());
  const std::string help = RunExecutable({"--help"}, home).out;
  const std::string prefix = "Example: dr-thulx ";
  const size_t at = help.find(prefix);
  ASSERT_NE(at, std::string::npos) << help;
  const std::string example = help.substr(at + prefix.size(), help.find('\n', at) - at - prefix.size());
  EXPECT_EQ(std::count(example.begin(), example.end(), ' '), 4) << example;  // four parameters, one quoted
  const CommandResult encrypted = RunShellCommand("cd " + ShellQuoted(home) + " && " + program + " " + example);
  EXPECT_EQ(encrypted.exitCode, 0) << encrypted.output;
  EXPECT_NE(ReadFileBytes(home + "/notes.txt"), plain);
  EXPECT_EQ(ReadFileBytes(home + "/letters/a.txt"), plain);
  // The named directory of the refusal, with the pattern quoted after the
  // tilde: the shell makes it the home's directory.
  const ProgramResult refused = RunExecutable({"e", "Key", "N", "*.txt"}, home);
  const std::string suggestion = "~/letters/'*.txt'";
  ASSERT_NE(refused.err.find(" or " + suggestion + " "), std::string::npos) << refused.err;
  const CommandResult search = RunShellCommand("cd " + ShellQuoted(home) + " && export HOME=" + ShellQuoted(home) +
                                               " && " + program + " e Key N " + suggestion);
  EXPECT_EQ(search.exitCode, 0) << search.output;
  EXPECT_NE(search.output.find("I found : 2 file(s)"), std::string::npos) << search.output;
  EXPECT_NE(ReadFileBytes(home + "/letters/a.txt"), plain);
  EXPECT_NE(ReadFileBytes(home + "/letters/deep/b.txt"), plain);
  EXPECT_EQ(ReadFileBytes(home + "/letters/keep.doc"), plain);
}

// Writing to /dev/full fails as on a full disk, so the exit code shows whether the program notices
// that its help text was lost. The inner redirection takes only standard output; error messages
// still reach the captured output.
TEST(ProgramTest, HelpThatCannotBeWrittenEndsWithTheWriteFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const CommandResult result = RunShellCommand(ShellQuoted(ExecutablePath()) + " --help > /dev/full");
  EXPECT_EQ(result.exitCode, 101) << result.output;
}

// The program started inside a directory that was removed after the shell entered it.
CommandResult RunInRemovedDirectory(const TempDir& dir, const std::string& arguments, const std::string& input = "") {
  // The shell removes this directory again, so the next call can create it under the same name.
  // The program comes last in the pipeline, which makes its exit code the one reported. The input
  // serves as printf's format, so a percent sign or backslash in it would be interpreted; an empty
  // one gives end of input at once.
  const std::string gone = dir / "gone";
  std::filesystem::create_directory(gone);
  return RunShellCommand("cd " + ShellQuoted(gone) + " && rmdir " + ShellQuoted(gone) + " && printf " +
                         ShellQuoted(input) + " | " + ShellQuoted(ExecutablePath()) + " " + arguments);
}

TEST(ProgramTest, OnlyASearchNeedsTheCurrentDirectory) {
  TempDir dir;
  const auto plain = PseudoRandomBytes(3000, 11);
  WriteFileBytes(dir / "f", plain);
  // An absolute path, because a relative one could not be resolved from a directory that no longer
  // exists.
  const std::string file = ShellQuoted(dir / "f");

  const CommandResult help = RunInRemovedDirectory(dir, "--help");
  EXPECT_EQ(help.exitCode, 0) << help.output;
  EXPECT_NE(help.output.find("USAGE : dr-thulx"), std::string::npos) << help.output;

  // Three parameters, so the count is refused; the removed directory must not turn this into a
  // runtime error.
  const CommandResult usage = RunInRemovedDirectory(dir, "e k N");
  EXPECT_EQ(usage.exitCode, 1) << usage.output;
  EXPECT_NE(usage.output.find("without ALL parameters"), std::string::npos) << usage.output;

  const CommandResult encrypted = RunInRemovedDirectory(dir, "e Key N " + file);
  EXPECT_EQ(encrypted.exitCode, 0) << encrypted.output;
  EXPECT_NE(ReadFileBytes(dir / "f"), plain);
  const CommandResult decrypted = RunInRemovedDirectory(dir, "d Key N " + file);
  EXPECT_EQ(decrypted.exitCode, 0) << decrypted.output;
  EXPECT_EQ(ReadFileBytes(dir / "f"), plain);

  // The single key "q" leaves the menu. The text looked for starts after the first letter, which
  // the menu sets in brackets.
  const CommandResult menu = RunInRemovedDirectory(dir, "", "q");
  EXPECT_EQ(menu.exitCode, 0) << menu.output;
  EXPECT_NE(menu.output.find("ncrypt file"), std::string::npos) << menu.output;

  // A search goes back to where it started, so it cannot start without it.
  const CommandResult search = RunInRemovedDirectory(dir, "e Key N " + ShellQuoted(dir / "*"));
  EXPECT_NE(search.exitCode, 0) << search.output;
  EXPECT_NE(search.output.find("Runtime error"), std::string::npos) << search.output;
  // The search has to fail before it touches a match: the file still holds the plain bytes that
  // the decryption above restored.
  EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
}

TEST(ProgramTest, AColonIsAnOrdinaryCharacterOfASearch) {
  TempDir dir;
  std::filesystem::create_directories(dir / "d:1");
  const auto plain = PseudoRandomBytes(500, 3);
  // Three neighbours for the pattern "a:*", which is completed to "a:*.*": "a:b.txt" matches,
  // "ab.txt" lacks the colon and "c:.txt" has the colon after another letter. Were the colon taken
  // as a drive mark, the wrong files or none would change.
  for (const std::string name : {"d:1/a:b.txt", "d:1/ab.txt", "d:1/c:.txt"}) WriteFileBytes(dir / name, plain);
  const ProgramResult result = RunExecutable({"e", "Key", "N", "d:1/a:*"}, dir.Path().string());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("Searching for file(s)...a:*.* in d:1\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("I found : 1 file(s)"), std::string::npos) << result.out;
  EXPECT_NE(ReadFileBytes(dir / "d:1/a:b.txt"), plain);
  EXPECT_EQ(ReadFileBytes(dir / "d:1/ab.txt"), plain);
  EXPECT_EQ(ReadFileBytes(dir / "d:1/c:.txt"), plain);
}

TEST(ProgramTest, TheMenuOnAPlainStreamReadsAsOnTheScreen) {
  TempDir dir;
  // E, a name typed and erased (Delete and Backspace), Escape as the answer, then Quit.
  const ProgramResult result = RunExecutable({}, dir.Path().string(), "exy\x7f\x08\x1b\rq");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  for (const std::string row : {"[E]ncrypt file", "[D]ecrypt file", "[C]redits", "[Q]uit"}) {
    EXPECT_NE(result.out.find(row), std::string::npos) << row << "\n" << result.out;
  }
  EXPECT_EQ(result.out.find("[ ]"), std::string::npos) << result.out;
  // Only line ends and bytes from 32 up may appear, so no escape sequence, carriage return or
  // backspace reaches a plain stream. The cast matters where char is signed: a byte of 128 or more
  // would otherwise be negative and fail.
  for (char c : result.out) ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c) << result.out;
  // The erased name and the Escape must leave nothing created on disk.
  EXPECT_TRUE(ListNames(dir.Path().string()).empty());
}

}  // namespace
