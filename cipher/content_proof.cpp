#include "cipher/content_proof.h"

#include <sodium.h>

#include <cstdlib>
#include <new>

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

RecordKeys DeriveRecordKeys(std::string_view key, const ContentSalt& salt) {
  EnsureLibrary();
  ContentKey master;
  // Fails only when its memory cannot be had, which ends the run as any
  // allocation that fails does.
  if (crypto_pwhash(master.data(), master.size(), key.data(), key.size(), salt.data(), RecordKeysPasses,
                    RecordKeysMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    if (const std::new_handler handler = std::get_new_handler()) handler();
    std::abort();
  }
  RecordKeys keys;
  crypto_kdf_derive_from_key(keys.content.data(), keys.content.size(), ContentSubkey, SplitContext, master.data());
  crypto_kdf_derive_from_key(keys.seal.data(), keys.seal.size(), SealSubkey, SplitContext, master.data());
  crypto_kdf_derive_from_key(keys.check.data(), keys.check.size(), CheckSubkey, SplitContext, master.data());
  sodium_memzero(master.data(), master.size());
  return keys;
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
