#include "cipher/layer2_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "cipher/chunk_pass.h"
#include "cipher/run_length.h"
#include "platform/process/process.h"
#include "platform/terminal/console.h"
#include "run/file_pair.h"

namespace {

// The coding between the two passes: the first pass's chunks come in through
// its sink and are coded into `ready`, which the last pass reads from. The
// first pass runs a step whenever the last one wants more than is ready, so
// both stay within a few chunks of each other.
struct CodingStage {
  CipherMode mode = CipherMode::Encrypt;
  ChunkedPass* first = nullptr;
  RunLengthEncoder encoder;
  RunLengthDecoder decoder;
  std::vector<uint8_t> pending;  // first-pass output not coded yet, seldom any
  size_t pendingStart = 0;
  std::vector<uint8_t> ready;  // coded (or decoded) bytes for the last pass
  size_t readyStart = 0;
  size_t readyEnd = 0;
  bool firstDone = false;       // the first pass has written its last chunk
  bool passesTakeTurns = true;  // otherwise each step of the last pass shares its batch with the first
  bool ended = false;           // nothing more comes: finished, or refused
  bool refused = false;
  bool codingLine = true;
  bool codingLineShown = false;
  bool lastLineShown = false;
  std::string_view passText;
  int64_t sourceSize = 0;

