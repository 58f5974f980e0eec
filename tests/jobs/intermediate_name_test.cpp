// The names of the intermediate files of the command-line layer-2 jobs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jobs/layer2_flows.h"
#include "run/hidden_names.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

// One processed name with the names expected for the extensions "enc" and "clr".
struct NameCase {
  std::string processed;
  std::string encrypting;
  std::string decrypting;
};

TEST(IntermediateNameTest, Table) {
  const std::vector<NameCase> table = {
      {"REPORT.TXT", "REPORT.enc", "REPORT.clr"},
      {"README", "README.enc", "README.enc"},
      {"NOTES.TX", "NOTES.TX.enc", "NOTES.TX.enc"},
      {"ARCHIVE.TAR.GZ", "ARCHIVE.TAR.GZ.enc", "ARCHIVE.TAR.GZ.enc"},
      {"A.B.TXT", "A.enc", "A.clr"},
      {"A.B", "A.B.enc", "A.B.enc"},
      {"C:\\DATA.OLD\\NOTES.TXT", "C:\\DATA.enc", "C:\\DATA.clr"},
      {"DATA.enc", "DATA.enc", "DATA.clr"},
      {"DATA.clr", "DATA.enc", "DATA.clr"},
      {"ABC", "ABC.enc", "ABC.enc"},
      {".txt", ".enc", ".clr"},
      // Only the file's own name is searched for the ".".
      {"dir.old/NOTES.TXT", "dir.old/NOTES.enc", "dir.old/NOTES.clr"},
      {"./notes.txt", "./notes.enc", "./notes.clr"},
      {"../x/notes.txt", "../x/notes.enc", "../x/notes.clr"},
      {"/home/u/.config/a.b.cfg", "/home/u/.config/a.enc", "/home/u/.config/a.clr"},
      {"dir.old/README", "dir.old/README.enc", "dir.old/README.enc"},
      // A "." three characters from the end that lies in a directory name.
      {"d.x/ab", "d.x/ab.enc", "d.x/ab.enc"},
      {"dir.x/a.b/cd", "dir.x/a.b/cd.enc", "dir.x/a.b/cd.enc"},
  };
  for (const NameCase& row : table) {
    EXPECT_EQ(IntermediateName(row.processed, "enc"), row.encrypting) << row.processed;
    EXPECT_EQ(IntermediateName(row.processed, "clr"), row.decrypting) << row.processed;
  }
}

TEST(IntermediateNameTest, ResultIsCutTo255Characters) {
  const std::string longName(254, 'n');
  // 254 characters and ".enc" would make 258, so the cut leaves the "." and drops the extension.
  EXPECT_EQ(IntermediateName(longName, "enc"), longName + ".");
  const std::string dotted = std::string(100, 'a') + "." + std::string(150, 'b') + ".txt";
  // The input has 255 characters, but its first "." is at index 100, so the result has 104 and is
  // not cut.
  EXPECT_EQ(IntermediateName(dotted, "clr"), std::string(100, 'a') + ".clr");
}

class FreeIntermediateNameTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
  TempDir dir;
};

TEST_F(FreeIntermediateNameTest, FreeNameIsTheIntermediateName) {
  WriteFileText(dir / "REPORT.TXT", "x");
  EXPECT_EQ(FreeIntermediateName(dir / "REPORT.TXT", "enc"), dir / "REPORT.enc");
  EXPECT_EQ(FreeIntermediateName(dir / "REPORT.TXT", "clr"), dir / "REPORT.clr");
}

// Numbers are tried from 1 upwards until a name is free. A file, a directory and a symbolic link
// all count as taken.
TEST_F(FreeIntermediateNameTest, TakenOrOwnNameGivesTheNextFreeOneBesideIt) {
  WriteFileText(dir / "REPORT.TXT", "x");
  WriteFileText(dir / "REPORT.enc", "someone else's");
  EXPECT_EQ(FreeIntermediateName(dir / "REPORT.TXT", "enc"), dir / "REPORT.enc.1");
  WriteFileText(dir / "REPORT.enc.1", "another");
  ::mkdir((dir / "REPORT.enc.2").c_str(), 0755);
  // The link's target does not exist, so a check that follows links would wrongly find this name
  // free.
  ASSERT_EQ(::symlink("nowhere", (dir / "REPORT.enc.3").c_str()), 0);  // dangling, still taken
  EXPECT_EQ(FreeIntermediateName(dir / "REPORT.TXT", "enc"), dir / "REPORT.enc.4");
  // The processed file's own name, whether or not the file is there.
  WriteFileText(dir / "DATA.enc", "x");
  EXPECT_EQ(FreeIntermediateName(dir / "DATA.enc", "enc"), dir / "DATA.enc.1");
  // DATA.clr was not created here. The name is refused because it is the processed file's own.
  EXPECT_EQ(FreeIntermediateName(dir / "DATA.clr", "clr"), dir / "DATA.clr.1");
}

}  // namespace
