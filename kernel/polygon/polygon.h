// A polygon prepared once for many containment tests.
//
// Preparing reads the vertices (any strides) once and keeps what every
// route needs: the vertices and the differences of their edges, whether
// every coordinate is finite, the polygon's part of the exact block bound
// (exact_ops.h), for the exact routes the canonical form and whether it is
// strictly convex and counter-clockwise, for the default test whether the
// fan can answer it (rounded_fan_ops.h), and the route to take.  The block
// routine geom_block_in_prepared (polygon_ops.h) then answers a block of
// points by that route, and the per-point routines below
// (geom_rounded_fan_point, geom_prepared_scan_exact) answer the points that
// a block leaves undecided.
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

#include "base/exact.h"

// Below this many vertices (after canonical form) the exact block scan,
// which tests every edge with a few flops per point, is cheaper than the
// fan search's log2(n) dependent, gathered loads per point and its extra
// tests at the wedge; above it the fan's O(log n) wins.  Measured at 16
// points a block on x86-64 (AVX2 and SSE2), where the two cross near 100.
constexpr std::int64_t kGeomFanVertices = 128;

// The same for the default test: above this many vertices a polygon that
// its preparation certifies (rounded_fan_ops.h) takes the fan search and
// the few rounded edge values that decide a point, below it the block scan
// of every edge (which stops early for points rejected by the first edges).
// Where the two cross depends on how many points the caller's block scan
// tests side by side, so the caller names its block (kGeomBlock of
// polygon_ops.h as its instruction set compiles it).  Measured with points
// over the box (bench/default_fan.py, in builds with other thresholds): with
// 16-point blocks the fan passes the block scan near 48 vertices with AVX2
// and near 16 with SSE2, and at 64 it is 1.5x and 2.5x faster; AVX-512's
// 32-point blocks scan twice the points per edge, and the fan passes them
// only near 110 vertices (at 96 it is 1.2x slower), so there the block scan
// keeps every polygon of up to 128.
constexpr std::int64_t geom_rounded_fan_vertices(int block_points) noexcept {
    return block_points > 16 ? 128 : 64;
}

enum class GeomRoute : int {
    all_inside,   // no vertex at all: nothing rejects (n <= 0)
    none_inside,  // exact mode, a NaN or infinite coordinate: contains nothing
    rounded,      // the default test's block scan of every edge
    exact_scan,   // the exact block scan, undecided points by the exact scan
    exact_fan,    // the exact fan search over the canonical form
    rounded_fan,  // the default test by the fan search, the scan's bits (rounded_fan_ops.h)
};

struct GeomPreparedPolygon {
    // Vertex i and the differences of edge i -> i + 1 (the last vertex
    // joining the first): ex[i] = vx[i] - vx[i+1], ey[i] = vy[i+1] - vy[i].
    // The given vertices for the rounded route, the canonical form for the
    // exact ones.
    const double *vx, *vy, *ex, *ey;
    std::int64_t n;
    double scale[2];   // the exact block bound's W and R (exact_ops.h)
    bool finite;       // every coordinate finite
    bool convex_ccw;   // (exact) the canonical form is strictly convex, counter-clockwise
    GeomRoute route;
    std::int64_t ring = 0;  // (rounded_fan) the vertices of the fan: n, or n - 1 without
                            // a closing vertex that repeats vertex 0
    bool bounded = false;   // (rounded) every coordinate within kGeomScanLimit (geom_ops.h)
};

// Doubles of storage geom_prepare_polygon needs for n vertices read with this
// vertex stride: 4 per vertex held.  0 if that does not fit in a size_t.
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

// The fan's ring for the default test's rounded_fan route, from the
// polygon's vertices and edge differences as given (n >= 1, all finite), or
// 0 when the route cannot serve it: not strictly convex and counter-clockwise
// (up to one closing vertex), coordinates beyond 2^500 in magnitude, or a
// vertex too close to an edge not incident to it for the certificate.  Fills
// scale (the exact block bound's W and R for that ring).  O(n).
std::int64_t geom_rounded_fan_ring(const double *vx, const double *vy, const double *ex,
                                   const double *ey, std::int64_t n, double *scale,
                                   GeomExactCounts &counts) noexcept;

// One point by the rounded_fan route, every sign decided exactly: 0 or 1,
// the rounded scan's answer, or 2 when the point must take the scan (it lies
// outside, within rounding of an edge, or is not finite).  The block routine
// of rounded_fan_ops.h sends here the points whose signs its bound cannot
// prove.
int geom_rounded_fan_point(double px, double py, const GeomPreparedPolygon &polygon,
                           GeomExactCounts &counts) noexcept;

// The exact scan of a prepared polygon (exact routes): what
// geom_point_in_polygon_exact answers for the original polygon, read from
// the canonical form without re-checking what the preparation knows.
int geom_prepared_scan_exact(double px, double py, const GeomPreparedPolygon &polygon,
                             GeomExactCounts &counts) noexcept;

#endif  // TESSARINTH_KERNEL_POLYGON_H
