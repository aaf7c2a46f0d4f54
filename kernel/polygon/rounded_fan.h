// The default containment test in O(log n) per point, for one strictly
// convex counter-clockwise polygon and many points: the same answer, bit for
// bit, as the rounded scan of every edge (geom_point_in_polygon_strided,
// base/formulas.h) on the polygon as given.  Declared here: the preparation
// of the route and the per-point answer (rounded_fan.cpp); the block form
// is in rounded_fan_block.h.
//
// The scan answers 1 iff no rounded edge value
//     e_j = fl(fl(a_j fl(py - y_j)) + fl(c_j fl(px - x_j))),
//     a_j = fl(x_j - x_{j+1}),  c_j = fl(y_{j+1} - y_j),
// is positive or NaN.  Which edge it tests first does not matter: the answer
// is whether such an edge exists.  So
//   - one edge whose rounded value is positive or NaN answers 0;
//   - a point answers 1 once every e_j is known to be <= 0.
// A point is located by the fan search of exact_block.h, each sign proven by
// its block bound or else evaluated exactly: the triangle (v_0, v_k, v_{k+1})
// of the fan from the apex v_0 (the fan's ring starts at the apex, which the
// preparation chooses, below) that holds it, or an edge that it lies
// strictly right of.
//
// Outside (exactly right of the named edge j): e_j is computed with the
// scan's operations; positive or NaN answers 0, else (a point within
// rounding of edge j) the point takes the scan.
//
// Inside the closed triangle k.  Let E_j(p) be the edge value computed
// exactly on the given doubles: an affine function of p, zero on the line of
// edge j.  The filter derivation in exact_sign.cpp gives, for any test in
// which nothing overflows, |E - s| <= (3eps + 3eps^2 + eps^3) T + 2(1 + eps)^2 eta
// with s = t1 + t2 (exact) and e = fl(s), T = |t1| + |t2|, eps = 2^-53,
// eta = 2^-1075.  Rounding is monotone and fl(0) = 0, so s <= 0 gives e <= 0,
// and therefore
//     E_j(p) < -(that error bound)   implies   e_j(p) <= 0.
// The preparation (rounded_fan.cpp) computes, per edge, a delta_j that
// exceeds this error bound for every point of the polygon, and certifies
//     E_j(v_i) < -delta_j                                                    (*)
// for every vertex i other than j and j + 1, but for a few vertices near
// edge j (those within its band, found by a walk from its ends) that are
// "near" it.  The apex is near no edge but its own two.  A point p of
// triangle k is a convex combination of v_0, v_k, v_{k+1}; for an edge j
// incident to none of the three, where (*) holds at all three, E_j is
// below -delta_j at p too: e_j(p) <= 0, certified without computing it.
// The edges incident to one of them are S = {m-1, 0, k-1, k, k+1}; their
// rounded values, computed here with the scan's operations, decide: 1 iff
// none is positive (they are finite, see below).  A triangle with v_k or
// v_{k+1} near an edge outside S is "uncovered": there the rounded values
// of every edge a walk can reach from its vertices are computed too (the
// walks are bounded, so those are a few dozen edges on either side of k),
// and decide with those of S.  Every answer of this routine is therefore
// the scan's, and only the points outside the polygon yet within rounding
// of its boundary, and the non-finite ones, take the scan.
//
// A zero-length closing edge (vertex n-1 repeating vertex 0, as in GeoJSON
// and Shapely rings) is left out of the fan's ring of m = n - 1 vertices:
// for a point in the polygon its value is (+-0)(py - y) + (+-0)(px - x) =
// +-0, never positive.  The last edge of the ring, v_{m-1} -> v_m, has the
// same value as v_{m-1} -> v_0 (equal coordinates; at most the sign of a
// zero differs), so the exact tests read it as that edge.
//
// Range.  The preparation admits only coordinates of magnitude <= 2^500, so
// for a point of the polygon every difference is below 2^501 and every
// product below 2^1002: nothing overflows, as the derivation needs, and no
// value of S is NaN.
#ifndef TESSARINTH_KERNEL_POLYGON_ROUNDED_FAN_H
#define TESSARINTH_KERNEL_POLYGON_ROUNDED_FAN_H

#include <cstddef>
#include <cstdint>

#include "base/exact_sign.h"
#include "polygon/prepared.h"

// Doubles of storage that geom_fan_layout needs for a ring of at most n
// vertices, and the flags of geom_rounded_fan_ring's uncovered triangles
// after them (as doubles): the fan routes' part of a preparation's storage.
// 0 when that does not fit in a size_t.
std::size_t geom_fan_layout_doubles(std::int64_t n) noexcept;

// Lays out the fan of the ring of m >= 3 vertices vx[i], vy[i] from vertex
// `apex` round (prepared.h: polygon.fan, tree, tree_levels, ring) in
// `storage` (geom_fan_layout_doubles(m)).  Moving values only: each vertex
// keeps its doubles, so each edge value of the fan's search and of S is
// the one computed from the ring as given.
void geom_fan_layout(const double *vx, const double *vy, std::int64_t m, std::int64_t apex,
                     double *storage, GeomPreparedPolygon &polygon) noexcept;

// Prepares the default test's rounded_fan route from the polygon's
// vertices and edge differences as given (n >= 1, all finite) in `storage`
// (geom_fan_layout_doubles(n)): the fan's layout from an apex that the
// certificate holds for, the triangles it leaves uncovered (polygon.uncovered)
// and the exact block bound's W and R from that apex (polygon.scale).
// Returns the fan's ring, or 0 when the route cannot serve the polygon: not
// strictly convex and counter-clockwise (up to one closing vertex),
// coordinates beyond 2^500 in magnitude, or vertices too close to the lines
// of too many edges not incident to them for the certificate.  O(n).
std::int64_t geom_rounded_fan_ring(const double *vx, const double *vy, const double *ex,
                                   const double *ey, std::int64_t n, double *storage,
                                   GeomPreparedPolygon &polygon, GeomExactCounts &counts) noexcept;

// One point by the rounded_fan route, every sign decided exactly: 0 or 1,
// the rounded scan's answer, or 2 when the point must take the scan (it lies
// outside, within rounding of an edge, or is not finite).  The block routine
// of rounded_fan_block.h sends here the points whose signs its bound cannot
// prove.
int geom_rounded_fan_point(double px, double py, const GeomPreparedPolygon &polygon,
                           GeomExactCounts &counts) noexcept;

#endif  // TESSARINTH_KERNEL_POLYGON_ROUNDED_FAN_H
