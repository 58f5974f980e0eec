// The run-length coding of layer 2, file to file.
#include "cipher/run_length.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/run_length_files.h"
#include "support/run_support.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Repeated(size_t count, unsigned char value) { return Bytes(count, value); }

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[4];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", byte);
    text += digits;
  }
  return text.size() > 200 ? text.substr(0, 200) + "..." : text;
}

class RunLengthTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(console); }

  Bytes Encoded(const Bytes& source) {
    WriteFileBytes(dir / "source", source);
    RunLengthEncode(dir / "source", dir / "coded");
    return ReadFileBytes(dir / "coded");
  }
  Bytes Decoded(const Bytes& coded) {
    WriteFileBytes(dir / "coded", coded);
    RunLengthDecode(dir / "coded", dir / "decoded");
    return ReadFileBytes(dir / "decoded");
  }

  ScriptedConsole console;
  TempDir dir;
};

struct CodedForm {
  Bytes source;
  Bytes coded;
};

TEST_F(RunLengthTest, CodedFormsBothWays) {
  const std::vector<CodedForm> table = {
      {{0x41}, {0x41}},
      {{0x41, 0x41}, {0xC2, 0x41}},
      {{0x41, 0x42}, {0xC1, 0x41, 0xC1, 0x42}},
      {{0x41, 0x41, 0x42}, {0xC2, 0x41, 0xC1, 0x42}},
      {{0x41, 0x42, 0x42}, {0xC1, 0x41, 0xC2, 0x42}},
      {{0x41, 0x42, 0x42, 0x43}, {0xC1, 0x41, 0xC2, 0x42, 0xC1, 0x43}},
      {{0x41, 0x41, 0x41, 0x42}, {0xC3, 0x41, 0xC1, 0x42}},
      {Repeated(63, 0x07), {0xFF, 0x07}},
      {Repeated(64, 0x07), {0x00, 0x07}},
      {Repeated(255, 0x07), {0xBF, 0x07}},
      // Runs longer than one pair can hold: consecutive pairs of at most 255.
      {Repeated(256, 0x07), {0xBF, 0x07, 0xC1, 0x07}},
      {Repeated(257, 0x07), {0xBF, 0x07, 0xC2, 0x07}},
      {Repeated(510, 0x07), {0xBF, 0x07, 0xBF, 0x07}},
      {Joined({Repeated(600, 0x00), {0x01}}), {0xBF, 0x00, 0xBF, 0x00, 0x1A, 0x00, 0xC1, 0x01}},
      // A run ended by the last byte of the source is written before it.
      {Joined({{0x09}, Repeated(70, 0x08), {0x09}}), {0xC1, 0x09, 0x06, 0x08, 0xC1, 0x09}},
  };
  for (const CodedForm& row : table) {
    EXPECT_EQ(Hex(Encoded(row.source)), Hex(row.coded)) << "source " << Hex(row.source);
    EXPECT_EQ(Hex(Decoded(row.coded)), Hex(row.source)) << "coded " << Hex(row.coded);
  }
}

TEST_F(RunLengthTest, DecodingOddStreams) {
  const std::vector<CodedForm> table = {
      {{}, {0xC0, 0x41}},                              // marker 192 repeats nothing
      {{0x41, 0x41, 0x41, 0x05}, {0xC3, 0x41, 0x05}},  // the lone final byte is data
      {{0x05}, {0x05}},
      {{0x07, 0x07}, {0xC0, 0x41, 0xC2, 0x07}},
  };
  for (const CodedForm& row : table) {
    EXPECT_EQ(Hex(Decoded(row.coded)), Hex(row.source)) << "coded " << Hex(row.coded);
  }
}

TEST_F(RunLengthTest, EmptySourceGivesEmptyFileBothWays) {
  EXPECT_EQ(RunToEnd([&] { EXPECT_TRUE(Encoded({}).empty()); }), std::nullopt);
  EXPECT_EQ(RunToEnd([&] { EXPECT_TRUE(Decoded({}).empty()); }), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir / "decoded"));
}

TEST_F(RunLengthTest, NoEqualNeighboursCodesToTwiceTheLength) {
  Bytes source(3000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i % 251);
  const Bytes coded = Encoded(source);
  EXPECT_EQ(coded.size(), 2 * source.size());
  EXPECT_EQ(Decoded(coded), source);
}

