/*
 * Gives the inline geometry formulas external linkage, each function passing its arguments
 * straight through so results match the inlined array loops.
 */
#include "base/geom.h"

#include <cfloat>

#include "base/formulas.h"

// Excess precision (x87 arithmetic, FLT_EVAL_METHOD == 2) would round
// intermediates to 80 bits and change results; SSE2 and AArch64 give 0.
static_assert(FLT_EVAL_METHOD == 0,
              "the kernel needs double arithmetic without excess precision");

double geom_half_plane_distance(double x1, double y1, double x2, double y2,
                                double px, double py, int normalise) noexcept {
    // For the line (0, 0) to (0, 2) and point (3, 1), the raw value is 6 and the normalised one 3.
    return geom_half_plane(x1, y1, x2, y2, px, py, normalise);
}

int geom_point_in_polygon_convex(double px, double py, const double *xs,
                                 const double *ys, std::int64_t n) noexcept {
    // The step is in bytes; n <= 0 returns before either array is read.
    return geom_point_in_polygon_strided(
        px, py, reinterpret_cast<const char *>(xs),
        reinterpret_cast<const char *>(ys), sizeof(double), n);
}

double geom_interpolate_triangle(double px, double py, double x1, double y1,
                                 double z1, double x2, double y2, double z2,
                                 double x3, double y3, double z3) noexcept {
    return geom_triangle(px, py, x1, y1, z1, x2, y2, z2, x3, y3, z3);
}
