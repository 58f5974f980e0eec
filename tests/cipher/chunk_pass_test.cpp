#include "cipher/chunk_pass.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <random>

#include "cipher/block_cipher.h"
#include "cipher/chunk_words.h"
#include "cipher/cipher_test_support.h"
#include "jobs/file_job.h"
#include "platform/process/io_error.h"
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

  // Every layout gives the bytes, the generators and the count of the
  // block-by-block pass, in both directions.
  void ExpectSameAsBlockByBlock(const Bytes& input, const std::string& key, const std::vector<PassLayout>& layouts) {
    UseKey(key);
    for (CipherMode mode : {CipherMode::Encrypt, CipherMode::Decrypt}) {
      const PassResult expected = RunPass(input, mode, nullptr);
      for (const PassLayout& layout : layouts) {
        const PassResult chunked = RunPass(input, mode, &layout);
        ASSERT_EQ(chunked.consumed, static_cast<int64_t>(input.size()));
        ASSERT_TRUE(chunked == expected) << "length " << input.size() << ", key \"" << key << "\", threads "
                                         << layout.threads << ", chunk " << layout.chunkCapacity << ", words "
                                         << (layout.words == WordsAhead::Drawn ? "drawn" : "skipped") << " ahead"
                                         << (mode == CipherMode::Encrypt ? ", encrypting" : ", decrypting");
      }
    }
  }

  ScriptedConsole console;
  TempDir dir;
};

// Every thread count from one to five with the words skipped and drawn
// ahead, in chunks just big enough for one block, of a few blocks and of a
// few pieces; more threads than there is work; the largest chunks, and a
// chunk above the largest for words drawn ahead (which the pass keeps to it).
std::vector<PassLayout> AllLayouts() {
  std::vector<PassLayout> layouts;
  for (int threads = 1; threads <= 5; ++threads) {
    for (WordsAhead words : {WordsAhead::Skipped, WordsAhead::Drawn}) {
      for (int32_t capacity : {256, 1000, 20000}) layouts.push_back({threads, capacity, words});
    }
  }
  layouts.push_back({16, 777, WordsAhead::Skipped});
  layouts.push_back({16, 5000, WordsAhead::Drawn});
  layouts.push_back({4, MaxChunkCapacity, WordsAhead::Skipped});
  layouts.push_back({3, MaxDrawnAheadCapacity, WordsAhead::Drawn});
  layouts.push_back({2, MaxChunkCapacity, WordsAhead::Drawn});
  return layouts;
}
const std::vector<PassLayout> Layouts = AllLayouts();

TEST_F(ChunkPassTest, GivesTheBytesOfTheBlockByBlockPassForEveryLayout) {
  const std::vector<size_t> lengths = {0, 1, 2, 255, 256, 257, 511, 512, 4097, 20000};
  for (const std::string& key : std::vector<std::string>{"Lumpix", "q", TestKey(150, 5)}) {
    for (size_t length : lengths) {
      const Bytes input = PseudoRandomBytes(length, static_cast<unsigned>(length));
      std::vector<PassLayout> layouts = Layouts;
      layouts.push_back(DefaultPassLayout(static_cast<int64_t>(length)));
      ExpectSameAsBlockByBlock(input, key, layouts);
      if (HasFatalFailure()) return;
    }
  }
}

// The source lengths, under the generators of `seeded`, whose last piece
// holds 1, 2 or all 32 blocks, and whose last chunk of `capacity` bytes is
// full, or holds one short block more: where a pass on several threads
// could draw or transform a block too many or too few.
std::vector<int64_t> LengthsAroundPieceAndChunkEnds(const KeystreamBank& seeded, int32_t capacity) {
  const std::vector<int> blocks = BlockLengths(seeded, 4 * int64_t{capacity} + 100 * MaxBlockLength);
  std::vector<int64_t> ends(1, 0);  // ends[k]: the length of the first k blocks
  for (int length : blocks) ends.push_back(ends.back() + length);
  std::vector<int64_t> lengths;
  // With 255 bytes after k full blocks, the last block makes k + 1.
  for (int k : {31, 32, 33, 63, 64}) lengths.push_back(ends[static_cast<size_t>(k)] + MaxBlockLength - 1);
  // A chunk takes blocks while a full one still fits.
  size_t k = 0;
  while (ends[k] + MaxBlockLength <= capacity) ++k;
  for (int64_t around : {ends[k] - 1, ends[k], ends[k] + 1, ends[k] + MaxBlockLength - 1, ends[k] + MaxBlockLength}) {
    lengths.push_back(around);
  }
  return lengths;
}

