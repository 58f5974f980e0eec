// The I/O error report: names by their path from where the run started, and
// never a control character raw on standard error. The escapes as a table; the
// reports through the real executable.
#include "platform/process/io_error.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/process/failure_reason.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

// The second line of the report on a file without a write bit.
const std::string ReadOnlyReason = "Reason: It is read-only: it has no write permission bit.\n";

TEST(IoErrorTest, EveryByteThatIsNotPrintableShowsEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.txt", "plain name.txt"},
      {"e\x1b[31mvil", "e\\x1b[31mvil"},
      {"two\nlines\r\tx", "two\\nlines\\r\\tx"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // well-formed UTF-8 stays
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\xc2\\x9b2J"},                 // a C1 control (CSI) does not
      {"bad \xff\xc3", "bad \\xff\\xc3"},  // neither does a broken sequence
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(EscapedForReport(text), shown) << shown;
}

// The second line: the reason the failed operation noted, the system's text or
// the program's words; a reason noted for another number is an older
// failure's and gives way to the words for the number reported.
TEST(IoErrorTest, TheSecondLineGivesTheReasonOfTheFailureReported) {
  struct Case {
    std::string what;
    std::function<int()> fail;  // notes a reason, returns the number to report
    std::string secondLine;
  };
  const std::vector<Case> cases = {
      {"system error", [] { return NoteSystemFailure(EMFILE, FileOperation::Create); }, "Reason: Too many open files."},
      {"own words", [] { return NoteFailureReason(ErrorAccessDenied, "Another run holds a lock on it"); },
       "Reason: Another run holds a lock on it."},
      {"older note",
       [] {
         NoteSystemFailure(ENOENT, FileOperation::Open);
         return ErrorReadPastEnd;
       },
       "Reason: The file changed its length while it was processed."},
      {"taken once",
       [] {
         TakeFailureReason(NoteSystemFailure(EACCES, FileOperation::Open));
         return ErrorAccessDenied;
       },
       "Reason: Access denied."},
      {"control bytes", [] { return NoteFailureReason(ErrorWriteFailed, "bad\x1b[2J"); }, "Reason: bad\\x1b[2J."},
  };
  ScriptedConsole console;
  ResetRunState(console);
  for (const Case& c : cases) {
    const int number = c.fail();
    EXPECT_EQ(RunToEnd([&] { IoErrorReport(number, "write \"f\""); }), number) << c.what;
    EXPECT_EQ(LastIoErrorReport(), "Runtime error " + std::to_string(number) + " at write \"f\".\n" + c.secondLine)
        << c.what;
  }
}

// A file that no one may write: opening it for the job fails with error 5.
void MakeReadOnly(const std::string& path) {
  WriteFileText(path, "contents");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
}

// The line after the report of a search cut off with its record kept.
const std::string CutSearchNote =
    "This search is cut off, part done: the same command goes on where it stopped, and \"d\" with the same key in "
    "its place undoes what was done.\n";

TEST(IoErrorTest, ASearchNamesTheFileByItsPathFromTheStartDirectory) {
  TempDir dir;
  for (const std::string directory : {"S/A/C", "S/B"}) std::filesystem::create_directories(dir / directory);
  for (const std::string file : {"S/x.txt", "S/A/x.txt", "S/B/x.txt"}) WriteFileText(dir / file, "plain");
  MakeReadOnly(dir / "S/A/C/x.txt");

  const ProgramResult relative = RunExecutable({"e", "Key", "N", "S/*.txt"}, dir.Path().string());
  EXPECT_EQ(relative.exitCode, 5);
  EXPECT_EQ(relative.err, "Runtime error 5 at open \"S/A/C/x.txt\".\n" + ReadOnlyReason + CutSearchNote);

  // The same search goes on where the first stopped, the files before it
  // done once and not again, and stops at the same file.
  const ProgramResult absolute = RunExecutable({"e", "Key", "N", dir / "S/*.txt"}, dir.Path().string());
  EXPECT_EQ(absolute.exitCode, 5);
  EXPECT_EQ(absolute.err,
            "Runtime error 5 at open \"" + dir / "S/A/C/x.txt" + "\".\n" + ReadOnlyReason + CutSearchNote);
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
  EXPECT_EQ(search.err, "Runtime error 5 at open \"S/e\\x1b[2Jvil\\n.txt\".\n" + ReadOnlyReason + CutSearchNote);

  const ProgramResult one = RunExecutable({"e", "Key", "N", "missing\x1b]0;title\x07"}, dir.Path().string());
  EXPECT_EQ(one.exitCode, 2);
  EXPECT_EQ(one.err, "Runtime error 2 at open \"missing\\x1b]0;title\\x07\".\nReason: No such file or directory.\n");
}

}  // namespace
