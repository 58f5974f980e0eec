#include "platform/files/name_replacement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/byte_file.h"
#include "platform/process/io_error.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class NameReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
  TempDir dir;
};

// What the name leads to when the result is put there.
enum class NameNow { Original, AnotherFile, Nothing };

struct ReplacementCase {
  bool exchange;  // by the exchange of two names; else by the look before a plain rename
  NameNow name;
  std::optional<int> exitCode;
  std::string nameHolds;  // afterwards; empty: no file of that name
};

// Both ways give the same outcome in every case: only a name that still leads
// to the original takes the result; otherwise the result goes, and whatever
// the name leads to stays as it is.
TEST_F(NameReplacementTest, OnlyANameThatStillLeadsToTheOriginalTakesTheResult) {
  const std::vector<ReplacementCase> cases = {
      {true, NameNow::Original, std::nullopt, "result"},
      {false, NameNow::Original, std::nullopt, "result"},
      {true, NameNow::AnotherFile, 80, "saved"},
      {false, NameNow::AnotherFile, 80, "saved"},
      {true, NameNow::Nothing, 2, ""},
      {false, NameNow::Nothing, 2, ""},
  };
  for (const ReplacementCase& c : cases) {
    SCOPED_TRACE(std::string(c.exchange ? "exchange" : "look and rename") + ", case " +
                 std::to_string(static_cast<int>(c.name)));
    TempDir here;
    const std::string name = here / "f.dat";
    WriteFileText(name, "original");
    ByteFile original, result;
    OpenExisting(original, name);
    Create(result, here / "f.enc", CreateOptions{.exclusive = true, .removeIfRunEnds = true});
    WriteBytes(result, reinterpret_cast<const uint8_t*>("result"), 6);
    CloseFile(result);
    if (c.name == NameNow::AnotherFile) {
      WriteFileText(here / "t", "saved");
      fs::rename(here / "t", name);
    } else if (c.name == NameNow::Nothing) {
      fs::remove(name);
    }
    const auto replace = c.exchange ? ReplaceOriginalByResult : ReplaceOriginalByResultWithoutExchange;
    EXPECT_EQ(RunToEnd([&] { replace(result, original, name); }), c.exitCode) << LastIoErrorReport();
    CloseQuietly(original);
    EXPECT_EQ(ReadFileText(name), c.nameHolds);
    // The result's own name is gone in every case: taken over, or removed.
    EXPECT_EQ(ListNames(here.Path().string()),
              c.nameHolds.empty() ? std::vector<std::string>{} : std::vector<std::string>{"f.dat"});
    if (!c.exitCode) {
      EXPECT_EQ(result.name, name);
    }
  }
}

}  // namespace
