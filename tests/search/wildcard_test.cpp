#include "search/wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct MatchCase {
  std::string pattern;
  std::string name;
  bool matches;
};

TEST(WildcardTest, PatternsMatchAsTheTableSays) {
  const std::vector<MatchCase> cases = {
      // "*.*" takes every name, with or without a dot, hidden ones too.
      {"*.*", "report.txt", true},
      {"*.*", "report", true},
      {"*.*", ".profile", true},
      {"*.*", "archive.tar.gz", true},
      {"*.*", "a", true},
      // A completed bare name finds the name with and without an extension.
      {"report.*", "report", true},
      {"report.*", "report.txt", true},
      {"report.*", "report.", true},
      {"report.*", "reports", false},
      {"report.*", "xreport", false},
      {"abc*.*", "abcdef", true},
      {"abc*.*", "abc", true},
      {"abc*.*", "abc.d.e", true},
      {"abc*.*", "ab", false},
      // The extension rule applies only to names without any dot.
      {"x.y.*", "x.y", false},
      // Plain stars and question marks.
      {"*.txt", "notes.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "notes.txt.bak", false},
      {"*.txt", "notes.TXT", false},
      {"*.ba*", "old.bak", true},
      {"*.ba*", ".bashrc", true},
      {"*.ba*", "ba", false},
      {"file?.txt", "file1.txt", true},
      {"file?.txt", "file.txt", false},
      {"file?.txt", "file12.txt", false},
      {"?", "", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // Letter case counts.
      {"Report.*", "report.txt", false},
      {"*.Doc", "a.Doc", true},
      // "?" is one character, however many bytes it takes in UTF-8.
      {"caf?.txt", "caf\xC3\xA9.txt", true},
      {"??.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", true},
      {"?.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", false},
      {"*\xC3\xA9", "caf\xC3\xA9", true},
      // "?" takes a whole sequence; bytes that are no UTF-8 count one each.
      {"?\xA9", "\xC3\xA9\xA9", true},
      {"??", "\xFF\xFE", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches)
        << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
  }
}

}  // namespace
