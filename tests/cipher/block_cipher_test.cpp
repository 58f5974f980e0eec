/*
 * Tests the block cipher as whole passes over files and, one level down, through the global
 * keystream bank, block buffer and file pair. Those globals keep their state between calls, so a
 * test that runs two passes under one key seeds the keystreams, opens the files and sets
 * bytesConsumed to 0 again before the second. Where a test checks how far a generator has moved,
 * it advances a saved copy of the seeded bank and compares the two.
 */
#include "cipher/block_cipher.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "cipher/cipher_test_support.h"
#include "cipher/reference/block_steps.h"
#include "cipher/reference/reference_pass.h"
#include "jobs/file_job.h"
#include "platform/process/io_error.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BlockCipherTest : public ::testing::Test {
 protected:
  // The state under test is global, so each test starts by resetting what the one before it left
  // behind.
  void SetUp() override { ResetRunState(console); }

  Bytes Encrypt(const Bytes& plain, const std::string& key) {
    return Transform(plain, key, CipherMode::Encrypt, dir.Path().string());
  }
  Bytes Decrypt(const Bytes& cipher, const std::string& key) {
    return Transform(cipher, key, CipherMode::Decrypt, dir.Path().string());
  }
  // Leaves the global bank seeded and returns a copy of it. The copy stays at the start of the
  // keystreams while passes advance the global one, so it can be put back or compared later.
  KeystreamBank SeededBank(const std::string& key) {
    UseKey(key);
    SetupKeystreams();
    return TheKeystreamBank;
  }
  // A failed ASSERT here returns from this helper only; a caller that loops has to look at
  // HasFatalFailure() to stop.
  void ExpectRoundTrip(const Bytes& plain, const std::string& key, const std::string& why) {
    const Bytes cipher = Encrypt(plain, key);
    ASSERT_EQ(cipher.size(), plain.size()) << why << ", key length " << key.size();
    // A very short text can encrypt to itself by chance, one byte about once in 256 keys; from 16
    // bytes on that is no longer a practical concern.
    if (plain.size() >= 16) {
      EXPECT_NE(cipher, plain) << why << ", length " << plain.size();
    }
    ASSERT_EQ(Decrypt(cipher, key), plain) << why << ", length " << plain.size() << ", key length " << key.size();
  }

  ScriptedConsole console;
  TempDir dir;
};

// Reads two digits per byte: "9624" gives 0x96, 0x24. An odd digit at the end is dropped, and an
// empty text gives no bytes.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Every pass of the table decrypts to its source under its key.
TEST_F(BlockCipherTest, EveryPassOfTheTableRoundTrips) {
  for (const PassCase& c : PassCases()) {
    if (c.fullBlocksEndAtTheEnd) {
      // Checks the table entry itself: if the last block were not of full length under this key,
      // the case would no longer cover what it claims.
      ASSERT_EQ(BlockLengths(SeededBank(c.key), c.length).back(), MaxBlockLength) << c.why;
    }
    ExpectRoundTrip(SourceOf(c), c.key, c.why);
    if (HasFatalFailure()) return;
  }
}

