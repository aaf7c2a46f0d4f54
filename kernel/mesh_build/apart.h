// The proof that a mesh's usable triangles do not overlap (apart.cpp).
//
// A mesh of at most kProofTriangles triangles is examined once its
// triangles are read: when it is proven that no two usable triangles have
// interiors that meet, a point strictly inside a triangle is in no other,
// so that triangle is the lowest index that holds it, whichever the query
// tried first.  A point beyond an edge of its cell's first triangle then
// tries the neighbour across that edge, which the proof finds, before the
// rest of its cell (block_test, query_blocks.h).  A mesh left unproven
// loses speed, never an answer.
#ifndef TESSARINTH_KERNEL_MESH_BUILD_APART_H
#define TESSARINTH_KERNEL_MESH_BUILD_APART_H

#include "base/stop.h"
#include "mesh_build/cells.h"
#include "mesh/index.h"

namespace mesh_index {

// The most triangles of a mesh that the proof examines (apart.cpp says why).
constexpr std::int64_t kProofTriangles = std::int64_t{1} << 18;

// Sets mesh.apart when the build proves that no two usable triangles have
// interiors that meet, and then mesh.neighbors, a block of its own.  corners: the mesh's triangles as read, their sides known
// (their bounds are not needed); xy: the mesh's vertices, as given.  A
// failed allocation leaves the mesh unproven, as does a stop from pacer
// (which the build then reports).
void prove_apart(GeomMesh &mesh, const Corners *corners, const double *xy,
                 GeomPacer &pacer) noexcept;

}  // namespace mesh_index

#endif  // TESSARINTH_KERNEL_MESH_BUILD_APART_H
