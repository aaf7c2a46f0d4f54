// The default test's fan route for a block of points at a time: the block
// form of geom_rounded_fan_point, the same answers, the scan's bits.  Why
// the route answers as the scan does (the certificate (*) that its
// preparation checks, and the edges S that decide a point of a fan
// triangle) is in rounded_fan.h.
//
// Static inline and always inlined (base/vector.h): the array loops compile
// it once per instruction set.
#ifndef TESSARINTH_KERNEL_POLYGON_ROUNDED_FAN_BLOCK_H
#define TESSARINTH_KERNEL_POLYGON_ROUNDED_FAN_BLOCK_H

#include <cmath>
#include <cstdint>

#include "base/exact_sign.h"
#include "base/formulas.h"
#include "base/vector.h"
#include "polygon/exact_block.h"
#include "polygon/prepared.h"
#include "polygon/rounded_fan.h"

// verdict[k] for the points (px[k], py[k]), k < Block, in a polygon whose
// route is rounded_fan: 0 or 1, the scan's answer, or 2 when the point must
// take the scan.  Returns how many are 2.
//
// The block is searched in lockstep (geom_fan_search of exact_block.h),
// with no branch on the points' data: every sign is first taken from the
// rounded value, and a point whose signs the block bound of exact_block.h
// proves them all ("sure") is answered from its rounded values alone.  Its
// rounded signs are then the exact ones, so:
//   - right of edge 0, of edge m-1 or of edge k (exactly, so also the
//     rounded value is positive): the scan rejects, and so does the formula
//     below, which needs those three values <= 0;
//   - in triangle k: 1 iff the five edges of S are <= 0 (rounded_fan.h),
//     unless the triangle is one the certificate leaves uncovered, whose
//     points in the wedge are never sure.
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
    const double *fan = polygon.fan;
    const unsigned char *uncovered = polygon.uncovered;
    const std::int64_t m = polygon.ring;
    const double x0 = fan[0], y0 = fan[1];
    const double a1 = x0 - fan[2], c1 = fan[3] - y0;                  // edge 0 -> 1
    const double an = fan[2 * m - 2] - x0, cn = y0 - fan[2 * m - 1];  // edge m-1 -> 0
    double bound[Block], first[Block], last[Block];
    std::int64_t lo[Block], sure[Block], wedge[Block];
    GEOM_LANES
    for (int k = 0; k < Block; ++k) {
        bound[k] = geom_exact_point_bound(px[k], py[k], x0, y0, polygon.scale);
        first[k] = geom_edge_value_of(a1, c1, x0, y0, px[k], py[k]);
        last[k] = geom_edge_value_of(an, cn, fan[2 * m - 2], fan[2 * m - 1], px[k], py[k]);
        sure[k] = static_cast<std::int64_t>(geom_exact_proven(first[k], bound[k])) &
                  static_cast<std::int64_t>(geom_exact_proven(last[k], bound[k]));
        wedge[k] =
            static_cast<std::int64_t>(first[k] <= 0.0) & static_cast<std::int64_t>(last[k] <= 0.0);
    }
    geom_fan_search<Block>(polygon, px, py, bound, wedge, lo, sure);
    std::int64_t undecided = 0;
    GEOM_LANES
    for (int k = 0; k < Block; ++k) {
        // Vertices lo - 1 .. lo + 2, the edges lo - 1, lo and lo + 1 of S.
        const std::int64_t i = 2 * (lo[k] - 1);  // (an index: GCC gathers a[i], not p[1])
        const double before =
            geom_edge_value(fan[i], fan[i + 1], fan[i + 2], fan[i + 3], px[k], py[k]);
        const double at =
            geom_edge_value(fan[i + 2], fan[i + 3], fan[i + 4], fan[i + 5], px[k], py[k]);
        const double after =
            geom_edge_value(fan[i + 4], fan[i + 5], fan[i + 6], fan[i + 7], px[k], py[k]);
        sure[k] &= static_cast<std::int64_t>(geom_exact_proven(at, bound[k])) | (wedge[k] ^ 1);
        const std::int64_t in = wedge[k] & static_cast<std::int64_t>(before <= 0.0) &
                                static_cast<std::int64_t>(at <= 0.0) &
                                static_cast<std::int64_t>(after <= 0.0);
        undecided += sure[k] ^ 1;
        verdict[k] = static_cast<unsigned char>(in);
    }
    if (uncovered != nullptr) {
        // Triangles the certificate leaves uncovered: their points in the
        // wedge take the scan.  (A loop of its own, and only for polygons
        // that have such triangles: a vector loop cannot gather bytes.)
        for (int k = 0; k < Block; ++k) {
            const std::int64_t left =
                static_cast<std::int64_t>(uncovered[lo[k]]) & wedge[k] & sure[k];
            sure[k] ^= left;
            undecided += left;
        }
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

#endif  // TESSARINTH_KERNEL_POLYGON_ROUNDED_FAN_BLOCK_H
