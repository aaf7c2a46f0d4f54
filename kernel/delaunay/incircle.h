// The exact sign of the in-circle determinant, as if computed with unbounded
// precision on the given doubles, and the floating-point filter's constants
// that its source (incircle.cpp) derives.
//
// For the points a, b, c, d, with differences adx = ax - dx, ady = ay - dy
// (and the same for b and c),
//
//     I = (adx^2 + ady^2) (bdx cdy - cdx bdy)
//       + (bdx^2 + bdy^2) (cdx ady - adx cdy)
//       + (cdx^2 + cdy^2) (adx bdy - bdx ady),
//
// which is the 4 x 4 determinant of the rows (x, y, x^2 + y^2, 1) of a, b,
// c, d in that order.  When a, b, c run counter-clockwise, I > 0 exactly
// when d lies strictly inside their circumcircle, I = 0 when it lies on it.
//
// The caller filters first (delaunay/predicates.h): I rounded in the order
// above is the exact value's sign when |I| exceeds the bound below; only
// the signs the filter cannot prove come here.  The exact evaluation is a
// sum of expansions of doubles at a common working scale when, among the
// eight coordinates, the lowest set bit and the highest lie at most 517
// binary orders apart (coordinates within a factor 2^465 of each other,
// zeros aside, always are); beyond that it is a sum of wide integers:
// still exact for every finite double, from 2^-1074 to DBL_MAX in one test,
// and slower.  incircle.cpp derives the filter and the range.
//
// Plain functions on doubles: no state, no allocation, no exceptions; they
// may be called from any number of threads at once.
#ifndef TESSARINTH_KERNEL_DELAUNAY_INCIRCLE_H
#define TESSARINTH_KERNEL_DELAUNAY_INCIRCLE_H

// The filter's constants.  With the differences, products, lifts and sums
// rounded in the order of I above, P the permanent (the same sum with each
// product replaced by its magnitude: sum of lift * (|p| + |q|)) and S the
// sum of the three rounded lifts, the rounded I has the exact value's sign
// when
//     |I| > kGeomIncircleBound P + kGeomIncircleSpread S + kGeomIncircleFloor
// with each product and sum of that bound rounded.  An overflow gives an
// infinity or a NaN, which fails the comparison.
constexpr double kGeomIncircleBound = 12.0 * 0x1p-53;
constexpr double kGeomIncircleSpread = 0x1p-1040;
constexpr double kGeomIncircleFloor = 0x1p-1060;

// Sign of I for (ax, ay), (bx, by), (cx, cy), (dx, dy): 1, 0 or -1 (0 when
// any coordinate is NaN or infinite).  No filter: the exact evaluation.
int geom_incircle_sign_exact(double ax, double ay, double bx, double by, double cx, double cy,
                             double dx, double dy) noexcept;

#endif  // TESSARINTH_KERNEL_DELAUNAY_INCIRCLE_H