// Pins the file format: these bytes must never change.
TEST_F(BlockCipherTest, KnownAnswers) {
  struct Case {
    std::string key;
    Bytes plain;
    std::string cipherHex;
  };
  // 400 bytes: one full block of 246 bytes and a last block of 154 under "Lumpix".
  Bytes pattern(400);
  // The cast keeps the value modulo 256: 7, 38, 69 and so on, with index 9 giving 286 - 256 = 30.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 31 + 7);
  const std::vector<Case> cases = {
      {"x", Bytes{'H', 'e', 'l', 'l', 'o'}, "9624ddd644"},
      {"Lumpix", pattern,
       "7d58b519bab42f0eb90239e1afc8869fc1234bef1a6222266c5d524bdc01e958fe3f7e44319295920a28e9c4a6fc5c67"
       "5c6e3aa6be867b75f72d6ef6cbc1b93656c1253b54a4557ff102091255419f9a3ac33fd242f374a810e69b86e79350de"
       "e10bfdd8dc5618360011090e05975c475580269418e981f2a606f54db2472b5451fba6933cd2470675d31f6371088bb2"
       "f0fc6e69250abac855b4d67593f1ea9ec155183fa74cdff7e1f87ea7bbd788f810e51cb761508d332234c01994e267f6"
       "cac97075147006346f90f5f2ba2e76df12f32174888a7aa3e59d871dc5067fb0fca147fcbf140c92990a3067c7fa8063"
       "e02248ba170e9df653947fd0bd7b59e3751db00407fd2af37c2e6ee6cc0a195e81b3b136c5885a539415cc353aa658d4"
       "4e1bd1da589de2f2e56c1332e28d290790fb7361dbdbb7368b599efa29b70bd92b4e3028a089007bf152d0c223bafd30"
       "03d231f148babc3f467962160f60b063f95a400c72650de44cebb95eb75a2197e5b6eac027600b52cad804806fd1fc58"
       "a7164af68ab363eaed755f33aad57fad"},
  };
  for (const Case& c : cases) {
    const Bytes expected = FromHex(c.cipherHex);
    EXPECT_EQ(Encrypt(c.plain, c.key), expected) << c.key;
    // Decrypts the fixed bytes, not the output of Encrypt, so that an error made alike in both
    // directions still shows.
    EXPECT_EQ(Decrypt(expected, c.key), c.plain) << c.key;
  }
}

// Matrix and permutation leave one byte alone; the XOR passes, on generators
// of their own, give the same byte without them.
TEST_F(BlockCipherTest, AOneByteBlockIsChangedOnlyByTheXorPasses) {
  const KeystreamBank seeded = SeededBank("one byte");
  for (int value : {0, 1, 0x80, 0xFF}) {
    // Every run draws from the bank and moves it on, so the same seeded state is put back before
    // each of the three runs.
    TheKeystreamBank = seeded;
    TheBlockBuffer.data[0] = static_cast<uint8_t>(value);
    // The index of the last byte, not a count: 0 means a block of one byte.
    TheBlockBuffer.lastIndex = 0;
    ReferenceEncryptBlock();
    const uint8_t encrypted = TheBlockBuffer.data[0];
    TheKeystreamBank = seeded;
    TheBlockBuffer.data[0] = static_cast<uint8_t>(value);
    for (int g : XorPassGenerators) XorChainEncode(g);
    EXPECT_EQ(TheBlockBuffer.data[0], encrypted) << value;
    TheKeystreamBank = seeded;
    // Works on the byte the XOR passes have just left in the buffer, which the check above expects
    // to be the encrypted one.
    ReferenceDecryptBlock();
    EXPECT_EQ(TheBlockBuffer.data[0], value);
  }
}

TEST_F(BlockCipherTest, EmptySourceWritesNothingAndDrawsNothing) {
  const KeystreamBank seeded = SeededBank("empty");
  WriteFileBytes(dir / "in", {});
  OpenExisting(TheFilePair.source, dir / "in");
  Create(TheFilePair.target, dir / "out");
  TheFilePair.bytesConsumed = 0;
  EncryptStream();
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
  EXPECT_EQ(console.Transcript(), "Encrypting...\n");
  EXPECT_TRUE(ReadFileBytes(dir / "out").empty());
  // An unchanged bank shows that no generator gave out a word, not even for a block length.
  EXPECT_EQ(TheKeystreamBank, seeded);
}

