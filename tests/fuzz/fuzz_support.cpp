/*
 * Gives each fuzz input a run that starts from the same state, and keeps the files of a fuzzing
 * process in one directory. A target calls FreshRun before anything else and holds on to the
 * console it returns while the input is run. Require reports a broken invariant, and the file
 * helpers use it too, so a failed read or write also stops the target.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process/process.h"
#include "platform/terminal/console.h"
#include "run/run_settings.h"
#include "run/search_state.h"

std::unique_ptr<ScriptedConsole> FreshRun() {
  auto console = std::make_unique<ScriptedConsole>();
  SetEndProcessThrows(true);
  SetUpConsole(*console);
  TheRunSettings = RunSettings{};
  TheSearchState = SearchState{};
  return console;
}

void Require(bool condition, const char* invariant) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  // The abort signal is what makes the fuzzer record the input as a crash.
  std::abort();
}

namespace {

struct ScratchDirectory {
  ScratchDirectory() {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    // The process id keeps fuzzers running side by side out of each other's files.
    path = base / ("thulx-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~ScratchDirectory() {
    // With an error code remove_all reports failure without throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

std::string ScratchFile(const std::string& name) {
  // Made at the first call and shared by all later ones, so the same name gives the same path for
  // every input.
  static ScratchDirectory directory;
  return (directory.path / name).string();
}

void WriteScratchFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Require(out.good(), "the scratch file is written");
}

std::vector<uint8_t> ReadScratchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Require(in.good(), "the scratch file can be read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
