#pragma once
// Layer 2 as one streamed pass: the first cipher pass, the run-length coding
// and the last cipher pass run together, a chunk at a time, from the job's
// source file into its target, so the source is read once and the result
// written once. The bytes are those of the three steps run one after another:
// a pass's block lengths depend only on whether 256 bytes remain, which a
// look-ahead of one chunk settles.
#include <cstdint>

#include "cipher/chunk_words.h"
#include "cipher/key_schedule.h"
#include "run/run_settings.h"

// Two passes and the coding's buffers are in memory at once, so the whole job
// stays within 16 MiB: the pass over the longer stream (the last one when
// encrypting, the first when decrypting) has chunks as large as a single
// pass's, the other pass chunks of at most this size.
constexpr int32_t StreamedChunkCapacity(WordSupply words) { return MaxCapacityOf(words) / 2; }

enum class Layer2Outcome : uint8_t { Done, Refused };

struct Layer2Stream {
  CipherMode mode = CipherMode::Encrypt;
  // Encryption: the bank seeded under the key, then under the tweaked key;
  // decryption the other way round.
  KeystreamBank firstBank{};
  KeystreamBank lastBank{};
  // Whether the coding stage writes its "Calculating Layer 2..." line.
  bool codingLine = true;
  // The threads of both passes; 0: as many as the processors and the file's
  // length make worth it.
  int threads = 0;
};

// Pre: TheFilePair's source is open at position 0 on the layer's input, its
// target is a new empty file open for writing, bytesConsumed is 0. Writes the
// line of each stage as the stage starts ("Encrypting..." or "Decrypting...",
// "Calculating Layer 2...", then the last pass's line, which shows the
// progress and ends when the work does). Both files stay open.
// Refused: a decryption whose first pass gave a stream that the run-length
// coder cannot have written (see RunLengthDecoder) stopped there; the target
// then holds bytes of no use, and the source is untouched.
Layer2Outcome StreamLayer2(const Layer2Stream& stream);