// Each generator draws its own count per block, the same in both directions.
TEST_F(BlockCipherTest, WordsDrawnPerBlockByEachGenerator) {
  const std::string key = "counting";
  // 255, 256 and 257 lie around the limit at which a block counts as full below.
  std::vector<int64_t> lengths = {1, 200, 255, 256, 257, 1000, 5000};
  // Adds a length whose last block is a full one, so that no shorter block follows it.
  lengths.push_back(LengthsEndingOnFullBlocks(SeededBank(key), 1).front());
  for (int64_t length : lengths) {
    const KeystreamBank seeded = SeededBank(key);
    const std::vector<int> blocks = BlockLengths(seeded, length);
    int64_t fullBlocks = 0, before = 0;
    for (int n : blocks) {
      // A block counts as full when at least 256 bytes were left at its start, whatever length it
      // then got. With 400 bytes in blocks of 246 and 154, the first counts (400 left) and the
      // second does not (154 left).
      fullBlocks += length - before >= 256 ? 1 : 0;
      before += n;
    }
    const auto blockCount = static_cast<int64_t>(blocks.size());
    WriteFileBytes(dir / "f", PseudoRandomBytes(static_cast<size_t>(length), 1));
    OpenExisting(TheFilePair.source, dir / "f");
    // Source and target are the same file, so the pass works in place and the decryption further
    // down finds the ciphertext there.
    OpenExisting(TheFilePair.target, dir / "f");
    TheFilePair.bytesConsumed = 0;
    SetupKeystreams();
    EncryptStream();
    const KeystreamBank afterEncrypt = TheKeystreamBank;
    EXPECT_EQ(TheFilePair.bytesConsumed, length);
    CloseFile(TheFilePair.source);
    CloseFile(TheFilePair.target);

    EXPECT_EQ(afterEncrypt[0], AdvancedBank(seeded, 0, fullBlocks)[0]) << length;
    // One word per byte and one more per block: 400 bytes in two blocks draw 402.
    for (int g : {1, 5, 6, 7}) EXPECT_EQ(afterEncrypt[g], AdvancedBank(seeded, g, length + blockCount)[g]) << length;
    EXPECT_EQ(afterEncrypt[4], AdvancedBank(seeded, 4, length)[4]) << length;
    // Generators 2 and 3: one word each per try, at least one try per block.
    int64_t tries = 0;
    // The number of tries is not known beforehand, so a copy of the bank is advanced word by word
    // until generator 2 stands where the pass left it. The limit of 100 tries per block ends the
    // loop if that state is never met.
    KeystreamBank probe = seeded;
    while (probe[2] != afterEncrypt[2] && tries < 100 * blockCount) probe = AdvancedBank(probe, 2, 1), ++tries;
    EXPECT_GE(tries, blockCount);
    EXPECT_EQ(afterEncrypt[3], AdvancedBank(seeded, 3, tries)[3]) << length;

    OpenExisting(TheFilePair.source, dir / "f");
    OpenExisting(TheFilePair.target, dir / "f");
    TheFilePair.bytesConsumed = 0;
    SetupKeystreams();
    DecryptStream();
    CloseFile(TheFilePair.source);
    CloseFile(TheFilePair.target);
    // Compares all generators at once, so decryption must also have needed the same number of
    // tries as encryption.
    EXPECT_EQ(TheKeystreamBank, afterEncrypt) << length;
  }
}

// Block k of the ciphertext has the offset and the length of plain block k,
// and a block is transformed without the others.
TEST_F(BlockCipherTest, AChangedPlainByteChangesOnlyItsOwnBlock) {
  const std::string key = "blocks";
  const Bytes plain = PseudoRandomBytes(2000, 8);
  const std::vector<int> blocks = BlockLengths(SeededBank(key), static_cast<int64_t>(plain.size()));
  // Leaves two blocks before the changed one and at least one after it, so that a change leaking
  // either way would be seen.
  ASSERT_GE(blocks.size(), 4u);
  const size_t start = static_cast<size_t>(blocks[0] + blocks[1]);
  const size_t end = start + static_cast<size_t>(blocks[2]);
  Bytes changed = plain;
  // Flipping one bit makes sure that the byte differs, whatever its value was.
  changed[start + 5] ^= 1;
  const Bytes a = Encrypt(plain, key);
  const Bytes b = Encrypt(changed, key);
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differing;
    EXPECT_TRUE(i >= start && i < end) << "byte " << i << " outside block [" << start << ", " << end << ")";
  }
  // More than one byte must differ: the change spreads within its block instead of staying at its
  // own position.
  EXPECT_GT(differing, 1u);
}

