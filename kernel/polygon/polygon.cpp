// The prepared polygon (polygon.h): the canonical form, the preparation that
// holds what every route needs for many points, the convexity of the
// canonical form and the exact scan of a prepared polygon.  Each sign comes
// from geom_edge_sign_filtered (base/exact_filter.h): the filter on the
// rounded edge value, the exact evaluation where the filter cannot decide.
// The per-point exact routines on a polygon read in place are in exact.cpp,
// the default test's fan route in rounded_fan.cpp, the block routines in
// scan.h, exact_block.h, rounded_fan_block.h and block.h.
#include "polygon/polygon.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "base/exact_filter.h"
#include "base/vector.h"
#include "polygon/exact.h"
#include "polygon/exact_block.h"
#include "polygon/rounded_fan.h"
#include "polygon/scan.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the exact arithmetic needs double operations without excess precision");

namespace {

// The vertices read once: n_held of them (one when the vertex stride is 0,
// see polygon.h) into vx, vy.  Whether every coordinate is finite.
bool load_vertices(const char *xs, const char *ys, std::ptrdiff_t step, std::int64_t held,
                   double *vx, double *vy) noexcept {
    bool finite = true;
    for (std::int64_t i = 0; i < held; ++i) {
        vx[i] = geom_load_at(xs, step, i);
        vy[i] = geom_load_at(ys, step, i);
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
    if (static_cast<std::uint64_t>(held) > SIZE_MAX / (8 * sizeof(double))) {
        return 0;
    }
    // The vertices and edge differences, then a fan route's layout.
    const std::size_t fan = geom_fan_layout_doubles(held);
    return 4 * static_cast<std::size_t>(held > 0 ? held : 1) + fan;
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
    polygon.fan = polygon.tree = nullptr;
    polygon.tree_levels = 0;
    polygon.uncovered = nullptr;
    if (held == 0) {
        polygon.vx = polygon.vy = polygon.ex = polygon.ey = storage;
        polygon.n = 0;
        polygon.route = GeomRoute::all_inside;
        return;
    }
    double *ex = storage + 2 * held, *ey = storage + 3 * held;
    double *fan = storage + 4 * held;
    if (exact == 0) {
        edge_differences(vx, vy, held, ex, ey);
        polygon.vx = vx;
        polygon.vy = vy;
        polygon.ex = ex;
        polygon.ey = ey;
        polygon.n = held;
        polygon.route = GeomRoute::rounded;
        polygon.bounded = true;
        for (std::int64_t i = 0; i < held; ++i) {
            polygon.bounded = polygon.bounded && geom_scan_bounded(vx[i], vy[i]);
        }
        if (held > geom_rounded_fan_vertices(block_points) && polygon.finite) {
            polygon.ring = geom_rounded_fan_ring(vx, vy, ex, ey, held, fan, polygon, counts);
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
    geom_exact_polygon_scale(vx, vy, 1, held, polygon.scale);
    polygon.convex_ccw =
        geom_polygon_is_strictly_convex_ccw(reinterpret_cast<const char *>(vx),
                                            reinterpret_cast<const char *>(vy),
                                            sizeof(double), held, &counts) != 0;
    polygon.route = polygon.convex_ccw && held > kGeomFanVertices ? GeomRoute::exact_fan
                                                                 : GeomRoute::exact_scan;
    if (polygon.route == GeomRoute::exact_fan) {
        geom_fan_layout(vx, vy, held, 0, fan, polygon);  // from vertex 0, as the scale
    }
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
