// The key check, computed from a key and a salt on records of its own.
#include "cipher/key_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/key_schedule.h"
#include "platform/terminal/console.h"
#include "run/run_settings.h"
#include "support/run_support.h"

namespace {

class KeyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }
  ScriptedConsole console;
};

KeyCheckSalt CountingSalt() {
  KeyCheckSalt salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i * 37 + 11);
  return salt;
}

struct KnownCheck {
  std::string key;
  KeyCheck check;
};

// Known answers: the checks the program has always written for these keys
// and this salt (a key longer than 255 characters counts by its first 255).
TEST_F(KeyCheckTest, KnownAnswers) {
  const std::vector<KnownCheck> table = {
      {"journal pin key",
       {0x26, 0xcf, 0x0f, 0x92, 0x8e, 0x9b, 0x2b, 0xb1, 0xf9, 0x4f, 0x7e, 0x7b, 0x09, 0xfb, 0x77, 0x46,
        0x49, 0x4d, 0x49, 0x24, 0xa2, 0x8a, 0x9e, 0x3c, 0x25, 0x1b, 0x8b, 0x13, 0x48, 0x3b, 0x05, 0x16}},
      {std::string(300, 'k') + "tail",
       {0x00, 0xd1, 0xbe, 0x33, 0x11, 0xf1, 0x19, 0x29, 0x5b, 0x8e, 0xc3, 0x82, 0xea, 0x97, 0xf5, 0x61,
        0xdc, 0x2b, 0x91, 0x31, 0x4b, 0x61, 0x41, 0x72, 0x43, 0xcc, 0xc1, 0x77, 0xad, 0xd3, 0x24, 0xcb}},
      {"K", {0xd8, 0xe7, 0x66, 0xd2, 0x95, 0x86, 0xa9, 0x14, 0x01, 0x4f, 0x81, 0x3c, 0xb4, 0x57, 0x8d, 0x5f,
             0xff, 0x44, 0xec, 0x0e, 0x30, 0x5d, 0xb5, 0x8b, 0xad, 0x38, 0xc2, 0x97, 0x9a, 0xa0, 0xc9, 0x9b}},
  };
  for (const KnownCheck& row : table) {
    EXPECT_EQ(ComputeKeyCheck(row.key, CountingSalt()), row.check) << row.key.substr(0, 20);
  }
}

TEST_F(KeyCheckTest, TheRunsKeyMaterialIsLeftAsItIs) {
  TheRunSettings.key = "the run's own key";
  ExpandKey();
  SetupKeystreams();
  NextWord(3);  // a bank part way through a pass
  const ExpandedKey expanded = TheExpandedKey;
  const KeystreamBank bank = TheKeystreamBank;
  ComputeKeyCheck("another key", CountingSalt());
  EXPECT_EQ(TheRunSettings.key, "the run's own key");
  EXPECT_EQ(TheExpandedKey, expanded);
  EXPECT_EQ(TheKeystreamBank, bank);
}

// The check is the first bytes of the encrypted salt only, so not every salt
// byte reaches it; another salt as a whole does.
TEST_F(KeyCheckTest, AnotherKeyOrSaltGivesAnotherCheck) {
  const KeyCheck check = ComputeKeyCheck("journal pin key", CountingSalt());
  EXPECT_NE(ComputeKeyCheck("journal pin keY", CountingSalt()), check);
  EXPECT_NE(ComputeKeyCheck("journal pin ke", CountingSalt()), check);
  KeyCheckSalt salt = CountingSalt();
  for (uint8_t& byte : salt) byte = static_cast<uint8_t>(byte + 1);
  EXPECT_NE(ComputeKeyCheck("journal pin key", salt), check);
}

TEST_F(KeyCheckTest, ExpandingIntoARecordOfOneselfMatchesTheRunsExpansion) {
  TheRunSettings.key = "journal pin key";
  ExpandKey();
  SetupKeystreams();
  ExpandedKey expanded{};
  ASSERT_TRUE(ExpandKeyFrom(TheRunSettings.key, expanded));
  KeystreamBank bank{};
  SeedKeystreams(expanded, bank);
  EXPECT_EQ(expanded, TheExpandedKey);
  EXPECT_EQ(bank, TheKeystreamBank);
  ExpandedKey untouched{};
  untouched.fill(7);
  EXPECT_FALSE(ExpandKeyFrom("", untouched));
  EXPECT_EQ(untouched[0], 7);
}

}  // namespace
