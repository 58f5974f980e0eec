#include "cipher/content_proof.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process/signals.h"

namespace {

// The subkeys' context: eight bytes, as the library's split asks.
constexpr char SplitContext[crypto_kdf_CONTEXTBYTES + 1] = "DRTHULXK";
enum SubkeyNumber : uint64_t { ContentSubkey = 1, SealSubkey = 2, CheckSubkey = 3 };

static_assert(ContentSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(sizeof(StreamProof::state) >= sizeof(crypto_onetimeauth_state));
static_assert(ContentProofBytes == crypto_onetimeauth_BYTES);
static_assert(std::tuple_size_v<ContentKey> == crypto_kdf_KEYBYTES);

void EnsureLibrary() {
  // Fails only where the system has no source of randomness.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

// One lane of the derivation: Argon2id under a salt of its own, the run's
// salt and the lane's number hashed. False when its memory cannot be had.
bool DeriveLane(std::string_view key, const ContentSalt& salt, size_t lane, ContentKey& out) {
  ContentSalt laneSalt;
  const unsigned char number = static_cast<unsigned char>(lane);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, laneSalt.size());
  crypto_generichash_update(&state, salt.data(), salt.size());
  crypto_generichash_update(&state, &number, 1);
  crypto_generichash_final(&state, laneSalt.data(), laneSalt.size());
  return crypto_pwhash(out.data(), out.size(), key.data(), key.size(), laneSalt.data(), RecordKeysPasses,
                       RecordKeysLaneMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// The lanes joined into one master key (all of them hashed, in order), split
// into the keys; the lanes and the master key wiped.
RecordKeys KeysOfLanes(std::array<ContentKey, RecordKeysLanes>& lanes) {
  ContentKey master;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, master.size());
  for (ContentKey& lane : lanes) {
    crypto_generichash_update(&state, lane.data(), lane.size());
    sodium_memzero(lane.data(), lane.size());
  }
  crypto_generichash_final(&state, master.data(), master.size());
  RecordKeys keys;
  crypto_kdf_derive_from_key(keys.content.data(), keys.content.size(), ContentSubkey, SplitContext, master.data());
  crypto_kdf_derive_from_key(keys.seal.data(), keys.seal.size(), SealSubkey, SplitContext, master.data());
  crypto_kdf_derive_from_key(keys.check.data(), keys.check.size(), CheckSubkey, SplitContext, master.data());
  sodium_memzero(master.data(), master.size());
  return keys;
}

crypto_onetimeauth_state& StateOf(StreamProof& proof) {
  return *reinterpret_cast<crypto_onetimeauth_state*>(proof.state);
}

}  // namespace

ContentSalt NewContentSalt() {
  EnsureLibrary();
  ContentSalt salt;
  randombytes_buf(salt.data(), salt.size());
  return salt;
}

RecordKeys DeriveRecordKeys(std::string_view key, const ContentSalt& salt, size_t threads) {
  EnsureLibrary();
  std::array<ContentKey, RecordKeysLanes> lanes;
  std::atomic<bool> memoryFailed{false};
  const auto deriveLane = [&](size_t lane) {
    if (!DeriveLane(key, salt, lane, lanes[lane])) memoryFailed.store(true);
  };
  // Thread t makes lanes t, t + threads and so on, this one among them. The
  // others start with the end signals held, so that the run's own thread
  // takes them; the lanes of a thread that cannot be had are made here.
  threads = std::clamp<size_t>(threads, 1, RecordKeysLanes);
  const auto deriveLanesFrom = [&](size_t first) {
    for (size_t lane = first; lane < RecordKeysLanes; lane += threads) deriveLane(lane);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  std::vector<size_t> firstsHere = {0};
  const bool held = EndSignalsHeldHere();
  if (!held) HoldEndSignals();
  for (size_t first = 1; first < threads; ++first) {
    try {
      helpers.emplace_back(deriveLanesFrom, first);
    } catch (const std::system_error&) {
      firstsHere.push_back(first);
    }
  }
  if (!held) ReleaseEndSignals();
  for (const size_t first : firstsHere) deriveLanesFrom(first);
  for (std::thread& helper : helpers) helper.join();
  // A lane whose memory could not be had ends the run as any allocation
  // that fails does.
  if (memoryFailed.load()) {
    for (ContentKey& lane : lanes) sodium_memzero(lane.data(), lane.size());
    if (const std::new_handler handler = std::get_new_handler()) handler();
    std::abort();
  }
  return KeysOfLanes(lanes);
}

ContentProof ProveContent(const ContentKey& key, uint64_t context, const uint8_t* bytes, size_t count) {
  EnsureLibrary();
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), ContentProofBytes);
  unsigned char where[8];
  for (int i = 0; i < 8; ++i) where[i] = static_cast<unsigned char>(context >> (8 * i));
  crypto_generichash_update(&state, where, sizeof where);
  if (count > 0) crypto_generichash_update(&state, bytes, count);
  ContentProof proof;
  crypto_generichash_final(&state, proof.data(), proof.size());
  return proof;
}

void BeginStreamProof(StreamProof& proof, const ContentKey& seal, const ContentSalt& nonce) {
  EnsureLibrary();
  unsigned char oneTimeKey[crypto_onetimeauth_KEYBYTES];
  crypto_generichash(oneTimeKey, sizeof oneTimeKey, nonce.data(), nonce.size(), seal.data(), seal.size());
  crypto_onetimeauth_init(&StateOf(proof), oneTimeKey);
  sodium_memzero(oneTimeKey, sizeof oneTimeKey);
}

void AddToStreamProof(StreamProof& proof, const uint8_t* bytes, size_t count) {
  if (count > 0) crypto_onetimeauth_update(&StateOf(proof), bytes, count);
}

ContentProof EndStreamProof(StreamProof& proof) {
  ContentProof result;
  crypto_onetimeauth_final(&StateOf(proof), result.data());
  sodium_memzero(proof.state, sizeof proof.state);
  return result;
}

bool SameProof(const ContentProof& a, const ContentProof& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool SameKeyCheck(const RecordKeyCheck& a, const RecordKeyCheck& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void WipeContentKey(ContentKey& key) { sodium_memzero(key.data(), key.size()); }

void WipeRecordKeys(RecordKeys& keys) { sodium_memzero(&keys, sizeof keys); }
