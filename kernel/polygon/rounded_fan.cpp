// The default test's fan route (rounded_fan.h): its preparation (the ring,
// the range, exact strict convexity and the certificate (*) of every vertex
// far from every edge not incident to it) and the answer for one point.
#include "polygon/rounded_fan.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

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
// Which vertices need the check.  The vertices where E_j >= -delta_j lie
// in a closed half-plane, and a line meets the boundary of a convex polygon
// in at most two points (or along one edge), so they form one run of the
// ring, and v_j is among them.  Walking from v_{j+2} on, and from v_{j-1}
// back, to the first vertex each way that the check passes at (which is
// outside that half-plane, so outside the run), every vertex beyond those
// two is outside the run: E_j < -delta_j there.  The vertices walked over
// before a pass are those (*) may not hold at; for most edges there are
// none, the check passing at v_{j+2} and v_{j-1} at once.
bool far_from_edge(double a, double c, double xj, double yj, double qx, double qy,
                   double delta) noexcept {
    double t1, t2;
    geom_edge_products(a, c, xj, yj, qx, qy, t1, t2);
    const double e = t1 + t2;
    const double margin = kFar * (std::fabs(t1) + std::fabs(t2)) + kMargin * delta;
    return e < -margin;
}

// At most this many vertices walked over each way from one edge, and in
// all, before the route gives up on a polygon: a vertex within rounding of
// many edges' lines would leave too much of the fan to the scan.
constexpr std::int64_t kWalk = 16;
constexpr int kNear = 256;

// A vertex the check did not pass at for an edge not incident to it.
struct Near {
    std::int64_t edge, vertex;
};

// The halving steps whose vertices the breadth-first tree holds: all but
// the last kWindowSteps, which read a window of a few neighbouring vertices
// of the ring (at most 2^kWindowSteps + 1).
constexpr int kWindowSteps = 3;

int tree_levels(std::int64_t m) noexcept {
    const int steps = geom_fan_steps(m);
    return steps > kWindowSteps ? steps - kWindowSteps : 0;
}

std::size_t tree_doubles(std::int64_t m) noexcept {
    return 2 * ((std::size_t{1} << tree_levels(m)) - 1);
}

// The tree's nodes from `node` down (breadth-first numbering, the root 0,
// node i's children 2i + 1 and 2i + 2): the node of `level` whose search
// range starts at lo tests the ray to vertex lo + half[level], and its
// children start at lo (the ray's side rejected) and at lo + half[level].
// Depth-first, so that each node costs one step (its range's start passed
// down, not rebuilt from the node's number bit by bit).
void fill_tree(double *tree, const double *rays, const std::int64_t *half, int levels,
               std::int64_t node, std::int64_t lo, int level) noexcept {
    const std::int64_t mid = lo + half[level];
    tree[2 * node] = rays[2 * mid];
    tree[2 * node + 1] = rays[2 * mid + 1];
    if (level + 1 < levels) {
        fill_tree(tree, rays, half, levels, 2 * node + 1, lo, level + 1);
        fill_tree(tree, rays, half, levels, 2 * node + 2, mid, level + 1);
    }
}

}  // namespace

std::size_t geom_fan_layout_doubles(std::int64_t n) noexcept {
    if (n < 3) {
        return 0;
    }
    if (static_cast<std::uint64_t>(n) > SIZE_MAX / (8 * sizeof(double))) {
        return 0;
    }
    const std::size_t m = static_cast<std::size_t>(n);
    // the ring and its two repeated pairs, the rays, the tree, a byte per
    // triangle
    return 2 * (m + 2) + 2 * m + tree_doubles(n) + (m + sizeof(double) - 1) / sizeof(double);
}

