#include "cipher/record_keys.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "platform/process/processors.h"
#include "platform/process/signals.h"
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

// A derivation under way on a thread of its own, for one salt and key.
struct PendingKeys {
  std::thread thread;
  ContentProof keyTag{};
  ContentSalt salt{};
  RecordKeys keys;
  std::atomic<bool> done{false};

  // The thread is joined however the run ends.
  ~PendingKeys() {
    if (thread.joinable()) thread.join();
  }
};
PendingKeys pending;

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

// The threads a derivation's lanes may take: the processors the run may use,
// less `busy` of them left to work beside it.
size_t LaneThreads(int busy) { return static_cast<size_t>(std::max(1, AllowedProcessorCount() - busy)); }

const RecordKeys* KnownKeys(const ContentSalt& salt, const ContentProof& keyTag) {
  for (const KeysOfSalt& entry : known) {
    if (entry.ready && entry.salt == salt && SameProof(entry.keyTag, keyTag)) return &entry.keys;
  }
  return nullptr;
}

// Waits for the derivation under way, if any; true when it was of `salt`
// and `keyTag`, its keys then in `keys`.
bool TakePendingKeys(const ContentSalt& salt, const ContentProof& keyTag, RecordKeys& keys) {
  if (!pending.thread.joinable()) return false;
  pending.thread.join();
  const bool same = pending.salt == salt && SameProof(pending.keyTag, keyTag);
  if (same) keys = pending.keys;
  WipeRecordKeys(pending.keys);
  return same;
}

}  // namespace

const RecordKeys& RecordKeysFor(const ContentSalt& salt) {
  const ContentProof keyTag = TagOfRunKey();
  if (const RecordKeys* keys = KnownKeys(salt, keyTag)) return *keys;
  KeysOfSalt& slot = known[nextSlot];
  nextSlot = (nextSlot + 1) % known.size();
  WipeRecordKeys(slot.keys);
  if (!TakePendingKeys(salt, keyTag, slot.keys)) slot.keys = DeriveRecordKeys(TheRunSettings.key, salt, LaneThreads(0));
  slot.keyTag = keyTag;
  slot.salt = salt;
  slot.ready = true;
  return slot.keys;
}

void StartRecordKeysFor(const ContentSalt& salt) {
  const ContentProof keyTag = TagOfRunKey();
  if (KnownKeys(salt, keyTag) || (pending.thread.joinable() && pending.salt == salt)) return;
  RecordKeys unused;
  TakePendingKeys(salt, keyTag, unused);
  WipeRecordKeys(unused);
  pending.salt = salt;
  pending.keyTag = keyTag;
  pending.done = false;
  // The thread starts with end signals held back, so that the run's own
  // thread takes them; it reads the run's key, which does not change while
  // it runs.
  HoldEndSignals();
  try {
    // Beside the work the run goes on with: one processor is left to it.
    pending.thread = std::thread([threads = LaneThreads(1)] {
      pending.keys = DeriveRecordKeys(TheRunSettings.key, pending.salt, threads);
      pending.done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // No thread to be had: RecordKeysFor derives them when they are needed.
  }
  ReleaseEndSignals();
}

const ContentSalt& RunSalt() {
  if (!runSaltReady) UseRunSalt(NewContentSalt());
  return runSalt;
}

void UseRunSalt(const ContentSalt& salt) {
  runSalt = salt;
  runSaltReady = true;
}

bool RecordKeysReady(const ContentSalt& salt) {
  if (KnownKeys(salt, TagOfRunKey())) return true;
  return !pending.thread.joinable() || pending.salt != salt || pending.done.load(std::memory_order_acquire);
}

void ForgetRecordKeys() {
  RecordKeys unused;
  TakePendingKeys({}, {}, unused);
  WipeRecordKeys(unused);
  for (KeysOfSalt& entry : known) {
    WipeRecordKeys(entry.keys);
    entry = KeysOfSalt{};
  }
  nextSlot = 0;
  runSalt = ContentSalt{};
  runSaltReady = false;
}
