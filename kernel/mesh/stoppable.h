// The mesh's queries (mesh.h) for a caller that may stop them (base/stop.h).
//
// The points are answered in slices, the stop polled between them when
// due: each slice is a query of mesh.h on its points, so that every answer
// is the one the whole query gives (each point's answer is its own, and
// scratch changes only the order in which the points are taken).  A slice
// takes the scratch when geom_mesh_scratch_bytes says that its points gain
// by it; a slice of at least 2^kGeomMeshSortChunkLog2 points is a multiple
// of that many, the points sorted together.  A slice is at most the points
// whose worst case, every triangle of the fullest cell tested, is
// kGeomSliceWork tests: on a mesh of overlapping slivers, whose cells hold
// thousands of triangles each, a few hundred points; on a triangulation,
// whose cells hold a few each, the most of base/stop.h.
//
// Without a stop, exactly the query of mesh.h.
#ifndef TESSARINTH_KERNEL_MESH_STOPPABLE_H
#define TESSARINTH_KERNEL_MESH_STOPPABLE_H

#include <cstdint>

#include "base/exact_sign.h"
#include "base/stop.h"
#include "mesh/mesh.h"

// geom_mesh_locate, polling `stop`: false when it said stop (out is then
// written for some points only).
bool geom_mesh_locate_stoppable(const GeomMesh *mesh, const double *xy, std::int64_t n,
                                std::int64_t *out, GeomExactCounts *counts, void *scratch,
                                const GeomStop *stop) noexcept;

// geom_mesh_interpolate, polling `stop`: as geom_mesh_locate_stoppable.
bool geom_mesh_interpolate_stoppable(const GeomMesh *mesh, const double *xy, std::int64_t n,
                                     const double *heights, std::int64_t k, double *out,
                                     GeomExactCounts *counts, void *scratch,
                                     const GeomStop *stop) noexcept;

#endif  // TESSARINTH_KERNEL_MESH_STOPPABLE_H
