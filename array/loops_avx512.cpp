// The inner loops for AVX-512 (F, DQ, BW and VL): the bodies of loops.h,
// compiled by this file alone with -mavx512f -mavx512dq -mavx512bw
// -mavx512vl -mno-fma (CMakeLists.txt).  AVX-512F has fused multiply-adds of
// its own, which -mno-fma does not remove; none is ever emitted because
// contraction is off (-ffp-contract=off) and nothing here calls fma, so every
// product and sum rounds exactly as in the baseline: the same bits, eight
// lanes at a time (the CI's exactness step checks the object code for them).
// ufuncs.cpp calls these only on a CPU and system that support AVX-512.
#define TESSARINTH_LOOP_BODIES
#include "loops.h"

#if !defined(__AVX512F__) || !defined(__AVX512DQ__) || !defined(__AVX512BW__) || \
    !defined(__AVX512VL__)
#error "the AVX-512 loops must be built with -mavx512f -mavx512dq -mavx512bw -mavx512vl"
#endif
#if defined(__FMA__)
#error "the AVX-512 loops must be built without FMA (-mno-fma)"
#endif

TESSARINTH_DEFINE_LOOPS(avx512)
