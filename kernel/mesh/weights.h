// Per-point answers beside the height: the located triangle's weights and
// its plane's slope, and the nearest point of the boundary for points that
// no usable triangle holds ("outside").
//
// Usable triangles.  A triangle is usable when the mesh's queries can
// locate a point in it (mesh.h: finite, not collinear); a caller may
// further leave out every triangle that has an edge longer than max_edge:
// dx*dx + dy*dy > L*L in doubles, as written, dx and dy the rounded
// differences of the edge's vertices and L*L rounded too (L = inf keeps
// every triangle).
//
// The boundary.  The edges of the usable, kept triangles that no other of
// them shares, by vertex indices (an edge named by three triangles is
// shared).  The nearest boundary point of a point p is, over every
// boundary edge from vertex i to vertex j of its triangle (1 -> 2, 2 -> 3,
// 3 -> 1), the one with the least squared distance by geom_nearest_on_edge
// (base/formulas.h); ties go to the lowest triangle index, then the first
// edge of it.  Its weights are 1 - s on the edge's first vertex, s on its
// second and +0 on the third, s the edge's parameter: the height there is
// geom_triangle_blend of these weights, as inside.  A point with a NaN or
// infinite coordinate has no nearest point, nor has any point when the
// boundary is empty.
#ifndef TESSARINTH_KERNEL_MESH_WEIGHTS_H
#define TESSARINTH_KERNEL_MESH_WEIGHTS_H

#include <cstdint>

#include "base/exact_sign.h"
#include "mesh/mesh.h"

struct GeomMeshBoundary;

// Whether triangle t (< the mesh's count) is usable and kept by max_edge.
bool geom_mesh_kept(const GeomMesh *mesh, std::int64_t t, double max_edge) noexcept;

// The boundary of the usable triangles kept by max_edge, or null when
// memory runs out.  O(T log T).
GeomMeshBoundary *geom_mesh_boundary(const GeomMesh *mesh, double max_edge) noexcept;
void geom_mesh_boundary_free(GeomMeshBoundary *boundary) noexcept;
std::int64_t geom_mesh_boundary_edges(const GeomMeshBoundary *boundary) noexcept;

// The triangle of the nearest boundary point of (px, py) and, in w, its
// weights in the order of the triangle's vertices; -1 (w untouched) when
// there is none.  O(boundary edges).
std::int64_t geom_mesh_nearest(const GeomMeshBoundary *boundary, double px, double py,
                               double *w) noexcept;

// For each point i: index[i] = geom_mesh_locate's triangle, and
// weights[3i ..] its l1, l2, l3 by geom_triangle_weights; where that is -1,
// the nearest boundary point's triangle and weights when boundary is not
// null, else -1 and NaN.  Every NaN weight is the positive quiet NaN.
// scratch: as for geom_mesh_locate.
void geom_mesh_barycentric(const GeomMesh *mesh, const GeomMeshBoundary *boundary,
                           const double *xy, std::int64_t n, std::int64_t *index,
                           double *weights, GeomExactCounts *counts,
                           void *scratch = nullptr) noexcept;

// out[(i*k + j)*2], out[(i*k + j)*2 + 1]: geom_triangle_gradient of field j
// over the triangle that geom_mesh_barycentric finds for point i; NaN where
// it finds none.
void geom_mesh_gradient(const GeomMesh *mesh, const GeomMeshBoundary *boundary,
                        const double *xy, std::int64_t n, const double *heights, std::int64_t k,
                        double *out, GeomExactCounts *counts, void *scratch = nullptr) noexcept;

// geom_mesh_interpolate, and at the points it locates in no triangle the
// height at the nearest boundary point (NaN where there is none).
void geom_mesh_interpolate_nearest(const GeomMesh *mesh, const GeomMeshBoundary *boundary,
                                   const double *xy, std::int64_t n, const double *heights,
                                   std::int64_t k, double *out, GeomExactCounts *counts,
                                   void *scratch = nullptr) noexcept;

#endif  // TESSARINTH_KERNEL_MESH_WEIGHTS_H
