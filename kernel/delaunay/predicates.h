// The triangulation's two predicates, filtered and exact, and the rule that
// breaks the in-circle test's ties.
//
// Orientation: the sign of the exact edge value (base/exact_sign.h) of the
// edge a -> b for c, negated, so that 1 means a, b, c run counter-clockwise.
//
// In-circle: the sign of the exact determinant I of delaunay/incircle.h, taken
// from its rounded value when the filter proves it (the bound that
// incircle.cpp derives), else from geom_incircle_sign_exact.
//
// Ties.  I = 0 when four points are cocircular (or collinear).  The
// triangulation then decides as if each point's lifted height x^2 + y^2
// were raised by an infinitesimal e^(N - r), r the point's row in the input
// and N the number of rows: every row's raise outweighs all raises of lower
// rows together.  I is the determinant of the rows (x, y, x^2 + y^2, 1), so
// the raise of point k adds e^(N - r_k) times the cofactor of its height,
// plus or minus the orientation of the other three points:
//     a: +orient(b, c, d)   b: -orient(a, c, d)   c: +orient(a, b, d)   d: -orient(a, b, c).
// The sign of the raised I is the sign of the first non-zero cofactor, the
// points taken from the highest row down.  With a, b, c counter-clockwise,
// d's own cofactor is -1, so the rule always decides: no four raised lifts
// are coplanar, and the raised Delaunay triangulation is unique (the lower
// hull of the raised lifts), whatever order the points go in.
//
// Static inline, as base/exact_filter.h, so that the triangulation's loop
// keeps its own copy; no source of its own.
#ifndef TESSARINTH_KERNEL_DELAUNAY_PREDICATES_H
#define TESSARINTH_KERNEL_DELAUNAY_PREDICATES_H

#include <cmath>
#include <cstdint>

#include "base/exact_filter.h"
#include "delaunay/incircle.h"

// What the predicates did, for tests and benchmarks.
struct GeomDelaunayTally {
    GeomSignTally orientation;
    std::int64_t incircle_tests = 0;
    std::int64_t incircle_fallbacks = 0;  // computed exactly
    std::int64_t incircle_ties = 0;       // exactly zero, decided by the rows
};

// 1 when a, b, c run counter-clockwise, -1 clockwise, 0 collinear.
static inline int geom_orient(double ax, double ay, double bx, double by, double cx, double cy,
                              GeomSignTally &tally) noexcept {
    return -geom_edge_sign_filtered(ax, ay, bx, by, cx, cy, tally);
}

// The sign of I (delaunay/incircle.h) for a, b, c, d.
static inline int geom_incircle(double ax, double ay, double bx, double by, double cx,
                                double cy, double dx, double dy,
                                GeomDelaunayTally &tally) noexcept {
    ++tally.incircle_tests;
    const double adx = ax - dx, ady = ay - dy;
    const double bdx = bx - dx, bdy = by - dy;
    const double cdx = cx - dx, cdy = cy - dy;
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) +
                       clift * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    const double lifts = alift + blift + clift;
    const double bound = kGeomIncircleBound * permanent +
                         (kGeomIncircleSpread * lifts + kGeomIncircleFloor);
    if (det > bound) {
        return 1;
    }
    if (-det > bound) {
        return -1;
    }
    ++tally.incircle_fallbacks;
    return geom_incircle_sign_exact(ax, ay, bx, by, cx, cy, dx, dy);
}

// The four points of an in-circle test with their input rows, for the
// rule that breaks ties.
struct GeomLiftedPoint {
    double x, y;
    std::uint32_t row;
};

// For four points whose I is exactly zero (geom_incircle gave 0), with a,
// b, c counter-clockwise: 1 when d lies inside their circle with the
// heights raised by the rule above, -1 when outside (never 0).
static inline int geom_incircle_tie(const GeomLiftedPoint &a, const GeomLiftedPoint &b,
                                    const GeomLiftedPoint &c, const GeomLiftedPoint &d,
                                    GeomDelaunayTally &tally) noexcept {
    ++tally.incircle_ties;
    const GeomLiftedPoint *p[4] = {&a, &b, &c, &d};
    int order[4] = {0, 1, 2, 3};  // by row, highest first
    for (int i = 1; i < 4; ++i) {
        for (int j = i; j > 0 && p[order[j]]->row > p[order[j - 1]]->row; --j) {
            const int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    }
    for (int k : order) {
        if (k == 3) {
            return -1;  // d's cofactor: -orient(a, b, c) = -1
        }
        // The other three in their order, and the cofactor's sign.
        const GeomLiftedPoint &u = k == 0 ? b : a;
        const GeomLiftedPoint &v = k == 2 ? b : c;
        const int o = geom_orient(u.x, u.y, v.x, v.y, d.x, d.y, tally.orientation);
        if (o != 0) {
            return k == 1 ? -o : o;
        }
    }
    return -1;  // not reached: d comes in its turn
}

#endif  // TESSARINTH_KERNEL_DELAUNAY_PREDICATES_H
