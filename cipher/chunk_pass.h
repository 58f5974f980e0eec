#pragma once
// One pass of the block cipher, a chunk of whole blocks at a time, with the
// generators' words drawn ahead of the data and the work spread over threads.
// It gives the bytes, the generator states and bytesConsumed of the pass
// block by block, whatever the number of threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cipher/chunk_words.h"
#include "cipher/key_schedule.h"
#include "cipher/work_crew.h"
#include "run/run_settings.h"

// How a pass spreads its work; none of it changes a byte of the output.
struct PassLayout {
  int threads = 1;  // the calling thread included
  // Bytes, MaxBlockLength to MaxChunkCapacity; a pass whose words are drawn
  // ahead takes at most MaxDrawnAheadCapacity of them.
  int32_t chunkCapacity = 256;
  // How the long shares' words reach the pieces. A crew without helpers
  // always draws in order; a crew with helpers never does, and skips ahead
  // where the layout says InOrder.
  WordSupply words = WordSupply::SkippedAhead;
  // Transformed chunks the pass may hold beyond those it always does, while
  // its sink is not ready: so far the crew works ahead of the writes.
  int heldChunks = 0;
};

// For a source of `size` bytes: one chunk of its own size for a short source,
// as many of the machine's processors as have work worth a thread, and the
// words drawn ahead unless so many threads share the pass that one
// generator's draw through a chunk would keep the others waiting.
PassLayout DefaultPassLayout(int64_t size);
// The same on `threads` threads, whatever the processors.
PassLayout PassLayoutOnThreads(int64_t size, int threads);
// How the words reach the pieces of a pass on `threads` threads.
WordSupply WordSupplyFor(int threads);

// Pre: as for EncryptStream. Transforms the whole of TheFilePair's source into
// its target. Writes nothing to the console but the progress of a long pass.
void TransformInChunks(CipherMode mode, const PassLayout& layout);

// Where a pass takes its bytes from. The block lengths depend on whether 256
// bytes remain, so the pass looks ahead before it plans a chunk.
struct PassSource {
  void* context = nullptr;
  // The bytes left in the stream when fewer than `wanted` are left; otherwise
  // any number of at least `wanted`. Called before the chunk's batch starts.
  int64_t (*bytesAhead)(void* context, int64_t wanted) = nullptr;
  // The next `count` bytes; only as many as bytesAhead promised.
  void (*read)(void* context, uint8_t* data, size_t count) = nullptr;
};

// Where a pass puts its bytes, in order, a chunk at a time.
struct PassSink {
  void* context = nullptr;
  void (*write)(void* context, const uint8_t* data, size_t count) = nullptr;
  // Work on the bytes of each write that the crew can take on beside it (a
  // proof of them, say), so that the thread that writes does not: `place`
  // runs before the step's batch with the count of the bytes the step
  // writes, then `alongside` runs as a task of the batch while `write` runs.
  // Either may be null.
  void (*place)(void* context, size_t count) = nullptr;
  void (*alongside)(void* context, const uint8_t* data, size_t count) = nullptr;
  // Whether a write of `count` bytes would go through now, without waiting
  // for anything but the write (null: always). While it would not, the pass
  // holds its chunks as far as its layout lets it, and writes when it must.
  bool (*ready)(void* context, size_t count) = nullptr;
};

// TheFilePair's source from bytesConsumed on (counted as it is read, with the
// progress display; a source shorter than what was read of it ends the run
// with error 100), and its target.
PassSource JobSourceFile();
PassSink JobTargetFile();

// A pass that runs a step at a time, so that passes can be chained: chunk k is
// planned, drawn and read in step k, transformed in step k + 1 and written in
// step k + 2, or later while its sink is not ready and the pass may hold it:
// a step writes one chunk at most. Three chunks of data at least and two of
// words are in use.
constexpr int PassLeastDataBuffers = 3;
constexpr int PassWordBuffers = 2;

struct ChunkedPass {
  CipherMode mode = CipherMode::Encrypt;
  // The pass's own copy of the generators, drawn by the tasks; the caller
  // takes it back at the end.
  KeystreamBank bank{};
  std::array<ChunkWords, PassWordBuffers> words;
  // Chunk c's bytes are in data[c % data.size()].
  std::vector<std::vector<uint8_t>> data;
  std::vector<int32_t> lengths;
  PassSource source;
  PassSink sink;
  WorkCrew* crew = nullptr;
  // InOrder exactly when the crew has no helpers: every task then runs on the
  // calling thread in order.
  WordSupply supply = WordSupply::InOrder;
  std::unique_ptr<PieceWords> inOrderWords;  // the piece words on one thread
  int64_t step = 0;
  int64_t lastChunk = -1;  // known once the chunk with the last block is planned
  int64_t nextWrite = 0;   // the chunk the pass writes next
  // A pass that stops at a block boundary before the source's end (set after
  // BeginPass; -1: at the end), and how far its planned chunks reach, counted
  // from where it began.
  int64_t stopAt = -1;
  int64_t planned = 0;
  bool finished = false;
  // The current step's work; null or false where the step has none.
  bool stepDraws = false;
  bool stepWrites = false;
  ChunkWords* drawing = nullptr;
  ChunkWords* transforming = nullptr;
  uint8_t* transformedData = nullptr;

  ChunkedPass() = default;
  ChunkedPass(const ChunkedPass&) = delete;
  ChunkedPass& operator=(const ChunkedPass&) = delete;
  // Leaves no keystream and no plain bytes in freed memory.
  ~ChunkedPass();
};

// Readies a pass from the seeded generators `bank`; the crew runs its tasks
// and must outlive it.
void BeginPass(ChunkedPass& pass, CipherMode mode, const PassLayout& layout, const KeystreamBank& bank,
               const PassSource& source, const PassSink& sink, WorkCrew& crew);
// Runs the next step; false once the pass has written its last chunk.
bool StepPass(ChunkedPass& pass);

// StepPass in its parts, so that two passes can share one batch of the crew:
// PlanStep plans the step (false, and nothing to do, once the pass has
// ended); its StepTaskCount tasks run as RunStepTask while MoveStepBytes
// writes and reads the step's chunks; EndStep follows once the tasks are done.
bool PlanStep(ChunkedPass& pass);
int StepTaskCount(const ChunkedPass& pass);
void RunStepTask(ChunkedPass& pass, int task);
void MoveStepBytes(ChunkedPass& pass);
void EndStep(ChunkedPass& pass);
