// Cipher throughput: passes over a buffer held in memory-backed files, passes
// in place on a file on disk, the keystream generator and one block alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cipher/block_cipher.h"
#include "cipher/block_steps.h"
#include "cipher/key_schedule.h"
#include "jobs/file_job.h"
#include "platform/console.h"
#include "platform/scripted_console.h"
#include "startup/run_settings.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int64_t BufferBytes = 64 * MiB;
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
}

enum class Placement { SeparateFiles, InPlace };

void RunPass(const std::string& input, const std::string& output, Placement placement, CipherMode mode) {
  OpenExisting(TheFilePair.source, input);
  if (placement == Placement::InPlace) {
    OpenExisting(TheFilePair.target, input);
  } else {
    Create(TheFilePair.target, output);
  }
  TheFilePair.bytesConsumed = 0;
  SetupKeystreams();
  if (mode == CipherMode::Encrypt) {
    EncryptStream();
  } else {
    DecryptStream();
  }
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
}

void ReportBytes(benchmark::State& state, int64_t bytesPerPass) {
  const int64_t bytes = bytesPerPass * static_cast<int64_t>(state.iterations());
  state.SetBytesProcessed(bytes);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

// 64 MiB from one file in /dev/shm into another: the transform with the byte
// files' buffering, without a disk.
void BM_Buffer64MiB(benchmark::State& state, CipherMode mode) {
  SetUpRun();
  const ScratchDirectory scratch("/dev/shm");
  WriteRandomFile(scratch / "in", BufferBytes);
  for (auto _ : state) RunPass(scratch / "in", scratch / "out", Placement::SeparateFiles, mode);
  ReportBytes(state, BufferBytes);
}

// 256 MiB in place on a file in the temporary directory, as the command line works.
void BM_File256MiBInPlace(benchmark::State& state, CipherMode mode) {
  SetUpRun();
  const ScratchDirectory scratch(std::filesystem::temp_directory_path());
  WriteRandomFile(scratch / "file", InPlaceBytes);
  for (auto _ : state) RunPass(scratch / "file", "", Placement::InPlace, mode);
  ReportBytes(state, InPlaceBytes);
}

void BM_NextWord(benchmark::State& state) {
  SetUpRun();
  SetupKeystreams();
  for (auto _ : state) benchmark::DoNotOptimize(NextWord(1));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One full block of 256 bytes through every step, without any I/O.
void BM_OneBlock(benchmark::State& state, CipherMode mode) {
  SetUpRun();
  SetupKeystreams();
  std::mt19937 random(2);
  for (auto& byte : TheBlockBuffer.data) byte = static_cast<uint8_t>(random());
  TheBlockBuffer.lastIndex = MaxBlockLength - 1;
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

BENCHMARK_CAPTURE(BM_Buffer64MiB, Encrypt, CipherMode::Encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Buffer64MiB, Decrypt, CipherMode::Decrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_File256MiBInPlace, Encrypt, CipherMode::Encrypt)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_File256MiBInPlace, Decrypt, CipherMode::Decrypt)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NextWord);
BENCHMARK_CAPTURE(BM_OneBlock, Encrypt, CipherMode::Encrypt);
BENCHMARK_CAPTURE(BM_OneBlock, Decrypt, CipherMode::Decrypt);

}  // namespace

BENCHMARK_MAIN();
