// Exact containment, one point at a time, on a polygon read in place: the
// scan of every edge, the strict convexity check and the fan search (all
// defined in exact.cpp).  Every edge value's sign is decided as if computed
// with unbounded precision on the given doubles (base/exact_sign.h: the
// filter first, the exact evaluation where it cannot decide), for all finite
// doubles.  The block forms of the scan and the fan search are in
// exact_block.h; a polygon prepared for many points is in polygon.h.
//
// Plain functions on doubles: no state, no allocation, no exceptions; they
// may be called from any number of threads at once.
#ifndef TESSARINTH_KERNEL_POLYGON_EXACT_H
#define TESSARINTH_KERNEL_POLYGON_EXACT_H

#include <cstddef>
#include <cstdint>

#include "base/exact_sign.h"

// 1 iff every edge value (xs[i] - xs[j])*(py - ys[i]) + (ys[j] - ys[i])*(px - xs[i]), j = i+1 mod n,
// computed exactly on the given doubles, is <= 0; 0 when any coordinate of the point or of the
// polygon is NaN or infinite.  Vertex i at xs + i*step, ys + i*step (bytes).  Any polygon: convex or
// not, either orientation, repeated or collinear vertices.  n <= 0 gives 1 (as the default test).
// Stops at the first edge whose value is positive.
int geom_point_in_polygon_exact(double px, double py, const char *xs, const char *ys,
                                std::ptrdiff_t step, std::int64_t n, GeomExactCounts *counts) noexcept;

// 1 iff the polygon (n >= 3, all coordinates finite) is strictly convex with its vertices in
// counter-clockwise order, decided exactly (every turn strictly left AND the boundary winds once,
// so that a star polygon whose turns are all left is refused), else 0.  O(n).
int geom_polygon_is_strictly_convex_ccw(const char *xs, const char *ys, std::ptrdiff_t step,
                                        std::int64_t n, GeomExactCounts *counts) noexcept;

// O(log n) containment for a polygon that passed geom_polygon_is_strictly_convex_ccw: binary search
// over the fan of triangles from vertex 0 with exact orientation tests.  Returns exactly what
// geom_point_in_polygon_exact returns for the same point and polygon (boundary inside; NaN or
// infinite point gives 0).  At most ceil(log2(n - 2)) + 3 orientation tests per point.
int geom_point_in_convex_fan(double px, double py, const char *xs, const char *ys,
                             std::ptrdiff_t step, std::int64_t n, GeomExactCounts *counts) noexcept;

#endif  // TESSARINTH_KERNEL_POLYGON_EXACT_H