// Just over one chunk of the byte files, so that the in-place pass reads a new
// chunk while writes of the one before wait.
TEST_F(BlockCipherTest, InPlaceAndSeparateOutputGiveTheSameBytes) {
  const Bytes plain = PseudoRandomBytes(ByteFileBufferSize + 1234, 4);
  WriteFileBytes(dir / "input", plain);
  UseKey("same bytes");
  RunPassToFile(dir / "input", dir / "output", CipherMode::Encrypt);
  // The separate pass must leave its input alone; the in-place pass below also starts from these
  // bytes.
  EXPECT_EQ(ReadFileBytes(dir / "input"), plain);
  const Bytes separate = ReadFileBytes(dir / "output");
  // The key is not set again, so equal bytes also require each pass to start its keystreams
  // afresh.
  RunPassInPlace(dir / "input", CipherMode::Encrypt);
  EXPECT_EQ(ReadFileBytes(dir / "input"), separate);
}

TEST_F(BlockCipherTest, AWrongKeyGivesOtherBytesOfTheSameLength) {
  const Bytes plain = PseudoRandomBytes(5000, 6);
  const Bytes cipher = Encrypt(plain, "right key");
  // After a quite different key come near misses: another letter case, one character less and one
  // more.
  for (const std::string wrong : {"wrong key", "Right key", "right ke", "right key!"}) {
    const Bytes output = Decrypt(cipher, wrong);
    EXPECT_EQ(output.size(), plain.size()) << wrong;
    EXPECT_NE(output, plain) << wrong;
  }
}

TEST_F(BlockCipherTest, ASourceThatShrankDuringThePassEndsTheRunWithError100) {
  WriteFileBytes(dir / "f", PseudoRandomBytes(5000, 1));
  UseKey("shrink");
  SetupKeystreams();
  OpenExisting(TheFilePair.source, dir / "f");
  OpenExisting(TheFilePair.target, dir / "f");
  // Cut only after both files are open, so the pass meets the end of the data while it runs. The
  // 100 bytes kept here have nothing to do with the exit code 100 expected below.
  std::filesystem::resize_file(dir / "f", 100);
  EXPECT_EQ(RunToEnd([] { EncryptStream(); }), 100);
  EXPECT_NE(LastIoErrorReport().find("read"), std::string::npos);
}

TEST_F(BlockCipherTest, MoreConsumedThanTheSourceHoldsIsAReadPastTheEnd) {
  WriteFileBytes(dir / "f", PseudoRandomBytes(5, 1));
  OpenExisting(TheFilePair.source, dir / "f");
  // Consumed minus held leaves -5 bytes, which must end the run and not pass for a short last
  // block.
  TheFilePair.bytesConsumed = 10;
  EXPECT_EQ(RunToEnd([] { ReadBlock(); }), 100);
}

// A sparse file just over 4 GiB: a 32-bit count would see 100 bytes left.
TEST_F(BlockCipherTest, SizesBeyond4GiBAreCountedIn64Bits) {
  const int64_t size = (int64_t{1} << 32) + 100;
  WriteFileBytes(dir / "big", {});
  // Extends the file without writing data, so the test needs hardly any disk space; the gap reads
  // as zeros.
  ASSERT_EQ(::truncate((dir / "big").c_str(), size), 0);
  UseKey("big");
  SetupKeystreams();
  OpenExisting(TheFilePair.source, dir / "big");
  TheFilePair.bytesConsumed = 0;
  ReadBlock();
  // With only 100 bytes seen as left, this would be the last block and lastIndex would be 99.
  EXPECT_FALSE(TheBlockBuffer.isLastBlock);
  EXPECT_GE(TheBlockBuffer.lastIndex, 128);
  EXPECT_EQ(TheFilePair.bytesConsumed, TheBlockBuffer.lastIndex + 1);
  // Moves the count alone, without seeking in the source. 50 bytes remain by that count, hence a
  // last block with lastIndex 49.
  TheFilePair.bytesConsumed = size - 50;
  ReadBlock();
  EXPECT_TRUE(TheBlockBuffer.isLastBlock);
  EXPECT_EQ(TheBlockBuffer.lastIndex, 49);
  EXPECT_EQ(TheFilePair.bytesConsumed, size);
  CloseFile(TheFilePair.source);
}

}  // namespace
