#include "cipher/key_schedule.h"

#include <algorithm>

#include "cipher/record_keys.h"
#include "platform/process/process.h"
#include "run/run_settings.h"
#include "run/screens.h"

ExpandedKey TheExpandedKey{};
KeystreamBank TheKeystreamBank{};

namespace {

// Keys up to this length are extended by the byte map to position 218.
constexpr size_t LastExtendedPosition = 218;
constexpr size_t SeedPosition = 27;

uint8_t ExtendKeyByte(uint8_t previous) { return static_cast<uint8_t>(previous * KM + KA); }

// Step 2 of the seeding of pair i: the 55 lag words of generators i and i + 4.
void FillLagTables(const ExpandedKey& key, KeystreamGenerator& low, KeystreamGenerator& high, size_t pair) {
  for (size_t k = 0; k < LagCount; ++k) {
    const uint8_t b = key[55 * pair + k + 1];
    low.lagTable[k] = WordMagnitude(static_cast<uint16_t>(key[55 * pair + k + 36] * 256 + b));
    high.lagTable[k] = WordMagnitude(static_cast<uint16_t>(key[55 * pair + k + 35] * 256 + MappedLowByte(b)));
  }
  // Word 1 and word 54 differ in parity, so generator i holds an odd word.
  low.lagTable[54] = static_cast<uint16_t>(low.lagTable[23] * 256 + (low.lagTable[1] ^ XM));
}

// Steps 4 and 5 of the seeding of pair i; the seed word runs on to the next pair.
// The products are taken in 32 bits without sign: a 16-bit word times a
// 16-bit constant does not fit a signed int.
void FillShuffleTables(KeystreamGenerator& low, KeystreamGenerator& high, uint16_t& seed) {
  low.offsetWord = seed;
  high.offsetWord = static_cast<uint16_t>(uint32_t{seed} * OM + OA);
  // Both tables start from word 0 of generator i's lag table.
  const uint16_t base = low.lagTable[0];
  for (size_t k = 0; k < ShuffleCount; ++k) {
    seed = static_cast<uint16_t>(uint32_t{seed} * SM1 + SA1);
    low.shuffleTable[k] = static_cast<uint16_t>(base + seed);
    seed = static_cast<uint16_t>(uint32_t{seed} * SM2 + SA2);
    high.shuffleTable[k] = static_cast<uint16_t>(base + seed);
  }
}

}  // namespace

void ExpandKey() {
  if (!ExpandKeyFrom(TheRunSettings.key, TheExpandedKey)) ExitProgram();
}

void SetupKeystreams() { SeedKeystreams(TheExpandedKey, TheKeystreamBank); }

bool ExpandKeyFrom(std::string_view key, ExpandedKey& expanded) {
  const size_t length = std::min(key.size(), ShortStringMaxLength);
  if (length == 0) return false;
  expanded.fill(0);
  for (size_t i = 0; i < length; ++i) expanded[i] = static_cast<uint8_t>(key[i]);
  // Each new byte derives from the one `length` places before it, which may
  // itself be derived: position j * length + r is character r after j maps.
  for (size_t i = length; i <= LastExtendedPosition; ++i) expanded[i] = ExtendKeyByte(expanded[i - length]);
  return true;
}

void SeedKeystreams(const ExpandedKey& expanded, KeystreamBank& bank) {
  uint16_t seed = expanded[SeedPosition];
  for (size_t pair = 0; pair < GeneratorCount / 2; ++pair) {
    KeystreamGenerator& low = bank[pair];
    KeystreamGenerator& high = bank[pair + 4];
    low.lagPos = 0;
    high.lagPos = 0;
    FillLagTables(expanded, low, high, pair);
    FillShuffleTables(low, high, seed);
  }
}

void WipeCipherState() {
  WipeMemory(TheExpandedKey.data(), sizeof TheExpandedKey);
  WipeMemory(TheKeystreamBank.data(), sizeof TheKeystreamBank);
}

void WipeKeyMaterial() {
  WipeText(TheRunSettings.key);
  WipeCipherState();
  ForgetRecordKeys();
}
