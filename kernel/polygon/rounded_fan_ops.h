// The default containment test in O(log n) per point, for one strictly
// convex counter-clockwise polygon and many points: the same answer, bit for
// bit, as the rounded scan of every edge (geom_point_in_polygon_strided) on
// the polygon as given.
//
// The scan answers 1 iff no rounded edge value
//     e_j = fl(fl(a_j fl(py - y_j)) + fl(c_j fl(px - x_j))),
//     a_j = fl(x_j - x_{j+1}),  c_j = fl(y_{j+1} - y_j),
// is positive or NaN.  Which edge it tests first does not matter: the answer
// is whether such an edge exists.  So
//   - one edge whose rounded value is positive or NaN answers 0;
//   - a point answers 1 once every e_j is known to be <= 0.
// A point is located by the fan search of exact_ops.h, each sign proven by
// its block bound or else evaluated exactly: the triangle (v_0, v_k, v_{k+1})
// of the fan from vertex 0 that holds it, or an edge that it lies strictly
// right of.
//
// Outside (exactly right of the named edge j): e_j is computed with the
// scan's operations; positive or NaN answers 0, else (a point within
// rounding of edge j) the point takes the scan.
//
// Inside the closed triangle k.  Let E_j(p) be the edge value computed
// exactly on the given doubles: an affine function of p, zero on the line of
// edge j.  The filter derivation in exact_sign.cpp gives, for any test in
// which nothing overflows, |E - s| <= (3eps + 3eps^2 + eps^3) T + 2(1 + eps)^2 eta
// with s = t1 + t2 (exact) and e = fl(s), T = |t1| + |t2|, eps = 2^-53,
// eta = 2^-1075.  Rounding is monotone and fl(0) = 0, so s <= 0 gives e <= 0,
// and therefore
//     E_j(p) < -(that error bound)   implies   e_j(p) <= 0.
// The preparation (rounded_fan.cpp) computes, per edge, a delta_j that
// exceeds this error bound for every point of the polygon, and certifies
//     E_j(v_i) < -delta_j   for every vertex i other than j and j + 1.       (*)
// A point p of triangle k is a convex combination of v_0, v_k, v_{k+1}; for
// an edge j incident to none of the three, E_j is below -delta_j at all
// three and so at p: e_j(p) <= 0, certified without computing it.  The edges
// incident to one of them are S = {m-1, 0, k-1, k, k+1}; their rounded
// values, computed here with the scan's operations, decide: 1 iff none is
// positive (they are finite, see below).  Every answer of this routine is
// therefore the scan's, and only the points outside the polygon yet within
// rounding of its boundary, and the non-finite ones, take the scan.
//
// A zero-length closing edge (vertex n-1 repeating vertex 0, as in GeoJSON
// and Shapely rings) is left out of the fan's ring of m = n - 1 vertices:
// for a point in the polygon its value is (+-0)(py - y) + (+-0)(px - x) =
// +-0, never positive.  The last edge of the ring, v_{m-1} -> v_m, has the
// same value as v_{m-1} -> v_0 (equal coordinates; at most the sign of a
// zero differs), so the exact tests read it as that edge.
//
// Range.  The preparation admits only coordinates of magnitude <= 2^500, so
// for a point of the polygon every difference is below 2^501 and every
// product below 2^1002: nothing overflows, as the derivation needs, and no
// value of S is NaN.
#ifndef TESSARINTH_KERNEL_ROUNDED_FAN_OPS_H
#define TESSARINTH_KERNEL_ROUNDED_FAN_OPS_H

#include <cmath>
#include <cstdint>

#include "base/exact.h"
#include "polygon/exact_ops.h"
#include "base/geom_ops.h"
#include "polygon/polygon.h"

