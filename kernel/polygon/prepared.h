// What a polygon prepared once for many containment tests holds (polygon.h
// prepares it): its vertices and edge differences, what the preparation
// learnt of them, and the route by which the block routine (block.h)
// answers its points, with the vertex counts that choose the route.  Types
// and constants only: the preparation (polygon.cpp), the default test's fan
// route (rounded_fan.cpp) and the block routines all read them.
#ifndef TESSARINTH_KERNEL_POLYGON_PREPARED_H
#define TESSARINTH_KERNEL_POLYGON_PREPARED_H

#include <cstdint>

// Below this many vertices (after canonical form) the exact block scan,
// which tests every edge with a few flops per point, is cheaper than the
// fan search's log2(n) dependent, gathered loads per point and its extra
// tests at the wedge; above it the fan's O(log n) wins.  Measured at 16
// points a block on x86-64 (AVX2 and SSE2), where the two cross near 100.
constexpr std::int64_t kGeomFanVertices = 128;

// The same for the default test: above this many vertices a polygon that
// its preparation certifies (rounded_fan.h) takes the fan search and
// the few rounded edge values that decide a point, below it the block scan
// of every edge (which stops early for points rejected by the first edges).
// Where the two cross depends on how many points the caller's block scan
// tests side by side, so the caller names its block (kGeomBlock of
// block.h as its instruction set compiles it).  Measured with points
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
    rounded_fan,  // the default test by the fan search, the scan's bits (rounded_fan.h)
};

struct GeomPreparedPolygon {
    // Vertex i and the differences of edge i -> i + 1 (the last vertex
    // joining the first): ex[i] = vx[i] - vx[i+1], ey[i] = vy[i+1] - vy[i].
    // The given vertices for the rounded route, the canonical form for the
    // exact ones.
    const double *vx, *vy, *ex, *ey;
    std::int64_t n;
    double scale[2];   // the exact block bound's W and R (exact_block.h)
    bool finite;       // every coordinate finite
    bool convex_ccw;   // (exact) the canonical form is strictly convex, counter-clockwise
    GeomRoute route;
    std::int64_t ring = 0;  // (fan routes) the vertices of the fan: n, or for rounded_fan
                            // n - 1 without a closing vertex that repeats vertex 0
    bool bounded = false;   // (rounded) every coordinate within kGeomScanLimit (scan.h)
    // (fan routes) The fan as its search reads it (geom_fan_layout, rounded_fan.h):
    // the ring's vertices interleaved, x then y, from the fan's apex on, with
    // the apex and the next vertex repeated after the last (ring + 2 pairs); the
    // differences of the rays from the apex to them, (x0 - x, y - y0) (ring
    // pairs); those of the rays the first tree_levels halving steps test, in the order of a
    // breadth-first walk of the search's tree (node i's children at 2i + 1 and
    // 2i + 2, its ray's pair at 2i); and (rounded_fan, else null) a byte per
    // fan triangle, 1 where the certificate does not cover every edge (null
    // when it covers every triangle).
    const double *fan = nullptr;
    const double *rays = nullptr;
    const double *tree = nullptr;
    int tree_levels = 0;
    const unsigned char *uncovered = nullptr;
};

// A run of points against one polygon cut into slices (base/stop.h) is cut
// into slices of at least this many points (unless the run is shorter): a
// whole number of every instruction set's blocks (block.h checks it), as
// a block that is not full costs as much as a full one.
constexpr std::int64_t kGeomPolygonSlicePoints = 64;

// The most edge tests that one point of the prepared polygon can take, in
// the units of base/stop.h's slices: its edges for the scans, a search of
// log2(n) steps and the few tests at its wedge for the fans, one for the
// routes that test nothing.
constexpr std::int64_t geom_prepared_point_cost(const GeomPreparedPolygon &polygon) noexcept {
    std::int64_t steps = 0;
    for (std::int64_t n = polygon.n; n > 0; n /= 2) {
        ++steps;
    }
    return polygon.route == GeomRoute::exact_scan || polygon.route == GeomRoute::rounded
               ? (polygon.n > 0 ? polygon.n : 1)
               : (polygon.route == GeomRoute::exact_fan || polygon.route == GeomRoute::rounded_fan
                      ? 2 * steps + 8
                      : 1);
}
#endif  // TESSARINTH_KERNEL_POLYGON_PREPARED_H