void geom_fan_layout(const double *vx, const double *vy, std::int64_t m, std::int64_t apex,
                     double *storage, GeomPreparedPolygon &polygon) noexcept {
    double *fan = storage;
    for (std::int64_t t = 0; t < m + 2; ++t) {
        std::int64_t i = apex + (t < m ? t : t - m);
        i = i < m ? i : i - m;
        fan[2 * t] = vx[i];
        fan[2 * t + 1] = vy[i];
    }
    // The rays' differences, as the search's edge values form them.
    double *rays = fan + 2 * (m + 2);
    const double x0 = fan[0], y0 = fan[1];
    for (std::int64_t t = 0; t < m; ++t) {
        rays[2 * t] = x0 - fan[2 * t];
        rays[2 * t + 1] = fan[2 * t + 1] - y0;
    }
    const int levels = tree_levels(m);
    double *tree = rays + 2 * m;
    // The halves of the search's steps, the same for every point.
    std::int64_t half[64];
    std::int64_t count = m - 2;
    for (int level = 0; level < levels; ++level) {
        half[level] = count / 2;
        count -= half[level];
    }
    if (levels > 0) {
        fill_tree(tree, rays, half, levels, 0, 1, 0);
    }
    polygon.fan = fan;
    polygon.rays = rays;
    polygon.tree = tree;
    polygon.tree_levels = levels;
    polygon.ring = m;
}

std::int64_t geom_rounded_fan_ring(const double *vx, const double *vy, const double *ex,
                                   const double *ey, std::int64_t n, double *storage,
                                   GeomPreparedPolygon &polygon, GeomExactCounts &counts) noexcept {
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
        // (compares: every value is finite here, and a libm call per
        // vertex cost more than the rest of the loop)
        xmin = vx[i] < xmin ? vx[i] : xmin;
        xmax = vx[i] > xmax ? vx[i] : xmax;
        ymin = vy[i] < ymin ? vy[i] : ymin;
        ymax = vy[i] > ymax ? vy[i] : ymax;
    }
    if (geom_polygon_is_strictly_convex_ccw(reinterpret_cast<const char *>(vx),
                                            reinterpret_cast<const char *>(vy), sizeof(double), m,
                                            &counts) == 0) {
        return 0;
    }
    // The walks of the two ways from one edge must not meet.
    const bool walks = m > 2 * kWalk + 4;
    Near near[kNear];
    int found = 0;
    const double rx = xmax - xmin, ry = ymax - ymin;
    for (std::int64_t j = 0; j < m; ++j) {
        const double a = ex[j], c = ey[j];
        const double delta = kDelta * (std::fabs(a) * ry + std::fabs(c) * rx) + kDeltaFloor;
        const std::int64_t before = j > 0 ? j - 1 : m - 1;
        const std::int64_t after = j + 2 < m ? j + 2 : j + 2 - m;
        if (far_from_edge(a, c, vx[j], vy[j], vx[before], vy[before], delta) &&
            far_from_edge(a, c, vx[j], vy[j], vx[after], vy[after], delta)) {
            continue;  // the common case: no vertex near edge j
        }
        for (const std::int64_t way : {std::int64_t{1}, std::int64_t{-1}}) {
            std::int64_t i = way > 0 ? after : before;
            for (std::int64_t walked = 0; !far_from_edge(a, c, vx[j], vy[j], vx[i], vy[i], delta);
                 ++walked) {
                if (!walks || walked == kWalk || found == kNear) {
                    return 0;
                }
                near[found++] = {j, i};
                i = (i + way + m) % m;
            }
        }
    }
    // The apex: the first vertex that every edge not incident to it is
    // certified for (vertex 0 unless it is near some edge's line).
    std::int64_t apex = 0;
    for (bool taken = true; taken;) {
        taken = false;
        for (int f = 0; f < found; ++f) {
            const std::int64_t j = near[f].edge;
            if (near[f].vertex == apex && j != apex && j != (apex + m - 1) % m) {
                taken = true;
            }
        }
        apex += taken ? 1 : 0;
        if (apex == m) {
            return 0;
        }
    }
    geom_fan_layout(vx, vy, m, apex, storage, polygon);
    // The triangles of the fan from the apex (k of vertices 0, k, k + 1 of
    // the fan's ring) that have a vertex the check did not pass at for an
    // edge outside their S = {m-1, 0, k-1, k, k+1}: their points take the
    // scan.
    unsigned char *uncovered =
        reinterpret_cast<unsigned char *>(storage + 2 * (m + 2) + 2 * m + tree_doubles(m));
    for (std::int64_t k = 0; k < m; ++k) {
        uncovered[k] = 0;
    }
    bool any = false;
    for (int f = 0; f < found; ++f) {
        const std::int64_t j = (near[f].edge - apex + m) % m;
        const std::int64_t i = (near[f].vertex - apex + m) % m;
        for (const std::int64_t k : {i - 1, i}) {
            const bool in_s = j == m - 1 || j == 0 || j == k - 1 || j == k || j == k + 1;
            if (k >= 1 && k <= m - 2 && !in_s) {
                uncovered[k] = 1;
                any = true;
            }
        }
    }
    polygon.uncovered = any ? uncovered : nullptr;
    geom_exact_polygon_scale(polygon.fan, polygon.fan + 1, 2, m, polygon.scale);
    return m;
}

