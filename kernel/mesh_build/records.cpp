// The filter bounds of a triangle's edges, for every point of the mesh's
// box (records.h).
//
// Every operation on doubles below is rounded to nearest in the order
// written: the build sets -ffp-contract=off, and excess precision is
// refused (index.h).
#include "mesh_build/records.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/exact_filter.h"
#include "base/exact_sign.h"

namespace {

using namespace mesh_index;

// The smallest float at least s (s >= 0 or NaN; infinity for NaN or beyond
// the floats): comparing with it proves what comparing with s would.  A
// float below s is then a non-negative finite one (s rounds to at most
// FLT_MAX, and a positive s to +0 at the least), whose successor is the
// float whose bits are one more.
inline float float_at_least(double s) noexcept {
    if (!(s <= static_cast<double>(FLT_MAX))) {
        return HUGE_VALF;
    }
    float f = static_cast<float>(s);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits += static_cast<double>(f) < s ? 1u : 0u;  // no jump: it goes either way
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The bound, at least the filter's floor (NaN stays NaN).
inline float floored(double bound) noexcept {
    return float_at_least(bound > kGeomFilterFloor ? bound : (bound == bound ? kGeomFilterFloor : bound));
}

// A filter bound for the edge (xi, yi) -> (xj, yj) that serves every query
// point (px, py) of the box [xmin, xmax] x [ymin, ymax], which holds the
// edge: if the rounded edge value e = (xi - xj)(py - yi) + (yj - yi)(px - xi)
// satisfies |e| > bound, its sign is the exact one.  Rounding is monotone,
// so |fl(px - xi)| <= dx = max(fl(xmax - xi), fl(xi - xmin)), likewise dy,
// and the filter's magnitude fl(|t1| + |t2|) is at most M = fl(fl(|xi - xj|
// dy) + fl(|yj - yi| dx)), its bound fl(k m) at most fl(k M).  The bound is
// also at least the filter's floor, and |e| <= m, so |e| > bound gives m
// above the floor too: both conditions of the filter hold.  NaN or overflow
// give an infinite bound, which proves nothing.  The coordinates are
// finite, so dx and dy are never NaN (greater takes the larger; for two
// zeros of either sign, whichever: a zero anywhere in the magnitude leaves
// it the same or zero, and a zero bound becomes the floor).
inline float static_bound(double xi, double yi, double xj, double yj, double xmin, double xmax,
                          double ymin, double ymax) noexcept {
    const double dx = greater(xmax - xi, xi - xmin), dy = greater(ymax - yi, yi - ymin);
    const double magnitude = std::fabs(xi - xj) * dy + std::fabs(yj - yi) * dx;
    return floored(kGeomFilterBound * magnitude);
}

// A bound on the error of the queries' value for the edge 1 -> 2, n3 =
// fl(fl(det - n1) - n2) (numerators), against the exact N3 = DET - N1 - N2
// (DET l3: the same sign as the exact edge value, times -side), for every
// point of the box: kGeomRemainderBound (Md + M1 + M2), derived beside the
// filter's bound (base/exact_sign.cpp).  Here M1 = fl(fl(|a| Dx) + fl(|b|
// Dy)), with a = fl(y2 - y3), b = fl(x3 - x2) and Dx, Dy the farthest
// distances from vertex 3 to the box (as in static_bound), is at least the
// magnitude (1 - eps) of n1's two products for any point of the box;
// likewise M2 from c and d, and Md = fl(fl(|a| |d|) + fl(|c| |b|)), the same
// for every point.  NaN or overflow give an infinite bound.
inline float remainder_bound(const Corners &t, double xmin, double xmax, double ymin,
                             double ymax) noexcept {
    const double dx = greater(xmax - t.x3, t.x3 - xmin), dy = greater(ymax - t.y3, t.y3 - ymin);
    const double a = std::fabs(t.y2 - t.y3), b = std::fabs(t.x3 - t.x2);
    const double c = std::fabs(t.y3 - t.y1), d = std::fabs(t.x1 - t.x3);
    const double m1 = a * dx + b * dy, m2 = c * dx + d * dy, md = a * d + c * b;
    return floored(kGeomRemainderBound * ((md + m1) + m2));
}

}  // namespace

namespace mesh_index {

// The bound of a usable triangle's edges, with the sign bit of its side:
// the largest of the bounds of the build's edge values (1 -> 2, 2 -> 3,
// 3 -> 1, for MeetsCells) and of the queries' edge numbers (2 -> 3 from
// vertex 3, 3 -> 1 as the build's, and 1 -> 2 from the other two:
// edge_numbers, index.h), so that one bound proves each of them.
float signed_bound(const Corners &r, double x0, double x1, double y0, double y1) noexcept {
    const float b1 = static_bound(r.x1, r.y1, r.x2, r.y2, x0, x1, y0, y1);
    const float b2 = static_bound(r.x2, r.y2, r.x3, r.y3, x0, x1, y0, y1);
    const float b3 = static_bound(r.x3, r.y3, r.x1, r.y1, x0, x1, y0, y1);
    const float q2 = static_bound(r.x3, r.y3, r.x2, r.y2, x0, x1, y0, y1);
    const float q1 = remainder_bound(r, x0, x1, y0, y1);
    const float build = b1 > b2 ? (b1 > b3 ? b1 : b3) : (b2 > b3 ? b2 : b3);
    const float query = q1 > q2 ? q1 : q2;
    const float largest = build > query ? build : query;
    return std::copysign(largest, r.signed_bound);
}

}  // namespace mesh_index
