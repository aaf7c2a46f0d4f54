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

constexpr double kGeomExactBlockBound = kGeomFilterBound * (1.0 + 0x1p-20);
constexpr double kGeomExactBlockFloor = 0x1p-960;

// The polygon's part of the bound, from a prepared polygon's arrays (prepared.h):
// scale[0] = W, scale[1] = R.  Also whether every coordinate is finite (a
// polygon with a NaN or infinite coordinate contains no point).
static inline bool geom_exact_polygon_scale(const double *vx, const double *vy,
                                            const double *ex, const double *ey,
                                            std::int64_t n, double *scale) noexcept {
    // The largest so far and v: v when it is larger, the running value
    // otherwise.  A running value that starts at 0 is never NaN, so a NaN v
    // is passed over, as std::fmax does, but by one compare instead of a
    // call into the C library (fmax keeps rules for NaN operands that GCC
    // does not inline).
    const auto larger = [](double largest, double v) { return v > largest ? v : largest; };
    double w = 0.0, rx = 0.0, ry = 0.0;
    bool finite = true;
    for (std::int64_t i = 0; i < n; ++i) {
        finite = finite && std::isfinite(vx[i]) && std::isfinite(vy[i]);
        const double dx = std::fabs(vx[i] - vx[0]);
        const double dy = std::fabs(vy[i] - vy[0]);
        // The fan's tests pair vertex 0 with vertex i: W covers those too.
        w = larger(larger(larger(larger(w, std::fabs(ex[i])), std::fabs(ey[i])), dx), dy);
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

// A block of points in a polygon that passed geom_polygon_is_strictly_convex_ccw,
// by the fan search of geom_point_in_convex_fan, run for the whole block in
// lockstep: every point takes the same number of halving steps, so the
// points' searches interleave and their loads overlap.  inside[k] is
// geom_point_in_convex_fan's answer (and so the exact scan's).  Each step
// computes the rounded edge values of the whole block first (that loop
// vectorises), then takes the sides, where a sign the bound cannot prove is
// evaluated exactly.
template <int Block>
GEOM_BLOCK_INLINE void geom_block_in_convex_fan(const double *px, const double *py,
                                            const double *vx, const double *vy,
                                            std::int64_t n, const double *scale,
                                            unsigned char *inside,
                                            GeomExactCounts &counts) noexcept {
    const double x0 = vx[0], y0 = vy[0];
    const double a1 = x0 - vx[1], c1 = vy[1] - y0;          // edge 0 -> 1
    const double an = vx[n - 1] - x0, cn = y0 - vy[n - 1];  // edge n-1 -> 0
    double bound[Block], first[Block], last[Block];
    std::int64_t lo[Block];
    std::int64_t tests = 0, fallbacks = 0;
    for (int k = 0; k < Block; ++k) {
        bound[k] = geom_exact_point_bound(px[k], py[k], x0, y0, scale);
        lo[k] = 1;
        // the edge values of edge 0 -> 1 and of edge n-1 -> 0
        first[k] = geom_edge_value_of(a1, c1, x0, y0, px[k], py[k]);
        last[k] = geom_edge_value_of(an, cn, vx[n - 1], vy[n - 1], px[k], py[k]);
    }
    // The closed wedge at vertex 0: not right of edge 0 -> 1 nor of edge
    // n-1 -> 0, the scan's own tests of those edges.
    bool candidate[Block];
    for (int k = 0; k < Block; ++k) {
        candidate[k] =
            std::isfinite(px[k]) && std::isfinite(py[k]) &&
            geom_exact_side(first[k], bound[k], x0, y0, vx[1], vy[1], px[k], py[k],
                            fallbacks) <= 0 &&
            geom_exact_side(last[k], bound[k], vx[n - 1], vy[n - 1], x0, y0, px[k], py[k],
                            fallbacks) <= 0;
    }
    tests += 2 * Block;
    // The last k in [1, n - 2] left of or on the ray to vertex k lies in
    // [lo, lo + count): halve the range, the same steps for every point.
    for (std::int64_t count = n - 2; count > 1;) {
        const std::int64_t half = count / 2;
        double e[Block];
        for (int k = 0; k < Block; ++k) {
            const std::int64_t mid = lo[k] + half;
            e[k] = geom_edge_value_of(x0 - vx[mid], vy[mid] - y0, x0, y0, px[k], py[k]);
        }
        for (int k = 0; k < Block; ++k) {
            const std::int64_t mid = lo[k] + half;
            int side = e[k] > 0.0 ? 1 : -1;
            if (!geom_exact_proven(e[k], bound[k])) {
                // Outside the wedge or not finite, the answer is 0 already
                // and any side will do.
                side = candidate[k] ? (++fallbacks, geom_edge_sign_exact(
                                                        x0, y0, vx[mid], vy[mid], px[k], py[k]))
                                    : 1;
            }
            lo[k] = side <= 0 ? mid : lo[k];
        }
        tests += Block;
        count -= half;
    }
    double final[Block];
    for (int k = 0; k < Block; ++k) {
        const std::int64_t i = lo[k];
        final[k] = geom_edge_value(vx[i], vy[i], vx[i + 1], vy[i + 1], px[k], py[k]);
    }
    for (int k = 0; k < Block; ++k) {
        const std::int64_t i = lo[k];
        inside[k] = static_cast<unsigned char>(
            candidate[k] && geom_exact_side(final[k], bound[k], vx[i], vy[i], vx[i + 1],
                                            vy[i + 1], px[k], py[k], fallbacks) <= 0);
    }
    tests += Block;
    counts.filtered += tests - fallbacks;
    counts.fallbacks += fallbacks;
}

#endif  // TESSARINTH_KERNEL_POLYGON_EXACT_BLOCK_H
