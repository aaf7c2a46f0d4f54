// The kernel's formulas, as inline functions on doubles (or on vectors of
// them, lane by lane): the half-plane distance and the unit normal, the edge
// value of the containment test, the rounded containment test itself, and
// the triangle's weights and blend.
//
// This header is the one copy of every formula.  geom.cpp wraps these in
// the kernel's out-of-line geom_ functions (base/geom.h, which the per-call
// module calls); the array loops, the polygon routines and the mesh's
// queries include it directly so that the compiler can inline the
// arithmetic into loops over whole arrays.  Static inline for the reason
// base/vector.h gives: each instruction set's copy stays in its own file.
//
// Every operation is one IEEE 754 double operation rounded to nearest, in
// the order written.  The build turns contraction into fused multiply-adds
// off (-ffp-contract=off) and refuses excess precision (geom.cpp), so the
// results are the same bits on every IEEE 754 platform and whatever
// instructions the compiler picks: vectorised adds, multiplies, divisions
// and square roots round exactly as the scalar ones do.
//
// Squares are written v * v.  That is the correctly rounded value of
// pow(v, 2.0), which the C library's pow need not deliver, so no library
// routine but the correctly rounded sqrt is ever involved.
#ifndef TESSARINTH_KERNEL_BASE_FORMULAS_H
#define TESSARINTH_KERNEL_BASE_FORMULAS_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/vector.h"

// Whether the plain formula measures a normal whose squared length is s.
// It does while s is a finite normal number: above DBL_MAX it overflowed,
// below DBL_MIN it underflowed to zero or to a subnormal that has lost bits.
// NaN is in range here: a NaN or infinite normal keeps the plain formula.
static inline bool geom_plain_length(double s) noexcept {
    return !(s < DBL_MIN || s > DBL_MAX);
}

#if GEOM_VECTOR_SCAN
// The lanes (all bits set) that geom_plain_length holds for.
static inline GeomVectorMask geom_plain_length(GeomVector s) noexcept {
    return ~((s < DBL_MIN) | (s > DBL_MAX));
}
#endif

// The plain squared length nx^2 + ny^2 of a line's normal.
template <typename T>
static inline T geom_squared_length(T nx, T ny) noexcept {
    return nx * nx + ny * ny;
}

// Signed distance with the normal (nx, ny) already in its final form.  The
// last step of every half-plane distance, so the one place its NaN is
// made canonical.
template <typename T>
static inline T geom_offset(T x1, T y1, T px, T py, T nx, T ny) noexcept {
    return geom_canonical_nan((px - x1) * nx + (py - y1) * ny);
}

// The line's normal by the plain formula, normalised: (nx, ny) / L with
// L = sqrt(nx^2 + ny^2), where (nx, ny) = (y2 - y1, x1 - x2) is the
// direction turned a quarter turn clockwise.  Right wherever
// geom_plain_length holds for that squared length.  (The length of the
// vector from (0, 0) to (nx, ny) squares 0 - nx and 0 - ny, which differ
// from nx and ny at most in sign: the same squares.)
template <typename T>
static inline void geom_unit_normal_plain(T x1, T y1, T x2, T y2, T &nx, T &ny) noexcept {
    nx = y2 - y1;
    ny = x1 - x2;
    const T length = geom_sqrt(geom_squared_length(nx, ny));
    nx = nx / length;
    ny = ny / length;
}

// The normalised normal of a line whose squared length is out of the plain
// range.
//
// With finite components not both zero, the normal is scaled by the power
// of two that brings its larger component into [0.5, 1).  Scaling by a
// power of two is exact (at worst it drops bits of a component some 2^1000
// times smaller than the other, which cannot reach the result) and keeps
// the direction; the scaled normal's squared length lies in [0.25, 2), far
// from both ends of the range, so the plain formula applies to it:
// L = sqrt(sx*sx + sy*sy), nx = sx / L, ny = sy / L.  That is what the plain
// formula would give if doubles had no exponent limits, and where the plain
// range holds the two agree bit for bit (the scale cancels exactly).
// The zero normal of a line whose points coincide, and a normal with an
// infinite or NaN component, keep the plain formula: NaN.
static inline void geom_unit_normal_rescaled(double x1, double y1, double x2,
                                             double y2, double &nx,
                                             double &ny) noexcept {
    nx = y2 - y1;
    ny = x1 - x2;
    if (!(std::isfinite(nx) && std::isfinite(ny) && (nx != 0.0 || ny != 0.0))) {
        geom_unit_normal_plain(x1, y1, x2, y2, nx, ny);
        return;
    }
    int exponent = 0;
    std::frexp(std::fmax(std::fabs(nx), std::fabs(ny)), &exponent);
    nx = std::ldexp(nx, -exponent);
    ny = std::ldexp(ny, -exponent);
    const double length = std::sqrt(geom_squared_length(nx, ny));
    nx = nx / length;
    ny = ny / length;
}

