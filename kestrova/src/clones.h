// The code paths of the hot loops.
#ifndef KESTROVA_SRC_CLONES_H
#define KESTROVA_SRC_CLONES_H

// Hot loops are compiled twice, for AVX2 and for the x86-64 baseline, and the
// right one is picked when the library loads. KESTROVA_PORTABLE builds only
// the baseline: for testing that path, and for ThreadSanitizer, whose
// instrumentation cannot run inside the load-time picker.
// KS_CLONES_WIDE adds an AVX-512 version, for the loops that gain from it
// (non-local means, and K nearest neighbours with its four chains of
// sixteen lanes; the other loops measured no faster with it).
#if defined(KESTROVA_PORTABLE)
#define KS_CLONES
#define KS_CLONES_WIDE
#else
#define KS_CLONES __attribute__((target_clones("avx2", "default")))
#define KS_CLONES_WIDE __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

#endif  // KESTROVA_SRC_CLONES_H
