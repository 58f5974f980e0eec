#include "cipher/cipher_test_support.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <utility>

#include "cipher/block_cipher.h"
#include "cipher/block_shape.h"
#include "cipher/chunk_words.h"
#include "cipher/wide_vectors.h"
#include "jobs/file_job.h"
#include "jobs/layer2_flows.h"
#include "support/run_length_files.h"
#include "support/run_support.h"
#include "support/scripted_console.h"
#include "support/temp_dir.h"

void UseKey(const std::string& key) {
  TheRunSettings.key = key;
  ExpandKey();
}

namespace {

// The pass as a job without a journal runs it, then both files closed.
void RunOpenPass(CipherMode mode) {
  TheFilePair.bytesConsumed = 0;
  TransformStream(mode);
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

namespace {

// Resets the run records for the in-process pieces and puts them on a console of their own.
void FreshRunState() {
  static ScriptedConsole console;
  ResetRunState(console);
}

}  // namespace

std::vector<uint8_t> LibraryCipherUnder(const std::string& key, const std::vector<uint8_t>& plain) {
  FreshRunState();
  TempDir scratch;
  return Transform(plain, key, CipherMode::Encrypt, scratch.Path().string());
}

std::vector<uint8_t> RunLengthCoded(const std::vector<uint8_t>& data) {
  FreshRunState();
  TempDir scratch;
  WriteFileBytes(scratch / "uncoded", data);
  RunLengthEncode(scratch / "uncoded", scratch / "coded");
  return ReadFileBytes(scratch / "coded");
}

std::vector<uint8_t> LibraryLayer2Cipher(const std::string& key, const std::vector<uint8_t>& plain) {
  return LibraryCipherUnder(TweakedKey(key), RunLengthCoded(LibraryCipherUnder(key, plain)));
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

namespace {

// Plans the blocks of a source of `length` bytes chunk by chunk, as the
// chunked pass plans them, with generator 0 drawn from a copy of `seeded`,
// and hands each block's length to `take` until it returns false.
void PlanBlocks(const KeystreamBank& seeded, int64_t length, const std::function<bool(int)>& take) {
  KeystreamGenerator lengths = seeded[BlockLengthGenerator];
  ChunkWords chunk;
  ReserveChunkWords(chunk, MaxChunkCapacity, WordSupply::InOrder);
  for (int64_t remaining = length;; remaining -= ChunkLength(chunk)) {
    PlanChunk(chunk, lengths, remaining);
    for (int b = 0; b < BlockCount(chunk); ++b) {
      const auto at = static_cast<size_t>(b);
      if (!take(chunk.blockStarts[at + 1] - chunk.blockStarts[at])) return;
    }
    if (chunk.endsPass) return;
  }
}

}  // namespace

std::vector<int> BlockLengths(const KeystreamBank& seeded, int64_t length) {
  std::vector<int> lengths;
  PlanBlocks(seeded, length, [&](int n) {
    lengths.push_back(n);
    return true;
  });
  return lengths;
}

std::vector<int64_t> LengthsEndingOnFullBlocks(const KeystreamBank& seeded, int wanted) {
  std::vector<int64_t> lengths;
  if (wanted <= 0) return lengths;
  int64_t end = 0;
  int draws = 0;
  // A full block needs 256 bytes left before it, so the last full block of
  // such a source is one of 256 bytes; a source without end has only full
  // blocks, one draw each.
  PlanBlocks(seeded, std::numeric_limits<int64_t>::max(), [&](int n) {
    end += n;
    if (n == 256) lengths.push_back(end);
    return ++draws < 100000 && static_cast<int>(lengths.size()) < wanted;
  });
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

namespace {

KeystreamBank SeededBank(const std::string& key) {
  UseKey(key);
  SetupKeystreams();
  return TheKeystreamBank;
}

// Every thread count from one to five with the words skipped and drawn
// ahead, in chunks just big enough for one block, of a few blocks and of a
// few pieces; more threads than there is work; the largest chunks, and a
// chunk above the largest for words drawn ahead (which the pass keeps to it).
std::vector<PassLayout> AllLayouts() {
  std::vector<PassLayout> layouts;
  for (int threads = 1; threads <= 5; ++threads) {
    for (WordSupply words : {WordSupply::SkippedAhead, WordSupply::DrawnAhead}) {
      for (int32_t capacity : {256, 1000, 20000}) layouts.push_back({threads, capacity, words});
    }
  }
  layouts.push_back({16, 777, WordSupply::SkippedAhead});
  layouts.push_back({16, 5000, WordSupply::DrawnAhead});
  layouts.push_back({4, MaxChunkCapacity, WordSupply::SkippedAhead});
  layouts.push_back({3, MaxDrawnAheadCapacity, WordSupply::DrawnAhead});
  layouts.push_back({2, MaxChunkCapacity, WordSupply::DrawnAhead});
  return layouts;
}

// The source lengths, under the generators of `seeded`, whose last piece
// holds 1, 2 or all 32 blocks, and whose last chunk of `capacity` bytes is
// full, or holds one short block more: where a pass on several threads
// could draw or transform a block too many or too few.
std::vector<int64_t> LengthsAroundPieceAndChunkEnds(const KeystreamBank& seeded, int32_t capacity) {
  const std::vector<int> blocks = BlockLengths(seeded, 4 * int64_t{capacity} + 100 * MaxBlockLength);
  std::vector<int64_t> ends(1, 0);  // ends[k]: the length of the first k blocks
  for (int length : blocks) ends.push_back(ends.back() + length);
  std::vector<int64_t> lengths;
  // With 255 bytes after k full blocks, the last block makes k + 1.
  for (int k : {31, 32, 33, 63, 64}) lengths.push_back(ends[static_cast<size_t>(k)] + MaxBlockLength - 1);
  // A chunk takes blocks while a full one still fits.
  size_t k = 0;
  while (ends[k] + MaxBlockLength <= capacity) ++k;
  for (int64_t around : {ends[k] - 1, ends[k], ends[k] + 1, ends[k] + MaxBlockLength - 1, ends[k] + MaxBlockLength}) {
    lengths.push_back(around);
  }
  return lengths;
}

}  // namespace

std::vector<PassCase> PassCases() {
  std::vector<PassCase> cases;
  // Around the block sizes, under keys of one character to 255; every layout
  // for the three keys and the lengths where a chunk or a thread could go wrong.
  const std::vector<int64_t> lengths = {0,   1,   2,   3,   127, 128, 129, 130,  255,  256,  257,
                                        258, 383, 384, 385, 511, 512, 513, 1000, 4097, 9001, 20000};
  const std::vector<int64_t> lengthsForEveryLayout = {0, 1, 2, 255, 256, 257, 511, 512, 4097, 20000};
  const std::vector<PassLayout> every = AllLayouts();
  const std::vector<std::string> keysForEveryLayout = {"Lumpix", "q", TestKey(150, 150)};
  std::vector<std::string> keys = keysForEveryLayout;
  for (size_t length : {1, 218, 219, 255}) keys.push_back(TestKey(length, static_cast<unsigned>(length)));
  for (const std::string& key : keys) {
    const bool everyLayout =
        std::find(keysForEveryLayout.begin(), keysForEveryLayout.end(), key) != keysForEveryLayout.end();
    for (int64_t length : lengths) {
      PassCase c{"around the block sizes", key, length, static_cast<unsigned>(length), {DefaultPassLayout(length)}};
      const bool chunkEdge =
          std::find(lengthsForEveryLayout.begin(), lengthsForEveryLayout.end(), length) != lengthsForEveryLayout.end();
      if (everyLayout && chunkEdge) c.layouts.insert(c.layouts.end(), every.begin(), every.end());
      cases.push_back(c);
    }
  }
  // The full blocks end exactly at the end: the pass writes nothing after them.
  const std::vector<PassLayout> aligned = {{1, 256},
                                           {3, 256, WordSupply::DrawnAhead},
                                           {3, 1000, WordSupply::SkippedAhead},
                                           {3, 1000, WordSupply::DrawnAhead},
                                           {16, 777}};
  for (size_t keyLength : {1, 150, 218, 219, 255}) {
    const std::string key = TestKey(keyLength, 11);
    for (int64_t length : LengthsEndingOnFullBlocks(SeededBank(key), 2)) {
      cases.push_back({"full blocks ending at the end", key, length, 3, aligned, true});
    }
  }
  // Around the ends of pieces and chunks, on one to five threads.
  const std::string boundaries = "boundaries";
  const KeystreamBank seeded = SeededBank(boundaries);
  constexpr int32_t Capacity = 20000;  // a few pieces a chunk
  std::vector<PassLayout> fewPieces;
  for (int threads = 1; threads <= 5; ++threads) {
    for (WordSupply words : {WordSupply::SkippedAhead, WordSupply::DrawnAhead})
      fewPieces.push_back({threads, Capacity, words});
  }
  for (int64_t length : LengthsAroundPieceAndChunkEnds(seeded, Capacity)) {
    cases.push_back({"around the ends of pieces and chunks", boundaries, length, 9, fewPieces});
  }
  // Chunks of the largest size for words drawn ahead: a source of two and a
  // bit, and one around the end of the first.
  const std::vector<PassLayout> largest = {{2, MaxDrawnAheadCapacity, WordSupply::DrawnAhead},
                                           {5, MaxDrawnAheadCapacity, WordSupply::DrawnAhead}};
  cases.push_back(
      {"the largest chunks drawn ahead", boundaries, 2 * int64_t{MaxDrawnAheadCapacity} + 300, 10, largest});
  cases.push_back({"the largest chunks drawn ahead", boundaries,
                   LengthsAroundPieceAndChunkEnds(seeded, MaxDrawnAheadCapacity).back(), 11, largest});
  // Random keys and lengths: many short sources of up to two full blocks and
  // a last block, for the round trip; and a few of many pieces and chunks,
  // each under a random layout.
  std::mt19937 random(2024);
  for (unsigned trial = 0; trial < 2500; ++trial) {
    const auto length = static_cast<int64_t>(random() % 520);
    cases.push_back({"random, short", TestKey(1 + random() % 255, trial), length, trial, {}});
  }
  for (unsigned trial = 0; trial < 12; ++trial) {
    const auto length = static_cast<int64_t>(random() % 60000);
    const std::string key = TestKey(1 + random() % 150, trial);
    const PassLayout layout{1 + static_cast<int>(random() % 8), static_cast<int32_t>(256 + random() % 20000),
                            trial % 2 == 0 ? WordSupply::SkippedAhead : WordSupply::DrawnAhead};
    cases.push_back({"random, long", key, length, trial, {layout}});
  }
  return cases;
}

std::vector<uint8_t> SourceOf(const PassCase& c) { return PseudoRandomBytes(static_cast<size_t>(c.length), c.seed); }

BaselineBuildOnly::BaselineBuildOnly(bool baselineOnly) { UseBaselineBuildOnly(baselineOnly); }
BaselineBuildOnly::~BaselineBuildOnly() { UseBaselineBuildOnly(false); }

const char* BuildName(bool baselineOnly) {
  return baselineOnly ? "the baseline build" : "the build the processor picks";
}
