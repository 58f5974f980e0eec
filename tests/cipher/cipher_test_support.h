#pragma once
// Helpers for the cipher and job tests: passes over real files, generators
// whose words are known, and a copy of the bank advanced by a count of draws.
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/chunk_pass.h"
#include "cipher/key_schedule.h"
#include "run/run_settings.h"

// Puts the key into TheRunSettings and expands it.
void UseKey(const std::string& key);

// One pass over `name` in place, the way the command-line job runs it:
// two handles on the file, fresh generators, both files closed afterwards.
void RunPassInPlace(const std::string& name, CipherMode mode);
// One pass from `input` into the new file `output`; the input is left alone.
void RunPassToFile(const std::string& input, const std::string& output, CipherMode mode);

// The bytes through one in-place pass under `key`, using a file in `directory`.
std::vector<uint8_t> Transform(const std::vector<uint8_t>& bytes, const std::string& key, CipherMode mode,
                               const std::string& directory);

// The bytes after the program's pieces have run over them, computed in this
// process (the global run records are reset): one pass under `key`, the
// run-length coding, and the layer-2 ciphertext (the pass under the tweaked key
// of the coding of the pass under the key).
std::vector<uint8_t> LibraryCipherUnder(const std::string& key, const std::vector<uint8_t>& plain);
std::vector<uint8_t> RunLengthCoded(const std::vector<uint8_t>& data);
std::vector<uint8_t> LibraryLayer2Cipher(const std::string& key, const std::vector<uint8_t>& plain);

// Makes generator s return `word` on every draw: its lag words are all 0, so
// every new value is 0 and lands in slot 0, and the offset is chosen to be `word`.
void MakeConstantGenerator(int s, uint16_t word);

// `bank` after `count` more draws from generator s.
KeystreamBank AdvancedBank(KeystreamBank bank, int s, int64_t count);

// The block lengths that a pass over a source of `length` bytes forms, with
// generator 0 drawn from a copy of `seeded`.
std::vector<int> BlockLengths(const KeystreamBank& seeded, int64_t length);

// Source lengths at which the full blocks end exactly at the end, under the
// generators of `seeded`: the ends of the full blocks of 256 bytes.
std::vector<int64_t> LengthsEndingOnFullBlocks(const KeystreamBank& seeded, int wanted);

// A key of `length` characters from a fixed sequence of printable characters.
std::string TestKey(size_t length, unsigned seed);

// A row of the table of passes: a key and a source where a pass could go
// wrong, and the layouts under which the chunked pass is checked against the
// reference pass there; none where the row is there for the round trip alone.
struct PassCase {
  std::string why;  // printed with a failure
  std::string key;
  int64_t length = 0;
  unsigned seed = 0;  // of the source's bytes (PseudoRandomBytes)
  std::vector<PassLayout> layouts;
  bool fullBlocksEndAtTheEnd = false;  // the last block is a full one of 256 bytes
};

// The table: lengths around the block sizes under keys of every length; where
// the full blocks end exactly at the end; around the ends of pieces and
// chunks; random keys and lengths. Uses TheRunSettings' key and the
// generators to find the lengths that depend on the key.
std::vector<PassCase> PassCases();

// The bytes of a PassCase's source.
std::vector<uint8_t> SourceOf(const PassCase& c);

// Runs the hot routines' baseline build while it lives, on a machine that has
// the wide one too, so that the tests check both.
struct BaselineBuildOnly {
  explicit BaselineBuildOnly(bool baselineOnly);
  ~BaselineBuildOnly();
  BaselineBuildOnly(const BaselineBuildOnly&) = delete;
  BaselineBuildOnly& operator=(const BaselineBuildOnly&) = delete;
};
// The builds a test runs under, by BaselineBuildOnly's argument, and their names.
constexpr bool BothBuilds[] = {false, true};
const char* BuildName(bool baselineOnly);
