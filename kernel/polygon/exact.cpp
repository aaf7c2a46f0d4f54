// The exact containment routines on a polygon read in place (polygon/exact.h):
// the scan of every edge, the convexity check and the fan search.  Each sign
// comes from geom_edge_sign_filtered (base/exact_filter.h): the filter on
// the rounded edge value, the exact evaluation where the filter cannot
// decide.  The block forms of the scan and the fan search are in
// polygon/exact_block.h.
#include "polygon/exact.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "base/exact_filter.h"
#include "base/vector.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the exact arithmetic needs double operations without excess precision");

namespace {

// The direction (dx, dy) points into the upper half-turn [0, pi).
inline bool upper_half(double dx, double dy) noexcept {
    return dy > 0.0 || (dy == 0.0 && dx > 0.0);
}

}  // namespace

int geom_point_in_polygon_exact(double px, double py, const char *xs, const char *ys,
                                std::ptrdiff_t step, std::int64_t n,
                                GeomExactCounts *counts) noexcept {
    if (n <= 0) {
        return 1;
    }
    GeomSignTally tally;
    const double x0 = geom_load(xs);
    const double y0 = geom_load(ys);
    double xi = x0;
    double yi = y0;
    int inside = 1;
    for (std::int64_t i = 0; i < n; ++i) {
        double xj = x0;  // the last vertex joins the first
        double yj = y0;
        if (i + 1 < n) {
            xj = geom_load_at(xs, step, i + 1);
            yj = geom_load_at(ys, step, i + 1);
        }
        if (geom_edge_sign_filtered(xi, yi, xj, yj, px, py, tally) > 0) {
            inside = 0;
            break;
        }
        xi = xj;
        yi = yj;
    }
    tally.commit(counts);
    return inside;
}

int geom_polygon_is_strictly_convex_ccw(const char *xs, const char *ys, std::ptrdiff_t step,
                                        std::int64_t n, GeomExactCounts *counts) noexcept {
    if (n < 3) {
        return 0;
    }
    // Every turn strictly left makes the edge direction turn the same way by
    // less than a half-turn at each vertex, so it passes from the lower
    // half-turn [pi, 2pi) into the upper one [0, pi) once per winding: once
    // exactly for a convex polygon, twice for a pentagram.  Those half-turn
    // tests use only the signs of the rounded differences, which are exact.
    GeomSignTally tally;
    double xp = geom_load_at(xs, step, n - 1);
    double yp = geom_load_at(ys, step, n - 1);
    double xc = geom_load(xs);
    double yc = geom_load(ys);
    bool came_up = upper_half(xc - xp, yc - yp);
    std::int64_t windings = 0;
    int convex = 1;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t next = k + 1 < n ? k + 1 : 0;
        const double xn = geom_load_at(xs, step, next);
        const double yn = geom_load_at(ys, step, next);
        // A left turn puts the next vertex strictly left of the incoming edge.
        if (geom_edge_sign_filtered(xp, yp, xc, yc, xn, yn, tally) >= 0) {
            convex = 0;
            break;
        }
        const bool goes_up = upper_half(xn - xc, yn - yc);
        windings += (!came_up && goes_up) ? 1 : 0;
        came_up = goes_up;
        xp = xc;
        yp = yc;
        xc = xn;
        yc = yn;
    }
    tally.commit(counts);
    return convex != 0 && windings == 1 ? 1 : 0;
}

int geom_point_in_convex_fan(double px, double py, const char *xs, const char *ys,
                             std::ptrdiff_t step, std::int64_t n,
                             GeomExactCounts *counts) noexcept {
    if (!(std::isfinite(px) && std::isfinite(py))) {
        return 0;
    }
    if (n < 3) {
        return geom_point_in_polygon_exact(px, py, xs, ys, step, n, counts);
    }
    // The rays from vertex 0 to vertices 1 .. n-1 are in counter-clockwise
    // order within a wedge narrower than a half-turn.  A point is inside when
    // it lies in that closed wedge (not right of the first edge nor of the
    // last, exactly the scan's tests of those edges), then, in the triangle
    // of vertices 0, lo, lo + 1 whose wedge holds it, not right of the edge
    // lo -> lo + 1.  In the wedge, "left of or on the ray to vertex k" holds
    // for k up to some index and fails after it, so a binary search finds lo
    // (a point on a ray, vertex 0 included, may take either side's triangle:
    // both answer alike).
    GeomSignTally tally;
    const double x0 = geom_load(xs);
    const double y0 = geom_load(ys);
    int inside = 0;
    if (geom_edge_sign_filtered(x0, y0, geom_load_at(xs, step, 1), geom_load_at(ys, step, 1), px, py, tally) <= 0 &&
        geom_edge_sign_filtered(geom_load_at(xs, step, n - 1), geom_load_at(ys, step, n - 1), x0, y0, px, py, tally) <= 0) {
        // The last k in [1, n - 2] left of or on the ray to k lies in
        // [lo, lo + count).  The halving does not branch on the outcome
        // (a conditional move), which random points would mispredict.
        std::int64_t lo = 1;
        std::int64_t count = n - 2;
        while (count > 1) {
            const std::int64_t half = count / 2;
            const std::int64_t mid = lo + half;
            const int side = geom_edge_sign_filtered(x0, y0, geom_load_at(xs, step, mid), geom_load_at(ys, step, mid), px, py, tally);
            lo = side <= 0 ? mid : lo;
            count -= half;
        }
        inside = geom_edge_sign_filtered(geom_load_at(xs, step, lo), geom_load_at(ys, step, lo), geom_load_at(xs, step, lo + 1),
                           geom_load_at(ys, step, lo + 1), px, py, tally) <= 0;
    }
    tally.commit(counts);
    return inside;
}
