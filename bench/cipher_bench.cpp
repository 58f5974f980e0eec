// Cipher throughput, step by step: the keystream generator one word at a time
// and in bulk, one block through the plain steps and through the steps on words
// drawn ahead, the whole pass in memory (block by block, and in chunks on 1 to
// all threads) and in place on a file on disk.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_cipher.h"
#include "cipher/block_steps.h"
#include "cipher/chunk_pass.h"
#include "cipher/drawn_block.h"
#include "cipher/key_schedule.h"
#include "cipher/keystream_batch.h"
#include "cipher/work_crew.h"
#include "jobs/file_job.h"
#include "platform/console.h"
#include "platform/scripted_console.h"
#include "run/run_settings.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t InMemoryBytes = 64 * MiB;
constexpr int64_t BlockByBlockBytes = 16 * MiB;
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
// or block by block (-1).
constexpr int BlockByBlock = -1;

void RunPass(const std::string& input, const std::string& output, Placement placement, CipherMode mode, int threads) {
  OpenExisting(TheFilePair.source, input);
  if (placement == Placement::InPlace) {
    OpenExisting(TheFilePair.target, input);
  } else {
    Create(TheFilePair.target, output);
  }
  TheFilePair.bytesConsumed = 0;
  SetupKeystreams();
  if (threads == BlockByBlock) {
    TransformBlockByBlock(mode);
  } else {
    PassLayout layout = DefaultPassLayout(FileSize(TheFilePair.source));
    if (threads > 0) layout.threads = threads;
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
  state.counters["words/s"] = benchmark::Counter(static_cast<double>(wordsPerIteration), benchmark::Counter::kIsIterationInvariantRate);
}

CipherMode ModeOf(const benchmark::State& state) {
  return state.range(0) == 1 ? CipherMode::Encrypt : CipherMode::Decrypt;
}

void BM_NextWord(benchmark::State& state) {
  SetUpRun();
  for (auto _ : state) benchmark::DoNotOptimize(NextWord(1));
  ReportWords(state, 1);
}

constexpr size_t WordBatch = 8192;

void BM_NextWords(benchmark::State& state) {
  SetUpRun();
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
      EncryptBlock();
    } else {
      DecryptBlock();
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

// The whole pass from one file in /dev/shm into another: the transform with
// the byte files' buffering, without a disk. Arguments: mode, threads.
void BM_PassInMemory(benchmark::State& state) {
  SetUpRun();
  const int threads = static_cast<int>(state.range(1));
  const int64_t bytes = threads == BlockByBlock ? BlockByBlockBytes : InMemoryBytes;
  const ScratchDirectory scratch("/dev/shm");
  WriteRandomFile(scratch / "in", bytes);
  for (auto _ : state) RunPass(scratch / "in", scratch / "out", Placement::SeparateFiles, ModeOf(state), threads);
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
BENCHMARK(BM_NextWord);
BENCHMARK(BM_NextWords);
BENCHMARK(BM_SkipWords);
BENCHMARK(BM_OneBlock)->ArgName("encrypt")->Arg(1)->Arg(0);
BENCHMARK(BM_OneBlockWithWords)->ArgName("encrypt")->Arg(1)->Arg(0);
BENCHMARK(BM_PassInMemory)
    ->ArgNames({"encrypt", "threads"})
    ->ArgsProduct({{1, 0}, {BlockByBlock, 1, 2, 4, 8, MaxCipherThreads}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_File256MiBInPlace)->ArgName("encrypt")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
