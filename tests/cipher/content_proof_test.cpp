// The keyed proofs: the same bytes under the same key, salt and place prove
// alike; any other key, salt, place or byte does not. The keys of one salt
// are apart from each other and from another salt's.
#include "cipher/content_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(ContentProofTest, OnlyTheSameKeySaltPlaceAndBytesProveAlike) {
  const ContentSalt salt = NewContentSalt();
  const ContentKey key = DeriveRecordKeys("PIN=4711", salt).content;
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const ContentProof proof = ProveContent(key, 40960, bytes.data(), bytes.size());
  EXPECT_TRUE(SameProof(proof, ProveContent(key, 40960, bytes.data(), bytes.size())));
  EXPECT_TRUE(
      SameProof(proof, ProveContent(DeriveRecordKeys("PIN=4711", salt).content, 40960, bytes.data(), bytes.size())));
  EXPECT_FALSE(
      SameProof(proof, ProveContent(DeriveRecordKeys("PIN=4712", salt).content, 40960, bytes.data(), bytes.size())));
  EXPECT_FALSE(SameProof(
      proof, ProveContent(DeriveRecordKeys("PIN=4711", NewContentSalt()).content, 40960, bytes.data(), bytes.size())));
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
  RecordKeys keys = DeriveRecordKeys("k", NewContentSalt());
  ASSERT_NE(keys.content, ContentKey{});
  EXPECT_NE(keys.content, keys.seal);
  EXPECT_FALSE(std::equal(keys.check.begin(), keys.check.end(), keys.seal.begin()));
  WipeRecordKeys(keys);
  EXPECT_EQ(keys.content, ContentKey{});
  EXPECT_EQ(keys.seal, ContentKey{});
  EXPECT_EQ(keys.check, RecordKeyCheck{});
}

TEST(ContentProofTest, TheKeyCheckTellsKeysApartUnderOneSaltOnly) {
  const ContentSalt salt = NewContentSalt();
  const RecordKeyCheck check = DeriveRecordKeys("PIN=4711", salt).check;
  EXPECT_TRUE(SameKeyCheck(check, DeriveRecordKeys("PIN=4711", salt).check));
  EXPECT_FALSE(SameKeyCheck(check, DeriveRecordKeys("PIN=4712", salt).check));
  EXPECT_FALSE(SameKeyCheck(check, DeriveRecordKeys("PIN=4711", NewContentSalt()).check));
}

TEST(ContentProofTest, AStreamProofIsTheSameInAnyPiecesAndOnlyForItsNonceAndBytes) {
  const RecordKeys keys = DeriveRecordKeys("k", NewContentSalt());
  const ContentSalt nonce = NewContentSalt();
  std::vector<uint8_t> bytes(100000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  const auto prove = [&](const ContentKey& seal, const ContentSalt& n, const std::vector<uint8_t>& b, size_t piece) {
    StreamProof proof;
    BeginStreamProof(proof, seal, n);
    for (size_t at = 0; at < b.size(); at += piece)
      AddToStreamProof(proof, b.data() + at, std::min(piece, b.size() - at));
    return EndStreamProof(proof);
  };
  const ContentProof whole = prove(keys.seal, nonce, bytes, bytes.size());
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}}) {
    EXPECT_TRUE(SameProof(whole, prove(keys.seal, nonce, bytes, piece))) << "pieces of " << piece;
  }
  EXPECT_FALSE(SameProof(whole, prove(keys.content, nonce, bytes, bytes.size())));
  EXPECT_FALSE(SameProof(whole, prove(keys.seal, NewContentSalt(), bytes, bytes.size())));
  std::vector<uint8_t> changed = bytes;
  changed[77777] ^= 0x80;
  EXPECT_FALSE(SameProof(whole, prove(keys.seal, nonce, changed, bytes.size())));
  changed = bytes;
  changed.pop_back();
  EXPECT_FALSE(SameProof(whole, prove(keys.seal, nonce, changed, bytes.size())));
}

}  // namespace