// The normal that geom_half_plane multiplies by: normalised (rescaling a
// line out of the plain range) when normalise != 0, else the raw
// (y2 - y1, x1 - x2), whose offset is the distance times the line's length.
static inline void geom_line_normal(double x1, double y1, double x2, double y2,
                                    int normalise, double &nx,
                                    double &ny) noexcept {
    nx = y2 - y1;
    ny = x1 - x2;
    if (normalise == 0) {
        return;
    }
    if (geom_plain_length(geom_squared_length(nx, ny))) {
        geom_unit_normal_plain(x1, y1, x2, y2, nx, ny);
    } else {
        geom_unit_normal_rescaled(x1, y1, x2, y2, nx, ny);
    }
}

// Normalised signed distance by the plain formula (see above).
template <typename T>
static inline T geom_half_plane_plain(T x1, T y1, T x2, T y2, T px, T py) noexcept {
    T nx, ny;
    geom_unit_normal_plain(x1, y1, x2, y2, nx, ny);
    return geom_offset(x1, y1, px, py, nx, ny);
}

// Normalised signed distance for a line out of the plain range.
static inline double geom_half_plane_rescaled(double x1, double y1, double x2,
                                              double y2, double px,
                                              double py) noexcept {
    double nx, ny;
    geom_unit_normal_rescaled(x1, y1, x2, y2, nx, ny);
    return geom_offset(x1, y1, px, py, nx, ny);
}

// Signed distance of (px, py) from the line through (x1, y1) and (x2, y2),
// positive to the right.  normalise == 0 gives the distance times the
// line's length: the containment test's edge value, bit for bit, except
// that a NaN is the canonical one (the test only asks e <= 0, which any NaN
// fails).  The
// normal depends on the line alone, so a caller with one line for many
// points may take it once from geom_line_normal and apply geom_offset to
// each point: the same operations, the same bits.
static inline double geom_half_plane(double x1, double y1, double x2,
                                     double y2, double px, double py,
                                     int normalise) noexcept {
    double nx, ny;
    geom_line_normal(x1, y1, x2, y2, normalise, nx, ny);
    return geom_offset(x1, y1, px, py, nx, ny);
}

#if GEOM_VECTOR_SCAN
// geom_half_plane of kGeomVectorLanes pairs side by side, each lane the
// same bits.  Normalised, every lane first takes the plain formula; the
// lanes whose line's squared length left the plain range (rare: lines
// longer than about 1e154 or shorter than 1e-154) are then redone one by
// one with the rescaled formula: geom_half_plane's own branch, taken lane
// by lane.
static inline GeomVector geom_half_plane_lanes(GeomVector x1, GeomVector y1, GeomVector x2,
                                               GeomVector y2, GeomVector px, GeomVector py,
                                               int normalise) noexcept {
    if (normalise == 0) {
        return geom_offset(x1, y1, px, py, y2 - y1, x1 - x2);  // geom_line_normal's raw normal
    }
    GeomVector value = geom_half_plane_plain(x1, y1, x2, y2, px, py);
    const GeomVectorMask plain = geom_plain_length(geom_squared_length(y2 - y1, x1 - x2));
    if (geom_any(~plain)) {
        for (int l = 0; l < kGeomVectorLanes; ++l) {
            if (plain[l] == 0) {
                value[l] = geom_half_plane_rescaled(x1[l], y1[l], x2[l], y2[l], px[l], py[l]);
            }
        }
    }
    return value;
}
#endif

// The two products of an edge value, from the edge's own differences
// ex = xi - xj and ey = yj - yi (taken once per edge by a caller with many
// points): t1 = ex (py - yi), t2 = ey (px - xi).  The one copy of the
// expression; every scan, block scan and exact filter forms it here, so all
// of them see the same bits.
//
// T is double, or a vector of doubles (the block scan's points side by side):
// the same operations, lane by lane.  E, the edge's type, is double (one edge
// for all the points) or the same vector as T (each lane's own edge: a
// polygon per point).
template <typename E, typename T>
static inline void geom_edge_products(E ex, E ey, E xi, E yi, T px, T py, T &t1,
                                      T &t2) noexcept {
    t1 = ex * (py - yi);
    t2 = ey * (px - xi);
}

