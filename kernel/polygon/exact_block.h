// Exact containment for one polygon and many points, a block of points at a
// time: the array loops' fast path for exact=True.
//
// The answers are those of geom_point_in_polygon_exact (exact.h): a point is
// inside when every edge value, computed exactly, is <= 0.  What changes is
// how the signs are obtained.  The per-edge filter of exact_sign.cpp bounds the
// rounding error of each edge value by its own |t1| + |t2|; here one bound
// per point serves every edge of the polygon, so that a block of points can
// be tested edge by edge with a handful of flops per edge and point, side by
// side (the loops over k vectorise).  Signs the bound cannot prove go to the
// exact evaluation (geom_edge_sign_exact, or the whole exact scan), as in the
// per-point routines.
//
// Static inline for the same reason as base/formulas.h: the array loops
// compile this header once per instruction set they dispatch to.
//
// The bound.  For a test of the edge (xi, yi) -> (xj, yj) and the point p,
// the default order computes a = fl(xi - xj), b = fl(py - yi),
// c = fl(yj - yi), d = fl(px - xi), t1 = fl(a b), t2 = fl(c d),
// e = fl(t1 + t2).  exact_sign.cpp proves that the sign of e is the exact sign
// when |e| > bound >= k (1 + eps)^2 (|t1| + |t2|), k = (3 + 16 eps) eps,
// eps = 2^-53, and no operation overflowed or underflowed so far as to
// matter; its floor on |t1| + |t2| covers underflow, and here |e| >= 2^-960
// does instead (the slack below then exceeds the absolute error 2^-1073 of
// underflowed products many times over).
//
// Every test here has both vertices among the polygon's (or vertex 0 and
// another, for the fan), so with (x0, y0) = vertex 0,
//   W  >= max |xi - xj|, |yi - yj| over the pairs tested (as rounded),
//   R  = fl(rx + ry), rx = max fl|xi - x0|, ry = max fl|yi - y0|,
//   S_p = fl(fl(fl|px - x0| + fl|py - y0|) + R),
// we have |b| <= (1 + eps)/(1 - eps) (fl|py - y0| + ry) (the same for d), and
// |t1| + |t2| <= (1 + eps) (|a||b| + |c||d|) <= (1 + eps)^2/(1 - eps)^5 W S_p:
// five roundings of a factor (1 - eps) at most in forming S_p and bounding
// the differences.  With M_p = fl(W S_p) and bound_p = fl(K M_p),
// K = k (1 + 2^-20), bound_p >= k (1 + 2^-20)(1 - eps)^7/(1 + eps)^2 (|t1| + |t2|),
// far above what is needed.  An overflow anywhere makes M_p, e or bound_p
// infinite or NaN, and the tests below (e finite, |e| > bound_p) then fail:
// such signs go to the exact evaluation, which decides them, or rejects
// non-finite input.
#ifndef TESSARINTH_KERNEL_POLYGON_EXACT_BLOCK_H
#define TESSARINTH_KERNEL_POLYGON_EXACT_BLOCK_H

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "base/exact_sign.h"
#include "base/formulas.h"
#include "base/vector.h"
#include "polygon/exact.h"
#include "polygon/prepared.h"

constexpr double kGeomExactBlockBound = kGeomFilterBound * (1.0 + 0x1p-20);
constexpr double kGeomExactBlockFloor = 0x1p-960;

// The polygon's part of the bound, from the vertices of a ring of n
// vertices at vx[i * stride], vy[i * stride] (the last joining the first):
// scale[0] = W, scale[1] = R, taken from vertex 0.  The edges' differences
// are formed again here; only their magnitudes count, so a zero of either
// sign serves.  Also whether every coordinate is finite (a polygon with a
// NaN or infinite coordinate contains no point).
static inline bool geom_exact_polygon_scale(const double *vx, const double *vy,
                                            std::ptrdiff_t stride, std::int64_t n,
                                            double *scale) noexcept {
    // The largest so far and v: v when it is larger, the running value
    // otherwise.  A running value that starts at 0 is never NaN, so a NaN v
    // is passed over, as std::fmax does, but by one compare instead of a
    // call into the C library (fmax keeps rules for NaN operands that GCC
    // does not inline).
    const auto larger = [](double largest, double v) { return v > largest ? v : largest; };
    double w = 0.0, rx = 0.0, ry = 0.0;
    bool finite = true;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * stride;
        const std::ptrdiff_t next = i + 1 < n ? at + stride : 0;
        finite = finite && std::isfinite(vx[at]) && std::isfinite(vy[at]);
        const double dx = std::fabs(vx[at] - vx[0]);
        const double dy = std::fabs(vy[at] - vy[0]);
        const double ex = std::fabs(vx[at] - vx[next]);
        const double ey = std::fabs(vy[next] - vy[at]);
        // The fan's tests pair vertex 0 with vertex i: W covers those too.
        w = larger(larger(larger(larger(w, ex), ey), dx), dy);
        rx = larger(rx, dx);
        ry = larger(ry, dy);
    }
    scale[0] = w;
    scale[1] = rx + ry;
    return finite;
}

