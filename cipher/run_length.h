#pragma once
// The layer-2 run-length coding. The coded stream is a sequence of pairs, a
// count marker m and a data byte x, standing for x repeated (m + 64) mod 256
// times; a stream of odd length ends with one byte copied as it stands. A
// source of one byte codes to that byte alone.
//
// The coders work on a stream, a piece at a time, so that layer 2 runs as one
// pass from file to file.
#include <cstddef>
#include <cstdint>

// The coding of a stream fed in pieces of any size: the bytes out do not
// depend on where the pieces end.
struct RunLengthEncoder {
  uint8_t pending = 0;
  int count = 0;  // bytes of the run of `pending` not yet coded
  int64_t bytesIn = 0;
};
// The most that a piece of `length` bytes codes to, the last run included.
constexpr size_t MaxCodedLength(size_t length) { return 2 * length + 2; }
// Codes every run that `data` ends into `coded`, which has room for
// MaxCodedLength(length) bytes; returns the bytes written.
size_t EncodeRunLengths(RunLengthEncoder& encoder, const uint8_t* data, size_t length, uint8_t* coded);
// The last run (or the lone byte of a one-byte stream), at most 2 bytes.
size_t FinishRunLengths(RunLengthEncoder& encoder, uint8_t* coded);

// The decoding of a coded stream fed in pieces; a pair split between two
// pieces is kept until its byte arrives.
//
// The coder writes only some streams: never the marker 192, an odd length
// only for a one-byte source, and two neighbouring pairs of the same byte
// only where the first holds the longest run. A decoder that checks the
// coding stops at the first pair that breaks one of these, so a stream that
// is not the coder's (the first pass of a layer-2 decryption under a wrong
// key, or of a file without layer 2) is told within a few hundred bytes,
// while every stream the coder wrote decodes to its end.
struct RunLengthDecoder {
  bool checksCoding = false;  // set before the first piece
  bool notCoded = false;      // it stopped at a pair the coder cannot have written
  bool markerHeld = false;    // the piece before ended with a pair's marker
  uint8_t marker = 0;
  // The byte that the next pair may not repeat: the last pair's byte, or -1
  // at the start and after a pair of the longest run.
  int previousByte = -1;
  int64_t bytesIn = 0;   // coded bytes taken so far, a refused pair included
  int64_t bytesOut = 0;  // decoded bytes given so far
};
// Whether the coder writes streams of `length` bytes: even ones, and one byte
// for a one-byte source.
constexpr bool CoderWritesLength(int64_t length) { return length % 2 == 0 || length == 1; }
// Room a decoding needs beyond what it is asked to fill: a held pair and the
// pair that passes the mark.
constexpr size_t DecodingOvershoot = 2 * 255;
struct DecodedPiece {
  size_t codedTaken = 0;
  size_t decodedMade = 0;
};
// Decodes pairs from `coded` into `decoded` until `length` coded bytes are
// taken or at least `room` decoded bytes are made, or a checking decoder
// meets a pair the coder cannot have written (taken, but not decoded; it
// takes nothing more then). Pre: `decoded` has room for
// room + DecodingOvershoot bytes.
DecodedPiece DecodeRunLengths(RunLengthDecoder& decoder, const uint8_t* coded, size_t length, uint8_t* decoded,
                              size_t room);
// The stream has ended: a marker still held was the lone final byte, written
// to `decoded` (room for 1); a checking decoder refuses it unless it was the
// whole stream. Returns the bytes written.
size_t FinishDecoding(RunLengthDecoder& decoder, uint8_t* decoded);
