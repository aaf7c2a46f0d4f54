// The default test's fan route (rounded_fan.h): its preparation (the ring,
// the range, exact strict convexity and the certificate (*) of every vertex
// far from every edge not incident to it) and the answer for one point.
#include "polygon/rounded_fan.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "base/formulas.h"
#include "polygon/exact.h"
#include "polygon/exact_block.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the certificate needs double operations without excess precision");

namespace {

// The range that keeps every value of the derivation finite.
constexpr double kLargest = 0x1p500;
// delta_j = fl(fl(kDelta * fl(fl(|a_j| Ry) + fl(|c_j| Rx))) + kDeltaFloor).
constexpr double kDelta = 0x1p-51;
constexpr double kDeltaFloor = 0x1p-1000;
// A vertex q is far from edge j when its rounded value e, with
// T' = fl(|t1| + |t2|), satisfies e < -fl(fl(kFar T') + fl(kMargin delta_j)).
constexpr double kFar = 0x1p-51;
constexpr double kMargin = 1.0 + 0x1p-20;

// Certificate (*) of rounded_fan.h, for a ring that is strictly convex
// and counter-clockwise (exactly), with coordinates of magnitude <= 2^500
// and bounding box widths Rx = fl(xmax - xmin), Ry = fl(ymax - ymin).
// eps = 2^-53, eta = 2^-1075.
//
// delta_j exceeds the error bound for every point p of the polygon.  Such
// a p lies in the box, so |px - x_j| <= xmax - xmin <= (1 + eps) Rx (Ry
// alike); the rounded differences and products add a factor (1 + eps) each
// and eta per product: T <= (1 + eps)^3 X + 2 eta, X = |a_j| Ry + |c_j| Rx,
// and the bound of exact_sign.cpp is then at most 3eps (1 + eps)^4 X + 3 eta.
// Each of the four roundings in forming delta_j loses at most a factor
// (1 - eps) and eta, so delta_j >= (1 - eps)(4eps (1 - eps)^3 X + 2^-1000 - 2 eta),
// more than that.  (Nothing overflows: X < 2^1004.)
//
// The check at a vertex q makes E_j(q) < -delta_j.  e < 0 gives s < 0 and
// s <= e / (1 + eps); T <= T' / (1 - eps); so
//   E <= s + 3eps (1 + eps) T + 2(1 + eps)^2 eta
//     <  -C / (1 + eps) + 3eps (1 + eps) T' / (1 - eps) + 3 eta,
// and C >= (1 - eps)^2 (4eps T' + kMargin delta_j) - 2 eta: the terms in T'
// sum to a negative amount, and those in delta_j to at most
// -(1 + 2^-20 - 4eps) delta_j + 5 eta < -delta_j, as delta_j >= 2^-1001.
//
// Only the vertices j - 1 and j + 2 need the check.  Along the ring from
// v_{j+1} round to v_j, the exact E_j of a strictly convex polygon first
// falls and then rises: its change along edge i is |d_j||d_i| sin(theta_j -
// theta_i) up to a positive factor, and the direction theta_i of the edges
// turns monotonically once round, through the half-turn of one sign, then the
// other.  So over the vertices other than j and j + 1 its largest value is at
// one end, v_{j+2} or v_{j-1}.
bool far_from_edge(double a, double c, double xj, double yj, double qx, double qy,
                   double delta) noexcept {
    double t1, t2;
    geom_edge_products(a, c, xj, yj, qx, qy, t1, t2);
    const double e = t1 + t2;
    const double margin = kFar * (std::fabs(t1) + std::fabs(t2)) + kMargin * delta;
    return e < -margin;
}

}  // namespace

