// The keyed proofs of a file's content: the same bytes under the same key,
// salt and place prove alike; any other key, salt, place or byte does not.
#include "cipher/content_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ContentProofTest, OnlyTheSameKeySaltPlaceAndBytesProveAlike) {
  const ContentSalt salt = NewContentSalt();
  const ContentKey key = DeriveContentKey("PIN=4711", salt);
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const ContentProof proof = ProveContent(key, 40960, bytes.data(), bytes.size());
  EXPECT_TRUE(SameProof(proof, ProveContent(key, 40960, bytes.data(), bytes.size())));
  EXPECT_TRUE(SameProof(proof, ProveContent(DeriveContentKey("PIN=4711", salt), 40960, bytes.data(), bytes.size())));
  EXPECT_FALSE(SameProof(proof, ProveContent(DeriveContentKey("PIN=4712", salt), 40960, bytes.data(), bytes.size())));
  EXPECT_FALSE(
      SameProof(proof, ProveContent(DeriveContentKey("PIN=4711", NewContentSalt()), 40960, bytes.data(), bytes.size())));
  EXPECT_FALSE(SameProof(proof, ProveContent(key, 40961, bytes.data(), bytes.size())));
  EXPECT_FALSE(SameProof(proof, ProveContent(key, 40960, bytes.data(), bytes.size() - 1)));
  for (const size_t at : {size_t{0}, size_t{2048}, bytes.size() - 1}) {
    std::vector<uint8_t> changed = bytes;
    changed[at] ^= 1;
    EXPECT_FALSE(SameProof(proof, ProveContent(key, 40960, changed.data(), changed.size()))) << "byte " << at;
  }
}

TEST(ContentProofTest, SaltsAreFreshAndTheKeyIsWiped) {
  EXPECT_NE(NewContentSalt(), NewContentSalt());
  ContentKey key = DeriveContentKey("k", NewContentSalt());
  ASSERT_NE(key, ContentKey{});
  WipeContentKey(key);
  EXPECT_EQ(key, ContentKey{});
}

}  // namespace
