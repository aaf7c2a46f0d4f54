// The exact polygon routines: the scan of every edge, the convexity check,
// the fan search, the canonical form and the preparation that holds them for
// many points (polygon.h).  Each sign comes from geom_edge_sign_filtered
// (exact_sign.h): the filter on the rounded edge value, the exact
// evaluation where the filter cannot decide.  The block forms of these
// routines are in exact_ops.h and polygon_ops.h.
#include "polygon/polygon.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/exact.h"
#include "polygon/exact_ops.h"
#include "base/exact_sign.h"
#include "base/geom_ops.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the exact arithmetic needs double operations without excess precision");

namespace {

inline double load_at(const char *xs, std::ptrdiff_t step, std::int64_t i) noexcept {
    return geom_load(xs + static_cast<std::ptrdiff_t>(i) * step);
}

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
            xj = load_at(xs, step, i + 1);
            yj = load_at(ys, step, i + 1);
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
    double xp = load_at(xs, step, n - 1);
    double yp = load_at(ys, step, n - 1);
    double xc = geom_load(xs);
    double yc = geom_load(ys);
    bool came_up = upper_half(xc - xp, yc - yp);
    std::int64_t windings = 0;
    int convex = 1;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t next = k + 1 < n ? k + 1 : 0;
        const double xn = load_at(xs, step, next);
        const double yn = load_at(ys, step, next);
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
    if (geom_edge_sign_filtered(x0, y0, load_at(xs, step, 1), load_at(ys, step, 1), px, py, tally) <= 0 &&
        geom_edge_sign_filtered(load_at(xs, step, n - 1), load_at(ys, step, n - 1), x0, y0, px, py, tally) <= 0) {
        // The last k in [1, n - 2] left of or on the ray to k lies in
        // [lo, lo + count).  The halving does not branch on the outcome
        // (a conditional move), which random points would mispredict.
        std::int64_t lo = 1;
        std::int64_t count = n - 2;
        while (count > 1) {
            const std::int64_t half = count / 2;
            const std::int64_t mid = lo + half;
            const int side = geom_edge_sign_filtered(x0, y0, load_at(xs, step, mid), load_at(ys, step, mid), px, py, tally);
            lo = side <= 0 ? mid : lo;
            count -= half;
        }
        inside = geom_edge_sign_filtered(load_at(xs, step, lo), load_at(ys, step, lo), load_at(xs, step, lo + 1),
                           load_at(ys, step, lo + 1), px, py, tally) <= 0;
    }
    tally.commit(counts);
    return inside;
}


namespace {

// The vertices read once: n_held of them (one when the vertex stride is 0,
// see polygon.h) into vx, vy.  Whether every coordinate is finite.
bool load_vertices(const char *xs, const char *ys, std::ptrdiff_t step, std::int64_t held,
                   double *vx, double *vy) noexcept {
    bool finite = true;
    for (std::int64_t i = 0; i < held; ++i) {
        vx[i] = load_at(xs, step, i);
        vy[i] = load_at(ys, step, i);
        finite = finite && std::isfinite(vx[i]) && std::isfinite(vy[i]);
    }
    return finite;
}

std::int64_t held_vertices(std::int64_t n, std::ptrdiff_t step) noexcept {
    return n <= 0 ? 0 : step == 0 ? 1 : n;
}

// min(a, b) <= c <= max(a, b), exactly (comparisons only).
inline bool between(double a, double c, double b) noexcept {
    return a <= b ? (a <= c && c <= b) : (b <= c && c <= a);
}

// Vertex c lies on the closed segment a - b, c equal to neither: its edge
// value for a -> b is exactly 0 (collinear) and it is between them in both
// coordinates.  (a == b leaves no room: c would equal a.)
inline bool on_segment(double ax, double ay, double cx, double cy, double bx, double by,
                       GeomSignTally &tally) noexcept {
    return geom_edge_sign_filtered(ax, ay, bx, by, cx, cy, tally) == 0 && between(ax, cx, bx) &&
           between(ay, cy, by);
}

inline bool same_vertex(const double *vx, const double *vy, std::int64_t i,
                        std::int64_t j) noexcept {
    return vx[i] == vx[j] && vy[i] == vy[j];
}

// The canonical form of the finite polygon vx[0..n), vy[0..n), n >= 1, in
// place: returns its first index, sets n to its count (at least 1).  One pass
// keeps a stack of the vertices kept so far: a vertex equal to the top is
// dropped, and the top is dropped while it lies on the segment from the one
// below it to the new vertex.  Then the ring's joint is settled the same
// way, from both ends, until no rule applies.  Every removal is one of the
// two that leave the exact verdicts unchanged (polygon.h), each decided
// exactly, and at the end no vertex equals its predecessor nor lies on the
// segment between its neighbours.
std::int64_t canonical_form(double *vx, double *vy, std::int64_t &n, GeomSignTally &tally) noexcept {
    std::int64_t m = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = vx[i], y = vy[i];
        if (m >= 1 && vx[m - 1] == x && vy[m - 1] == y) {
            continue;
        }
        while (m >= 2 && on_segment(vx[m - 2], vy[m - 2], vx[m - 1], vy[m - 1], x, y, tally)) {
            --m;
        }
        vx[m] = x;
        vy[m] = y;
        ++m;
    }
    std::int64_t first = 0;
    for (bool changed = true; changed;) {
        changed = false;
        const std::int64_t count = m - first;
        if (count >= 2 && same_vertex(vx, vy, m - 1, first)) {
            --m;  // the closing vertex
            changed = true;
        } else if (count >= 3 && on_segment(vx[m - 2], vy[m - 2], vx[m - 1], vy[m - 1],
                                            vx[first], vy[first], tally)) {
            --m;
            changed = true;
        } else if (count >= 3 && on_segment(vx[m - 1], vy[m - 1], vx[first], vy[first],
                                            vx[first + 1], vy[first + 1], tally)) {
            ++first;
            changed = true;
        }
    }
    n = m - first;
    return first;
}

