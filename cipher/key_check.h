#pragma once
// The key check of the records a run keeps beside the user's files: bytes
// that tell whether a later run has the same key, computed from the key and a
// salt on records of its own, never from the run's expanded key or
// generators.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t KeyCheckBytes = 32;
constexpr size_t KeyCheckSaltBytes = 256;
using KeyCheck = std::array<uint8_t, KeyCheckBytes>;
using KeyCheckSalt = std::array<uint8_t, KeyCheckSaltBytes>;

// The first KeyCheckBytes of `salt` encrypted under a variant of `key`
// (every character changed) from freshly seeded generators. A guess costs the
// key schedule; the bytes say nothing of the keystreams that the key itself
// gives a file. An empty key ends the run, as its expansion does.
KeyCheck ComputeKeyCheck(std::string_view key, const KeyCheckSalt& salt);