std::int64_t geom_rounded_fan_ring(const double *vx, const double *vy, const double *ex,
                                   const double *ey, std::int64_t n, double *scale,
                                   GeomExactCounts &counts) noexcept {
    std::int64_t m = n;
    if (n >= 1 && vx[n - 1] == vx[0] && vy[n - 1] == vy[0]) {
        m = n - 1;  // the closing vertex: a zero-length edge
    }
    if (m < 3) {
        return 0;
    }
    double xmin = vx[0], xmax = vx[0], ymin = vy[0], ymax = vy[0];
    for (std::int64_t i = 0; i < n; ++i) {
        if (!(std::fabs(vx[i]) <= kLargest && std::fabs(vy[i]) <= kLargest)) {
            return 0;  // NaN included
        }
        xmin = std::fmin(xmin, vx[i]);
        xmax = std::fmax(xmax, vx[i]);
        ymin = std::fmin(ymin, vy[i]);
        ymax = std::fmax(ymax, vy[i]);
    }
    if (geom_polygon_is_strictly_convex_ccw(reinterpret_cast<const char *>(vx),
                                            reinterpret_cast<const char *>(vy), sizeof(double), m,
                                            &counts) == 0) {
        return 0;
    }
    const double rx = xmax - xmin, ry = ymax - ymin;
    for (std::int64_t j = 0; j < m; ++j) {
        const double a = ex[j], c = ey[j];
        const double delta = kDelta * (std::fabs(a) * ry + std::fabs(c) * rx) + kDeltaFloor;
        const std::int64_t before = j > 0 ? j - 1 : m - 1;
        const std::int64_t after = j + 2 < m ? j + 2 : j + 2 - m;
        if (!far_from_edge(a, c, vx[j], vy[j], vx[before], vy[before], delta) ||
            !far_from_edge(a, c, vx[j], vy[j], vx[after], vy[after], delta)) {
            return 0;
        }
    }
    geom_exact_polygon_scale(vx, vy, ex, ey, m, scale);
    return m;
}

int geom_rounded_fan_point(double px, double py, const GeomPreparedPolygon &polygon,
                           GeomExactCounts &counts) noexcept {
    if (!(std::isfinite(px) && std::isfinite(py))) {
        return 2;
    }
    const double *vx = polygon.vx, *vy = polygon.vy, *ex = polygon.ex, *ey = polygon.ey;
    const std::int64_t m = polygon.ring;
    const double x0 = vx[0], y0 = vy[0];
    const double bound = geom_exact_point_bound(px, py, x0, y0, polygon.scale);
    std::int64_t fallbacks = 0, tests = 2;
    // The value of an edge the point lies exactly right of, if there is one.
    double named = 0.0;
    const double first = geom_edge_value_of(ex[0], ey[0], x0, y0, px, py);
    const double last = geom_edge_value_of(ex[m - 1], ey[m - 1], vx[m - 1], vy[m - 1], px, py);
    int inside = 2;
    if (geom_exact_side(first, bound, x0, y0, vx[1], vy[1], px, py, fallbacks) > 0) {
        named = first;
    } else if (geom_exact_side(last, bound, vx[m - 1], vy[m - 1], x0, y0, px, py, fallbacks) > 0) {
        named = last;
    } else {
        // The fan triangle: the last k in [1, m - 2] left of or on the ray to k.
        std::int64_t lo = 1;
        for (std::int64_t count = m - 2; count > 1; ++tests) {
            const std::int64_t half = count / 2;
            const std::int64_t mid = lo + half;
            const double e = geom_edge_value_of(x0 - vx[mid], vy[mid] - y0, x0, y0, px, py);
            lo = geom_exact_side(e, bound, x0, y0, vx[mid], vy[mid], px, py, fallbacks) <= 0 ? mid
                                                                                             : lo;
            count -= half;
        }
        const double at = geom_edge_value_of(ex[lo], ey[lo], vx[lo], vy[lo], px, py);
        ++tests;
        if (geom_exact_side(at, bound, vx[lo], vy[lo], vx[lo + 1], vy[lo + 1], px, py, fallbacks) >
            0) {
            named = at;
        } else {
            // In triangle lo: the edges of S decide (rounded_fan.h).
            const double before =
                geom_edge_value_of(ex[lo - 1], ey[lo - 1], vx[lo - 1], vy[lo - 1], px, py);
            const double after =
                geom_edge_value_of(ex[lo + 1], ey[lo + 1], vx[lo + 1], vy[lo + 1], px, py);
            inside = first <= 0.0 && last <= 0.0 && before <= 0.0 && at <= 0.0 && after <= 0.0;
        }
    }
    if (inside == 2 && !(named <= 0.0)) {
        inside = 0;  // the scan rejects at that edge
    }
    counts.filtered += tests - fallbacks;
    counts.fallbacks += fallbacks;
    return inside;
}