TEST_F(RunLengthTest, RoundTripsMixedRunsAcrossBufferChunks) {
  // Long and short runs, some across the byte files' chunk boundary.
  Bytes source;
  unsigned seed = 7;
  while (source.size() < ByteFileBufferSize + 5000) {
    seed = seed * 1103515245u + 12345u;
    const size_t length = (seed >> 16) % 4 == 0 ? (seed >> 8) % 700 + 1 : 1;
    source.insert(source.end(), length, static_cast<unsigned char>(seed >> 24));
  }
  for (size_t length : {size_t{2}, size_t{3}, size_t{1000}, source.size()}) {
    const Bytes part(source.begin(), source.begin() + static_cast<long>(length));
    EXPECT_EQ(Decoded(Encoded(part)), part) << length;
  }
  const Bytes random = PseudoRandomBytes(100000, 3);
  EXPECT_EQ(Decoded(Encoded(random)), random);
}

// The coding one byte at a time, as the algorithm reads, for comparison with
// the file coder, which works a chunk at a time.
Bytes ReferenceEncode(const Bytes& source) {
  if (source.size() == 1) return source;
  Bytes coded;
  for (size_t i = 0; i < source.size();) {
    size_t run = 1;
    while (i + run < source.size() && source[i + run] == source[i] && run < 255) ++run;
    coded.push_back(static_cast<unsigned char>((192 + run) % 256));
    coded.push_back(source[i]);
    i += run;
  }
  return coded;
}

Bytes ReferenceDecode(const Bytes& coded) {
  Bytes decoded;
  size_t i = 0;
  for (; i + 1 < coded.size(); i += 2)
    decoded.insert(decoded.end(), static_cast<size_t>((coded[i] + 64) % 256), coded[i + 1]);
  if (i < coded.size()) decoded.push_back(coded[i]);
  return decoded;
}

// Lengths around the coder's chunks of 64 KiB, with runs that cross them, and
// streams the coder never makes (any marker, odd lengths) for the decoder.
TEST_F(RunLengthTest, ChunkedCodingGivesTheBytesOfTheByteAtATimeCoding) {
  constexpr size_t Chunk = 64 * 1024;
  Bytes runs;
  unsigned seed = 11;
  while (runs.size() < 3 * Chunk) {
    seed = seed * 1103515245u + 12345u;
    const size_t length = (seed >> 16) % 3 == 0 ? (seed >> 8) % 600 + 1 : 1;
    runs.insert(runs.end(), length, static_cast<unsigned char>(seed >> 24 & 3));
  }
  for (size_t length : {size_t{1}, size_t{2}, Chunk, Chunk + 1, runs.size()}) {
    const Bytes source(runs.begin(), runs.begin() + static_cast<long>(length));
    ASSERT_EQ(Encoded(source), ReferenceEncode(source)) << length;
    // Markers 192 to 199: pairs of 0 to 7 bytes, so the output stays small.
    Bytes stream = PseudoRandomBytes(length, static_cast<unsigned>(length));
    for (size_t i = 0; i < stream.size(); i += 2) stream[i] = static_cast<unsigned char>(192 + stream[i] % 8);
    ASSERT_EQ(Decoded(stream), ReferenceDecode(stream)) << length;
  }
  const Bytes sameByte(Chunk + 300, 9);
  EXPECT_EQ(Encoded(sameByte), ReferenceEncode(sameByte));
}