// verdict[k] for the points (px[k], py[k]), k < Block, in a polygon whose
// route is rounded_fan: 0 or 1, the scan's answer, or 2 when the point must
// take the scan.  Returns how many are 2.
//
// The block is searched in lockstep, as in geom_block_in_convex_fan, but
// with no branch on the points' data: every sign is first taken from the
// rounded value, and a point whose signs the block bound of exact_ops.h
// proves them all ("sure") is answered from its rounded values alone.  Its
// rounded signs are then the exact ones, so:
//   - right of edge 0, of edge m-1 or of edge k (exactly, so also the
//     rounded value is positive): the scan rejects, and so does the formula
//     below, which needs those three values <= 0;
//   - in triangle k: 1 iff the five edges of S are <= 0 (see above).
// So a sure point's answer is [every value of S is <= 0], whichever case
// holds.  A point not sure (a sign the bound cannot prove, or a non-finite
// or huge point, whose bound is infinite) is answered by
// geom_rounded_fan_point, which decides those signs exactly.  Along the
// search only a point in the wedge needs its ray signs proven: outside it
// the answer does not depend on the triangle.
template <int Block>
GEOM_BLOCK_INLINE int
geom_block_in_rounded_fan(const GeomPreparedPolygon &polygon, const double *px, const double *py,
                          unsigned char *verdict, GeomExactCounts &counts) noexcept {
    const double *vx = polygon.vx, *vy = polygon.vy, *ex = polygon.ex, *ey = polygon.ey;
    const std::int64_t m = polygon.ring;
    const double x0 = vx[0], y0 = vy[0];
    double bound[Block], first[Block], last[Block];
    std::int64_t lo[Block], sure[Block], wedge[Block];
    GEOM_LANES
    for (int k = 0; k < Block; ++k) {
        bound[k] = geom_exact_point_bound(px[k], py[k], x0, y0, polygon.scale);
        lo[k] = 1;
        first[k] = geom_edge_value_of(ex[0], ey[0], x0, y0, px[k], py[k]);
        last[k] = geom_edge_value_of(ex[m - 1], ey[m - 1], vx[m - 1], vy[m - 1], px[k], py[k]);
        sure[k] = static_cast<std::int64_t>(geom_exact_proven(first[k], bound[k])) &
                  static_cast<std::int64_t>(geom_exact_proven(last[k], bound[k]));
        wedge[k] =
            static_cast<std::int64_t>(first[k] <= 0.0) & static_cast<std::int64_t>(last[k] <= 0.0);
    }
    // The last k in [1, m - 2] left of or on the ray to vertex k.
    for (std::int64_t count = m - 2; count > 1;) {
        const std::int64_t half = count / 2;
        GEOM_LANES
        for (int k = 0; k < Block; ++k) {
            const std::int64_t mid = lo[k] + half;
            const double e = geom_edge_value_of(x0 - vx[mid], vy[mid] - y0, x0, y0, px[k], py[k]);
            sure[k] &= static_cast<std::int64_t>(geom_exact_proven(e, bound[k])) | (wedge[k] ^ 1);
            // lo[k] = e <= 0 ? mid : lo[k], as a mask: GCC makes a select of
            // scalar code a branch, which half of the points mispredict.
            lo[k] += -static_cast<std::int64_t>(e <= 0.0) & half;
        }
        count -= half;
    }
    std::int64_t undecided = 0;
    GEOM_LANES
    for (int k = 0; k < Block; ++k) {
        const std::int64_t i = lo[k];
        const double before =
            geom_edge_value_of(ex[i - 1], ey[i - 1], vx[i - 1], vy[i - 1], px[k], py[k]);
        const double at = geom_edge_value_of(ex[i], ey[i], vx[i], vy[i], px[k], py[k]);
        const double after =
            geom_edge_value_of(ex[i + 1], ey[i + 1], vx[i + 1], vy[i + 1], px[k], py[k]);
        sure[k] &= static_cast<std::int64_t>(geom_exact_proven(at, bound[k])) | (wedge[k] ^ 1);
        const std::int64_t in = wedge[k] & static_cast<std::int64_t>(before <= 0.0) &
                                static_cast<std::int64_t>(at <= 0.0) &
                                static_cast<std::int64_t>(after <= 0.0);
        undecided += sure[k] ^ 1;
        verdict[k] = static_cast<unsigned char>(in);
    }
    if (undecided == 0) {
        return 0;
    }
    int left = 0;
    for (int k = 0; k < Block; ++k) {
        if (sure[k] == 0) {
            verdict[k] =
                static_cast<unsigned char>(geom_rounded_fan_point(px[k], py[k], polygon, counts));
            left += verdict[k] == 2 ? 1 : 0;
        }
    }
    return left;
}

#endif  // TESSARINTH_KERNEL_ROUNDED_FAN_OPS_H
