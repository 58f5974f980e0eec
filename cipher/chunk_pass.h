#pragma once
// One pass of the block cipher, a chunk of whole blocks at a time, with the
// generators' words drawn ahead of the data and the work spread over threads.
// It gives the bytes, the generator states and bytesConsumed of the pass
// block by block, whatever the number of threads.
#include "startup/run_settings.h"

// Pre: as for EncryptStream. Transforms the whole of TheFilePair's source into
// its target with `threadCount` threads (the calling thread among them; at
// least 1). Writes nothing to the console.
void TransformInChunks(CipherMode mode, int threadCount);