// The edge value t1 + t2 from the edge's differences (see above).
template <typename E, typename T>
static inline T geom_edge_value_of(E ex, E ey, E xi, E yi, T px, T py) noexcept {
    T t1, t2;
    geom_edge_products(ex, ey, xi, yi, px, py, t1, t2);
    return t1 + t2;
}

// The same from the point's differences from the edge's first vertex,
// dx = px - xi and dy = py - yi, formed once for the many edges that share
// that vertex (the fan's rays from its apex): the same operations.
template <typename T>
static inline T geom_edge_value_from(double ex, double ey, T dx, T dy) noexcept {
    return ex * dy + ey * dx;
}

// The edge value of edge (xi, yi) -> (xj, yj) for the point (px, py):
// positive strictly right of the edge.  Equal, bit for bit, to
// geom_half_plane(xi, yi, xj, yj, px, py, 0).  T is double, or a vector of
// doubles: each lane its own edge and point.
template <typename T>
static inline T geom_edge_value(T xi, T yi, T xj, T yj, T px, T py) noexcept {
    return geom_edge_value_of(xi - xj, yj - yi, xi, yi, px, py);
}

// Whether an edge value leaves the point inside: not positive, and a NaN
// rejects (the test is e <= 0, false for NaN), the scan's test below.  T is
// double, or a vector of doubles (a mask of the lanes then): the branch-free
// loops over a polygon per point ask it lane by lane.
template <typename T>
static inline auto geom_edge_admits(T e) noexcept -> decltype(e <= 0.0) {
    return e <= 0.0;
}

// A polygon per point of at most this many vertices is tested by the
// branch-free loop over vector lanes (every edge of each point's own
// polygon, the verdicts ANDed: the array loops' layouts), more by the scan
// below, whose early exit then saves more than its one mispredicted branch
// a point costs, and whose reads need no gathering into lanes.  Measured
// with polygons of 3 to 64 vertices on each instruction set: up to 8 the
// lanes took 0.2-0.7x the scan's time everywhere; at 12 the AVX-512 loops,
// which gather the vertices into lanes one by one, only matched the scan,
// and at 16 and more they lost to it.
constexpr std::int64_t kGeomLanesVertices = 8;

// Containment in a convex counter-clockwise polygon whose vertex i lies at
// x = xs + i * step, y = ys + i * step (addresses and step in bytes), so
// that two parallel arrays and an interleaved (n, 2) array are both read in
// place.  1 when no edge value is positive, stopping at the first edge that
// rejects.  A NaN edge value rejects too (the test is !(e <= 0)): NaN and
// infinite points are inside nothing.  n <= 0 gives 1.  This is the default
// test's definition, which every faster route (the block scan of
// polygon/scan.h, the fan of polygon/rounded_fan.h) reproduces bit for bit
// and falls back on; it is the per-call module's geom_point_in_polygon_convex
// (geom.cpp), hence here with the formulas rather than with the polygons.
static inline int geom_point_in_polygon_strided(double px, double py,
                                                const char *xs, const char *ys,
                                                std::ptrdiff_t step,
                                                std::int64_t n) noexcept {
    if (n <= 0) {
        return 1;
    }
    const double x0 = geom_load(xs);
    const double y0 = geom_load(ys);
    double xi = x0;
    double yi = y0;
    for (std::int64_t i = 0; i < n; ++i) {
        double xj = x0;  // the last vertex joins the first
        double yj = y0;
        if (i + 1 < n) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i + 1) * step;
            xj = geom_load(xs + at);
            yj = geom_load(ys + at);
        }
        if (!(geom_edge_value(xi, yi, xj, yj, px, py) <= 0.0)) {
            return 0;
        }
        xi = xj;
        yi = yj;
    }
    return 1;
}