// bound_p for one point (see above), with the proof's other conditions
// folded in: at least the floor, and infinite (proving nothing) unless
// M_p <= DBL_MAX / 2.  Below that, |t1| + |t2| <= (1 + eps)^2/(1 - eps)^4 M_p
// stays below DBL_MAX for every test of the point, so no edge value
// overflows or is NaN (the polygon is finite, and a NaN or infinite point
// makes M_p NaN or infinite): |e| > bound is then the whole proof.  The
// one copy of the bound; both block routines take it from here.
GEOM_BLOCK_INLINE double geom_exact_point_bound(double px, double py, double x0, double y0,
                                            const double *scale) noexcept {
    const double s = (std::fabs(px - x0) + std::fabs(py - y0)) + scale[1];
    const double m = scale[0] * s;
    const double b = kGeomExactBlockBound * m;
    const double floored = b > kGeomExactBlockFloor ? b : kGeomExactBlockFloor;
    // (Two plain selects: GCC leaves a nested one as branches, and the
    // loops calling this scalar.)
    return m <= DBL_MAX / 2 ? floored : HUGE_VAL;  // HUGE_VAL also for NaN
}

// Whether the rounded edge value e proves its sign under bound.
GEOM_BLOCK_INLINE bool geom_exact_proven(double e, double bound) noexcept {
    return std::fabs(e) > bound;
}

// A block of points in any polygon, by the exact scan's definition.
// verdict[k]: 0 outside (an edge value proven positive), 1 inside (every
// edge value proven negative), 2 undecided (the caller decides that point
// with the exact scan).  Returns how many points are undecided, and adds
// the number of signs the block decided to `filtered`.
//
// The bound is the point's alone, the same for every edge, so a single
// running maximum of the rounded edge values decides both ways: some edge
// value proven positive exactly when the largest exceeds the bound, every
// one proven negative exactly when the largest lies below minus the bound
// (geom_exact_point_bound holds the proof's other conditions).  Per edge and
// point that leaves the edge value and a maximum, as cheap as the rounded
// test itself.
template <int Block>
GEOM_BLOCK_INLINE int geom_block_in_polygon_exact(
    const double *px, const double *py, const double *vx, const double *vy,
    const double *ex, const double *ey, std::int64_t n, const double *scale,
    unsigned char *verdict, std::int64_t &filtered) noexcept {
    double bound[Block], largest[Block];
    for (int k = 0; k < Block; ++k) {
        // An infinite bound proves nothing: the point's verdict is then 2.
        bound[k] = geom_exact_point_bound(px[k], py[k], vx[0], vy[0], scale);
        largest[k] = -DBL_MAX;
    }
    std::int64_t tested = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        for (int k = 0; k < Block; ++k) {
            const double e = geom_edge_value_of(ex[i], ey[i], vx[i], vy[i], px[k], py[k]);
            largest[k] = e > largest[k] ? e : largest[k];
        }
        tested += Block;
        if ((i & 7) == 7) {
            std::int64_t all_out = 1;
            GEOM_LANES
            for (int k = 0; k < Block; ++k) {
                all_out &= static_cast<std::int64_t>(largest[k] > bound[k]);
            }
            if (all_out != 0) {
                break;
            }
        }
    }
    // 0 outside, 1 inside, 2 undecided; in 64-bit lanes like the doubles,
    // so that this loop vectorises too.
    std::int64_t undecided = 0;
    GEOM_LANES
    for (int k = 0; k < Block; ++k) {
        const std::int64_t out = static_cast<std::int64_t>(largest[k] > bound[k]);
        const std::int64_t in = static_cast<std::int64_t>(largest[k] < -bound[k]);
        const std::int64_t code = 2 - 2 * out - in;
        undecided += code >> 1;
        verdict[k] = static_cast<unsigned char>(code);
    }
    filtered += tested - undecided * n;  // at least; the count is for reports only
    return static_cast<int>(undecided);
}

