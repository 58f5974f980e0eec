#include "cipher/pass_range.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cipher/chunk_pass.h"
#include "cipher/cipher_test_support.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The source's bytes from `position` on, as the whole stream's tail: the
// blocks are planned from what the whole source has left.
struct Tail {
  const Bytes* bytes = nullptr;
  size_t position = 0;
  Bytes out;
};
int64_t TailBytesAhead(void* context, int64_t) {
  const auto& tail = *static_cast<Tail*>(context);
  return static_cast<int64_t>(tail.bytes->size() - tail.position);
}
void ReadTail(void* context, uint8_t* data, size_t count) {
  auto& tail = *static_cast<Tail*>(context);
  std::copy_n(tail.bytes->begin() + static_cast<std::ptrdiff_t>(tail.position), count, data);
  tail.position += count;
}
void WriteTail(void* context, const uint8_t* data, size_t count) {
  auto& tail = *static_cast<Tail*>(context);
  tail.out.insert(tail.out.end(), data, data + count);
}

// The pass over [from, to) of `input` (to = -1: its end), the generators
// brought to `from` first.
Bytes RunRange(const Bytes& input, CipherMode mode, const PassLayout& layout, int64_t from, int64_t to) {
  SetupKeystreams();
  KeystreamBank bank = TheKeystreamBank;
  EXPECT_TRUE(SkipKeystreamsTo(bank, static_cast<int64_t>(input.size()), from));
  Tail tail{&input, static_cast<size_t>(from), {}};
  WorkCrew crew;
  StartCrew(crew, layout.threads - 1);
  auto pass = std::make_unique<ChunkedPass>();
  BeginPass(*pass, mode, layout, bank, PassSource{&tail, TailBytesAhead, ReadTail}, PassSink{&tail, WriteTail}, crew);
  pass->stopAt = to;
  pass->planned = from;
  while (StepPass(*pass)) {
  }
  return tail.out;
}

// Where each block of a source of `length` bytes begins, and its end.
std::vector<int64_t> BlockStarts(int64_t length) {
  SetupKeystreams();
  std::vector<int64_t> starts = {0};
  for (int n : BlockLengths(TheKeystreamBank, length)) starts.push_back(starts.back() + n);
  return starts;
}

// Cut at a block boundary, the two parts of a pass give the bytes of the whole
// pass, on one thread and on three with the words skipped or drawn ahead, up
// to the source's short last block.
TEST(PassRangeTest, APassCutAtABlockBoundaryGivesTheWholePassInTwoParts) {
  ScriptedConsole console;
  ResetRunState(console);
  UseKey("ranges");
  const std::vector<PassLayout> layouts = {
      {1, 4096, WordSupply::InOrder}, {3, 5000, WordSupply::SkippedAhead}, {3, 3000, WordSupply::DrawnAhead}};
  for (const size_t length : {size_t{30000}, size_t{30100}}) {
    const Bytes input = PseudoRandomBytes(length, 3);
    const std::vector<int64_t> starts = BlockStarts(static_cast<int64_t>(length));
    for (CipherMode mode : {CipherMode::Encrypt, CipherMode::Decrypt}) {
      const Bytes whole = RunRange(input, mode, layouts[0], 0, -1);
      ASSERT_EQ(whole.size(), length);
      for (const PassLayout& layout : layouts) {
        for (const size_t b : {size_t{1}, size_t{40}, starts.size() - 2, starts.size() - 1}) {
          const int64_t cut = starts[b];
          SCOPED_TRACE("length " + std::to_string(length) + ", cut at " + std::to_string(cut) + ", threads " +
                       std::to_string(layout.threads));
          Bytes parts = RunRange(input, mode, layout, 0, cut);
          ASSERT_EQ(parts.size(), static_cast<size_t>(cut));
          const Bytes rest = RunRange(input, mode, layout, cut, -1);
          parts.insert(parts.end(), rest.begin(), rest.end());
          EXPECT_TRUE(parts == whole);
        }
      }
    }
  }
}

TEST(PassRangeTest, AnOffsetInsideABlockIsNoPlaceToStart) {
  ScriptedConsole console;
  ResetRunState(console);
  UseKey("ranges");
  const std::vector<int64_t> starts = BlockStarts(30000);
  SetupKeystreams();
  KeystreamBank bank = TheKeystreamBank;
  EXPECT_FALSE(SkipKeystreamsTo(bank, 30000, starts[3] + 1));
  bank = TheKeystreamBank;
  EXPECT_TRUE(SkipKeystreamsTo(bank, 30000, 30000));
}

}  // namespace