// Height at (px, py) of the plane through (xk, yk, zk), by barycentric
// coordinates; extrapolated outside the triangle.  Collinear vertices make
// det zero and the result infinite or NaN, unguarded (the canonical NaN).
// In steps for callers that sample several heights at one point, or that
// keep a triangle's differences: the numerators of the weights and twice
// the signed area from the rounded differences of the coordinates, the
// weights, then the blend of the heights (T of the blend: double, or a
// vector of the heights of several fields with the weights in every lane).
//
// The differences: dx = px - x3, dy = py - y3, a = y2 - y3, b = x3 - x2,
// c = y3 - y1, d = x1 - x3, e = y1 - y3 (e is -c, but for the sign of a
// zero, which the products keep: both are computed).
template <typename T>
static inline void geom_triangle_numerators(T dx, T dy, T a, T b, T c, T d, T e, T &n1, T &n2,
                                            T &det) noexcept {
    det = e * b + a * d;   // twice the signed area
    n1 = dx * a + dy * b;  // det * l1: the edge 2 -> 3
    n2 = c * dx + dy * d;  // det * l2: the edge 3 -> 1
}

template <typename T>
static inline void geom_triangle_divide(T n1, T n2, T det, T &l1, T &l2, T &l3) noexcept {
    l1 = n1 / det;
    l2 = n2 / det;
    l3 = (1.0 - l1) - l2;
}

template <typename T>
static inline void geom_triangle_weights(T px, T py, T x1, T y1, T x2, T y2, T x3, T y3, T &l1,
                                         T &l2, T &l3) noexcept {
    T n1, n2, det;
    geom_triangle_numerators(px - x3, py - y3, y2 - y3, x3 - x2, y3 - y1, x1 - x3, y1 - y3, n1,
                             n2, det);
    geom_triangle_divide(n1, n2, det, l1, l2, l3);
}

template <typename T>
static inline T geom_triangle_blend(T l1, T l2, T l3, T z1, T z2, T z3) noexcept {
    return geom_canonical_nan((l1 * z1 + l2 * z2) + l3 * z3);
}

template <typename T>
static inline T geom_triangle(T px, T py, T x1, T y1, T z1, T x2, T y2, T z2, T x3, T y3,
                              T z3) noexcept {
    T l1, l2, l3;
    geom_triangle_weights(px, py, x1, y1, x2, y2, x3, y3, l1, l2, l3);
    return geom_triangle_blend(l1, l2, l3, z1, z2, z3);
}

// The slope (dz/dx, dz/dy) of the plane through (xk, yk, zk): the
// derivatives of geom_triangle's height, from the same differences a, b, c,
// d and det, and the heights' differences z1 - z3 and z2 - z3.  Collinear
// vertices make det zero and the slope infinite or NaN (the canonical NaN).
static inline void geom_triangle_gradient(double x1, double y1, double z1, double x2, double y2,
                                          double z2, double x3, double y3, double z3, double &gx,
                                          double &gy) noexcept {
    const double a = y2 - y3, b = x3 - x2, c = y3 - y1, d = x1 - x3, e = y1 - y3;
    const double det = e * b + a * d;
    const double z13 = z1 - z3, z23 = z2 - z3;
    gx = geom_canonical_nan((a * z13 + c * z23) / det);
    gy = geom_canonical_nan((b * z13 + d * z23) / det);
}

// The point of the segment (x1, y1) -> (x2, y2) nearest to (px, py): its
// parameter s in [0, 1] (the point x1 + s (x2 - x1), y1 + s (y2 - y1)) and
// the squared distance to it.  s is the projection's parameter clamped to
// [0, 1] (a NaN one, of a segment whose squared length underflows to zero,
// taken as 0); the distance is measured from the point's offset from
// (x1, y1) minus s times the segment.
static inline double geom_nearest_on_edge(double x1, double y1, double x2, double y2, double px,
                                          double py, double &s) noexcept {
    const double dx = x2 - x1, dy = y2 - y1;
    const double ox = px - x1, oy = py - y1;
    const double t = (ox * dx + oy * dy) / (dx * dx + dy * dy);
    s = t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0;
    const double ex = ox - s * dx, ey = oy - s * dy;
    return ex * ex + ey * ey;
}

// Whether the edge (x1, y1) -> (x2, y2) is longer than the length whose
// square is limit (L * L, rounded): dx*dx + dy*dy > limit on the rounded
// differences.  False for a NaN square.
static inline bool geom_edge_longer(double x1, double y1, double x2, double y2,
                                    double limit) noexcept {
    const double dx = x2 - x1, dy = y2 - y1;
    return dx * dx + dy * dy > limit;
}

#endif  // TESSARINTH_KERNEL_BASE_FORMULAS_H
