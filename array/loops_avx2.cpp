// The inner loops for AVX2: the bodies of loops.h, compiled by this file
// alone with -mavx2 -mno-fma (CMakeLists.txt).  No FMA is enabled (and
// contraction is off in any case), so every product and sum rounds exactly
// as in the baseline: the same bits, only more of them at a time.
// ufuncs.cpp calls these only on a CPU that has AVX2.
#define TESSARINTH_LOOP_BODIES
#include "loops.h"

#if defined(__FMA__)
#error "the AVX2 loops must be built without FMA"
#endif

TESSARINTH_DEFINE_LOOPS(avx2)
