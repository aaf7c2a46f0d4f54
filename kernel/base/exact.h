// Exact containment: the sign of every edge value decided as if computed
// with unbounded precision on the given doubles.
//
// The edge value of edge i -> j (j = i + 1, the last vertex joining the
// first) for the point (px, py) is
//
//     E = (xs[i] - xs[j]) * (py - ys[i]) + (ys[j] - ys[i]) * (px - xs[i]),
//
// positive when the point lies strictly right of the edge.  The default
// containment test (geom_ops.h) decides by E rounded to a double; these
// functions decide by E itself.  Each sign is first taken from the rounded
// value when a proven error bound shows that rounding cannot have changed
// it (the filter, a few flops per edge), and only otherwise evaluated
// exactly with error-free transformations (exact_sign.cpp).
//
// Range: every sign is exact for all finite doubles.  The exact evaluation
// uses expansions of doubles at a common working scale whenever, among the
// six coordinates of one test (the edge's two vertices and the point), every
// non-zero magnitude is at least 2^-984 (about 2.5e-297) times the largest
// one, and more generally whenever they are all multiples of one power of
// two 2^L with magnitudes below 2^(L + 1037): from the subnormals up to
// DBL_MAX, a polygon at 1e-300 or 1e308 is as exact as one at 1.  A test
// spanning more bits than that, whose sign does not already follow from the
// signs of its two products, is summed in wide integers instead: still
// exact, several times slower.  exact_sign.cpp derives the filter's bound and
// the range.
//
// The exact sign is computed in exact_sign.cpp; the polygon routines
// declared here (the scan, the convexity check, the fan search) are in
// polygon.cpp, beside the prepared polygon of polygon.h.
//
// Plain functions on doubles: no state, no allocation, no exceptions; they
// may be called from any number of threads at once.
#ifndef TESSARINTH_KERNEL_EXACT_H
#define TESSARINTH_KERNEL_EXACT_H

#include <cstddef>
#include <cstdint>

// Counts, for tests and benchmarks, of what the exact routines did.  The caller owns it;
// the per-point functions below take a null pointer to mean "do not count", the
// block routines (exact_ops.h, polygon_ops.h) a reference.
struct GeomExactCounts {
    std::int64_t filtered;        // edge/orientation signs decided by the floating-point filter
    std::int64_t fallbacks;       // signs the filter could not decide, evaluated exactly
    std::int64_t fan_points = 0;  // points answered by the fan search (polygon.h)
    std::int64_t scan_points = 0; // points answered by a scan of every edge
    std::int64_t prepared = 0;    // polygons prepared (geom_prepare_polygon)
};

// The filter's constant k = (3 + 16 eps) eps, eps = 2^-53: the rounded edge value e
// of a test has the exact value's sign when |e| > k (|t1| + |t2|) and
// |t1| + |t2| >= kGeomFilterFloor, t1 and t2 its two rounded products.  exact_sign.cpp
// derives both; every filter in the kernel (and the tests) uses these two.
constexpr double kGeomFilterBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
constexpr double kGeomFilterFloor = 0x1p-968;

// 1 iff every edge value (xs[i] - xs[j])*(py - ys[i]) + (ys[j] - ys[i])*(px - xs[i]), j = i+1 mod n,
// computed exactly on the given doubles, is <= 0; 0 when any coordinate of the point or of the
// polygon is NaN or infinite.  Vertex i at xs + i*step, ys + i*step (bytes).  Any polygon: convex or
// not, either orientation, repeated or collinear vertices.  n <= 0 gives 1 (as the default test).
// Stops at the first edge whose value is positive.
int geom_point_in_polygon_exact(double px, double py, const char *xs, const char *ys,
                                std::ptrdiff_t step, std::int64_t n, GeomExactCounts *counts) noexcept;

// 1 iff the polygon (n >= 3, all coordinates finite) is strictly convex with its vertices in
// counter-clockwise order, decided exactly (every turn strictly left AND the boundary winds once,
// so that a star polygon whose turns are all left is refused), else 0.  O(n).
int geom_polygon_is_strictly_convex_ccw(const char *xs, const char *ys, std::ptrdiff_t step,
                                        std::int64_t n, GeomExactCounts *counts) noexcept;

// O(log n) containment for a polygon that passed geom_polygon_is_strictly_convex_ccw: binary search
// over the fan of triangles from vertex 0 with exact orientation tests.  Returns exactly what
// geom_point_in_polygon_exact returns for the same point and polygon (boundary inside; NaN or
// infinite point gives 0).  At most ceil(log2(n - 2)) + 3 orientation tests per point.
int geom_point_in_convex_fan(double px, double py, const char *xs, const char *ys,
                             std::ptrdiff_t step, std::int64_t n, GeomExactCounts *counts) noexcept;

// Sign of the exact edge value of edge (xi, yi) -> (xj, yj) for (px, py): 1 strictly right,
// 0 on the edge's line, -1 strictly left (1 when any coordinate is NaN or infinite).  No
// filter: the exact evaluation itself, for callers that have filtered already (exact_ops.h).
int geom_edge_sign_exact(double xi, double yi, double xj, double yj, double px,
                         double py) noexcept;

#endif  // TESSARINTH_KERNEL_EXACT_H
