// The sliced queries of mesh/stoppable.h.
#include "mesh/stoppable.h"

namespace {

constexpr std::int64_t kChunk = std::int64_t{1} << kGeomMeshSortChunkLog2;

// Built once per query: the fullest cell's size is the mesh's, not the points', so one slicer
// serves every slice.
GeomSlicer slicer_for(const GeomMesh *mesh, const GeomStop *stop) noexcept {
    GeomMeshStats stats;
    geom_mesh_stats(mesh, &stats);
    return GeomSlicer(stop, geom_slice_most(stats.largest_cell), kChunk);
}

// Decided on the slice's count, not the query's n, so a short last slice may go without the
// scratch that earlier ones took.
void *scratch_for(const GeomMesh *mesh, std::int64_t count, void *scratch) noexcept {
    return scratch != nullptr && geom_mesh_scratch_bytes(mesh, count) > 0 ? scratch : nullptr;
}

}  // namespace

bool geom_mesh_locate_stoppable(const GeomMesh *mesh, const double *xy, std::int64_t n,
                                std::int64_t *out, GeomExactCounts *counts, void *scratch,
                                const GeomStop *stop) noexcept {
    // A lone point cannot be split, so stop is not polled here and the answer is true.
    if (stop == nullptr || n <= 1) {  // nothing to slice
        geom_mesh_locate(mesh, xy, n, out, counts, scratch);
        return true;
    }
    GeomSlicer slicer = slicer_for(mesh, stop);
    for (std::int64_t first = 0; first < n;) {
        // The loop needs a count from 1 to the points left: zero would never end it, more would
        // overrun xy and out.
        const std::int64_t count = slicer.next(n - first);
        geom_mesh_locate(mesh, xy + 2 * first, count, out + first, counts,
                         scratch_for(mesh, count, scratch));
        first += count;
        // Asked once the slice is written, so on false out[0 .. first) is filled.
        if (!slicer.done(count)) {
            return false;
        }
    }
    return true;
}

bool geom_mesh_interpolate_stoppable(const GeomMesh *mesh, const double *xy, std::int64_t n,
                                     const double *heights, std::int64_t k, double *out,
                                     GeomExactCounts *counts, void *scratch,
                                     const GeomStop *stop) noexcept {
    if (stop == nullptr || n <= 1) {
        geom_mesh_interpolate(mesh, xy, n, heights, k, out, counts, scratch);
        return true;
    }
    GeomSlicer slicer = slicer_for(mesh, stop);
    for (std::int64_t first = 0; first < n;) {
        const std::int64_t count = slicer.next(n - first);
        // heights goes whole, being indexed by vertex; out advances k per point: with k = 3, first
        // = 1000 writes from out[3000].
        geom_mesh_interpolate(mesh, xy + 2 * first, count, heights, k, out + first * k, counts,
                              scratch_for(mesh, count, scratch));
        first += count;
        if (!slicer.done(count)) {
            return false;
        }
    }
    return true;
}
