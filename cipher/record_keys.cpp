#include "cipher/record_keys.h"

#include <algorithm>
#include <array>
#include <string>

#include "run/run_settings.h"

namespace {

struct KeysOfSalt {
  ContentProof keyTag{};  // which key they are of: the menu's next job may have another
  ContentSalt salt{};
  RecordKeys keys;
  bool ready = false;
};

// Enough for the run's own salt and those of the journals of earlier runs
// that a search meets; the oldest makes room.
std::array<KeysOfSalt, 4> known;
size_t nextSlot = 0;
ContentSalt runSalt{};
bool runSaltReady = false;

// A tag of the run's key under a random key of this process, never written:
// tells the keys of one key from another's without keeping a copy of it.
ContentProof TagOfRunKey() {
  static const ContentKey tagKey = [] {
    ContentKey made{};
    const ContentSalt first = NewContentSalt();
    const ContentSalt second = NewContentSalt();
    std::copy(first.begin(), first.end(), made.begin());
    std::copy(second.begin(), second.end(), made.begin() + first.size());
    return made;
  }();
  const std::string& key = TheRunSettings.key;
  return ProveContent(tagKey, key.size(), reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

}  // namespace

const RecordKeys& RecordKeysFor(const ContentSalt& salt) {
  const ContentProof keyTag = TagOfRunKey();
  for (const KeysOfSalt& entry : known) {
    if (entry.ready && entry.salt == salt && SameProof(entry.keyTag, keyTag)) return entry.keys;
  }
  KeysOfSalt& slot = known[nextSlot];
  nextSlot = (nextSlot + 1) % known.size();
  WipeRecordKeys(slot.keys);
  slot.keys = DeriveRecordKeys(TheRunSettings.key, salt);
  slot.keyTag = keyTag;
  slot.salt = salt;
  slot.ready = true;
  return slot.keys;
}

const ContentSalt& RunSalt() {
  if (!runSaltReady) UseRunSalt(NewContentSalt());
  return runSalt;
}

void UseRunSalt(const ContentSalt& salt) {
  runSalt = salt;
  runSaltReady = true;
}

void ForgetRecordKeys() {
  for (KeysOfSalt& entry : known) {
    WipeRecordKeys(entry.keys);
    entry = KeysOfSalt{};
  }
  nextSlot = 0;
  runSalt = ContentSalt{};
  runSaltReady = false;
}
