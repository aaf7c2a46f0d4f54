// A polygon prepared once for many containment tests.
//
// Preparing reads the vertices (any strides) once and keeps what every
// route needs: the vertices and the differences of their edges, whether
// every coordinate is finite, the polygon's part of the exact block bound
// (exact_block.h), for the exact routes the canonical form and whether it
// is strictly convex and counter-clockwise, for the default test whether the
// fan can answer it (rounded_fan.h), and the route to take (prepared.h
// holds them).  The block routine geom_block_in_prepared (block.h) then
// answers a block of points by that route, and the per-point routines
// (geom_prepared_scan_exact below, geom_rounded_fan_point of rounded_fan.h)
// answer the points that a block leaves undecided.
//
// Canonical form (exact routes only).  Each vertex equal to its predecessor
// (the closing vertex of a GeoJSON, WKT or Shapely ring included) and each
// vertex that lies exactly on the segment between its neighbours is dropped,
// both decided exactly.  Neither changes the sign of any exact edge value's
// verdict: a zero-length edge's value is 0 (never positive), and a vertex c
// = a + t (b - a), 0 < t < 1, splits the edge a -> b into two whose values
// are t and 1 - t times the merged edge's, for every point.  So every exact
// answer is the original polygon's, and a ring that is strictly convex and
// counter-clockwise up to such vertices still takes the fan search.  The
// rounded (default) route keeps every vertex: its rounded edge values are
// not preserved by merging.
//
// Storage is the caller's (geom_polygon_scratch_doubles doubles); nothing
// here allocates.  A polygon whose vertex stride is 0 (one vertex repeated
// n times, as np.broadcast_to makes it) is held as its one vertex: every
// edge is the same zero-length edge, with the same value for every point,
// so one copy answers as n do, in either mode.
#ifndef TESSARINTH_KERNEL_POLYGON_H
#define TESSARINTH_KERNEL_POLYGON_H

#include <cstddef>
#include <cstdint>

#include "base/exact_sign.h"
#include "polygon/prepared.h"

// Doubles of storage geom_prepare_polygon needs for n vertices read with this
// vertex stride: 4 per vertex held (the vertices and edge differences),
// then a fan route's layout (geom_fan_layout_doubles of rounded_fan.h, a
// little under 5 per vertex).  0 if that does not fit in a size_t.
std::size_t geom_polygon_scratch_doubles(std::int64_t n, std::ptrdiff_t step) noexcept;

// Prepares the polygon of n vertices at xs + i * step, ys + i * step (bytes)
// in `storage`, for the exact routes when exact != 0, else for the default
// test, whose route depends on the points per block of the caller's block
// routine (geom_rounded_fan_vertices).  Counts one preparation and the signs
// its exact checks take.
void geom_prepare_polygon(const char *xs, const char *ys, std::ptrdiff_t step,
                          std::int64_t n, int exact, int block_points, double *storage,
                          GeomPreparedPolygon &polygon, GeomExactCounts &counts) noexcept;

// What geom_polygon_is_strictly_convex_ccw says of the canonical form of the
// polygon: 1 iff, ignoring repeated vertices (the closing one included) and
// vertices on the segment between their neighbours, it is strictly convex
// with its vertices counter-clockwise, winding once.  0 for fewer than three
// vertices, any NaN or infinite coordinate, clockwise, non-convex,
// self-overlapping and degenerate polygons.  Decided exactly.  `storage`
// holds 2 * n doubles (n >= 1), or 2 when step is 0.
int geom_polygon_is_convex_ccw(const char *xs, const char *ys, std::ptrdiff_t step,
                               std::int64_t n, double *storage,
                               GeomExactCounts *counts) noexcept;

// The exact scan of a prepared polygon (exact routes): what
// geom_point_in_polygon_exact answers for the original polygon, read from
// the canonical form without re-checking what the preparation knows.
int geom_prepared_scan_exact(double px, double py, const GeomPreparedPolygon &polygon,
                             GeomExactCounts &counts) noexcept;

#endif  // TESSARINTH_KERNEL_POLYGON_H