// The streamed layer 2 feeds the coders the chunks of a pass and drains the
// decoder as room frees up: a pair may be split, a run may cross a piece.
TEST_F(RunLengthTest, CodingInPiecesGivesTheBytesOfTheWhole) {
  const Bytes source = Joined({Repeated(300, 7), {1, 2, 2, 3}, Repeated(64, 9), PseudoRandomBytes(500, 3), {4}});
  const Bytes coded = ReferenceEncode(source);
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{255}, size_t{256}, source.size()}) {
    RunLengthEncoder encoder;
    Bytes encoded;
    std::vector<uint8_t> out(MaxCodedLength(piece));
    for (size_t at = 0; at < source.size(); at += piece) {
      const size_t length = std::min(piece, source.size() - at);
      const size_t made = EncodeRunLengths(encoder, source.data() + at, length, out.data());
      encoded.insert(encoded.end(), out.begin(), out.begin() + static_cast<long>(made));
    }
    encoded.insert(encoded.end(), out.begin(), out.begin() + static_cast<long>(FinishRunLengths(encoder, out.data())));
    EXPECT_EQ(encoded, coded) << "pieces of " << piece;

    // Decoding the same pieces with room for `piece` bytes at a time.
    RunLengthDecoder decoder;
    decoder.checksCoding = true;
    Bytes decoded;
    std::vector<uint8_t> room(piece + DecodingOvershoot);
    for (size_t at = 0; at < coded.size();) {
      const size_t length = std::min(piece, coded.size() - at);
      const DecodedPiece made = DecodeRunLengths(decoder, coded.data() + at, length, room.data(), piece);
      ASSERT_GT(made.codedTaken, 0u) << "pieces of " << piece;
      decoded.insert(decoded.end(), room.begin(), room.begin() + static_cast<long>(made.decodedMade));
      at += made.codedTaken;
    }
    decoded.insert(decoded.end(), room.begin(), room.begin() + static_cast<long>(FinishDecoding(decoder, room.data())));
    EXPECT_EQ(decoded, source) << "pieces of " << piece;
    EXPECT_EQ(decoder.bytesIn, static_cast<int64_t>(coded.size()));
    EXPECT_EQ(decoder.bytesOut, static_cast<int64_t>(source.size()));
  }
  // An odd-length stream's last byte, held as a marker until the end is known.
  RunLengthDecoder decoder;
  uint8_t room[1 + DecodingOvershoot];
  const uint8_t lone[] = {0xC3, 0x41, 0x05};
  EXPECT_EQ(DecodeRunLengths(decoder, lone, 2, room, 1).decodedMade, 3u);
  EXPECT_EQ(DecodeRunLengths(decoder, lone + 2, 1, room, 1).decodedMade, 0u);
  ASSERT_EQ(FinishDecoding(decoder, room), 1u);
  EXPECT_EQ(room[0], 0x05);
}

struct CheckedStream {
  Bytes coded;
  int64_t refusedAt;  // coded bytes taken when the decoder stops, the refused pair's included; -1: decodes whole
};

// The coded stream fed to a decoder that checks the coding, in pieces of
// `piece` bytes; the decoder's count of coded bytes when it stops (-1 when
// it took the whole stream), and the bytes it made.
std::pair<int64_t, Bytes> CheckedDecoding(const Bytes& coded, size_t piece) {
  RunLengthDecoder decoder;
  decoder.checksCoding = true;
  Bytes decoded;
  std::vector<uint8_t> room(piece + DecodingOvershoot);
  for (size_t at = 0; at < coded.size() && !decoder.notCoded;) {
    const size_t length = std::min(piece, coded.size() - at);
    const DecodedPiece made = DecodeRunLengths(decoder, coded.data() + at, length, room.data(), piece);
    decoded.insert(decoded.end(), room.begin(), room.begin() + static_cast<long>(made.decodedMade));
    at += made.codedTaken;
  }
  if (!decoder.notCoded) {
    decoded.insert(decoded.end(), room.begin(), room.begin() + static_cast<long>(FinishDecoding(decoder, room.data())));
  }
  EXPECT_EQ(decoder.bytesOut, static_cast<int64_t>(decoded.size()));
  return {decoder.notCoded ? decoder.bytesIn : -1, decoded};
}

// Data of each kind the coders meet, for the vector steps that take sixteen
// one-byte runs at once and the byte-at-a-time steps that take the rest.
Bytes NoEqualNeighbours(size_t length) {
  Bytes bytes = PseudoRandomBytes(length, 21);
  for (size_t i = 1; i < length; ++i) {
    if (bytes[i] == bytes[i - 1]) bytes[i] ^= 1;
  }
  return bytes;
}
Bytes RunHeavy(size_t length) {
  Bytes bytes;
  unsigned seed = 13;
  while (bytes.size() < length) {
    seed = seed * 1103515245u + 12345u;
    bytes.insert(bytes.end(), (seed >> 8) % 300 + 1, static_cast<unsigned char>(seed >> 24 & 7));
  }
  bytes.resize(length);
  return bytes;
}
// Stretches of single bytes broken by a short run at every offset from a
// 16-byte step's start, and the odd long run.
Bytes Mixed(size_t length) {
  Bytes bytes = NoEqualNeighbours(length);
  for (size_t at = 5, k = 0; at + 3 < length; at += 16 + k % 19, ++k) {
    const size_t run = k % 7 == 0 ? 260 : k % 3 + 2;
    for (size_t i = at; i < std::min(length, at + run); ++i) bytes[i] = bytes[at];
    at += run;
  }
  return bytes;
}

