#include "cipher/chunk_pass.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "cipher/chunk_words.h"
#include "cipher/drawn_block.h"
#include "cipher/key_schedule.h"
#include "cipher/work_crew.h"
#include "platform/process/process.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"
#include "run/in_place_pass.h"

namespace {

// Tasks of a step: the sink's work beside the chunk being written, where it
// has some; the draws of the chunk being drawn (one task per long share, one
// for the matrices); then the pieces of the chunk being transformed.
constexpr int MatrixTask = LongShareCount;
constexpr int DrawTaskCount = LongShareCount + 1;

// Each draw works on a copy of its generators on its own stack: neighbours in
// the bank share cache lines and are drawn by other threads.
void DrawTask(ChunkedPass& pass, int task) {
  ChunkWords& chunk = *pass.drawing;
  if (task == MatrixTask) {
    KeystreamGenerator high = pass.bank[MatrixHighGenerator];
    KeystreamGenerator low = pass.bank[MatrixLowGenerator];
    DrawMatrices(chunk, high, low);
    pass.bank[MatrixHighGenerator] = high;
    pass.bank[MatrixLowGenerator] = low;
    // No generator state stays behind on a helper's stack.
    WipeMemory(&high, sizeof high);
    WipeMemory(&low, sizeof low);
    return;
  }
  // In order, the pieces draw from the generators themselves: nothing to skip.
  if (pass.supply == WordSupply::InOrder) return;
  KeystreamGenerator& own = pass.bank[static_cast<size_t>(LongShareGenerators[static_cast<size_t>(task)])];
  KeystreamGenerator generator = own;
  if (pass.supply == WordSupply::DrawnAhead) {
    DrawThroughChunk(chunk, task, generator);
  } else {
    SkipThroughChunk(chunk, task, generator);
  }
  own = generator;
  WipeMemory(&generator, sizeof generator);
}

// Blocks firstBlock to endBlock - 1 of a chunk in `data`, the chunk's bytes,
// with the words wordsOf(b) of each block b. Two blocks at a time: their
// permutations' slots are found side by side.
template <typename WordsOf>
void TransformBlocks(CipherMode mode, const ChunkWords& chunk, int firstBlock, int endBlock, WordsOf wordsOf,
                     uint8_t* data) {
  const auto transform = mode == CipherMode::Encrypt ? EncryptBlockWithSlots : DecryptBlockWithSlots;
  uint8_t firstSlots[MaxBlockLength];
  uint8_t secondSlots[MaxBlockLength];
  const auto start = [&](int b) { return chunk.blockStarts[static_cast<size_t>(b)]; };
  const auto length = [&](int b) { return start(b + 1) - start(b); };
  int b = firstBlock;
  for (; b + 2 <= endBlock; b += 2) {
    const BlockWords first = wordsOf(b);
    const BlockWords second = wordsOf(b + 1);
    PermutationSlotsOfTwo(first.permutation, length(b), firstSlots, second.permutation, length(b + 1), secondSlots);
    transform(data + start(b), length(b), first, firstSlots);
    transform(data + start(b + 1), length(b + 1), second, secondSlots);
  }
  if (b < endBlock) {
    const BlockWords last = wordsOf(b);
    PermutationSlots(last.permutation, length(b), firstSlots);
    transform(data + start(b), length(b), last, firstSlots);
  }
}

void TransformPiece(ChunkedPass& pass, int piece) {
  ChunkWords& chunk = *pass.transforming;
  const int firstBlock = piece * MaxBlocksPerPiece;
  const int endBlock = std::min(firstBlock + MaxBlocksPerPiece, BlockCount(chunk));
  switch (pass.supply) {
    case WordSupply::DrawnAhead:
      TransformBlocks(
          pass.mode, chunk, firstBlock, endBlock, [&](int b) { return WordsOfDrawnBlock(chunk, b); },
          pass.transformedData);
      WipeDrawnWords(chunk, firstBlock, endBlock);
      return;
    case WordSupply::InOrder: {
      // One thread: the piece words are the pass's own, overwritten piece by
      // piece and wiped with the pass.
      PieceWords& words = *pass.inOrderWords;
      DrawBlockWordsFromBank(chunk, firstBlock, endBlock, pass.bank, words);
      TransformBlocks(
          pass.mode, chunk, firstBlock, endBlock, [&](int b) { return WordsOfBlock(chunk, words, b); },
          pass.transformedData);
      return;
    }
    case WordSupply::SkippedAhead: {
      PieceWords words;
      DrawPieceWords(chunk, piece, words);
      TransformBlocks(
          pass.mode, chunk, firstBlock, endBlock, [&](int b) { return WordsOfBlock(chunk, words, b); },
          pass.transformedData);
      // Keystream left on a thread's stack would outlive the pass.
      WipePieceWords(words);
      return;
    }
  }
}

size_t BufferOf(const ChunkedPass& pass, int64_t chunk) { return static_cast<size_t>(chunk) % pass.data.size(); }

// The chunk the step writes, at its place among the pass's data.
size_t WrittenBuffer(const ChunkedPass& pass) { return BufferOf(pass, pass.nextWrite); }

bool HasAlongsideTask(const ChunkedPass& pass) { return pass.stepWrites && pass.sink.alongside != nullptr; }

void RunTask(void* context, int task) {
  ChunkedPass& pass = *static_cast<ChunkedPass*>(context);
  // The sink's task first, so that it runs beside the others rather than
  // after them.
  if (HasAlongsideTask(pass)) {
    if (task == 0) {
      const size_t written = WrittenBuffer(pass);
      pass.sink.alongside(pass.sink.context, pass.data[written].data(), static_cast<size_t>(pass.lengths[written]));
      return;
    }
    --task;
  }
  if (task < DrawTaskCount) {
    if (pass.drawing) DrawTask(pass, task);
  } else {
    TransformPiece(pass, task - DrawTaskCount);
  }
}

// The block lengths of the next chunk, from what the source has left.
void PlanNextChunk(ChunkedPass& pass, ChunkWords& chunk) {
  const int64_t remaining = pass.source.bytesAhead(pass.source.context, chunk.capacity);
  if (pass.stopAt < 0) {
    PlanChunk(chunk, pass.bank[BlockLengthGenerator], remaining);
    return;
  }
  // Blocks up to the stop and no further; their lengths still follow what
  // the whole source has left.
  const int32_t capacity = chunk.capacity;
  chunk.capacity = static_cast<int32_t>(std::min<int64_t>(capacity, pass.stopAt - pass.planned + MaxBlockLength - 1));
  PlanChunk(chunk, pass.bank[BlockLengthGenerator], remaining);
  chunk.capacity = capacity;
  pass.planned += ChunkLength(chunk);
  if (pass.planned >= pass.stopAt) chunk.endsPass = true;
}

int64_t FileBytesAhead(void*, int64_t) {
  const ByteFile& source = TheFilePair.source;
  const int64_t size = FileSize(source);
  EndRunIfShorter(source, size, TheFilePair.bytesConsumed);
  return size - TheFilePair.bytesConsumed;
}

void ReadFromFile(void*, uint8_t* data, size_t count) {
  ReadBytes(TheFilePair.source, data, count);
  TheFilePair.bytesConsumed += static_cast<int64_t>(count);
  ReportProgress(TheFilePair.bytesConsumed, FileSize(TheFilePair.source));
}

void WriteToFile(void*, const uint8_t* data, size_t count) { WriteBytes(TheFilePair.target, data, count); }

// Below this many bytes per thread, starting a thread costs more than it saves.
constexpr int64_t BytesWorthAThread = 64 * 1024;
// Up to this many threads the words are drawn ahead, which measured faster
// on 2 and 4 processors and as fast on 8. With more, a thread's share of a
// step comes near one generator's draw through a chunk, which then sets the
// pace; a skip is a quarter as long.
constexpr int MostThreadsDrawingAhead = 8;

}  // namespace