  CodingStage() = default;
  CodingStage(const CodingStage&) = delete;
  CodingStage& operator=(const CodingStage&) = delete;
  ~CodingStage() {
    if (!pending.empty()) WipeMemory(pending.data(), pending.size());
    if (!ready.empty()) WipeMemory(ready.data(), ready.size());
  }
};

// A stage's line, shown at once; the progress display starts again behind it.
void StageLine(const CodingStage& stage, std::string_view text, bool endLine) {
  EndProgress();
  WriteText(text);
  if (endLine) WriteLineEnd();
  ReportProgress(TheFilePair.bytesConsumed, stage.sourceSize);
}

void ShowCodingLine(CodingStage& stage) {
  if (stage.codingLineShown) return;
  stage.codingLineShown = true;
  if (stage.codingLine) StageLine(stage, "Calculating Layer 2...", true);
}

size_t PendingLength(const CodingStage& stage) { return stage.pending.size() - stage.pendingStart; }
size_t ReadyLength(const CodingStage& stage) { return stage.readyEnd - stage.readyStart; }

// Codes as much of `length` bytes from `from` as `ready` has room for;
// returns the bytes taken.
size_t CodeInto(CodingStage& stage, const uint8_t* from, size_t length) {
  if (stage.readyStart > 0) {
    std::memmove(stage.ready.data(), stage.ready.data() + stage.readyStart, ReadyLength(stage));
    stage.readyEnd -= stage.readyStart;
    stage.readyStart = 0;
  }
  size_t taken = 0;
  while (taken < length && !stage.refused) {
    uint8_t* to = stage.ready.data() + stage.readyEnd;
    const size_t room = stage.ready.size() - stage.readyEnd;
    if (stage.mode == CipherMode::Encrypt) {
      if (room < MaxCodedLength(1)) break;
      const size_t piece = std::min(length - taken, room / 2 - 1);
      stage.readyEnd += EncodeRunLengths(stage.encoder, from + taken, piece, to);
      taken += piece;
    } else {
      if (room <= DecodingOvershoot) break;
      const DecodedPiece piece =
          DecodeRunLengths(stage.decoder, from + taken, length - taken, to, room - DecodingOvershoot);
      stage.readyEnd += piece.decodedMade;
      taken += piece.codedTaken;
      stage.refused = stage.decoder.notCoded;
    }
  }
  return taken;
}

// The first pass's sink: a chunk of its output, coded while the crew works.
// `ready` has room for a whole chunk's coding; a decoding of pairs that
// stand for many bytes each (long runs) leaves bytes for later.
void TakeFirstPassChunk(void* context, const uint8_t* data, size_t count) {
  auto& stage = *static_cast<CodingStage*>(context);
  ShowCodingLine(stage);
  const size_t taken = CodeInto(stage, data, count);
  if (taken < count && !stage.refused) {
    stage.pending.assign(data + taken, data + count);
    stage.pendingStart = 0;
  }
}

void CodePending(CodingStage& stage) {
  stage.pendingStart += CodeInto(stage, stage.pending.data() + stage.pendingStart, PendingLength(stage));
  if (stage.refused || stage.pendingStart == stage.pending.size()) {
    stage.pending.clear();
    stage.pendingStart = 0;
  }
}

// The end of the first pass's output: the last run, or the lone final byte.
void FinishCoding(CodingStage& stage) {
  ShowCodingLine(stage);
  uint8_t* to = stage.ready.data() + stage.readyEnd;
  if (stage.mode == CipherMode::Encrypt) {
    stage.readyEnd += FinishRunLengths(stage.encoder, to);
  } else {
    stage.readyEnd += FinishDecoding(stage.decoder, to);
    stage.refused = stage.decoder.notCoded;
  }
  stage.ended = true;
}

// One move of the coding stage towards more ready bytes: the first pass's
// next step, or the coding of what it gave.
void AdvanceCoding(CodingStage& stage) {
  if (stage.refused) {
    stage.ended = true;
  } else if (PendingLength(stage) > 0) {
    CodePending(stage);
  } else if (!stage.firstDone) {
    stage.firstDone = !StepPass(*stage.first);
  } else {
    FinishCoding(stage);
  }
}

// The last pass's source. A refused decoding ends the stream where it stands,
// so the last pass finishes its few chunks in flight and the job is told.
// When the passes take turns it runs the first pass until enough is ready;
// when they share the crew's batches, the steps see to that beforehand.
int64_t BytesReady(void* context, int64_t wanted) {
  auto& stage = *static_cast<CodingStage*>(context);
  while (stage.passesTakeTurns && !stage.ended && static_cast<int64_t>(ReadyLength(stage)) < wanted) {
    AdvanceCoding(stage);
  }
  if (stage.refused) {
    stage.ended = true;
    stage.readyEnd = stage.readyStart;
  }
  if (!stage.lastLineShown) {
    stage.lastLineShown = true;
    StageLine(stage, stage.passText, false);
  }
  return static_cast<int64_t>(ReadyLength(stage));
}

void ReadReady(void* context, uint8_t* data, size_t count) {
  auto& stage = *static_cast<CodingStage*>(context);
  std::memcpy(data, stage.ready.data() + stage.readyStart, count);
  stage.readyStart += count;
}

// The result is put on disk before it replaces the file. Its writing starts
// while the passes run, every few chunks, so the wait at the end is short.
constexpr int64_t WriteBackInterval = 8 << 20;

struct ResultSink {
  int64_t written = 0;
  int64_t writtenAtWriteBack = 0;
};

void WriteResult(void* context, const uint8_t* data, size_t count) {
  auto& sink = *static_cast<ResultSink*>(context);
  WriteBytes(TheFilePair.target, data, count);
  sink.written += static_cast<int64_t>(count);
  if (sink.written - sink.writtenAtWriteBack >= WriteBackInterval) {
    StartWriteBack(TheFilePair.target);
    sink.writtenAtWriteBack = sink.written;
  }
}

// The most bytes a chunk of the first pass becomes after the coding.
size_t CodedRoom(CipherMode mode, int32_t firstCapacity) {
  const auto capacity = static_cast<size_t>(firstCapacity);
  return mode == CipherMode::Encrypt ? MaxCodedLength(capacity) : capacity + DecodingOvershoot;
}

// Whether the passes share the crew's batches: whenever there are helpers.
// Measured against batches that take turns (e Y then d Y of 64 MiB), sharing
// was as fast on 2 processors and faster on 4 and 15; on one thread every
// task runs in order anyway.
bool SharesBatches(const WorkCrew& crew) { return !crew.helpers.empty(); }

// The tasks of a batch that two passes share: the first pass's, then the last's.
struct SharedBatch {
  ChunkedPass* first = nullptr;
  ChunkedPass* last = nullptr;
  int firstTasks = 0;
};

void RunSharedTask(void* context, int task) {
  const auto& batch = *static_cast<SharedBatch*>(context);
  if (task < batch.firstTasks) {
    RunStepTask(*batch.first, task);
  } else {
    RunStepTask(*batch.last, task - batch.firstTasks);
  }
}

// The last pass to its end, each of its steps in one batch with a step of
// the first pass, so the crew works on both while this thread reads, codes
// and writes. The first pass steps alone while the last waits for a chunk's
// worth of coded bytes, and stays out while the coding has bytes left over
// (a decoding of long runs) or the coded bytes would not fit.
void RunPassesSharingBatches(CodingStage& stage, ChunkedPass& last, WorkCrew& crew) {
  ChunkedPass& first = *stage.first;
  const auto lastChunk = static_cast<size_t>(last.data[0].size());
  for (;;) {
    if (PendingLength(stage) > 0) CodePending(stage);
    const bool lastWaits = last.lastChunk < 0 && !stage.ended && ReadyLength(stage) < lastChunk;
    if (lastWaits) {
      AdvanceCoding(stage);
      continue;
    }
    if (!PlanStep(last)) return;
    SharedBatch batch{&first, &last, 0};
    const bool firstJoins =
        !stage.firstDone && !stage.refused && PendingLength(stage) == 0 && ReadyLength(stage) <= 2 * lastChunk;
    if (firstJoins && PlanStep(first)) {
      batch.firstTasks = StepTaskCount(first);
    } else if (firstJoins) {
      stage.firstDone = true;
    }
    StartBatch(crew, RunSharedTask, &batch, batch.firstTasks + StepTaskCount(last));
    MoveStepBytes(last);  // takes its chunk from the ready bytes before the first pass adds to them
    if (batch.firstTasks > 0) MoveStepBytes(first);
    FinishBatch(crew);
    if (batch.firstTasks > 0) EndStep(first);
    EndStep(last);
  }
}

PassLayout StreamedLayout(int64_t size, bool longerStream, int threads) {
  PassLayout layout = threads > 0 ? PassLayoutOnThreads(size, threads) : DefaultPassLayout(size);
  if (!longerStream) layout.chunkCapacity = std::min(layout.chunkCapacity, StreamedChunkCapacity(layout.words));
  return layout;
}

}  // namespace

