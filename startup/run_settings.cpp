/*
 * Holds the run's settings and wipes the key material at its end.
 */
#include "startup/run_settings.h"

#include "cipher/key_schedule.h"
#include "platform/process.h"

RunSettings TheRunSettings;

void WipeKeyMaterial() {
  // Overwritten first: clear() drops the length, not the bytes.
  WipeMemory(TheRunSettings.key.data(), TheRunSettings.key.size());
  TheRunSettings.key.clear();
  WipeCipherState();
}
