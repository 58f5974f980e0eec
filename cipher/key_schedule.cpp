#include "cipher/key_schedule.h"

ExpandedKey TheExpandedKey{};
KeystreamBank TheKeystreamBank{};

void ExpandKey() {}
void SetupKeystreams() {}
uint16_t NextWord(int) { return 0; }
void WipeCipherState() {}
