// The names of the program's own files beside the user's.
#include "run/hidden_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct JournalNameCase {
  std::string file;
  std::string journal;
  std::string temporary;
};

TEST(HiddenNamesTest, JournalNamesLieBesideTheirFile) {
  const std::vector<JournalNameCase> table = {
      {"f.dat", ".f.dat.dr-thulx-journal", ".f.dat.dr-thulx-journal-new"},
      {"./f.dat", "./.f.dat.dr-thulx-journal", "./.f.dat.dr-thulx-journal-new"},
      {"/tmp/a.b/notes", "/tmp/a.b/.notes.dr-thulx-journal", "/tmp/a.b/.notes.dr-thulx-journal-new"},
      {"/x", "/.x.dr-thulx-journal", "/.x.dr-thulx-journal-new"},
  };
  for (const JournalNameCase& row : table) {
    EXPECT_EQ(JournalNameFor(row.file), row.journal) << row.file;
    EXPECT_EQ(JournalTemporaryNameFor(row.file), row.temporary) << row.file;
    EXPECT_EQ(TemporaryNameOfJournal(row.journal), row.temporary) << row.file;
  }
  EXPECT_EQ(TemporaryNameOfJournal("f.dat"), "");
}

// A name of up to 255 bytes gets a journal whose name and temporary name fit
// a directory entry: cut where needed, with a hash of the whole name, so
// that names alike in their first bytes get apart journals.
TEST(HiddenNamesTest, EveryNameUpToTheLongestGetsAJournalNameThatFits) {
  const auto ownPart = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  std::vector<std::string> seen;
  for (const size_t length : {1, 200, 233, 234, 235, 250, 254, 255}) {
    for (const char last : {'a', 'b'}) {
      const std::string own = std::string(length - 1, 'n') + last;
      const std::string file = "/tmp/d/" + own;
      const std::string journal = JournalNameFor(file);
      const std::string temporary = JournalTemporaryNameFor(file);
      EXPECT_EQ(journal.substr(0, 7), "/tmp/d/") << length;
      EXPECT_LE(ownPart(journal).size(), 255u) << length;
      EXPECT_LE(ownPart(temporary).size(), 255u) << length;
      EXPECT_TRUE(IsJournalName(ownPart(journal))) << length;
      EXPECT_TRUE(IsJournalName(ownPart(temporary))) << length;
      EXPECT_EQ(TemporaryNameOfJournal(journal), temporary) << length;
      const bool cut = 1 + length + std::string(".dr-thulx-journal-new").size() > 255;
      EXPECT_EQ(journal == "/tmp/d/." + own + ".dr-thulx-journal", !cut) << length;
      EXPECT_EQ(JournalNameFor("./" + own), "./" + ownPart(journal)) << length;
      for (const std::string& other : seen) EXPECT_NE(journal, other) << length << last;
      seen.push_back(journal);
    }
  }
}

struct KindCase {
  std::string name;
  bool journal;
  bool searchRecord;
};

TEST(HiddenNamesTest, TheProgramsOwnFilesAreToldFromTheUsers) {
  const std::vector<KindCase> table = {
      {".f.dat.dr-thulx-journal", true, false},
      {".f.dat.dr-thulx-journal-new", true, false},
      {"f.dat.dr-thulx-journal", false, false},  // not hidden: a user's file
      {".f.dat.dr-thulx-journal.bak", false, false},
      {".dr-thulx-search-8f858ac0054a7c97", false, true},
      {".dr-thulx-search-8f858ac0054a7c97-new", false, true},
      {"dr-thulx-search-8f858ac0054a7c97", false, false},
      {"notes.txt", false, false},
  };
  for (const KindCase& row : table) {
    EXPECT_EQ(IsJournalName(row.name), row.journal) << row.name;
    EXPECT_EQ(IsSearchRecordName(row.name), row.searchRecord) << row.name;
  }
}

struct RecordNameCase {
  std::string patterns;
  bool layer2;
  std::string name;
};

// Known answers: the names searches have always given their records.
TEST(HiddenNamesTest, SearchRecordNamesAreKnownHashesOfThePatternsAndTheLayer) {
  const std::vector<RecordNameCase> table = {
      {"*.txt\n", false, ".dr-thulx-search-8f858ac0054a7c97"},
      {"*.txt\n", true, ".dr-thulx-search-8f8597c0054a92ae"},
      {"/tmp/a/*.dat\n/tmp/a/*.txt\n", false, ".dr-thulx-search-cfa10bc4f5e855d4"},
      {"", false, ".dr-thulx-search-af64034c86022ed1"},
  };
  for (const RecordNameCase& row : table) {
    EXPECT_EQ(SearchRecordName(row.patterns, row.layer2), row.name) << row.patterns << row.layer2;
    EXPECT_EQ(SearchRecordTemporaryName(row.name), row.name + "-new");
  }
}

TEST(HiddenNamesTest, NumberedIntermediateNamesKeepTheOwnNameAShortString) {
  EXPECT_EQ(NumberedIntermediateName("dir/REPORT.enc", 1), "dir/REPORT.enc.1");
  EXPECT_EQ(NumberedIntermediateName("REPORT.enc", 42), "REPORT.enc.42");
  const std::string longOwn(255, 'n');
  EXPECT_EQ(NumberedIntermediateName("d/" + longOwn, 7), "d/" + std::string(253, 'n') + ".7");
}

}  // namespace
