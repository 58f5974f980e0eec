#include "cipher/chunk_pass.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "cipher/block_cipher.h"
#include "cipher/chunk_words.h"
#include "cipher/cipher_test_support.h"
#include "jobs/file_job.h"
#include "platform/io_error.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What a pass leaves: the file's bytes, the generators and the count read.
struct PassResult {
  Bytes bytes;
  KeystreamBank bank;
  int64_t consumed = 0;
  bool operator==(const PassResult&) const = default;
};

class ChunkPassTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }

  // One pass in place over a copy of `input`, chunked with `layout` or, without
  // one, block by block.
  PassResult RunPass(const Bytes& input, CipherMode mode, const PassLayout* layout) {
    WriteFileBytes(dir / "f", input);
    OpenExisting(TheFilePair.source, dir / "f");
    OpenExisting(TheFilePair.target, dir / "f");
    TheFilePair.bytesConsumed = 0;
    SetupKeystreams();
    if (layout) {
      TransformInChunks(mode, *layout);
    } else {
      TransformBlockByBlock(mode);
    }
    PassResult result{{}, TheKeystreamBank, TheFilePair.bytesConsumed};
    CloseFile(TheFilePair.source);
    CloseFile(TheFilePair.target);
    result.bytes = ReadFileBytes(dir / "f");
    return result;
  }

  void ExpectSameAsBlockByBlock(const Bytes& input, const std::string& key, const PassLayout& layout) {
    UseKey(key);
    for (CipherMode mode : {CipherMode::Encrypt, CipherMode::Decrypt}) {
      const PassResult expected = RunPass(input, mode, nullptr);
      const PassResult chunked = RunPass(input, mode, &layout);
      ASSERT_EQ(chunked.consumed, static_cast<int64_t>(input.size()));
      ASSERT_TRUE(chunked == expected) << "length " << input.size() << ", key \"" << key << "\", threads "
                                       << layout.threads << ", chunk " << layout.chunkCapacity
                                       << (mode == CipherMode::Encrypt ? ", encrypting" : ", decrypting");
    }
  }

  ScriptedConsole console;
  TempDir dir;
};

// Chunks just big enough for one block, chunks that end inside the blocks'
// run, and the layouts a pass picks itself; one thread, a few, and more
// threads than there is work.
const std::vector<PassLayout> Layouts = {{1, 256}, {1, 4096}, {2, 300}, {3, 1000}, {16, 777}, {16, 5000}, {4, MaxChunkCapacity}};

TEST_F(ChunkPassTest, GivesTheBytesOfTheBlockByBlockPassForEveryLayout) {
  const std::vector<size_t> lengths = {0, 1, 2, 255, 256, 257, 511, 512, 4097, 20000};
  for (const std::string& key : std::vector<std::string>{"Lumpix", "q", TestKey(150, 5)}) {
    for (size_t length : lengths) {
      const Bytes input = PseudoRandomBytes(length, static_cast<unsigned>(length));
      for (const PassLayout& layout : Layouts) ExpectSameAsBlockByBlock(input, key, layout);
      ExpectSameAsBlockByBlock(input, key, DefaultPassLayout(static_cast<int64_t>(length)));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(ChunkPassTest, GivesTheSameBytesWhereTheFullBlocksEndExactlyAtTheEnd) {
  const std::string key = "aligned";
  UseKey(key);
  SetupKeystreams();
  for (int64_t length : LengthsEndingOnFullBlocks(TheKeystreamBank, 2)) {
    for (const PassLayout& layout : {Layouts[0], Layouts[3], Layouts[4]}) {
      ExpectSameAsBlockByBlock(PseudoRandomBytes(static_cast<size_t>(length), 2), key, layout);
    }
  }
}

// Many keys and lengths, with a source of many pieces and chunks.
TEST_F(ChunkPassTest, GivesTheSameBytesForRandomKeysAndLengths) {
  std::mt19937 random(88);
  for (int trial = 0; trial < 12; ++trial) {
    const size_t length = random() % 60000;
    const std::string key = TestKey(1 + random() % 150, static_cast<unsigned>(trial));
    const PassLayout layout{1 + static_cast<int>(random() % 8), static_cast<int32_t>(256 + random() % 20000)};
    ExpectSameAsBlockByBlock(PseudoRandomBytes(length, static_cast<unsigned>(trial)), key, layout);
  }
}

TEST_F(ChunkPassTest, DefaultLayoutFitsAShortSourceInOneChunkAndUsesThreadsOnlyForLongOnes) {
  EXPECT_EQ(DefaultPassLayout(0).threads, 1);
  EXPECT_EQ(DefaultPassLayout(0).chunkCapacity, MaxBlockLength);
  EXPECT_EQ(DefaultPassLayout(1000).chunkCapacity, 1000 + MaxBlockLength);
  EXPECT_EQ(DefaultPassLayout(60000).threads, 1);
  EXPECT_EQ(DefaultPassLayout(int64_t{1} << 30).chunkCapacity, MaxChunkCapacity);
  EXPECT_GE(DefaultPassLayout(int64_t{1} << 30).threads, 1);
}

// The read fails while the crew is drawing and transforming the chunks before.
TEST_F(ChunkPassTest, ASourceThatShrankEndsTheRunWithError100WhileThreadsWork) {
  WriteFileBytes(dir / "f", PseudoRandomBytes(200000, 1));
  UseKey("shrink");
  SetupKeystreams();
  OpenExisting(TheFilePair.source, dir / "f");
  OpenExisting(TheFilePair.target, dir / "f");
  TheFilePair.bytesConsumed = 0;
  std::filesystem::resize_file(dir / "f", 100);
  EXPECT_EQ(RunToEnd([] { TransformInChunks(CipherMode::Encrypt, {4, 1000}); }), 100);
  EXPECT_NE(LastIoErrorReport().find("read"), std::string::npos);
}

// Writes beyond the file size limit fail; the pass ends with error 101.
TEST_F(ChunkPassTest, AWriteThatFailsEndsTheRunWithError101WhileThreadsWork) {
  const Bytes plain = PseudoRandomBytes(3 * ByteFileBufferSize, 4);
  WriteFileBytes(dir / "in", plain);
  UseKey("full disk");
  SetupKeystreams();
  OpenExisting(TheFilePair.source, dir / "in");
  Create(TheFilePair.target, dir / "out");
  TheFilePair.bytesConsumed = 0;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = ByteFileBufferSize + 1000;
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::optional<int> exitCode = RunToEnd([] { TransformInChunks(CipherMode::Encrypt, {4, 50000}); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(exitCode, 101);
  EXPECT_NE(LastIoErrorReport().find("write"), std::string::npos);
}

TEST_F(ChunkPassTest, EncryptStreamKeepsItsConsoleLine) {
  const Bytes plain = PseudoRandomBytes(70000, 3);
  WriteFileBytes(dir / "f", plain);
  UseKey("console");
  RunPassInPlace(dir / "f", CipherMode::Encrypt);
  RunPassInPlace(dir / "f", CipherMode::Decrypt);
  EXPECT_EQ(console.Transcript(), "Encrypting...\nDecrypting...\n");
  EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
}

}  // namespace
