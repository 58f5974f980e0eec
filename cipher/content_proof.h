#pragma once
// Keyed proofs of what a run notes beside a user's files (the journal of a
// pass, a search's record): of the file's content, so that a file replaced
// or changed since is never finished, put back, skipped or undone, and of
// the notes' own bytes, so that a journal or record changed by other hands
// is never followed. The keys come from the user's key and a random salt kept
// in the notes, by a derivation that costs a guesser what it costs the run
// (Argon2id): the notes say nothing of the file or the key to whoever reads
// them without it, and a guess at the key costs more than a trial
// decryption.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t ContentSaltBytes = 16;
using ContentSalt = std::array<uint8_t, ContentSaltBytes>;
using ContentKey = std::array<uint8_t, 32>;
constexpr size_t ContentProofBytes = 16;
using ContentProof = std::array<uint8_t, ContentProofBytes>;
constexpr size_t RecordKeyCheckBytes = 32;
using RecordKeyCheck = std::array<uint8_t, RecordKeyCheckBytes>;

// What the derivation costs: it runs in lanes, independent Argon2id
// derivations of the memory and passes below under salts of their own, joined
// by a hash (as scrypt's parallel lanes are). A guess costs every lane, so
// the time of one processor for all of them; a run with the processors makes
// them side by side.
constexpr size_t RecordKeysLanes = 4;
constexpr size_t RecordKeysLaneMemoryBytes = size_t{1} << 20;
constexpr unsigned RecordKeysPasses = 24;

// The keys of the notes made under one salt.
struct RecordKeys {
  ContentKey content{};    // proofs of a file's blocks
  ContentKey seal{};       // proofs of the notes' own bytes
  RecordKeyCheck check{};  // tells a later run whether its key is this one
};

// A fresh random salt (or any fresh random bytes of that size).
ContentSalt NewContentSalt();

// The keys for `key` under `salt`: the lanes, on up to `threads` threads
// (this one among them; the keys are the same on any number), then a split
// into subkeys.
RecordKeys DeriveRecordKeys(std::string_view key, const ContentSalt& salt, size_t threads = RecordKeysLanes);

// The keyed hash (BLAKE2b) of `count` bytes, bound to `context` (which part
// of the file or the notes they are: an offset, a length) so that equal bytes
// elsewhere prove nothing.
ContentProof ProveContent(const ContentKey& key, uint64_t context, const uint8_t* bytes, size_t count);

// A proof of a long run of bytes made piece by piece, at the speed of the
// disk (Poly1305 under a key for this proof alone, made from `seal` and a
// random `nonce` that is kept beside the proof).
struct StreamProof {
  alignas(16) uint8_t state[256];
};
void BeginStreamProof(StreamProof& proof, const ContentKey& seal, const ContentSalt& nonce);
void AddToStreamProof(StreamProof& proof, const uint8_t* bytes, size_t count);
ContentProof EndStreamProof(StreamProof& proof);

// Compared in constant time.
bool SameProof(const ContentProof& a, const ContentProof& b);
bool SameKeyCheck(const RecordKeyCheck& a, const RecordKeyCheck& b);

// The keys wiped.
void WipeContentKey(ContentKey& key);
void WipeRecordKeys(RecordKeys& keys);
