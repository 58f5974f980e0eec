#pragma once
// One pass of the block cipher from TheFilePair's source into its target, in
// blocks of 129 to 256 bytes whose lengths come from generator 0; the last
// block holds the 0 to 255 bytes that remain. The output has the source's
// length and no header.
#include <cstdint>
#include <vector>

#include "run/run_settings.h"

// Pre: the source is open at position 0, the target open for writing,
// bytesConsumed is 0 and SetupKeystreams has run after the latest ExpandKey.
// Writes "Encrypting..." (or "Decrypting..."), transforms the whole source and
// ends the console line. Both files stay open. The work is done a chunk of
// blocks at a time on all the machine's processors (TransformInChunks).
void EncryptStream();
void DecryptStream();

// The pass in `mode` from freshly seeded generators: SetupKeystreams, then
// EncryptStream or DecryptStream. Pre: as for those, but for the seeding.
void TransformStream(CipherMode mode);

// What the caller of a pass over a short source sees of its bytes, so that it
// needs no read of its own: the source's bytes as the pass read them, before
// any is written, and the bytes written, once they are.
// `keepWrite`, where given, may take the bytes to write and make the write
// itself later (true): then the pass writes nothing, and the check that the
// file kept its length and `afterWrite` are left to whoever makes the write.
struct HeldPassWatch {
  void* context = nullptr;
  void (*beforeWrite)(void* context, const std::vector<uint8_t>& read) = nullptr;
  void (*afterWrite)(void* context, const std::vector<uint8_t>& written) = nullptr;
  bool (*keepWrite)(void* context, const std::vector<uint8_t>& written) = nullptr;
};

// Pre: as for TransformStream, and the source is short enough for one chunk
// (a file of one page). The same pass, with the same console line and
// reports, but held in memory: the source is read in one read, transformed,
// shown to `watch.beforeWrite` and written back in one write; then
// `watch.afterWrite`.
void TransformStreamHeld(CipherMode mode, const HeldPassWatch& watch);
