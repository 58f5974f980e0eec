/*
 * Combines a processor test made once, on the first query, with an atomic switch that can veto the
 * wide build at any later moment.
 */
#include "cipher/wide_vectors.h"

#include <atomic>

namespace {

bool ProcessorHasWideBuild() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v3");
#else
  return false;
#endif
}

std::atomic<bool> baselineOnlyAsked{false};

}  // namespace

bool WideBuildInUse() {
  static const bool processorHasIt = ProcessorHasWideBuild();
  // Relaxed order is enough, as the flag guards no other data.
  return processorHasIt && !baselineOnlyAsked.load(std::memory_order_relaxed);
}

void UseBaselineBuildOnly(bool baselineOnly) { baselineOnlyAsked.store(baselineOnly, std::memory_order_relaxed); }