PassLayout DefaultPassLayout(int64_t size) {
  // The processors are looked up only for a source long enough to share out.
  const int64_t worthThreads = size / BytesWorthAThread;
  return PassLayoutOnThreads(
      size, worthThreads < 2 ? 1 : static_cast<int>(std::min<int64_t>(worthThreads, CipherThreadCount())));
}

PassLayout PassLayoutOnThreads(int64_t size, int threads) {
  PassLayout layout;
  layout.threads = threads;
  layout.words = WordSupplyFor(layout.threads);
  layout.chunkCapacity =
      static_cast<int32_t>(std::clamp<int64_t>(size + MaxBlockLength, MaxBlockLength, MaxCapacityOf(layout.words)));
  return layout;
}

WordSupply WordSupplyFor(int threads) {
  // One thread draws in order, and takes the larger chunks.
  if (threads <= 1) return WordSupply::InOrder;
  return threads <= MostThreadsDrawingAhead ? WordSupply::DrawnAhead : WordSupply::SkippedAhead;
}

PassSource JobSourceFile() { return PassSource{nullptr, FileBytesAhead, ReadFromFile}; }
PassSink JobTargetFile() { return PassSink{nullptr, WriteToFile}; }

ChunkedPass::~ChunkedPass() {
  for (ChunkWords& chunk : words) WipeChunkWords(chunk);
  for (std::vector<uint8_t>& bytes : data) WipeMemory(bytes.data(), bytes.size());
  WipeMemory(bank.data(), sizeof bank);
  if (inOrderWords) WipePieceWords(*inOrderWords);
}

