#pragma once
// A pass that starts or stops inside its source: the generators brought to
// where a block begins without transforming the blocks before it, so that a
// pass cut off at a block boundary can be finished or undone from there.
#include <cstdint>

#include "cipher/key_schedule.h"

// Leaves the seeded generators of `bank` as a pass over a source of
// `sourceLength` bytes leaves them when it has transformed its first
// `offset` bytes. Returns false when `offset` is not where a block begins
// (nor the source's end); the bank is then past the block that holds it.
bool SkipKeystreamsTo(KeystreamBank& bank, int64_t sourceLength, int64_t offset);
