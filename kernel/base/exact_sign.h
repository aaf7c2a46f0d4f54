// The exact sign of an edge value, as if computed with unbounded precision
// on the given doubles, and the floating-point filter's constants that its
// source (exact_sign.cpp) derives.
//
// The edge value of edge i -> j for the point (px, py) is
//
//     E = (xi - xj) * (py - yi) + (yj - yi) * (px - xi),
//
// positive when the point lies strictly right of the edge.  The default
// containment test (base/formulas.h) decides by E rounded to a double; the
// exact routines decide by E itself.  Each sign is first taken from the
// rounded value when a proven error bound shows that rounding cannot have
// changed it (the filter, a few flops per edge: base/exact_filter.h), and
// only otherwise evaluated exactly with error-free transformations
// (geom_edge_sign_exact below).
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
// Plain functions on doubles: no state, no allocation, no exceptions; they
// may be called from any number of threads at once.
#ifndef TESSARINTH_KERNEL_BASE_EXACT_SIGN_H
#define TESSARINTH_KERNEL_BASE_EXACT_SIGN_H

#include <cstdint>

// Counts, for tests and benchmarks, of what the exact routines did.  The caller owns it;
// the per-point functions take a null pointer to mean "do not count", the
// block routines (polygon/exact_block.h, polygon/block.h) a reference.
struct GeomExactCounts {
    std::int64_t filtered;        // edge/orientation signs decided by the floating-point filter
    std::int64_t fallbacks;       // signs the filter could not decide, evaluated exactly
    std::int64_t fan_points = 0;  // points answered by a fan search (polygon/exact.h)
    std::int64_t scan_points = 0; // points answered by a scan of every edge
    std::int64_t prepared = 0;    // polygons prepared (geom_prepare_polygon, polygon/polygon.h)
};

// The filter's constant k = (3 + 16 eps) eps, eps = 2^-53: the rounded edge value e
// of a test has the exact value's sign when |e| > k (|t1| + |t2|) and
// |t1| + |t2| >= kGeomFilterFloor, t1 and t2 its two rounded products.  exact_sign.cpp
// derives both; every filter in the kernel (and the tests) uses these two.
constexpr double kGeomFilterBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
constexpr double kGeomFilterFloor = 0x1p-968;

// The bound of a remainder: the third of three edge values of one point and
// one triangle taken as n3 = fl(fl(det - n1) - n2) from the other two and
// twice the signed area (geom_triangle_numerators, base/formulas.h), as the
// mesh's queries take it.  |n3 - N3| <= kGeomRemainderBound (Md + M1 + M2),
// M1, M2 and Md the sums of the magnitudes of the two products of n1, n2
// and det, when that is at least kGeomFilterFloor; exact_sign.cpp derives
// it beside the filter's bound.
constexpr double kGeomRemainderBound = 7.0 * 0x1p-53;

// Sign of the exact edge value of edge (xi, yi) -> (xj, yj) for (px, py): 1 strictly right,
// 0 on the edge's line, -1 strictly left (1 when any coordinate is NaN or infinite).  No
// filter: the exact evaluation itself, for callers that have filtered already
// (base/exact_filter.h, polygon/exact_block.h, the mesh).
int geom_edge_sign_exact(double xi, double yi, double xj, double yj, double px,
                         double py) noexcept;

#endif  // TESSARINTH_KERNEL_BASE_EXACT_SIGN_H
