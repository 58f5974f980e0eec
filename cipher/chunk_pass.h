#pragma once
// One pass of the block cipher, a chunk of whole blocks at a time, with the
// generators' words drawn ahead of the data and the work spread over threads.
// It gives the bytes, the generator states and bytesConsumed of the pass
// block by block, whatever the number of threads.
#include <cstdint>

#include "run/run_settings.h"

// How a pass spreads its work; neither changes a byte of the output.
struct PassLayout {
  int threads = 1;              // the calling thread included
  int32_t chunkCapacity = 256;  // bytes, MaxBlockLength to MaxChunkCapacity
};

// For a source of `size` bytes: one chunk of its own size for a short source,
// and as many of the machine's processors as have work worth a thread.
PassLayout DefaultPassLayout(int64_t size);

// Pre: as for EncryptStream. Transforms the whole of TheFilePair's source into
// its target. Writes nothing to the console but the progress of a long pass.
void TransformInChunks(CipherMode mode, const PassLayout& layout);