// The sign of the edge value e of edge (xi, yi) -> (xj, yj) for (px, py)
// as rounded, proven by bound where it can be, else evaluated exactly.
static inline int geom_exact_side(double e, double bound, double xi, double yi, double xj,
                                  double yj, double px, double py,
                                  std::int64_t &fallbacks) noexcept {
    if (geom_exact_proven(e, bound)) {
        return e > 0.0 ? 1 : -1;
    }
    ++fallbacks;
    return geom_edge_sign_exact(xi, yi, xj, yj, px, py);
}

// Whether the fan search reads its first steps from the tree: where the
// vector loops gather, the tree's few cache lines are what a step waits
// for; the scalar loops of the baseline are bound by their operations
// instead, which the tree's index adds to.
#if GEOM_VECTOR_SCAN && defined(__AVX2__)
constexpr bool kGeomFanTree = true;
#else
constexpr bool kGeomFanTree = false;
#endif

// The fan search of a block of points in lockstep, on a fan route's layout
// (prepared.h, geom_fan_layout of rounded_fan.h): for each point the last k
// in [1, m - 2] (m = polygon.ring) whose ray, apex to vertex k, the point
// lies left of or on by its rounded edge value, into lo[k].  Every point
// takes the same halving steps (the range [lo, lo + count) holds the
// answer; both halves keep count - half), so the points' searches
// interleave and their loads overlap, and nothing branches on the points'
// data: lo moves by a mask.  The first tree_levels steps read the vertex a
// step tests from the breadth-first tree, where the steps a point takes
// first lie together in a few cache lines; the last few read the ring
// itself, within a window of a few neighbouring vertices.  Both hold the
// same doubles, so the edge value is the same either way.
//
// sure[k] is cleared where a point inside the wedge (wedge[k] = 1) meets a
// ray value whose sign bound[k] does not prove: only there does the
// triangle found depend on signs the rounded values might have wrong.
template <int Block>
GEOM_BLOCK_INLINE void geom_fan_search(const GeomPreparedPolygon &polygon, const double *px,
                                       const double *py, const double *bound,
                                       const std::int64_t *wedge, std::int64_t *lo,
                                       std::int64_t *sure) noexcept {
    const double *rays = polygon.rays, *tree = polygon.tree;
    const double x0 = polygon.fan[0], y0 = polygon.fan[1];
    std::int64_t node[Block];
    // The point's differences from the apex, which every ray shares; and
    // the bound a ray value must pass, -inf (any finite value passes)
    // outside the wedge.
    double dx[Block], dy[Block], need[Block];
    GEOM_LANES
    for (int k = 0; k < Block; ++k) {
        lo[k] = 1;
        node[k] = 0;
        dx[k] = px[k] - x0;
        dy[k] = py[k] - y0;
        need[k] = wedge[k] != 0 ? bound[k] : -HUGE_VAL;
    }
    std::int64_t count = polygon.ring - 2;
    const int levels = kGeomFanTree ? polygon.tree_levels : 0;
    for (int level = 0; level < levels; ++level) {
        const std::int64_t half = count / 2;
        GEOM_LANES
        for (int k = 0; k < Block; ++k) {
            const std::int64_t at = 2 * node[k];  // (an index: GCC gathers a[i], not p[1])
            const double e = geom_edge_value_from(tree[at], tree[at + 1], dx[k], dy[k]);
            sure[k] &= static_cast<std::int64_t>(geom_exact_proven(e, need[k]));
            const std::int64_t left = static_cast<std::int64_t>(e <= 0.0);
            // lo[k] = e <= 0 ? lo[k] + half : lo[k], as a mask: GCC makes a
            // select of scalar code a branch, which half of the points
            // mispredict.
            lo[k] += -left & half;
            node[k] = 2 * node[k] + 1 + left;
        }
        count -= half;
    }
    for (; count > 1;) {
        const std::int64_t half = count / 2;
        GEOM_LANES
        for (int k = 0; k < Block; ++k) {
            const std::int64_t at = 2 * (lo[k] + half);
            const double e = geom_edge_value_from(rays[at], rays[at + 1], dx[k], dy[k]);
            sure[k] &= static_cast<std::int64_t>(geom_exact_proven(e, need[k]));
            lo[k] += -static_cast<std::int64_t>(e <= 0.0) & half;
        }
        count -= half;
    }
}

