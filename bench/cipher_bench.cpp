// Cipher throughput, step by step: the keystream generator one word at a time
// and in bulk, each step of the block transform on words drawn ahead (one
// thread), one block through the plain steps and through the steps on words
// drawn ahead, the whole pass in memory (the reference pass, and in chunks on 1 to
// all threads), in place on a file on disk, and the job on many small files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_cipher.h"
#include "cipher/chunk_pass.h"
#include "cipher/chunk_words.h"
#include "cipher/content_proof.h"
#include "cipher/drawn_block.h"
#include "cipher/key_schedule.h"
#include "cipher/keystream_batch.h"
#include "cipher/reference/block_steps.h"
#include "cipher/reference/block_with_words.h"
#include "cipher/reference/reference_pass.h"
#include "cipher/run_length.h"
#include "cipher/wide_vectors.h"
#include "cipher/work_crew.h"
#include "jobs/file_job.h"
#include "platform/terminal/console.h"
#include "platform/terminal/console_device.h"
#include "run/run_settings.h"
#include "support/scripted_console.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t InMemoryBytes = 64 * MiB;
constexpr int64_t ReferencePassBytes = 16 * MiB;
constexpr int64_t InPlaceBytes = 256 * MiB;

// A directory of its own, removed with its files when the run ends.
struct ScratchDirectory {
  std::filesystem::path path;
  explicit ScratchDirectory(const std::filesystem::path& parent) {
    path = parent / ("thulx-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void WriteRandomFile(const std::string& name, int64_t size) {
  std::mt19937_64 random(1);
  std::vector<uint64_t> chunk(static_cast<size_t>(MiB / 8));
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  for (int64_t done = 0; done < size; done += MiB) {
    for (auto& word : chunk) word = random();
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(MiB));
  }
}

void SetUpRun() {
  static ScriptedConsole console;
  SetUpConsole(console);
  TheRunSettings.key = "Lumpix benchmark key";
  ExpandKey();
  SetupKeystreams();
}

enum class Placement { SeparateFiles, InPlace };
// A pass through the chunks with the given threads (0: as the program picks),
// or the reference pass, block by block (-1).
constexpr int ReferencePassThreads = -1;

// With `threads`, the long generators' words reach the pieces as `words`
// says, or as the program picks for that many threads, in chunks of the
// largest size for it.
void RunPass(const std::string& input, const std::string& output, Placement placement, CipherMode mode, int threads,
             std::optional<WordSupply> words = std::nullopt) {
  OpenExisting(TheFilePair.source, input);
  if (placement == Placement::InPlace) {
    OpenExisting(TheFilePair.target, input);
  } else {
    Create(TheFilePair.target, output);
  }
  TheFilePair.bytesConsumed = 0;
  SetupKeystreams();
  if (threads == ReferencePassThreads) {
    ReferencePass(mode);
  } else {
    PassLayout layout = DefaultPassLayout(FileSize(TheFilePair.source));
    if (threads > 0) {
      layout.threads = threads;
      layout.words = words.value_or(WordSupplyFor(threads));
      layout.chunkCapacity = MaxCapacityOf(layout.words);
    }
    TransformInChunks(mode, layout);
  }
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
}

void ReportBytes(benchmark::State& state, int64_t bytesPerPass) {
  const int64_t bytes = bytesPerPass * static_cast<int64_t>(state.iterations());
  state.SetBytesProcessed(bytes);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void ReportWords(benchmark::State& state, int64_t wordsPerIteration) {
  state.counters["words/s"] =
      benchmark::Counter(static_cast<double>(wordsPerIteration), benchmark::Counter::kIsIterationInvariantRate);
}

CipherMode ModeOf(const benchmark::State& state) {
  return state.range(0) == 1 ? CipherMode::Encrypt : CipherMode::Decrypt;
}

// The derivation of the keys of a run's journals and record from the key and
// a salt, its lanes on the argument's number of threads: on one, what a
// guesser at the key pays a guess; on four, what a run with the processors
// waits for, once.
void BM_DeriveRecordKeys(benchmark::State& state) {
  const ContentSalt salt = NewContentSalt();
  const auto threads = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    RecordKeys keys = DeriveRecordKeys("Lumpix benchmark key", salt, threads);
    benchmark::DoNotOptimize(keys.check.data());
    WipeRecordKeys(keys);
  }
}

// The run-length coding of 1 MiB of cipher output (random bytes), a chunk of
// 256 KiB at a time, and its decoding as layer 2 checks it.
void BM_RunLengthCoding(benchmark::State& state) {
  constexpr size_t Bytes = 1 << 20;
  constexpr size_t Chunk = 256 * 1024;
  std::mt19937_64 random(3);
  std::vector<uint8_t> data(Bytes);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> coded(MaxCodedLength(Bytes));
  RunLengthEncoder coder;
  coded.resize(EncodeRunLengths(coder, data.data(), Bytes, coded.data()));
  std::vector<uint8_t> out(MaxCodedLength(Chunk) + DecodingOvershoot);
  const bool encode = state.range(0) == 1;
  for (auto _ : state) {
    if (encode) {
      RunLengthEncoder encoder;
      for (size_t at = 0; at < Bytes; at += Chunk) EncodeRunLengths(encoder, data.data() + at, Chunk, out.data());
    } else {
      RunLengthDecoder decoder;
      decoder.checksCoding = true;
      for (size_t at = 0; at < coded.size();) {
        at += DecodeRunLengths(decoder, coded.data() + at, std::min(Chunk, coded.size() - at), out.data(), Chunk)
                  .codedTaken;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  ReportBytes(state, Bytes);
}

void BM_NextWord(benchmark::State& state) {
  SetUpRun();
  for (auto _ : state) benchmark::DoNotOptimize(NextWord(1));
  ReportWords(state, 1);
}

constexpr size_t WordBatch = 8192;

// Argument `wide`: 1 runs the hot routines' wide build where the processor
// has it, 0 the baseline build.
struct BuildOfState {
  explicit BuildOfState(const benchmark::State& state) { UseBaselineBuildOnly(state.range(0) == 0); }
  ~BuildOfState() { UseBaselineBuildOnly(false); }
};

void BM_NextWords(benchmark::State& state) {
  SetUpRun();
  const BuildOfState build(state);
  KeystreamGenerator generator = TheKeystreamBank[1];
  std::vector<uint16_t> words(WordBatch);
  for (auto _ : state) {
    NextWords(generator, 1, words.data(), words.size());
    benchmark::DoNotOptimize(words.data());
  }
  ReportWords(state, WordBatch);
}

void BM_SkipWords(benchmark::State& state) {
  SetUpRun();
  KeystreamGenerator generator = TheKeystreamBank[1];
  for (auto _ : state) {
    SkipWords(generator, WordBatch);
    benchmark::DoNotOptimize(generator);
  }
  ReportWords(state, WordBatch);
}

// One full block of 256 bytes through the steps as they draw their words.
void BM_OneBlock(benchmark::State& state) {
  SetUpRun();
  std::mt19937 random(2);
  for (auto& byte : TheBlockBuffer.data) byte = static_cast<uint8_t>(random());
  TheBlockBuffer.lastIndex = MaxBlockLength - 1;
  const CipherMode mode = ModeOf(state);
  for (auto _ : state) {
    if (mode == CipherMode::Encrypt) {
      ReferenceEncryptBlock();
    } else {
      ReferenceDecryptBlock();
    }
    benchmark::DoNotOptimize(TheBlockBuffer.data);
  }
  ReportBytes(state, MaxBlockLength);
}

// The same block through the steps on words drawn ahead (the drawing not counted).
void BM_OneBlockWithWords(benchmark::State& state) {
  SetUpRun();
  std::array<std::vector<uint16_t>, 4> xorWords;
  std::vector<uint16_t> permutationWords(MaxBlockLength);
  BlockWords words;
  for (size_t pass = 0; pass < 4; ++pass) {
    const int g = XorPassGenerators[pass];
    xorWords[pass].resize(MaxBlockLength + 1);
    NextWords(TheKeystreamBank[static_cast<size_t>(g)], g, xorWords[pass].data(), xorWords[pass].size());
    words.xorPass[pass] = xorWords[pass].data();
  }
  NextWords(TheKeystreamBank[PermutationGenerator], PermutationGenerator, permutationWords.data(), MaxBlockLength);
  words.permutation = permutationWords.data();
  ChooseMatrix();
  words.matrix = TheMixMatrix;
  std::array<uint8_t, MaxBlockLength> data;
  std::mt19937 random(2);
  for (auto& byte : data) byte = static_cast<uint8_t>(random());
  const CipherMode mode = ModeOf(state);
  for (auto _ : state) {
    if (mode == CipherMode::Encrypt) {
      EncryptBlockWithWords(data.data(), MaxBlockLength, words);
    } else {
      DecryptBlockWithWords(data.data(), MaxBlockLength, words);
    }
    benchmark::DoNotOptimize(data);
  }
  ReportBytes(state, MaxBlockLength);
}

// The words of one full block drawn ahead, for the single steps.
struct FullBlockWords {
  std::array<std::vector<uint16_t>, 4> xorWords;
  std::vector<uint16_t> permutationWords;
  BlockWords words;
  std::array<uint8_t, MaxBlockLength> slots{};
  std::array<uint8_t, MaxBlockLength> data{};
  std::array<uint8_t, MaxBlockLength> out{};
  explicit FullBlockWords(int offset = 0) {
    for (size_t pass = 0; pass < 4; ++pass) {
      const int g = XorPassGenerators[pass];
      xorWords[pass].resize(MaxBlockLength + 1);
      NextWords(TheKeystreamBank[static_cast<size_t>(g)], g, xorWords[pass].data(), xorWords[pass].size());
      words.xorPass[pass] = xorWords[pass].data();
    }
    permutationWords.resize(MaxBlockLength);
    NextWords(TheKeystreamBank[PermutationGenerator], PermutationGenerator, permutationWords.data(), MaxBlockLength);
    words.permutation = permutationWords.data();
    ChooseMatrix();
    words.matrix = TheMixMatrix;
    PermutationSlots(words.permutation, MaxBlockLength, slots.data());
    std::mt19937 random(static_cast<unsigned>(2 + offset));
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
  }
};

// Each step alone on a full block of 256 bytes; its words drawn ahead.
enum class Step { XorEncode, XorDecode, MixPairs, PermutationSlots, Scatter, Gather };

void BM_Step(benchmark::State& state) {
  SetUpRun();
  FullBlockWords block;
  const auto step = static_cast<Step>(state.range(0));
  for (auto _ : state) {
    switch (step) {
      case Step::XorEncode:
        XorChainEncodeWithWords(block.data.data(), block.out.data(), MaxBlockLength, block.words.xorPass[0]);
        break;
      case Step::XorDecode:
        XorChainDecodeWithWords(block.data.data(), block.out.data(), MaxBlockLength, block.words.xorPass[0]);
        break;
      case Step::MixPairs: MixPairsWithMatrix(block.out.data(), MaxBlockLength, block.words.matrix); break;
      case Step::PermutationSlots: PermutationSlots(block.words.permutation, MaxBlockLength, block.slots.data()); break;
      case Step::Scatter:
        ScatterWithSlots(block.data.data(), block.out.data(), MaxBlockLength, block.slots.data());
        break;
      case Step::Gather:
        GatherWithSlots(block.data.data(), block.out.data(), MaxBlockLength, block.slots.data());
        break;
    }
    benchmark::DoNotOptimize(block.out);
    benchmark::DoNotOptimize(block.slots);
  }
  ReportBytes(state, MaxBlockLength);
}

// Two blocks' permutations found side by side, against one after the other.
void BM_PermutationSlotsOfTwo(benchmark::State& state) {
  SetUpRun();
  FullBlockWords first(0), second(1);
  const bool sideBySide = state.range(0) == 1;
  for (auto _ : state) {
    if (sideBySide) {
      PermutationSlotsOfTwo(first.words.permutation, MaxBlockLength, first.slots.data(), second.words.permutation,
                            MaxBlockLength, second.slots.data());
    } else {
      PermutationSlots(first.words.permutation, MaxBlockLength, first.slots.data());
      PermutationSlots(second.words.permutation, MaxBlockLength, second.slots.data());
    }
    benchmark::DoNotOptimize(first.slots);
    benchmark::DoNotOptimize(second.slots);
  }
  ReportBytes(state, 2 * MaxBlockLength);
}

// Two blocks' permutations on words the processor has not seen before, as in a
// pass: a pool of blocks far larger than a branch predictor can learn (a few
// hundred blocks repeated are learned), lengths 129 to 256 as generator 0 draws
// them, walked through two blocks per iteration. The case above repeats one
// pair of blocks, so every branch of the search is guessed right.
void BM_PermutationSlotsOfFreshWords(benchmark::State& state) {
  SetUpRun();
  constexpr int PoolBlocks = 8192;
  std::vector<uint16_t> lengthWords(PoolBlocks);
  NextWords(TheKeystreamBank[BlockLengthGenerator], BlockLengthGenerator, lengthWords.data(), lengthWords.size());
  std::vector<int> starts(1, 0);
  for (const uint16_t w : lengthWords) starts.push_back(starts.back() + w % 128 + 129);
  std::vector<uint16_t> words(static_cast<size_t>(starts.back()));
  NextWords(TheKeystreamBank[PermutationGenerator], PermutationGenerator, words.data(), words.size());
  const bool sideBySide = state.range(0) == 1;
  std::array<uint8_t, MaxBlockLength> firstSlots{}, secondSlots{};
  int b = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const uint16_t* first = words.data() + starts[static_cast<size_t>(b)];
    const uint16_t* second = words.data() + starts[static_cast<size_t>(b) + 1];
    const int firstLength = starts[static_cast<size_t>(b) + 1] - starts[static_cast<size_t>(b)];
    const int secondLength = starts[static_cast<size_t>(b) + 2] - starts[static_cast<size_t>(b) + 1];
    if (sideBySide) {
      PermutationSlotsOfTwo(first, firstLength, firstSlots.data(), second, secondLength, secondSlots.data());
    } else {
      PermutationSlots(first, firstLength, firstSlots.data());
      PermutationSlots(second, secondLength, secondSlots.data());
    }
    benchmark::DoNotOptimize(firstSlots);
    benchmark::DoNotOptimize(secondSlots);
    bytes += firstLength + secondLength;
    b = b + 2 < PoolBlocks ? b + 2 : 0;
  }
  state.SetBytesProcessed(bytes);
  state.counters["ns/byte"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The words of one piece of full-length blocks as one thread draws them:
// straight from the generators, in order.
void BM_PieceWordsInOrder(benchmark::State& state) {
  SetUpRun();
  ChunkWords chunk;
  ReserveChunkWords(chunk, MaxChunkCapacity, WordSupply::SkippedAhead);
  KeystreamBank bank = TheKeystreamBank;
  PlanChunk(chunk, bank[BlockLengthGenerator], MaxChunkCapacity);
  auto words = std::make_unique<PieceWords>();
  const int end = std::min(MaxBlocksPerPiece, BlockCount(chunk));
  for (auto _ : state) {
    DrawBlockWordsFromBank(chunk, 0, end, bank, *words);
    benchmark::DoNotOptimize(words->words);
  }
  ReportBytes(state, chunk.blockStarts[static_cast<size_t>(end)]);
}

// The words of a whole chunk drawn ahead, as the draw tasks of a pass on
// several threads draw them: each long generator through the chunk in turn.
void BM_ChunkWordsDrawnAhead(benchmark::State& state) {
  SetUpRun();
  ChunkWords chunk;
  ReserveChunkWords(chunk, MaxDrawnAheadCapacity, WordSupply::DrawnAhead);
  KeystreamBank bank = TheKeystreamBank;
  PlanChunk(chunk, bank[BlockLengthGenerator], MaxDrawnAheadCapacity);
  for (auto _ : state) {
    for (int share = 0; share < LongShareCount; ++share) {
      DrawThroughChunk(chunk, share, bank[static_cast<size_t>(LongShareGenerators[static_cast<size_t>(share)])]);
    }
    benchmark::DoNotOptimize(chunk.drawn);
  }
  ReportBytes(state, ChunkLength(chunk));
}

// A console that shows nothing, for the jobs of the small-files case.
class QuietConsole : public ConsoleDevice {
 public:
  void Show(const ConsoleEvent&, const Screen&) override {}
  void Present(const Screen&) override {}
  bool KeyWaiting() override { return false; }
  int ReadKey() override { return NoMoreKeys; }
  void Restore(const Screen&) override {}
};

// Many small files, each a whole job in place as the command line runs it:
// open, lock, pass, close. Argument: the files' size in bytes.
void BM_SmallFileJobs(benchmark::State& state) {
  static QuietConsole quiet;
  SetUpConsole(quiet);
  TheRunSettings = RunSettings{};
  TheRunSettings.mode = CipherMode::Encrypt;
  TheRunSettings.key = "Lumpix benchmark key";
  TheRunSettings.layer2 = false;
  TheRunSettings.interactive = false;
  constexpr int Files = 1000;
  const auto size = static_cast<size_t>(state.range(0));
  const ScratchDirectory scratch(std::filesystem::temp_directory_path());
  std::vector<std::string> names;
  std::mt19937 random(3);
  for (int f = 0; f < Files; ++f) {
    std::string name = "f";
    name += std::to_string(f);
    names.push_back(scratch / name);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(names.back(), std::ios::binary) << bytes;
  }
  for (auto _ : state) {
    for (const std::string& name : names) ProcessFile(name, name);
  }
  state.counters["files/s"] = benchmark::Counter(Files, benchmark::Counter::kIsIterationInvariantRate);
  ReportBytes(state, Files * static_cast<int64_t>(size));
}

// The whole pass from one file in /dev/shm into another: the transform with
// the byte files' buffering, without a disk. Arguments: mode, threads, and
// the words ahead (0 as the program picks, 1 skipped, 2 drawn).
void BM_PassInMemory(benchmark::State& state) {
  SetUpRun();
  const int threads = static_cast<int>(state.range(1));
  const std::array<std::optional<WordSupply>, 3> ways = {std::nullopt, WordSupply::SkippedAhead,
                                                         WordSupply::DrawnAhead};
  const std::optional<WordSupply> words = ways.at(static_cast<size_t>(state.range(2)));
  const int64_t bytes = threads == ReferencePassThreads ? ReferencePassBytes : InMemoryBytes;
  const ScratchDirectory scratch("/dev/shm");
  WriteRandomFile(scratch / "in", bytes);
  for (auto _ : state)
    RunPass(scratch / "in", scratch / "out", Placement::SeparateFiles, ModeOf(state), threads, words);
  ReportBytes(state, bytes);
}

// 256 MiB in place on a file in the temporary directory, as the command line works.
void BM_File256MiBInPlace(benchmark::State& state) {
  SetUpRun();
  const ScratchDirectory scratch(std::filesystem::temp_directory_path());
  WriteRandomFile(scratch / "file", InPlaceBytes);
  for (auto _ : state) RunPass(scratch / "file", "", Placement::InPlace, ModeOf(state), 0);
  ReportBytes(state, InPlaceBytes);
}

// Mode 1 encrypts, 0 decrypts.
BENCHMARK(BM_DeriveRecordKeys)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunLengthCoding)->ArgName("encode")->Arg(1)->Arg(0);
BENCHMARK(BM_NextWord);
BENCHMARK(BM_NextWords)->ArgName("wide")->Arg(1)->Arg(0);
BENCHMARK(BM_SkipWords);
BENCHMARK(BM_Step)->ArgName("step")->DenseRange(0, 5);  // in the order of Step
BENCHMARK(BM_PermutationSlotsOfTwo)->ArgName("sideBySide")->Arg(1)->Arg(0);
BENCHMARK(BM_PermutationSlotsOfFreshWords)->ArgName("sideBySide")->Arg(1)->Arg(0);
BENCHMARK(BM_PieceWordsInOrder);
BENCHMARK(BM_ChunkWordsDrawnAhead);
BENCHMARK(BM_OneBlock)->ArgName("encrypt")->Arg(1)->Arg(0);
BENCHMARK(BM_OneBlockWithWords)->ArgName("encrypt")->Arg(1)->Arg(0);
BENCHMARK(BM_PassInMemory)
    ->ArgNames({"encrypt", "threads", "words"})
    ->ArgsProduct({{1, 0}, {ReferencePassThreads, 1, 2, 4, 8, MaxCipherThreads}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Words skipped and drawn ahead side by side, where helper threads share the pass.
BENCHMARK(BM_PassInMemory)
    ->ArgNames({"encrypt", "threads", "words"})
    ->ArgsProduct({{1}, {2, 4, 8, MaxCipherThreads}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SmallFileJobs)->ArgName("bytes")->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_File256MiBInPlace)
    ->ArgName("encrypt")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
