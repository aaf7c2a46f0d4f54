// A triangle mesh prepared for many point queries: which triangle holds a
// point, decided exactly, and the height there.
//
// The mesh is built once from V vertices (x, y) and T triangles of three
// vertex indices each, and is read-only afterwards: any number of threads
// may query one mesh at once.  It owns copies of what it needs; the
// caller's arrays may change or go once it is built.
//
// Containment.  The triangle (a, b, c) contains p when no edge value
// (kernel/base/exact.h) of its edges a -> b, b -> c, c -> a for p has the sign
// opposite to that of the vertex c seen from a -> b, every sign computed
// exactly on the given doubles: inside or on the boundary, for either
// orientation of the triangle.  A triangle whose vertices are collinear
// (exactly), or with a NaN or infinite coordinate, contains nothing; a
// point with a NaN or infinite coordinate lies in nothing.  Where several
// triangles contain a point (a shared edge or vertex, overlapping
// triangles), the lowest index is the answer.
//
// Heights.  For a located point, exactly geom_triangle (geom_ops.h) with
// the located triangle's vertices in the order the triangle gives them,
// and the heights of those vertices; NaN where no triangle contains it.
//
// mesh/index.h describes the index, its memory and its worst case;
// mesh/query_reference.h is the plain statement of a query's answer.
// Rasters, weights, slopes and the nearest boundary point come last.
#ifndef TESSARINTH_KERNEL_MESH_H
#define TESSARINTH_KERNEL_MESH_H

#include <cstddef>
#include <cstdint>

#include "base/exact_sign.h"
#include "base/stop.h"

struct GeomMesh;

// What geom_mesh_build reports.
enum GeomMeshStatus : int {
    kGeomMeshOk = 0,
    kGeomMeshBadIndex = 1,     // a vertex index outside [0, V): *bad_triangle names the triangle
    kGeomMeshTooLarge = 2,     // V or T above kGeomMeshMaxCount
    kGeomMeshNoMemory = 3,     // an allocation failed; nothing is left allocated
    kGeomMeshStopped = 4,      // the caller's stop said stop; nothing is left allocated
};

// The most vertices, and the most triangles, of one mesh (indices are kept
// in 32 bits).
constexpr std::int64_t kGeomMeshMaxCount = 0x7fffffff;

// Builds the mesh of the vertices (xy[2i], xy[2i + 1]), i < v, and the
// triangles (triangles[3t], triangles[3t + 1], triangles[3t + 2]), t < count.
// Returns null with *status set on failure (and *bad_triangle for a bad
// index: the lowest such triangle).  O(V + T) time for meshes of triangles
// of similar size; see index.h for the rest.  stop (base/stop.h), if given,
// is polled between pieces of every pass over the triangles (GeomPacer).
GeomMesh *geom_mesh_build(const double *xy, std::int64_t v, const std::int64_t *triangles,
                          std::int64_t count, int *status, std::int64_t *bad_triangle,
                          const GeomStop *stop = nullptr) noexcept;

void geom_mesh_free(GeomMesh *mesh) noexcept;

// The scratch that a query of n points on the mesh should be given: 0 (it
// gains nothing), or kGeomMeshScratchBytes (1.75 MiB), whatever n.  With
// scratch, a query takes its points in the order of the index's cells,
// which is faster for points in random order on an index larger than the
// caches (query.h); the results are the same with it and without it
// (scratch null).
constexpr int kGeomMeshSortChunkLog2 = 16;  // points sorted together
constexpr std::size_t kGeomMeshScratchBytes =
    (std::size_t{1} << kGeomMeshSortChunkLog2) * (16 + 4 + 4) + ((std::size_t{1} << 16) + 1) * 4;
std::size_t geom_mesh_scratch_bytes(const GeomMesh *mesh, std::int64_t n) noexcept;

// out[i] = the lowest index of a triangle that contains (xy[2i], xy[2i + 1]),
// or -1.  scratch: null, or kGeomMeshScratchBytes bytes aligned for
// doubles, which the call overwrites.
void geom_mesh_locate(const GeomMesh *mesh, const double *xy, std::int64_t n, std::int64_t *out,
                      GeomExactCounts *counts, void *scratch = nullptr) noexcept;

// For each point i and field j < k: out[i*k + j] = the height of field j
// (heights[vertex*k + j]) at the point, over the triangle geom_mesh_locate
// finds; NaN (positive, quiet) where it finds none.  scratch: as for
// geom_mesh_locate.
void geom_mesh_interpolate(const GeomMesh *mesh, const double *xy, std::int64_t n,
                           const double *heights, std::int64_t k, double *out,
                           GeomExactCounts *counts, void *scratch = nullptr) noexcept;

// mesh/stoppable.h has these queries for a caller that may stop them.

// The queries run on the instruction set of base/isa.h: AVX2's (four
// points in the lanes of a vector) under avx2 and avx512, the baseline's
// (two) otherwise; every set gives the same results, to the bit.

// The shape of the index, for tests, benchmarks and the documentation.
struct GeomMeshStats {
    std::int64_t vertices, triangles;
    std::int64_t usable;          // triangles that can contain a point
    std::int64_t columns, rows;   // of the grid of cells
    std::int64_t references;      // (cell, triangle) entries, of the cells that list triangles
    std::int64_t largest_cell;    // entries of the fullest such cell
    std::int64_t children;        // grids of crowded cells (index.h, Child)
    std::int64_t depth;           // the most levels of them that a point descends
    std::int64_t coarsened;       // times the grid was halved to keep within its budget
    std::int64_t apart;           // 1: the build proved that no two usable triangles overlap
    std::int64_t bytes;           // memory held by the mesh
};

void geom_mesh_stats(const GeomMesh *mesh, GeomMeshStats *stats) noexcept;

// Beside the height (mesh/weights.cpp): the located triangle's weights and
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

#endif  // TESSARINTH_KERNEL_MESH_H
