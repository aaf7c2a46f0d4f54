// The mesh's queries for AVX2: query.h, compiled by this file alone
// with -mavx2 -mno-fma (CMakeLists.txt), so that its vectors have four
// lanes.  No FMA is enabled (and contraction is off in any case), so every
// product and sum rounds exactly as in the baseline: the same bits, more
// points at a time.  query.cpp calls these only on a CPU that has AVX2.
#include "mesh/query.h"

#if defined(__FMA__)
#error "the AVX2 queries must be built without FMA"
#endif

GEOM_MESH_DEFINE_QUERIES(avx2)