Layer2Outcome StreamLayer2(const Layer2Stream& stream) {
  const std::string_view passText = stream.mode == CipherMode::Encrypt ? "Encrypting..." : "Decrypting...";
  const int64_t size = FileSize(TheFilePair.source);
  // The first pass keeps the length, and the coder writes no odd length but one.
  if (stream.mode == CipherMode::Decrypt && !CoderWritesLength(size)) return Layer2Outcome::Refused;
  // The coded stream of cipher output is about twice as long as what it codes.
  const int64_t lastSize = stream.mode == CipherMode::Encrypt ? 2 * size + 2 : size / 2 + 1;
  const bool lastIsLonger = stream.mode == CipherMode::Encrypt;
  const PassLayout firstLayout = StreamedLayout(size, !lastIsLonger, stream.threads);
  const PassLayout lastLayout = StreamedLayout(lastSize, lastIsLonger, stream.threads);

  // Declared before the crew, so that a batch still running when a read or a
  // write fails (in tests, where the end of the run is an exception) finishes
  // before the buffers go.
  auto stage = std::make_unique<CodingStage>();
  auto first = std::make_unique<ChunkedPass>();
  auto last = std::make_unique<ChunkedPass>();
  WorkCrew crew;
  StartCrew(crew, std::max(firstLayout.threads, lastLayout.threads) - 1);

  stage->mode = stream.mode;
  stage->decoder.checksCoding = true;
  stage->passesTakeTurns = !SharesBatches(crew);
  stage->first = first.get();
  stage->codingLine = stream.codingLine;
  stage->passText = passText;
  stage->sourceSize = size;
  stage->ready.resize(static_cast<size_t>(lastLayout.chunkCapacity) +
                      CodedRoom(stream.mode, firstLayout.chunkCapacity));

  BeginPass(*first, stream.mode, firstLayout, stream.firstBank, JobSourceFile(),
            PassSink{stage.get(), TakeFirstPassChunk}, crew);
  ResultSink result;
  BeginPass(*last, stream.mode, lastLayout, stream.lastBank, PassSource{stage.get(), BytesReady, ReadReady},
            PassSink{&result, WriteResult}, crew);

  StageLine(*stage, passText, true);
  if (stage->passesTakeTurns) {
    while (StepPass(*last)) {
    }
  } else {
    RunPassesSharingBatches(*stage, *last, crew);
  }
  EndProgress();
  WriteLineEnd();
  TheKeystreamBank = last->bank;
  return stage->refused ? Layer2Outcome::Refused : Layer2Outcome::Done;
}
