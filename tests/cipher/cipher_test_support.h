#pragma once
// Helpers for the cipher and job tests: passes over real files, generators
// whose words are known, and a copy of the bank advanced by a count of draws.
#include <cstdint>
#include <string>
#include <vector>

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