void edge_differences(const double *vx, const double *vy, std::int64_t n, double *ex,
                      double *ey) noexcept {
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t j = i + 1 < n ? i + 1 : 0;
        ex[i] = vx[i] - vx[j];
        ey[i] = vy[j] - vy[i];
    }
}

}  // namespace

std::size_t geom_polygon_scratch_doubles(std::int64_t n, std::ptrdiff_t step) noexcept {
    const std::int64_t held = held_vertices(n, step);
    if (static_cast<std::uint64_t>(held) > SIZE_MAX / (4 * sizeof(double))) {
        return 0;
    }
    return 4 * static_cast<std::size_t>(held > 0 ? held : 1);
}

void geom_prepare_polygon(const char *xs, const char *ys, std::ptrdiff_t step,
                          std::int64_t n, int exact, int block_points, double *storage,
                          GeomPreparedPolygon &polygon, GeomExactCounts &counts) noexcept {
    ++counts.prepared;
    std::int64_t held = held_vertices(n, step);
    double *vx = storage, *vy = storage + held;
    polygon.finite = load_vertices(xs, ys, step, held, vx, vy);
    polygon.convex_ccw = false;
    polygon.ring = 0;
    polygon.scale[0] = polygon.scale[1] = 0.0;
    if (held == 0) {
        polygon.vx = polygon.vy = polygon.ex = polygon.ey = storage;
        polygon.n = 0;
        polygon.route = GeomRoute::all_inside;
        return;
    }
    double *ex = storage + 2 * held, *ey = storage + 3 * held;
    if (exact == 0) {
        edge_differences(vx, vy, held, ex, ey);
        polygon = {vx, vy, ex, ey, held, {0.0, 0.0}, polygon.finite, false, GeomRoute::rounded};
        polygon.bounded = true;
        for (std::int64_t i = 0; i < held; ++i) {
            polygon.bounded = polygon.bounded && geom_scan_bounded(vx[i], vy[i]);
        }
        if (held > geom_rounded_fan_vertices(block_points) && polygon.finite) {
            polygon.ring = geom_rounded_fan_ring(vx, vy, ex, ey, held, polygon.scale, counts);
            polygon.route = polygon.ring > 0 ? GeomRoute::rounded_fan : GeomRoute::rounded;
        }
        return;
    }
    if (!polygon.finite) {
        polygon.vx = vx;
        polygon.vy = vy;
        polygon.ex = ex;
        polygon.ey = ey;
        polygon.n = held;
        polygon.route = GeomRoute::none_inside;
        return;
    }
    GeomSignTally tally;
    const std::int64_t first = canonical_form(vx, vy, held, tally);
    tally.commit(&counts);
    vx += first;
    vy += first;
    edge_differences(vx, vy, held, ex, ey);
    polygon.vx = vx;
    polygon.vy = vy;
    polygon.ex = ex;
    polygon.ey = ey;
    polygon.n = held;
    geom_exact_polygon_scale(vx, vy, ex, ey, held, polygon.scale);
    polygon.convex_ccw =
        geom_polygon_is_strictly_convex_ccw(reinterpret_cast<const char *>(vx),
                                            reinterpret_cast<const char *>(vy),
                                            sizeof(double), held, &counts) != 0;
    polygon.route = polygon.convex_ccw && held > kGeomFanVertices ? GeomRoute::exact_fan
                                                                 : GeomRoute::exact_scan;
}

int geom_polygon_is_convex_ccw(const char *xs, const char *ys, std::ptrdiff_t step,
                               std::int64_t n, double *storage,
                               GeomExactCounts *counts) noexcept {
    if (n < 3) {
        return 0;
    }
    std::int64_t held = held_vertices(n, step);
    double *vx = storage, *vy = storage + held;
    if (!load_vertices(xs, ys, step, held, vx, vy)) {
        return 0;
    }
    GeomSignTally tally;
    const std::int64_t first = canonical_form(vx, vy, held, tally);
    tally.commit(counts);
    return geom_polygon_is_strictly_convex_ccw(reinterpret_cast<const char *>(vx + first),
                                               reinterpret_cast<const char *>(vy + first),
                                               sizeof(double), held, counts);
}

int geom_prepared_scan_exact(double px, double py, const GeomPreparedPolygon &polygon,
                             GeomExactCounts &counts) noexcept {
    GeomSignTally tally;
    const double *vx = polygon.vx, *vy = polygon.vy;
    const std::int64_t n = polygon.n;
    int inside = 1;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t j = i + 1 < n ? i + 1 : 0;
        if (geom_edge_sign_filtered_of(polygon.ex[i], polygon.ey[i], vx[i], vy[i], vx[j], vy[j], px, py,
                         tally) > 0) {
            inside = 0;
            break;
        }
    }
    tally.commit(&counts);
    return inside;
}
