// The I/O error report: names by their path from where the run started, and
// never a control character raw on standard error. The escapes as a table; the
// reports through the real executable.
#include "platform/process/io_error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

TEST(IoErrorTest, EveryByteThatIsNotPrintableShowsEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.txt", "plain name.txt"},
      {"e\x1b[31mvil", "e\\x1b[31mvil"},
      {"two\nlines\r\tx", "two\\nlines\\r\\tx"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // well-formed UTF-8 stays
      {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},                     // a C1 control (CSI) does not
      {"bad \xff\xc3", "bad \\xff\\xc3"},                          // neither does a broken sequence
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(EscapedForReport(text), shown) << shown;
}

// A file that no one may write: opening it for the job fails with error 5.
void MakeReadOnly(const std::string& path) {
  WriteFileText(path, "contents");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
}

TEST(IoErrorTest, ASearchNamesTheFileByItsPathFromTheStartDirectory) {
  TempDir dir;
  for (const std::string directory : {"S/A/C", "S/B"}) std::filesystem::create_directories(dir / directory);
  for (const std::string file : {"S/x.txt", "S/A/x.txt", "S/B/x.txt"}) WriteFileText(dir / file, "plain");
  MakeReadOnly(dir / "S/A/C/x.txt");

  const ProgramResult relative = RunExecutable({"e", "Key", "N", "S/*.txt"}, dir.Path().string());
  EXPECT_EQ(relative.exitCode, 5);
  EXPECT_EQ(relative.err, "Runtime error 5 at open \"S/A/C/x.txt\".\n");

  // The same search goes on where the first stopped, the files before it
  // done once and not again, and stops at the same file.
  const ProgramResult absolute = RunExecutable({"e", "Key", "N", dir / "S/*.txt"}, dir.Path().string());
  EXPECT_EQ(absolute.exitCode, 5);
  EXPECT_EQ(absolute.err, "Runtime error 5 at open \"" + dir / "S/A/C/x.txt" + "\".\n");
  EXPECT_NE(absolute.out.find("done in an earlier run"), std::string::npos) << absolute.out;
  // The other mode undoes what the search did: the files before it go back.
  const ProgramResult back = RunExecutable({"d", "Key", "N", dir / "S/*.txt"}, dir.Path().string());
  EXPECT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(ReadFileBytes(dir / "S/x.txt"), std::vector<unsigned char>({'p', 'l', 'a', 'i', 'n'}));
}

TEST(IoErrorTest, ControlCharactersOfANameAreEscapedOnStandardError) {
  TempDir dir;
  const std::string name = "e\x1b[2Jvil\n.txt";
  std::filesystem::create_directories(dir / "S");
  MakeReadOnly(dir / ("S/" + name));
  const ProgramResult search = RunExecutable({"e", "Key", "N", "S/*.txt"}, dir.Path().string());
  EXPECT_EQ(search.exitCode, 5);
  EXPECT_EQ(search.err, "Runtime error 5 at open \"S/e\\x1b[2Jvil\\n.txt\".\n");

  const ProgramResult one = RunExecutable({"e", "Key", "N", "missing\x1b]0;title\x07"}, dir.Path().string());
  EXPECT_EQ(one.exitCode, 2);
  EXPECT_EQ(one.err, "Runtime error 2 at open \"missing\\x1b]0;title\\x07\".\n");
}

}  // namespace