TEST_F(ChunkPassTest, GivesTheSameBytesAroundTheEndsOfPiecesAndChunks) {
  const std::string key = "boundaries";
  UseKey(key);
  SetupKeystreams();
  const KeystreamBank seeded = TheKeystreamBank;
  constexpr int32_t Capacity = 20000;  // a few pieces a chunk
  std::vector<PassLayout> layouts;
  for (int threads = 1; threads <= 5; ++threads) {
    for (WordsAhead words : {WordsAhead::Skipped, WordsAhead::Drawn}) layouts.push_back({threads, Capacity, words});
  }
  for (int64_t length : LengthsAroundPieceAndChunkEnds(seeded, Capacity)) {
    ExpectSameAsBlockByBlock(PseudoRandomBytes(static_cast<size_t>(length), 9), key, layouts);
    if (HasFatalFailure()) return;
  }
  // Chunks of the largest size for words drawn ahead, a source of two and a bit.
  const std::vector<PassLayout> largest = {{2, MaxDrawnAheadCapacity, WordsAhead::Drawn},
                                           {5, MaxDrawnAheadCapacity, WordsAhead::Drawn}};
  const std::vector<int64_t> aroundLargest = LengthsAroundPieceAndChunkEnds(seeded, MaxDrawnAheadCapacity);
  ExpectSameAsBlockByBlock(PseudoRandomBytes(static_cast<size_t>(2 * MaxDrawnAheadCapacity + 300), 10), key, largest);
  ExpectSameAsBlockByBlock(PseudoRandomBytes(static_cast<size_t>(aroundLargest.back()), 11), key, largest);
}

TEST_F(ChunkPassTest, GivesTheSameBytesWhereTheFullBlocksEndExactlyAtTheEnd) {
  const std::string key = "aligned";
  UseKey(key);
  SetupKeystreams();
  for (int64_t length : LengthsEndingOnFullBlocks(TheKeystreamBank, 2)) {
    ExpectSameAsBlockByBlock(PseudoRandomBytes(static_cast<size_t>(length), 2), key,
                             {{1, 256}, {3, 256, WordsAhead::Drawn}, {3, 1000, WordsAhead::Skipped},
                              {3, 1000, WordsAhead::Drawn}, {16, 777}});
  }
}

// Many keys and lengths, with a source of many pieces and chunks.
TEST_F(ChunkPassTest, GivesTheSameBytesForRandomKeysAndLengths) {
  std::mt19937 random(88);
  for (int trial = 0; trial < 12; ++trial) {
    const size_t length = random() % 60000;
    const std::string key = TestKey(1 + random() % 150, static_cast<unsigned>(trial));
    const PassLayout layout{1 + static_cast<int>(random() % 8), static_cast<int32_t>(256 + random() % 20000),
                            trial % 2 == 0 ? WordsAhead::Skipped : WordsAhead::Drawn};
    ExpectSameAsBlockByBlock(PseudoRandomBytes(length, static_cast<unsigned>(trial)), key, {layout});
  }
}

// A source and a sink in memory, for a pass run step by step.
struct MemoryStream {
  Bytes bytes;
  size_t position = 0;
};
int64_t MemoryBytesAhead(void* context, int64_t) {
  const auto& stream = *static_cast<MemoryStream*>(context);
  return static_cast<int64_t>(stream.bytes.size() - stream.position);
}
void ReadMemory(void* context, uint8_t* data, size_t count) {
  auto& stream = *static_cast<MemoryStream*>(context);
  std::copy_n(stream.bytes.begin() + static_cast<std::ptrdiff_t>(stream.position), count, data);
  stream.position += count;
}
void WriteMemory(void* context, const uint8_t* data, size_t count) {
  static_cast<MemoryStream*>(context)->bytes.insert(static_cast<MemoryStream*>(context)->bytes.end(), data, data + count);
}

