// The manual page: clean under groff's warnings, and an entry in its exit
// status list for every code the program can end with.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "jobs/layer2_flows.h"
#include "jobs/pass_in_place.h"
#include "platform/process/dos_errors.h"
#include "support/shell_command.h"

namespace {

// The path is absolute only if THULX_SOURCE_DIR is, and the tests read the page of the source
// tree, not an installed copy.
const std::string ManualPage = std::string(THULX_SOURCE_DIR) + "/docs/dr-thulx.1";

// A file that cannot be opened gives an empty string and no error, so a missing page shows up in
// the callers as an empty set of codes or a heading not found.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The numbers that stand as ".B N" tags right after ".TP" in the EXIT STATUS section.
std::set<int> ExitStatusEntries(const std::string& page) {
  std::set<int> entries;
  std::istringstream lines(page);
  std::string line, previous;
  bool inSection = false;
  while (std::getline(lines, line)) {
    // Every heading decides anew, so the next .SH closes the section. The whole line must match: a
    // trailing blank after EXIT STATUS would leave the set empty.
    if (line.rfind(".SH", 0) == 0) inSection = line == ".SH EXIT STATUS";
    // ".TP" followed by ".B 5" adds 5. A tag in this section that does not start with a number
    // makes std::stoi throw, which fails the test.
    if (inSection && previous == ".TP" && line.rfind(".B ", 0) == 0) entries.insert(std::stoi(line.substr(3)));
    previous = line;
  }
  return entries;
}

TEST(ManualPageTest, FormatsWithoutWarnings) {
  if (!ProgramOnPath("groff")) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  // -ww turns on all warnings and -z drops the formatted page, so any output left is a complaint.
  const CommandResult check = RunShellCommand("groff -ww -z -man " + ShellQuoted(ManualPage));
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_EQ(check.output, "") << "groff warnings on " << ManualPage;
}

TEST(ManualPageTest, ListsEveryExitCode) {
  // The sets must be equal, so a code listed on the page but absent here fails as well. A death by
  // signal counts as 128 plus its number: SIGHUP is 1 and gives 129, SIGTERM is 15 and gives 143.
  const std::set<int> expected = {0,
                                  1,
                                  ErrorFileNotFound,
                                  ErrorPathNotFound,
                                  ErrorTooManyOpenFiles,
                                  ErrorAccessDenied,
                                  ErrorNotEnoughMemory,
                                  ErrorNotSameDevice,
                                  ErrorFileExists,
                                  ErrorReadPastEnd,
                                  ErrorWriteFailed,
                                  ErrorFileNotOpen,
                                  ExitLayer2DoesNotFit,
                                  ExitJournalDoesNotFit,
                                  128 + SIGHUP,
                                  128 + SIGTERM};
  EXPECT_EQ(ExitStatusEntries(ReadText(ManualPage)), expected);
}

TEST(ManualPageTest, EndsWithTheToolsToCompareWith) {
  const std::string page = ReadText(ManualPage);
  const size_t seeAlso = page.find("\n.SH SEE ALSO\n");
  ASSERT_NE(seeAlso, std::string::npos);
  // The search starts one past the newline that opens the match, or it would find the SEE ALSO
  // heading itself.
  EXPECT_EQ(page.find("\n.SH", seeAlso + 1), std::string::npos) << "SEE ALSO is the last section";
  for (const std::string reference : {".BR ccrypt (1)", ".BR age (1)", ".BR gpg (1)", ".BR openssl\\-enc (1)"}) {
    EXPECT_NE(page.find(reference, seeAlso), std::string::npos) << reference;
  }
}

}  // namespace