int geom_rounded_fan_point(double px, double py, const GeomPreparedPolygon &polygon,
                           GeomExactCounts &counts) noexcept {
    if (!(std::isfinite(px) && std::isfinite(py))) {
        return 2;
    }
    const double *fan = polygon.fan;
    const std::int64_t m = polygon.ring;
    // Vertex i of the fan's ring (i <= m + 1: the apex and the next repeated).
    const auto x = [fan](std::int64_t i) { return fan[2 * i]; };
    const auto y = [fan](std::int64_t i) { return fan[2 * i + 1]; };
    const auto edge = [&](std::int64_t i) {
        return geom_edge_value(x(i), y(i), x(i + 1), y(i + 1), px, py);
    };
    const double x0 = x(0), y0 = y(0);
    const double bound = geom_exact_point_bound(px, py, x0, y0, polygon.scale);
    std::int64_t fallbacks = 0, tests = 2;
    // The value of an edge the point lies exactly right of, if there is one.
    double named = 0.0;
    const double first = edge(0);
    const double last = edge(m - 1);
    int inside = 2;
    if (geom_exact_side(first, bound, x0, y0, x(1), y(1), px, py, fallbacks) > 0) {
        named = first;
    } else if (geom_exact_side(last, bound, x(m - 1), y(m - 1), x0, y0, px, py, fallbacks) > 0) {
        named = last;
    } else {
        // The fan triangle: the last k in [1, m - 2] left of or on the ray to k.
        std::int64_t lo = 1;
        for (std::int64_t count = m - 2; count > 1; ++tests) {
            const std::int64_t half = count / 2;
            const std::int64_t mid = lo + half;
            const double e = geom_edge_value_of(polygon.rays[2 * mid], polygon.rays[2 * mid + 1],
                                                x0, y0, px, py);
            lo = geom_exact_side(e, bound, x0, y0, x(mid), y(mid), px, py, fallbacks) <= 0 ? mid
                                                                                           : lo;
            count -= half;
        }
        const double at = edge(lo);
        ++tests;
        if (geom_exact_side(at, bound, x(lo), y(lo), x(lo + 1), y(lo + 1), px, py, fallbacks) > 0) {
            named = at;
        } else {
            // In triangle lo: the edges of S decide (rounded_fan.h), and in a
            // triangle the certificate leaves uncovered also the edges whose
            // lines its vertices lo and lo + 1 may lie within rounding of:
            // the walks of the preparation reach at most kWalk vertices past
            // an edge's ends, so those edges are among lo - kWalk - 1 ..
            // lo + kWalk + 1.
            const double before = edge(lo - 1);
            const double after = edge(lo + 1);
            bool in = first <= 0.0 && last <= 0.0 && before <= 0.0 && at <= 0.0 && after <= 0.0;
            if (polygon.uncovered != nullptr && polygon.uncovered[lo] != 0) {
                for (std::int64_t d = -kWalk - 1; d <= kWalk + 1; ++d) {
                    const std::int64_t j = ((lo + d) % m + m) % m;
                    in = in && edge(j) <= 0.0;
                }
            }
            inside = in ? 1 : 0;
        }
    }
    if (inside == 2 && !(named <= 0.0)) {
        inside = 0;  // the scan rejects at that edge
    }
    counts.filtered += tests - fallbacks;
    counts.fallbacks += fallbacks;
    return inside;
}
