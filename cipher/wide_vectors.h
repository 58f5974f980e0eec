#pragma once
// The cipher's hottest routines come in two builds, one for the processor
// every x86-64 machine has and one for those with AVX2 and BMI2 (x86-64-v3,
// nearly all made since 2015): the lag ring's adds go sixteen at a time and
// the slot search's bit operations take one instruction each. Each routine's
// body is written once, inline in each build (THULX_INLINE_IN_EACH_BUILD),
// and the routine calls the wide build where the processor has it. With
// other compilers and processors, both builds are the same code.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define THULX_WIDE_BUILD __attribute__((target("arch=x86-64-v3")))
#else
#define THULX_WIDE_BUILD
#endif

// The body of such a routine, or a helper of one, compiled into each build.
#if defined(__GNUC__)
#define THULX_INLINE_IN_EACH_BUILD [[gnu::always_inline]] inline
#else
#define THULX_INLINE_IN_EACH_BUILD inline
#endif

// Whether the routines run their wide build: on a processor that has it,
// unless the baseline build has been asked for.
bool WideBuildInUse();

// For the tests, so that both builds are tested on a machine that has the
// wide one: true runs the baseline build of every routine from then on,
// false gives the choice back to the processor. Not a setting of the program.
void UseBaselineBuildOnly(bool baselineOnly);
