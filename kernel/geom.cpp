#include "geom.h"

#include <cfloat>
#include <cmath>

// Excess precision (x87 arithmetic, FLT_EVAL_METHOD == 2) would round
// intermediates to 80 bits and change results; SSE2 and AArch64 give 0.
static_assert(FLT_EVAL_METHOD == 0,
              "the kernel needs double arithmetic without excess precision");

// A note on squares: std::pow(v, 2.0) is written as the algorithm states it.
// GCC and Clang fold it to v * v, the correctly rounded square, but only when
// optimising: unoptimised, they call the C library's pow, which need not
// round the square correctly, so results would depend on the platform's libm.
// The build always optimises this file; other builds must too.
#ifndef __OPTIMIZE__
#error "compile the kernel with optimisation (-O1 or more): pow(v, 2.0) must fold to v * v"
#endif

// dx^2 + dy^2 without scaling: the squared length behind geom_distance.
static double sum_of_squares(double dx, double dy) noexcept {
    return std::pow(dx, 2.0) + std::pow(dy, 2.0);
}

double geom_distance(double ax, double ay, double bx, double by) noexcept {
    return std::sqrt(sum_of_squares(ax - bx, ay - by));
}

double geom_dot(double ax, double ay, double bx, double by) noexcept {
    return ax * bx + ay * by;
}

// Normalising the normal (nx, ny).
//
// The length is the plain sqrt(nx^2 + ny^2) of geom_distance, kept bit for
// bit while that sum of squares is a finite normal number.  Outside that
// range the plain formula gives wrong answers for a perfectly good line:
// above about 1.34e154 the sum overflows to infinity (every distance would
// come out as 0), below about 1.5e-162 the squares underflow to 0 (NaN) or to
// subnormals that have lost most of their bits.  For such a line, with finite
// components not both zero, the normal is first scaled by a power of two so
// that its larger component lies in [0.5, 1); the scaling is exact (at worst
// it drops bits of a component some 2^1000 times smaller than the other,
// which cannot reach the result), and the direction is unchanged.  The
// length of the scaled normal comes from hypot, which neither overflows nor
// underflows there.  The zero normal of a line whose points coincide, and
// normals with an infinite or NaN component, keep the plain formula: NaN.
static bool rescalable(double nx, double ny) noexcept {
    return std::isfinite(nx) && std::isfinite(ny) && (nx != 0.0 || ny != 0.0);
}

double geom_half_plane_distance(double x1, double y1, double x2, double y2,
                                double px, double py, int normalise) noexcept {
    // The line's direction (x2 - x1, y2 - y1) turned a quarter turn
    // clockwise: it points to the right of the line.
    double nx = y2 - y1;
    double ny = x1 - x2;
    if (normalise != 0) {
        // geom_distance(0, 0, nx, ny), with its sum of squares kept in view.
        const double squared = sum_of_squares(0.0 - nx, 0.0 - ny);
        const bool plain_range = squared >= DBL_MIN && squared <= DBL_MAX;
        double length;
        if (plain_range || !rescalable(nx, ny)) {
            length = std::sqrt(squared);
        } else {
            int exponent = 0;
            std::frexp(std::fmax(std::fabs(nx), std::fabs(ny)), &exponent);
            nx = std::ldexp(nx, -exponent);
            ny = std::ldexp(ny, -exponent);
            length = std::hypot(nx, ny);
        }
        nx = nx / length;
        ny = ny / length;
    }
    return geom_dot(px - x1, py - y1, nx, ny);
}

int geom_point_in_polygon_convex(double px, double py, const double *xs,
                                 const double *ys, std::int64_t n) noexcept {
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t j = i + 1 < n ? i + 1 : 0;
        // geom_half_plane_distance(xs[i], ys[i], xs[j], ys[j], px, py, 0),
        // bit for bit: positive strictly right of edge i -> j, and with
        // counter-clockwise vertices the interior lies left of every edge.
        const double e = (xs[i] - xs[j]) * (py - ys[i]) +
                         (ys[j] - ys[i]) * (px - xs[i]);
        // Written as !(e <= 0) rather than e > 0 so that a NaN edge value
        // rejects: otherwise every NaN or infinite point would be "inside".
        if (!(e <= 0.0)) {
            return 0;
        }
    }
    return 1;
}

double geom_interpolate_triangle(double px, double py, double x1, double y1,
                                 double z1, double x2, double y2, double z2,
                                 double x3, double y3, double z3) noexcept {
    // Twice the signed area of the triangle; zero (collinear vertices) makes
    // the weights infinite or NaN, which is passed on unguarded.
    const double det = (y1 - y3) * (x3 - x2) + (y2 - y3) * (x1 - x3);
    const double l1 = ((px - x3) * (y2 - y3) + (py - y3) * (x3 - x2)) / det;
    const double l2 = ((y3 - y1) * (px - x3) + (py - y3) * (x1 - x3)) / det;
    const double l3 = (1.0 - l1) - l2;
    return (l1 * z1 + l2 * z2) + l3 * z3;
}
