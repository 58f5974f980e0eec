// The keyed proofs: the same bytes under the same key, salt and place prove
// alike; any other key, salt, place or byte does not. The keys of one salt
// are apart from each other and from another salt's.
#include "cipher/content_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Known answers: a journal or record written by this version is proven by
// the next only while the derivation (its cost among it) stays as it is.
TEST(ContentProofTest, KnownAnswersOfTheDerivation) {
  ContentSalt salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i * 17 + 3);
  struct Case {
    const char* key;
    RecordKeyCheck check;
    std::array<uint8_t, 8> sealStart;
    std::array<uint8_t, 8> contentStart;
  };
  const std::vector<Case> table = {
      {"PIN=4711",
       {0xac, 0x44, 0xd9, 0x62, 0x7e, 0xc0, 0xbf, 0x06, 0x11, 0x15, 0xfc, 0x51, 0xd6, 0x59, 0x58, 0xd5,
        0x7e, 0xf7, 0x15, 0x0b, 0xdc, 0xf1, 0x1d, 0x83, 0x21, 0xc1, 0x45, 0xa3, 0x97, 0xbb, 0x87, 0xe9},
       {0xa3, 0xf1, 0x4d, 0x10, 0x8f, 0xfa, 0x21, 0x31},
       {0xc0, 0xc0, 0x18, 0xba, 0xc6, 0xfc, 0x58, 0x46}},
      {"K",
       {0x0e, 0x7f, 0x98, 0xc0, 0x64, 0x3a, 0xd7, 0x53, 0x41, 0x81, 0x41, 0x5c, 0xa2, 0x2f, 0x29, 0x92,
        0xd0, 0x6f, 0xb2, 0x36, 0x03, 0xe0, 0xfa, 0xe1, 0xfa, 0xdf, 0x40, 0x69, 0xc8, 0xf5, 0xad, 0x25},
       {0xe4, 0x5c, 0xbd, 0xa3, 0x43, 0x89, 0xc0, 0xc7},
       {0x2a, 0x5f, 0x7e, 0x54, 0x38, 0x62, 0x99, 0x89}},
  };
  for (const Case& row : table) {
    const RecordKeys keys = DeriveRecordKeys(row.key, salt);
    EXPECT_EQ(keys.check, row.check) << row.key;
    EXPECT_TRUE(std::equal(row.sealStart.begin(), row.sealStart.end(), keys.seal.begin())) << row.key;
    EXPECT_TRUE(std::equal(row.contentStart.begin(), row.contentStart.end(), keys.content.begin())) << row.key;
  }
}

}  // namespace
