// The README's first set-up commands, run as written in a fresh directory
// (with the built program standing in for scripts/run, which only builds it
// first and passes its arguments on), and the second one naming the tests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/run_support.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

// The indented code blocks of the README section headed `heading`, in order.
std::vector<std::string> CodeBlocksOf(const std::string& heading) {
  std::ifstream in(std::string(THULX_SOURCE_DIR) + "/README.md");
  std::vector<std::string> blocks;
  std::string line;
  bool inSection = false, inBlock = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## " + heading;
    if (!inSection) continue;
    if (line.rfind("    ", 0) == 0) {
      if (!inBlock) blocks.emplace_back();
      blocks.back() += line.substr(4) + "\n";
      inBlock = true;
    } else if (!line.empty()) {
      inBlock = false;
    }
  }
  return blocks;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ReadmeTest, TheFirstSetUpCommandsEncryptASampleAndDecryptItBack) {
  const std::vector<std::string> blocks = CodeBlocksOf("Set-up");
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[1], "scripts/test\n");
  ASSERT_NE(blocks[0].find("scripts/run e "), std::string::npos) << blocks[0];
  ASSERT_NE(blocks[0].find("scripts/run d "), std::string::npos) << blocks[0];

  TempDir fresh;
  const std::string commands = ReplaceAll(blocks[0], "scripts/run", ShellQuoted(ExecutablePath()));
  const CommandResult run = RunShellCommand("cd " + ShellQuoted(fresh.Path().string()) + " && set -e\n" + commands);
  ASSERT_EQ(run.exitCode, 0) << commands << run.output;
  // The sample ends as it began, and in between its bytes were others.
  const std::string sample = "Meet me at noon.\n";
  const std::vector<unsigned char> plain(sample.begin(), sample.end());
  EXPECT_EQ(ReadFileBytes(fresh / "notes.txt"), plain);
  const size_t encrypted = run.output.find("Encrypting...");
  const size_t decrypted = run.output.find("Decrypting...");
  ASSERT_NE(encrypted, std::string::npos) << run.output;
  ASSERT_NE(decrypted, std::string::npos) << run.output;
  const std::string between = run.output.substr(encrypted, decrypted - encrypted);
  EXPECT_NE(between.find("0000000"), std::string::npos) << "the bytes are shown: " << between;
  EXPECT_EQ(between.find("M   e   e   t"), std::string::npos) << "encrypted: " << between;
  EXPECT_NE(run.output.find(sample, decrypted), std::string::npos) << run.output;
  EXPECT_EQ(ListNames(fresh.Path().string()), std::vector<std::string>{"notes.txt"});
}

}  // namespace
