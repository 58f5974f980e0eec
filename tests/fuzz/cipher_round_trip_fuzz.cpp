// A cipher pass and its inverse on any data under any key.
// Invariants: no crash and no sanitizer report; the ciphertext has the plain
// text's length; decrypting under the same key gives the plain text back.
// Input: the first byte gives the key's length (1 to 255), the next bytes the
// key, the rest the plain text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/block_cipher.h"
#include "cipher/key_schedule.h"
#include "fuzz_support.h"
#include "jobs/file_job.h"
#include "platform/files/byte_file.h"
#include "run/run_settings.h"

namespace {

// One pass from `from` into a new file `to`.
void RunPass(const std::string& from, const std::string& to, void (*pass)()) {
  OpenExisting(TheFilePair.source, from);
  Create(TheFilePair.target, to);
  TheFilePair.bytesConsumed = 0;
  ExpandKey();
  SetupKeystreams();
  pass();
  CloseFile(TheFilePair.source);
  CloseFile(TheFilePair.target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t keyLength = 1 + data[0] % 255;
  if (size < 1 + keyLength) return 0;
  auto console = FreshRun();
  TheRunSettings.key.assign(reinterpret_cast<const char*>(data + 1), keyLength);
  const uint8_t* plain = data + 1 + keyLength;
  const size_t plainSize = size - 1 - keyLength;

  const std::string plainFile = ScratchFile("plain");
  const std::string cipherFile = ScratchFile("cipher");
  const std::string restoredFile = ScratchFile("restored");
  WriteScratchFile(plainFile, plain, plainSize);
  RunPass(plainFile, cipherFile, EncryptStream);
  Require(ReadScratchFile(cipherFile).size() == plainSize, "the ciphertext has the plain text's length");
  RunPass(cipherFile, restoredFile, DecryptStream);
  Require(ReadScratchFile(restoredFile) == std::vector<uint8_t>(plain, plain + plainSize), "decryption restores");
  return 0;
}
