#include "cipher/content_proof.h"

#include <sodium.h>

#include <cstdlib>

namespace {

constexpr char DerivationWords[] = "dr-thulx content proof key";

void EnsureLibrary() {
  // Fails only where the system has no source of randomness.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

}  // namespace

ContentSalt NewContentSalt() {
  EnsureLibrary();
  ContentSalt salt;
  randombytes_buf(salt.data(), salt.size());
  return salt;
}

ContentKey DeriveContentKey(std::string_view key, const ContentSalt& salt) {
  EnsureLibrary();
  crypto_generichash_state state;
  crypto_generichash_init(&state, salt.data(), salt.size(), ContentKey{}.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(DerivationWords), sizeof DerivationWords - 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  ContentKey derived;
  crypto_generichash_final(&state, derived.data(), derived.size());
  sodium_memzero(&state, sizeof state);
  return derived;
}

ContentProof ProveContent(const ContentKey& key, uint64_t context, const uint8_t* bytes, size_t count) {
  EnsureLibrary();
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), ContentProofBytes);
  unsigned char where[8];
  for (int i = 0; i < 8; ++i) where[i] = static_cast<unsigned char>(context >> (8 * i));
  crypto_generichash_update(&state, where, sizeof where);
  crypto_generichash_update(&state, bytes, count);
  ContentProof proof;
  crypto_generichash_final(&state, proof.data(), proof.size());
  return proof;
}

bool SameProof(const ContentProof& a, const ContentProof& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

void WipeContentKey(ContentKey& key) { sodium_memzero(key.data(), key.size()); }
