#include "cipher/chunk_pass.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "cipher/block_cipher.h"
#include "cipher/chunk_words.h"
#include "cipher/cipher_test_support.h"
#include "cipher/reference/reference_pass.h"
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

const char* WordSupplyName(WordSupply words) {
  switch (words) {
    case WordSupply::InOrder: return "in order";
    case WordSupply::SkippedAhead: return "skipped ahead";
    case WordSupply::DrawnAhead: return "drawn ahead";
  }
  return "?";
}

class ChunkPassTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }

  // One pass in place over a copy of `input`, chunked with `layout` or, without
  // one, the reference pass.
  PassResult RunPass(const Bytes& input, CipherMode mode, const PassLayout* layout) {
    WriteFileBytes(dir / "f", input);
    OpenExisting(TheFilePair.source, dir / "f");
    OpenExisting(TheFilePair.target, dir / "f");
    TheFilePair.bytesConsumed = 0;
    SetupKeystreams();
    if (layout) {
      TransformInChunks(mode, *layout);
    } else {
      ReferencePass(mode);
    }
    PassResult result{{}, TheKeystreamBank, TheFilePair.bytesConsumed};
    CloseFile(TheFilePair.source);
    CloseFile(TheFilePair.target);
    result.bytes = ReadFileBytes(dir / "f");
    return result;
  }

  // Every layout gives the bytes, the generators and the count of the
  // reference pass, in both directions.
  void ExpectSameAsReference(const Bytes& input, const std::string& key, const std::vector<PassLayout>& layouts) {
    UseKey(key);
    for (CipherMode mode : {CipherMode::Encrypt, CipherMode::Decrypt}) {
      const PassResult expected = RunPass(input, mode, nullptr);
      for (const PassLayout& layout : layouts) {
        const PassResult chunked = RunPass(input, mode, &layout);
        ASSERT_EQ(chunked.consumed, static_cast<int64_t>(input.size()));
        ASSERT_TRUE(chunked == expected) << "length " << input.size() << ", key \"" << key << "\", threads "
                                         << layout.threads << ", chunk " << layout.chunkCapacity << ", words "
                                         << WordSupplyName(layout.words)
                                         << (mode == CipherMode::Encrypt ? ", encrypting" : ", decrypting");
      }
    }
  }

  ScriptedConsole console;
  TempDir dir;
};

// Under the layouts of each pass of the table, in both directions.
TEST_F(ChunkPassTest, GivesTheBytesOfTheReferencePassForEveryPassOfTheTable) {
  for (const PassCase& c : PassCases()) {
    if (c.layouts.empty()) continue;
    SCOPED_TRACE(c.why);
    ExpectSameAsReference(SourceOf(c), c.key, c.layouts);
    if (HasFatalFailure()) return;
  }
}

