#include "cipher/cipher_test_support.h"

#include <utility>

#include "cipher/block_cipher.h"
#include "jobs/file_job.h"
#include "support/temp_dir.h"

void UseKey(const std::string& key) {
  TheRunSettings.key = key;
  ExpandKey();
}

namespace {

void RunOpenPass(CipherMode mode) {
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

uint16_t InverseModulo65536(uint16_t odd) {
  uint32_t inverse = odd;
  for (int step = 0; step < 4; ++step) inverse *= 2 - odd * inverse;
  return static_cast<uint16_t>(inverse);
}

}  // namespace

void RunPassInPlace(const std::string& name, CipherMode mode) {
  OpenExisting(TheFilePair.source, name);
  OpenExisting(TheFilePair.target, name);
  RunOpenPass(mode);
}

void RunPassToFile(const std::string& input, const std::string& output, CipherMode mode) {
  OpenExisting(TheFilePair.source, input);
  Create(TheFilePair.target, output);
  RunOpenPass(mode);
}

std::vector<uint8_t> Transform(const std::vector<uint8_t>& bytes, const std::string& key, CipherMode mode,
                               const std::string& directory) {
  const std::string name = directory + "/transformed";
  WriteFileBytes(name, bytes);
  UseKey(key);
  RunPassInPlace(name, mode);
  return ReadFileBytes(name);
}

void MakeConstantGenerator(int s, uint16_t word) {
  KeystreamGenerator& generator = TheKeystreamBank[static_cast<size_t>(s)];
  generator = KeystreamGenerator{};
  const auto p = static_cast<uint16_t>(P1 * s + P0);
  const auto q = static_cast<uint16_t>(Q1 * s + Q0);
  generator.offsetWord = static_cast<uint16_t>(static_cast<uint16_t>(word - q) * InverseModulo65536(p));
}

KeystreamBank AdvancedBank(KeystreamBank bank, int s, int64_t count) {
  std::swap(bank, TheKeystreamBank);
  for (int64_t i = 0; i < count; ++i) NextWord(s);
  std::swap(bank, TheKeystreamBank);
  return bank;
}

std::vector<int> BlockLengths(const KeystreamBank& seeded, int64_t length) {
  KeystreamBank bank = seeded;
  std::swap(bank, TheKeystreamBank);
  std::vector<int> lengths;
  int64_t remaining = length;
  while (remaining >= 256) {
    const int n = NextWord(0) % 128 + 129;
    lengths.push_back(n);
    remaining -= n;
  }
  if (remaining > 0) lengths.push_back(static_cast<int>(remaining));
  std::swap(bank, TheKeystreamBank);
  return lengths;
}

std::vector<int64_t> LengthsEndingOnFullBlocks(const KeystreamBank& seeded, int wanted) {
  KeystreamBank bank = seeded;
  std::swap(bank, TheKeystreamBank);
  std::vector<int64_t> lengths;
  int64_t end = 0;
  // A full block needs 256 bytes left before it, so the last full block of
  // such a source is one of 256 bytes.
  for (int draw = 0; draw < 100000 && static_cast<int>(lengths.size()) < wanted; ++draw) {
    const int n = NextWord(0) % 128 + 129;
    end += n;
    if (n == 256) lengths.push_back(end);
  }
  std::swap(bank, TheKeystreamBank);
  return lengths;
}

std::string TestKey(size_t length, unsigned seed) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string key;
  unsigned state = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    key += alphabet[(state >> 16) % alphabet.size()];
  }
  return key;
}