struct Kind {
  const char* name;
  Bytes (*make)(size_t);
};

// Lengths around one and two vector steps, a longest run, and the file
// coder's chunks; pieces around a step, and the size of the file coder's.
TEST_F(RunLengthTest, VectorStepsGiveTheBytesOfTheByteAtATimeCodingInBothDirections) {
  const std::vector<Kind> kinds = {{"random", [](size_t n) { return PseudoRandomBytes(n, 9); }},
                                   {"no equal neighbours", NoEqualNeighbours},
                                   {"zeros", [](size_t n) { return Bytes(n, 0); }},
                                   {"run-heavy", RunHeavy},
                                   {"mixed", Mixed}};
  constexpr size_t Chunk = 64 * 1024;
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 50; ++n) lengths.push_back(n);
  for (size_t n :
       {size_t{255}, size_t{256}, size_t{257}, Chunk - 17, Chunk - 1, Chunk, Chunk + 1, Chunk + 15, 2 * Chunk + 16}) {
    lengths.push_back(n);
  }
  for (const Kind& kind : kinds) {
    for (const size_t length : lengths) {
      const Bytes source = kind.make(length);
      const Bytes coded = ReferenceEncode(source);
      const std::string what = std::string(kind.name) + " of " + std::to_string(length);
      for (const size_t piece : {size_t{15}, size_t{16}, size_t{17}, size_t{33}, Chunk}) {
        RunLengthEncoder encoder;
        Bytes encoded;
        std::vector<uint8_t> out(MaxCodedLength(piece));
        for (size_t at = 0; at < source.size(); at += piece) {
          const size_t made =
              EncodeRunLengths(encoder, source.data() + at, std::min(piece, source.size() - at), out.data());
          encoded.insert(encoded.end(), out.begin(), out.begin() + static_cast<long>(made));
        }
        encoded.insert(encoded.end(), out.begin(),
                       out.begin() + static_cast<long>(FinishRunLengths(encoder, out.data())));
        ASSERT_EQ(encoded, coded) << what << " in pieces of " << piece;
        const auto [refusedAt, decoded] = CheckedDecoding(coded, piece);
        ASSERT_EQ(refusedAt, -1) << what << " in pieces of " << piece;
        ASSERT_EQ(decoded, source) << what << " in pieces of " << piece;
      }
      if (length > 2 * Chunk) {
        ASSERT_EQ(Encoded(source), coded) << what;
        ASSERT_EQ(Decoded(coded), source) << what;
      }
    }
  }
}

// `count` pairs (193, 0), (193, 1), ...: one-byte runs of distinct bytes.
Bytes NoEqualPairs(size_t count) {
  Bytes pairs;
  for (size_t i = 0; i < count; ++i) pairs.insert(pairs.end(), {0xC1, static_cast<unsigned char>(i)});
  return pairs;
}

