// `cmake --install` of the built tree into a fresh prefix, and the installed
// program run once from there.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

const std::string& Banner = PlainBanner;

TEST(InstallTest, InstallsTheProgramAndItsManualPageUnderThePrefix) {
  TempDir prefix;
  TempDir workingDirectory;
  const CommandResult install = RunShellCommand(
      "cd " + ShellQuoted(workingDirectory.Path().string()) + " && " + ShellQuoted(THULX_CMAKE_COMMAND) +
      " --install " + ShellQuoted(THULX_BINARY_DIR) + " --prefix " + ShellQuoted(prefix.Path().string()));
  ASSERT_EQ(install.exitCode, 0) << install.output;

  const std::string program = prefix / "bin/dr-thulx";
  const std::string manualPage = prefix / "share/man/man1/dr-thulx.1.gz";
  namespace fs = std::filesystem;
  ASSERT_TRUE(fs::is_regular_file(program)) << install.output;
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_TRUE(fs::is_regular_file(manualPage)) << install.output;
  // Installed compressed; it unpacks to the page of the source tree.
  const std::string unpacked = prefix / "dr-thulx.1";
  ASSERT_EQ(RunShellCommand("gzip -dc " + ShellQuoted(manualPage) + " > " + ShellQuoted(unpacked)).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(unpacked), ReadFileBytes(std::string(THULX_SOURCE_DIR) + "/docs/dr-thulx.1"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/doc/dr-thulx/copyright")) << install.output;
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/doc/dr-thulx/changelog.gz")) << install.output;

  // The bash completion, where bash-completion looks for it, as in the source tree.
  const std::string completion = prefix / "share/bash-completion/completions/dr-thulx";
  ASSERT_TRUE(fs::is_regular_file(completion)) << install.output;
  EXPECT_EQ(ReadFileBytes(completion),
            ReadFileBytes(std::string(THULX_SOURCE_DIR) + "/share/bash-completion/completions/dr-thulx"));

  // The help switch ends at once with the banner alone; nothing is made.
  const CommandResult help = RunShellCommand("cd " + ShellQuoted(workingDirectory.Path().string()) + " && " +
                                             ShellQuoted(program) + " '/?' key N file");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output, Banner);
  EXPECT_TRUE(ListNames(workingDirectory.Path().string()).empty());

  // man finds the installed page by its name under the prefix.
  if (ProgramOnPath("man")) {
    const CommandResult where = RunShellCommand("MANPATH=" + ShellQuoted(prefix / "share/man") + " man -w dr-thulx");
    EXPECT_EQ(where.exitCode, 0) << where.output;
    EXPECT_EQ(where.output, manualPage + "\n");
  }
}

// What bash offers after each word, from the completion as installed: one
// table of cases, run through the real bash in a directory of known names.
TEST(InstallTest, TheBashCompletionOffersModesAnswersNamesAndThePagingSwitch) {
  if (!ProgramOnPath("bash")) GTEST_SKIP() << "no bash";
  const std::string script = std::string(THULX_SOURCE_DIR) + "/share/bash-completion/completions/dr-thulx";
  TempDir dir;
  std::filesystem::create_directory(dir / "letters");
  WriteFileText(dir / "notes.txt", "x");
  WriteFileText(dir / "note.doc", "x");
  const CommandResult registered =
      RunShellCommand("bash -c " + ShellQuoted("source " + ShellQuoted(script) + " && complete -p dr-thulx"));
  EXPECT_EQ(registered.exitCode, 0) << registered.output;
  EXPECT_EQ(registered.output, "complete -F _dr_thulx dr-thulx\n");
  struct Case {
    std::vector<std::string> words;  // the last is the word being completed
    std::string offered;             // COMPREPLY, sorted, one per line
  };
  const std::vector<Case> cases = {
      {{""}, "--help\n--list\n--version\nd\ne\n"},
      {{"-"}, "--help\n--list\n--version\n"},
      {{"e", ""}, "-\n"},
      {{"e", "my"}, ""},  // the key is never guessed
      {{"e", "k", ""}, "N\nY\n"},
      {{"e", "k", "Y"}, "Y\n"},
      {{"e", "k", "N", "notes"}, "notes.txt\n"},
      {{"d", "k", "N", "l"}, "letters\n"},
      {{"e", "k", "N", "./*.txt"}, "./*.txt/p\n"},
      {{"e", "k", "N", "./*.txt/p"}, ""},
      {{"e", "k", "N", "f", ""}, ""},  // no fifth parameter
      {{"--list", "no"}, "note.doc\nnotes.txt\n"},
      {{"--list", "letters/*"}, "letters/*/p\n"},
  };
  for (const Case& c : cases) {
    std::string words = "dr-thulx";
    for (const std::string& word : c.words) words += " " + ShellQuoted(word);
    SCOPED_TRACE(words);
    const std::string body =
        "source " + ShellQuoted(script) + " && COMP_WORDS=(" + words +
        ") && COMP_CWORD=" + std::to_string(c.words.size()) +
        " && _dr_thulx && { [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\" | sort; }";
    const CommandResult result =
        RunShellCommand("cd " + ShellQuoted(dir.Path().string()) + " && LC_ALL=C bash -c " + ShellQuoted(body));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, c.offered);
  }
}

}  // namespace