// The halving steps of the fan search of a ring of m vertices.
static inline int geom_fan_steps(std::int64_t m) noexcept {
    int steps = 0;
    for (std::int64_t count = m - 2; count > 1; count -= count / 2) {
        ++steps;
    }
    return steps;
}

// A block of points in a polygon that passed geom_polygon_is_strictly_convex_ccw
// (the exact_fan route: its canonical form's fan layout, apex vertex 0):
// inside[k] is geom_point_in_convex_fan's answer, and so the exact scan's.
//
// The default mode's search, with no branch on the points' data: every sign
// is taken from its rounded value, and a point whose signs the block bound
// proves, every one it used ("sure"), is answered from them: its rounded
// signs are then the exact ones, the search finds the exact search's
// triangle, and the point is inside iff it lies in the closed wedge at the
// apex (not right of edge 0 -> 1 nor of edge m-1 -> 0) and not right of the
// triangle's outer edge.  A point outside the wedge by a proven sign is
// outside whatever triangle the search finds.  Only the points not sure (a
// sign within the bound, a non-finite or huge point, whose bound is
// infinite) take the per-point exact fan search, which evaluates exactly
// the signs its filter cannot prove.
template <int Block>
GEOM_BLOCK_INLINE void
geom_block_in_convex_fan(const GeomPreparedPolygon &polygon, const double *px, const double *py,
                         unsigned char *inside, GeomExactCounts &counts) noexcept {
    const double *fan = polygon.fan;
    const std::int64_t m = polygon.ring;
    const double x0 = fan[0], y0 = fan[1];
    const double a1 = x0 - fan[2], c1 = fan[3] - y0;                  // edge 0 -> 1
    const double an = fan[2 * m - 2] - x0, cn = y0 - fan[2 * m - 1];  // edge m-1 -> 0
    double bound[Block];
    std::int64_t lo[Block], sure[Block], wedge[Block];
    GEOM_LANES
    for (int k = 0; k < Block; ++k) {
        bound[k] = geom_exact_point_bound(px[k], py[k], x0, y0, polygon.scale);
        const double first = geom_edge_value_of(a1, c1, x0, y0, px[k], py[k]);
        const double last =
            geom_edge_value_of(an, cn, fan[2 * m - 2], fan[2 * m - 1], px[k], py[k]);
        sure[k] = static_cast<std::int64_t>(geom_exact_proven(first, bound[k])) &
                  static_cast<std::int64_t>(geom_exact_proven(last, bound[k]));
        wedge[k] = static_cast<std::int64_t>(first <= 0.0) & static_cast<std::int64_t>(last <= 0.0);
    }
    geom_fan_search<Block>(polygon, px, py, bound, wedge, lo, sure);
    std::int64_t undecided = 0;
    GEOM_LANES
    for (int k = 0; k < Block; ++k) {
        const std::int64_t i = 2 * lo[k];
        const double at = geom_edge_value(fan[i], fan[i + 1], fan[i + 2], fan[i + 3], px[k], py[k]);
        sure[k] &= static_cast<std::int64_t>(geom_exact_proven(at, bound[k])) | (wedge[k] ^ 1);
        undecided += sure[k] ^ 1;
        inside[k] = static_cast<unsigned char>(wedge[k] & static_cast<std::int64_t>(at <= 0.0));
    }
    // Signs proven by the bound: the wedge's two, the search's and the outer edge's.
    counts.filtered += (Block - undecided) * (geom_fan_steps(m) + 3);
    if (undecided == 0) {
        return;
    }
    const char *xs = reinterpret_cast<const char *>(polygon.vx);
    const char *ys = reinterpret_cast<const char *>(polygon.vy);
    for (int k = 0; k < Block; ++k) {
        if (sure[k] == 0) {
            inside[k] = static_cast<unsigned char>(
                geom_point_in_convex_fan(px[k], py[k], xs, ys, sizeof(double), m, &counts));
        }
    }
}

#endif  // TESSARINTH_KERNEL_POLYGON_EXACT_BLOCK_H
