// The inner loops for AVX-512 (F, DQ, BW and VL): the bodies of loops.h,
// compiled by this file alone with -mavx512f -mavx512dq -mavx512bw
// -mavx512vl, and with GCC -mno-fma (CMakeLists.txt).  AVX-512F has fused
// multiply-adds of its own, which neither removes (Clang even refuses
// AVX-512 without FMA); none is ever emitted because contraction is off
// (-ffp-contract=off, and for Clang the pragma below) and nothing here calls
// fma, so every product and sum rounds exactly as in the baseline: the same
// bits, eight lanes at a time (the CI's exactness step checks the object
// code for fused multiply-adds).  ufuncs.cpp calls these only on a CPU and
// system that support AVX-512.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
#define TESSARINTH_LOOP_BODIES
#include "loops.h"

#if !defined(__AVX512F__) || !defined(__AVX512DQ__) || !defined(__AVX512BW__) || \
    !defined(__AVX512VL__)
#error "the AVX-512 loops must be built with -mavx512f -mavx512dq -mavx512bw -mavx512vl"
#endif
#if defined(__FMA__) && !defined(__clang__)
#error "the AVX-512 loops must be built without FMA (-mno-fma)"
#endif

TESSARINTH_DEFINE_LOOPS(avx512)