// The coder never writes marker 192, an odd length but one, or two
// neighbouring pairs of one byte unless the first holds 255 bytes.
TEST_F(RunLengthTest, ACheckingDecoderStopsAtThePairTheCoderCannotHaveWritten) {
  const std::vector<CheckedStream> table = {
      {{0x41}, -1},
      {{0xC1, 0x41, 0xC1, 0x42, 0xC1, 0x41}, -1},
      {{0xBF, 0x07, 0xC1, 0x07}, -1},
      {{0xBF, 0x07, 0xBF, 0x07, 0x1A, 0x07, 0xC1, 0x01}, -1},
      {{0xC0, 0x41}, 2},
      {{0xC1, 0x41, 0xC1, 0x42, 0xC0, 0x43}, 6},
      {{0xC1, 0x41, 0xC1, 0x41}, 4},
      {{0xFF, 0x07, 0x00, 0x07}, 4},
      {{0xBF, 0x07, 0x1A, 0x07, 0xC1, 0x07}, 6},
      {{0xC3, 0x41, 0x05}, 3},
      {{0xC1, 0x41, 0xC1, 0x42, 0xC1, 0x43, 0xC1, 0x44, 0xC1, 0x45, 0xC1, 0x46, 0xC1, 0x47, 0xC1, 0x48, 0xC1,
        0x49, 0xC1, 0x4A, 0xC1, 0x4B, 0xC1, 0x4C, 0xC1, 0x4D, 0xC1, 0x4E, 0xC1, 0x4F, 0xC1, 0x4F, 0xC1, 0x50},
       32},
      // Sixteen pairs of one byte each, then the last byte again; a longest
      // run before sixteen such pairs lets the first repeat its byte.
      {Joined({NoEqualPairs(16), {0xC1, 0x0F}}), 34},
      {Joined({{0xBF, 0x00}, NoEqualPairs(16)}), -1},
      {Joined({{0xC2, 0x00}, NoEqualPairs(16)}), 4},
      {Joined({{0xC1, 0x05, 0xC1, 0x05}, NoEqualPairs(16)}), 4},
      {Joined({{0xBF, 0x00, 0xC1, 0x05, 0xC1, 0x05}, NoEqualPairs(16)}), 6},
  };
  for (const CheckedStream& row : table) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}}) {
      const auto [refusedAt, decoded] = CheckedDecoding(row.coded, piece);
      EXPECT_EQ(refusedAt, row.refusedAt) << "coded " << Hex(row.coded) << " in pieces of " << piece;
      if (row.refusedAt < 0) {
        EXPECT_EQ(Hex(decoded), Hex(Decoded(row.coded))) << "coded " << Hex(row.coded);
      }
    }
  }
}

TEST_F(RunLengthTest, ACheckingDecoderTakesEveryStreamTheCoderWrote) {
  Bytes runs;
  unsigned seed = 5;
  while (runs.size() < 200000) {
    seed = seed * 1103515245u + 12345u;
    const size_t length = (seed >> 16) % 3 == 0 ? (seed >> 8) % 700 + 1 : 1;
    runs.insert(runs.end(), length, static_cast<unsigned char>(seed >> 24 & 3));
  }
  for (const Bytes& source : {Bytes{9}, Bytes{9, 9}, Repeated(1 << 20, 0), runs, PseudoRandomBytes(100000, 4)}) {
    const auto [refusedAt, decoded] = CheckedDecoding(ReferenceEncode(source), 4096);
    EXPECT_EQ(refusedAt, -1) << source.size();
    EXPECT_EQ(decoded, source) << source.size();
  }
}

TEST_F(RunLengthTest, TargetTakesTheGivenPermissionsAndCutsAnOldFile) {
  WriteFileBytes(dir / "source", {1, 1, 2});
  RunLengthEncode(dir / "source", dir / "coded", CreateOptions{.permissions = 0600, .keepPermissionsExact = true});
  struct stat status {};
  ASSERT_EQ(::stat((dir / "coded").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  WriteFileText(dir / "decoded", "an older and longer file");
  RunLengthDecode(dir / "coded", dir / "decoded");
  EXPECT_EQ(ReadFileBytes(dir / "decoded"), (Bytes{1, 1, 2}));
}

TEST_F(RunLengthTest, ExclusiveTargetIsNeverOverwritten) {
  WriteFileBytes(dir / "source", {1, 2});
  WriteFileText(dir / "taken", "keep me");
  EXPECT_EQ(RunToEnd([&] { RunLengthEncode(dir / "source", dir / "taken", CreateOptions{.exclusive = true}); }), 80);
  EXPECT_EQ(ReadFileBytes(dir / "taken"), (Bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(RunLengthTest, MissingSourceEndsTheRunAndLeavesTheTargetAlone) {
  WriteFileText(dir / "target", "untouched");
  EXPECT_EQ(RunToEnd([&] { RunLengthEncode(dir / "missing", dir / "target"); }), 2);
  EXPECT_EQ(RunToEnd([&] { RunLengthDecode(dir / "missing", dir / "new"); }), 2);
  EXPECT_EQ(ReadFileBytes(dir / "target").size(), 9u);
  EXPECT_EQ(ListNames(dir.Path().string()), (std::vector<std::string>{"target"}));
  EXPECT_EQ(console.Transcript(), "");
}

}  // namespace
