// How soon a layer-2 decryption under a wrong key is refused: the first pass
// of the decryption under each of 1000 wrong keys, over genuine layer-2 files,
// then the checking run-length decoder over its output, as the job runs it.
// Prints the median and the 99.9th percentile of the coded bytes taken up to
// and including the refused pair, for a file of 64 KiB, and the share of
// wrong keys refused for files of 16, 64 and 256 bytes.
//
//   layer2_refusal [KEYS]   (default 1000)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cipher/chunk_pass.h"
#include "cipher/key_schedule.h"
#include "cipher/run_length.h"
#include "jobs/layer2_flows.h"
#include "platform/files/byte_file.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"
#include "run/run_settings.h"
#include "support/run_length_files.h"
#include "support/scripted_console.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string RightKey = "Lumpix figures";

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "K" + std::string.
std::string WrongKey(int number) {
  std::string key = "K";
  key += std::to_string(number);
  key += " is not the key";
  return key;
}

Bytes ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One cipher pass under `key` from the file `input` into `output`.
void PassUnder(const std::string& key, CipherMode mode, const std::string& input, const std::string& output) {
  TheRunSettings.key = key;
  ExpandKey();
  OpenExisting(TheFilePair.source, input);
  Create(TheFilePair.target, output);
  TheFilePair.bytesConsumed = 0;
  SetupKeystreams();
  TransformInChunks(mode, DefaultPassLayout(FileSize(TheFilePair.source)));
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
}

// A genuine layer-2 file of `plain`: the pass, the coding, the pass.
void Layer2Encrypt(const Bytes& plain, const std::string& file, const std::string& scratch) {
  WriteAll(scratch, plain);
  PassUnder(RightKey, CipherMode::Encrypt, scratch, file);
  RunLengthEncode(file, scratch);
  PassUnder(TweakedKey(RightKey), CipherMode::Encrypt, scratch, file);
}

// The coded bytes the checking decoder takes before it refuses the first
// pass under `key` of `file`, the refused pair included; -1 if it takes all.
int64_t CodedBytesBeforeRefusal(const std::string& key, const std::string& file, const std::string& scratch) {
  PassUnder(TweakedKey(key), CipherMode::Decrypt, file, scratch);
  const Bytes coded = ReadAll(scratch);
  if (!CoderWritesLength(static_cast<int64_t>(coded.size()))) return 0;  // refused before it starts
  RunLengthDecoder decoder;
  decoder.checksCoding = true;
  std::vector<uint8_t> decoded(64 * 1024 + DecodingOvershoot);
  for (size_t at = 0; at < coded.size() && !decoder.notCoded;) {
    at += DecodeRunLengths(decoder, coded.data() + at, coded.size() - at, decoded.data(), 64 * 1024).codedTaken;
  }
  if (!decoder.notCoded) FinishDecoding(decoder, decoded.data());
  return decoder.notCoded ? decoder.bytesIn : -1;
}

// Random plain bytes whose layer-2 file has exactly `length` bytes.
Bytes PlainForLayer2Length(size_t length, const std::string& file, const std::string& scratch) {
  std::mt19937 random(static_cast<unsigned>(length));
  for (;;) {
    Bytes plain(length / 2);
    for (uint8_t& byte : plain) byte = static_cast<uint8_t>(random());
    Layer2Encrypt(plain, file, scratch);
    if (std::filesystem::file_size(file) == length) return plain;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 1000;
  static ScriptedConsole console;
  SetUpConsole(console);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("thulx-refusal-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string file = dir / "file";
  const std::string scratch = dir / "scratch";

  std::mt19937 random(1);
  Bytes plain(32 * 1024);
  for (uint8_t& byte : plain) byte = static_cast<uint8_t>(random());
  Layer2Encrypt(plain, file, scratch);
  std::vector<int64_t> taken;
  int notRefused = 0;
  for (int k = 0; k < keys; ++k) {
    const int64_t bytes = CodedBytesBeforeRefusal(WrongKey(k), file, scratch);
    if (bytes < 0) {
      ++notRefused;
    } else {
      taken.push_back(bytes);
    }
  }
  std::sort(taken.begin(), taken.end());
  const auto rank = [&](double share) {
    return taken.empty() ? -1 : taken[std::min(taken.size() - 1, static_cast<size_t>(share * taken.size()))];
  };
  std::printf(
      "file of %ju bytes, %d wrong keys: %d not refused; coded bytes up to the refusal: median %jd, "
      "99.9th percentile %jd, most %jd\n",
      static_cast<uintmax_t>(std::filesystem::file_size(file)), keys, notRefused, static_cast<intmax_t>(rank(0.5)),
      static_cast<intmax_t>(rank(0.999)), static_cast<intmax_t>(taken.empty() ? -1 : taken.back()));

  for (const size_t length : {size_t{16}, size_t{64}, size_t{256}}) {
    PlainForLayer2Length(length, file, scratch);
    int refused = 0;
    for (int k = 0; k < keys; ++k) refused += CodedBytesBeforeRefusal(WrongKey(k), file, scratch) >= 0 ? 1 : 0;
    std::printf("file of %zu bytes: %d of %d wrong keys refused (%.1f %%)\n", length, refused, keys,
                100.0 * refused / keys);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
