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
  // Made apart from this program, with the library's calls spelled out: lane
  // l's salt the unkeyed 16-byte hash of the salt and the byte l, each lane
  // Argon2id of 1 MiB and 24 passes, the master key the unkeyed 32-byte hash
  // of the four lanes in order, then the split.
  const std::vector<Case> table = {
      {"PIN=4711",
       {0x9a, 0x32, 0x96, 0xf8, 0x43, 0x12, 0x52, 0x7f, 0xf1, 0xc4, 0x2a, 0xb4, 0x8d, 0x47, 0x22, 0x26,
        0xe0, 0x74, 0x69, 0xc0, 0xae, 0xbd, 0xeb, 0x0f, 0x50, 0x1f, 0xfb, 0xa2, 0x99, 0x36, 0xf3, 0xa1},
       {0x68, 0x4d, 0xef, 0x81, 0x8c, 0x8b, 0x85, 0xa4},
       {0x99, 0x5b, 0x63, 0x2f, 0xb3, 0x12, 0x56, 0x77}},
      {"K",
       {0x87, 0x13, 0x66, 0xb6, 0x92, 0x12, 0x51, 0xcb, 0xed, 0x2c, 0xd8, 0x32, 0xf7, 0xdd, 0xad, 0xf4,
        0x6f, 0x84, 0xc3, 0x9e, 0xdc, 0x89, 0x39, 0xf7, 0xaa, 0x29, 0xe9, 0xf7, 0xc6, 0x19, 0x9d, 0x29},
       {0x67, 0xb3, 0x7c, 0xf2, 0xa2, 0xab, 0xd8, 0xf9},
       {0x89, 0x9c, 0xe5, 0xd9, 0x48, 0xae, 0x19, 0xc4}},
  };
  // The same on any number of threads, as a run on other processors makes them.
  for (const Case& row : table) {
    for (const size_t threads : {1, 2, 3, 4}) {
      const RecordKeys keys = DeriveRecordKeys(row.key, salt, threads);
      EXPECT_EQ(keys.check, row.check) << row.key << " on " << threads;
      EXPECT_TRUE(std::equal(row.sealStart.begin(), row.sealStart.end(), keys.seal.begin())) << row.key;
      EXPECT_TRUE(std::equal(row.contentStart.begin(), row.contentStart.end(), keys.content.begin())) << row.key;
    }
  }
}

}  // namespace