void BeginPass(ChunkedPass& pass, CipherMode mode, const PassLayout& layout, const KeystreamBank& bank,
               const PassSource& source, const PassSink& sink, WorkCrew& crew) {
  pass.mode = mode;
  pass.bank = bank;
  if (crew.helpers.empty()) {
    pass.supply = WordSupply::InOrder;
  } else {
    pass.supply = layout.words == WordSupply::InOrder ? WordSupply::SkippedAhead : layout.words;
  }
  if (pass.supply == WordSupply::InOrder && !pass.inOrderWords) {
    pass.inOrderWords = std::make_unique_for_overwrite<PieceWords>();
  }
  const int32_t capacity = std::min(layout.chunkCapacity, MaxCapacityOf(pass.supply));
  for (ChunkWords& chunk : pass.words) ReserveChunkWords(chunk, capacity, pass.supply);
  pass.data.resize(static_cast<size_t>(PassLeastDataBuffers + std::max(layout.heldChunks, 0)));
  pass.lengths.assign(pass.data.size(), 0);
  for (std::vector<uint8_t>& bytes : pass.data) bytes.resize(static_cast<size_t>(capacity));
  pass.source = source;
  pass.sink = sink;
  pass.crew = &crew;
  pass.step = 0;
  pass.lastChunk = -1;
  pass.nextWrite = 0;
  pass.finished = false;
  pass.stopAt = -1;
  pass.planned = 0;
}

bool PlanStep(ChunkedPass& pass) {
  if (pass.finished) return false;
  const int64_t step = pass.step;
  const int64_t lastChunk = pass.lastChunk;
  pass.stepDraws = lastChunk < 0;
  const bool transform = step >= 1 && (lastChunk < 0 || step - 1 <= lastChunk);
  // A transformed chunk is written when the sink is ready for it, and
  // whatever the sink says once the pass needs its buffer for the chunk it
  // reads next step (never for this step's read: the sink's task beside the
  // write may still read the chunk's bytes), or has nothing else to do.
  const int64_t chunk = pass.nextWrite;
  const bool canWrite = chunk <= step - 2 && (lastChunk < 0 || chunk <= lastChunk);
  const bool mustWrite = canWrite && ((pass.stepDraws && chunk + static_cast<int64_t>(pass.data.size()) - 1 <= step) ||
                                      (!pass.stepDraws && !transform));
  pass.stepWrites =
      mustWrite ||
      (canWrite && (pass.sink.ready == nullptr ||
                    pass.sink.ready(pass.sink.context, static_cast<size_t>(pass.lengths[BufferOf(pass, chunk)]))));
  if (!pass.stepDraws && !transform && !canWrite) {
    pass.finished = true;
    return false;
  }
  ChunkWords& drawn = pass.words[static_cast<size_t>(step % PassWordBuffers)];
  ChunkWords& before = pass.words[static_cast<size_t>((step + 1) % PassWordBuffers)];
  if (pass.stepDraws) PlanNextChunk(pass, drawn);
  pass.drawing = pass.stepDraws ? &drawn : nullptr;
  pass.transforming = transform ? &before : nullptr;
  if (transform) pass.transformedData = pass.data[BufferOf(pass, step - 1)].data();
  if (pass.stepWrites && pass.sink.place) {
    pass.sink.place(pass.sink.context, static_cast<size_t>(pass.lengths[WrittenBuffer(pass)]));
  }
  return true;
}

int StepTaskCount(const ChunkedPass& pass) {
  return DrawTaskCount + (pass.transforming ? PieceCount(*pass.transforming) : 0) + (HasAlongsideTask(pass) ? 1 : 0);
}

void RunStepTask(ChunkedPass& pass, int task) { RunTask(&pass, task); }

// A chunk is written behind the read position, chunk step is read ahead of
// it: in place, every byte is read before it is overwritten.
void MoveStepBytes(ChunkedPass& pass) {
  const int64_t step = pass.step;
  if (pass.stepWrites) {
    const size_t written = WrittenBuffer(pass);
    pass.sink.write(pass.sink.context, pass.data[written].data(), static_cast<size_t>(pass.lengths[written]));
  }
  if (pass.stepDraws) {
    const size_t read = BufferOf(pass, step);
    pass.lengths[read] = ChunkLength(*pass.drawing);
    pass.source.read(pass.source.context, pass.data[read].data(), static_cast<size_t>(pass.lengths[read]));
  }
}

void EndStep(ChunkedPass& pass) {
  if (pass.stepDraws && pass.drawing->endsPass) pass.lastChunk = pass.step;
  if (pass.stepWrites) ++pass.nextWrite;
  ++pass.step;
}

bool StepPass(ChunkedPass& pass) {
  if (!PlanStep(pass)) return false;
  StartBatch(*pass.crew, RunTask, &pass, StepTaskCount(pass));
  // The source and sink work, while the crew draws and transforms.
  MoveStepBytes(pass);
  FinishBatch(*pass.crew);
  EndStep(pass);
  return true;
}

void TransformInChunks(CipherMode mode, const PassLayout& layout) {
  // Declared before the crew, so that a batch still running when a read or a
  // write fails (in tests, where the end of the run is an exception) finishes
  // before the pass's buffers go.
  auto pass = std::make_unique<ChunkedPass>();
  WorkCrew crew;
  StartCrew(crew, layout.threads - 1);
  BeginPass(*pass, mode, layout, TheKeystreamBank, JobSourceFile(), JobTargetFile(), crew);
  while (StepPass(*pass)) {
  }
  TheKeystreamBank = pass->bank;
}
