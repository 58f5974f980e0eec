#pragma once
// The cipher's hottest routines come in two builds, one for the processor
// every x86-64 machine has and one for those with AVX2 and BMI2 (nearly all
// made since 2015), picked once when the program starts: the lag ring's adds
// go sixteen at a time and the slot search's bit operations take one
// instruction each. With other compilers and processors, one build.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define THULX_ALSO_FOR_WIDE_VECTORS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define THULX_ALSO_FOR_WIDE_VECTORS
#endif

// A helper of such a routine, compiled into each of its builds.
#if defined(__GNUC__)
#define THULX_INLINE_IN_EACH_BUILD [[gnu::always_inline]] inline
#else
#define THULX_INLINE_IN_EACH_BUILD inline
#endif
