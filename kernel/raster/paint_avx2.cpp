// The raster's painting for AVX2: paint.h, compiled by this file alone
// with -mavx2 -mno-fma (CMakeLists.txt), so that its vectors have four
// lanes.  No FMA is enabled (and contraction is off in any case), so every
// product and sum rounds exactly as in the baseline: the same bits, more
// centres at a time.  raster.cpp calls this only on a CPU that has AVX2.
#include "raster/paint.h"

#if defined(__FMA__)
#error "the AVX2 raster must be built without FMA"
#endif

GEOM_RASTER_DEFINE_PAINT(avx2)
