#pragma once
// Keyed proofs of a file's content: what a run notes beside a user's file
// (the journal of a pass, a search's record) to tell later whether the file
// is still in the state it noted, so that a file replaced or changed since
// is never finished, put back, skipped or undone. The proofs are keyed by
// the user's key and a random salt kept beside them: they say nothing of the
// file to whoever reads them without the key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t ContentSaltBytes = 16;
using ContentSalt = std::array<uint8_t, ContentSaltBytes>;
using ContentKey = std::array<uint8_t, 32>;
constexpr size_t ContentProofBytes = 16;
using ContentProof = std::array<uint8_t, ContentProofBytes>;

// A fresh random salt.
ContentSalt NewContentSalt();

// The proof key for `key` under `salt` (BLAKE2b over both).
ContentKey DeriveContentKey(std::string_view key, const ContentSalt& salt);

// The keyed hash (BLAKE2b) of `count` bytes, bound to `context` (which part
// of the file they are: an offset, a length) so that equal bytes elsewhere
// prove nothing.
ContentProof ProveContent(const ContentKey& key, uint64_t context, const uint8_t* bytes, size_t count);

// Compared in constant time.
bool SameProof(const ContentProof& a, const ContentProof& b);

// The key wiped.
void WipeContentKey(ContentKey& key);