// The words drawn ahead are key material: each piece wipes its own once it
// is transformed, so none are left in the pass's arrays, whichever chunk or
// thread drew them.
TEST_F(ChunkPassTest, WordsDrawnAheadAreWipedOnceTheirBlocksAreTransformed) {
  UseKey("wiped");
  SetupKeystreams();
  MemoryStream source{PseudoRandomBytes(70000, 6)};
  MemoryStream sink;
  const PassLayout layout{3, 20000, WordsAhead::Drawn};
  WorkCrew crew;
  StartCrew(crew, layout.threads - 1);
  ASSERT_FALSE(crew.helpers.empty()) << "the words are drawn ahead only where helpers share the pass";
  auto pass = std::make_unique<ChunkedPass>();
  BeginPass(*pass, CipherMode::Encrypt, layout, TheKeystreamBank, PassSource{&source, MemoryBytesAhead, ReadMemory},
            PassSink{&sink, WriteMemory}, crew);
  const auto allZero = [](const std::vector<uint16_t>& words) {
    return std::all_of(words.begin(), words.end(), [](uint16_t w) { return w == 0; });
  };
  ASSERT_TRUE(StepPass(*pass));
  EXPECT_FALSE(allZero(pass->words[0].drawn[0])) << "the first chunk's words, drawn and not yet transformed";
  int64_t steps = 1;
  while (StepPass(*pass)) ++steps;
  EXPECT_GE(steps, 4 + 2) << "a few chunks";
  EXPECT_EQ(sink.bytes.size(), source.bytes.size());
  for (const ChunkWords& chunk : pass->words) {
    for (const std::vector<uint16_t>& words : chunk.drawn) {
      ASSERT_FALSE(words.empty());
      EXPECT_TRUE(allZero(words));
    }
  }
}

// On one thread the pass keeps one set of piece words, each piece drawn over
// the one before: the wipe covers the most any piece drew, not only the last.
TEST_F(ChunkPassTest, TheWipeOfPieceWordsCoversTheLargestPieceDrawnIntoThem) {
  UseKey("wiped in order");
  SetupKeystreams();
  ChunkWords chunk;
  ReserveChunkWords(chunk, MaxChunkCapacity, WordsAhead::Skipped);
  KeystreamBank bank = TheKeystreamBank;
  PlanChunk(chunk, bank[BlockLengthGenerator], MaxChunkCapacity);
  ASSERT_GT(BlockCount(chunk), MaxBlocksPerPiece + 1);
  auto words = std::make_unique<PieceWords>();
  DrawBlockWordsFromBank(chunk, 0, MaxBlocksPerPiece, bank, *words);
  DrawBlockWordsFromBank(chunk, MaxBlocksPerPiece, MaxBlocksPerPiece + 1, bank, *words);
  WipePieceWords(*words);
  const size_t firstPieceBytes = static_cast<size_t>(chunk.blockStarts[MaxBlocksPerPiece]);
  for (const auto& share : words->words) {
    EXPECT_TRUE(std::all_of(share.begin(), share.begin() + static_cast<std::ptrdiff_t>(firstPieceBytes),
                            [](uint16_t w) { return w == 0; }));
  }
}

TEST_F(ChunkPassTest, DefaultLayoutFitsAShortSourceInOneChunkAndUsesThreadsOnlyForLongOnes) {
  EXPECT_EQ(DefaultPassLayout(0).threads, 1);
  EXPECT_EQ(DefaultPassLayout(0).chunkCapacity, MaxBlockLength);
  EXPECT_EQ(DefaultPassLayout(1000).chunkCapacity, 1000 + MaxBlockLength);
  EXPECT_EQ(DefaultPassLayout(60000).threads, 1);
  const PassLayout longSource = DefaultPassLayout(int64_t{1} << 30);
  EXPECT_EQ(longSource.chunkCapacity, MaxCapacityOf(longSource.words));
  EXPECT_GE(longSource.threads, 1);
  // As measured: drawn ahead on a few processors, skipped on many.
  EXPECT_EQ(WordsAheadFor(2), WordsAhead::Drawn);
  EXPECT_EQ(WordsAheadFor(4), WordsAhead::Drawn);
  EXPECT_EQ(WordsAheadFor(MaxCipherThreads), WordsAhead::Skipped);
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
