// Planar geometry kernel: plain functions on IEEE 754 doubles.
//
// Frame: x grows to the right, y grows upwards; "right of a line" and
// "counter-clockwise" are meant in this frame.
//
// The out-of-line functions that the per-call module calls.  Every function
// evaluates its operations one at a time, each rounded to nearest, in the
// order written in base/formulas.h (the one copy of the arithmetic, which
// the array loops inline too).  The results are therefore
// reproducible to the bit on any IEEE 754 platform, provided the compiler
// neither contracts a*b + c into a fused multiply-add nor keeps excess
// precision: the build sets -ffp-contract=off and geom.cpp refuses to
// compile where FLT_EVAL_METHOD != 0.
//
// The kernel knows nothing of Python, keeps no state, allocates nothing,
// throws nothing and reports no errors: degenerate or non-finite input gives
// whatever IEEE 754 arithmetic gives.  All functions are re-entrant.
#ifndef TESSARINTH_KERNEL_GEOM_H
#define TESSARINTH_KERNEL_GEOM_H

#include <cstdint>

// Signed distance of (px, py) from the infinite line through (x1, y1) and
// (x2, y2): positive to the right of an observer at (x1, y1) looking towards
// (x2, y2), negative to the left, zero on the line.
//
// normalise != 0: the true Euclidean distance.  A line whose two points
//   coincide gives NaN.  Lines so long or so short that the squared length
//   overflows or underflows are still measured correctly (base/formulas.h).
// normalise == 0: the distance multiplied by the line's length; exactly the
//   edge value of geom_point_in_polygon_convex.  Cheaper: no square root,
//   no division.
double geom_half_plane_distance(double x1, double y1, double x2, double y2,
                                double px, double py, int normalise) noexcept;

// 1 if (px, py) lies inside or on the boundary of the polygon whose n
// vertices are (xs[i], ys[i]), else 0.  The polygon is closed implicitly
// (the last vertex joins the first) and must be convex with its vertices
// counter-clockwise; neither is checked.  There is no tolerance: a point on
// a slanted edge may fall either side by rounding.  A NaN edge value (a NaN
// or infinite point, for one) rejects the point.  n <= 0 gives 1.
int geom_point_in_polygon_convex(double px, double py, const double *xs,
                                 const double *ys, std::int64_t n) noexcept;

// Height at (px, py) of the plane through the three vertices (xi, yi, zi),
// by barycentric coordinates.  Points outside the triangle are extrapolated.
// Vertices collinear in the x-y plane give an infinite or NaN result.
double geom_interpolate_triangle(double px, double py, double x1, double y1,
                                 double z1, double x2, double y2, double z2,
                                 double x3, double y3, double z3) noexcept;

#endif  // TESSARINTH_KERNEL_GEOM_H
