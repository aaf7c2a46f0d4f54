// The mesh's queries on the baseline's instruction set (query.h, compiled
// here with the build's own flags), and the dispatch: each call runs the
// copy of the instruction set that base/isa.h has chosen.  A mesh without
// usable triangles is answered here, before either copy: no triangle can
// hold a point, and the blocks read triangle 0 for the points they
// ignore, which a mesh of no triangles lacks.
//
// Every operation on doubles is rounded to nearest in the order written:
// the build sets -ffp-contract=off, and excess precision is refused
// (index.h).
#include <cstdint>
#include <limits>

#include "base/isa.h"
#include "mesh/mesh.h"
#include "mesh/query.h"

GEOM_MESH_DEFINE_QUERIES(baseline)

std::size_t geom_mesh_scratch_bytes(const GeomMesh *mesh, std::int64_t n) noexcept {
    return n >= kSortMin && mesh->usable > 0 && mesh->bytes >= kSortIndexBytes
               ? kGeomMeshScratchBytes
               : 0;
}

void geom_mesh_locate(const GeomMesh *mesh, const double *xy, std::int64_t n, std::int64_t *out,
                      GeomExactCounts *counts, void *scratch) noexcept {
    if (mesh->usable == 0) {
        // No triangle can hold a point; the blocks read triangle 0 for the
        // points they ignore, which a mesh of no triangles lacks.
        for (std::int64_t i = 0; i < n; ++i) {
            out[i] = -1;
        }
        return;
    }
#if GEOM_WIDER_ISAS
    if (geom_isa_current() >= kGeomIsaAvx2) {  // AVX-512 runs AVX2's queries
        geom_mesh_locate_avx2(mesh, xy, n, out, counts, scratch);
        return;
    }
#endif
    geom_mesh_locate_baseline(mesh, xy, n, out, counts, scratch);
}

void geom_mesh_interpolate(const GeomMesh *mesh, const double *xy, std::int64_t n,
                           const double *heights, std::int64_t k, double *out,
                           GeomExactCounts *counts, void *scratch) noexcept {
    if (k == 0) {
        return;  // no fields: out has no element to write
    }
    if (mesh->usable == 0) {  // as in geom_mesh_locate
        const double none = std::numeric_limits<double>::quiet_NaN();
        for (std::int64_t i = 0; i < n * k; ++i) {
            out[i] = none;
        }
        return;
    }
#if GEOM_WIDER_ISAS
    if (geom_isa_current() >= kGeomIsaAvx2) {  // AVX-512 runs AVX2's queries
        geom_mesh_interpolate_avx2(mesh, xy, n, heights, k, out, counts, scratch);
        return;
    }
#endif
    geom_mesh_interpolate_baseline(mesh, xy, n, heights, k, out, counts, scratch);
}