// The pass on a few layouts under the baseline build of the hot routines as
// well, where the processor would pick the wide one.
TEST_F(ChunkPassTest, GivesTheSameBytesUnderEitherBuild) {
  const std::vector<PassLayout> layouts = {
      {1, 20000}, {3, 20000, WordSupply::SkippedAhead}, {3, 20000, WordSupply::DrawnAhead}};
  for (bool baselineOnly : BothBuilds) {
    const BaselineBuildOnly build(baselineOnly);
    SCOPED_TRACE(BuildName(baselineOnly));
    ExpectSameAsReference(PseudoRandomBytes(70000, 12), "either build", layouts);
    if (HasFatalFailure()) return;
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
  static_cast<MemoryStream*>(context)->bytes.insert(static_cast<MemoryStream*>(context)->bytes.end(), data,
                                                    data + count);
}

// The words drawn ahead are key material: each piece wipes its own once it
// is transformed, so none are left in the pass's arrays, whichever chunk or
// thread drew them.
TEST_F(ChunkPassTest, WordsDrawnAheadAreWipedOnceTheirBlocksAreTransformed) {
  UseKey("wiped");
  SetupKeystreams();
  MemoryStream source{PseudoRandomBytes(70000, 6)};
  MemoryStream sink;
  const PassLayout layout{3, 20000, WordSupply::DrawnAhead};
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

// A sink that is never ready until the pass has read its source to the end:
// the pass reads and transforms ahead as far as its layout lets it hold
// chunks, then writes all the same, its buffer being needed; its bytes are
// those of a pass that holds none. Once the sink is ready it writes a chunk
// a step.
struct HeldSink {
  MemoryStream out;
  const MemoryStream* in = nullptr;
  size_t readAtFirstWrite = 0;
  int writes = 0;
  MemoryStream seenBeside;  // the bytes as the task beside each write saw them
};
bool ReadyAtTheEnd(void* context, size_t) {
  const auto& sink = *static_cast<HeldSink*>(context);
  return sink.in->position == sink.in->bytes.size();
}
void WriteHeld(void* context, const uint8_t* data, size_t count) {
  auto& sink = *static_cast<HeldSink*>(context);
  if (sink.writes++ == 0) sink.readAtFirstWrite = sink.in->position;
  WriteMemory(&sink.out, data, count);
}
// Beside the write, on a thread of the crew: the bytes read late, after the
// pass's own thread has written them and read on.
void SeeBeside(void* context, const uint8_t* data, size_t count) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  WriteMemory(&static_cast<HeldSink*>(context)->seenBeside, data, count);
}

TEST_F(ChunkPassTest, APassHoldsChunksWhileItsSinkIsNotReadyAndWritesTheSameBytes) {
  UseKey("held");
  const Bytes plain = PseudoRandomBytes(70000, 8);
  constexpr int32_t Capacity = 4000;
  constexpr int Held = 4;
  for (const PassLayout& layout :
       {PassLayout{1, Capacity, WordSupply::InOrder, Held}, PassLayout{3, Capacity, WordSupply::DrawnAhead, Held}}) {
    SCOPED_TRACE(WordSupplyName(layout.words));
    const auto run = [&](const PassSink& sink, MemoryStream& source) {
      SetupKeystreams();
      WorkCrew crew;
      StartCrew(crew, layout.threads - 1);
      auto pass = std::make_unique<ChunkedPass>();
      BeginPass(*pass, CipherMode::Encrypt, layout, TheKeystreamBank, PassSource{&source, MemoryBytesAhead, ReadMemory},
                sink, crew);
      int64_t steps = 0;
      while (StepPass(*pass)) ++steps;
      return steps;
    };
    MemoryStream freeSource{plain};
    MemoryStream freeSink;
    const int64_t freeSteps = run(PassSink{&freeSink, WriteMemory}, freeSource);
    MemoryStream heldSource{plain};
    HeldSink held;
    held.in = &heldSource;
    const int64_t heldSteps = run(PassSink{&held, WriteHeld, nullptr, SeeBeside, ReadyAtTheEnd}, heldSource);
    EXPECT_TRUE(held.out.bytes == freeSink.bytes);
    EXPECT_EQ(held.out.bytes.size(), plain.size());
    // The task beside a write sees the chunk's bytes, however late it reads
    // them: its buffer is never read into in the same step.
    EXPECT_TRUE(held.seenBeside.bytes == held.out.bytes);
    // The first write waits until the chunks the pass may hold are read:
    // three it always has and four more, but for the one whose buffer the
    // next read takes.
    constexpr int Buffers = PassLeastDataBuffers + Held;
    ASSERT_GT(held.writes, Buffers);
    EXPECT_GE(held.readAtFirstWrite, static_cast<size_t>((Buffers - 1) * MaxBlockLength));
    EXPECT_LE(held.readAtFirstWrite, static_cast<size_t>((Buffers - 1) * Capacity));
    // A step writes one chunk at most: a chunk is written a step short of a
    // turn of the buffers after its read, not two, and the chunks held are
    // written after the last is read, a step each.
    EXPECT_EQ(heldSteps, freeSteps + (Buffers - 1 - 2));
  }
}

// On one thread the pass keeps one set of piece words, each piece drawn over
// the one before: the wipe covers the most any piece drew, not only the last.
TEST_F(ChunkPassTest, TheWipeOfPieceWordsCoversTheLargestPieceDrawnIntoThem) {
  UseKey("wiped in order");
  SetupKeystreams();
  ChunkWords chunk;
  ReserveChunkWords(chunk, MaxChunkCapacity, WordSupply::SkippedAhead);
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
  // As measured: in order on one thread, drawn ahead on a few, skipped on many.
  EXPECT_EQ(WordSupplyFor(1), WordSupply::InOrder);
  EXPECT_EQ(WordSupplyFor(2), WordSupply::DrawnAhead);
  EXPECT_EQ(WordSupplyFor(4), WordSupply::DrawnAhead);
  EXPECT_EQ(WordSupplyFor(MaxCipherThreads), WordSupply::SkippedAhead);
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
