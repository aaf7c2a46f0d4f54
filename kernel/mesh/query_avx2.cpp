// The mesh's queries for AVX2: query.h, compiled by this file alone
// with -mavx2 -mno-fma (CMakeLists.txt), so that its vectors have four
// lanes.  No FMA is enabled (and contraction is off in any case), so every
// product and sum rounds exactly as in the baseline: the same bits, more
// points at a time.  query.cpp calls these only on a CPU that has AVX2.
#include "mesh/query.h"

#if defined(__FMA__)
#error "the AVX2 queries must be built without FMA"
#endif

void geom_mesh_locate_avx2(const GeomMesh *mesh, const double *xy, std::int64_t n,
                           std::int64_t *out, GeomExactCounts *counts, void *scratch) noexcept {
    query_locate(mesh, xy, n, out, counts, scratch);
}

void geom_mesh_interpolate_avx2(const GeomMesh *mesh, const double *xy, std::int64_t n,
                                const double *heights, std::int64_t k, double *out,
                                GeomExactCounts *counts, void *scratch) noexcept {
    query_interpolate(mesh, xy, n, heights, k, out, counts, scratch);
}
