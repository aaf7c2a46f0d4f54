// The filtered exact sign of one edge value, for the kernel's routines that
// test edges one at a time (polygon/exact.cpp, polygon/polygon.cpp, the
// mesh).
//
// The rounded edge value e = fl(t1 + t2), t1 = fl((xi - xj)(py - yi)),
// t2 = fl((yj - yi)(px - xi)), in the default test's order, has the sign of
// the exact one when |e| > kGeomFilterBound (|t1| + |t2|) and
// |t1| + |t2| >= kGeomFilterFloor (exact_sign.h; derived in exact_sign.cpp); a
// NaN or infinity fails both tests.  Only the signs the filter cannot prove
// go to the exact evaluation, geom_edge_sign_exact.
//
// Static inline, as base/formulas.h, so that each file that uses it keeps
// its own copy.  (No source of its own: exact_sign.cpp defines the exact
// evaluation that this falls back on.)
#ifndef TESSARINTH_KERNEL_BASE_EXACT_FILTER_H
#define TESSARINTH_KERNEL_BASE_EXACT_FILTER_H

#include <cmath>
#include <cstdint>

#include "base/exact_sign.h"
#include "base/formulas.h"

// What one routine did, kept in registers and added to the caller's counts
// once at the end.
struct GeomSignTally {
    std::int64_t tests = 0;
    std::int64_t fallbacks = 0;

    void commit(GeomExactCounts *counts) const noexcept {
        if (counts != nullptr) {
            counts->filtered += tests - fallbacks;
            counts->fallbacks += fallbacks;
        }
    }
};

// Sign of the exact edge value of edge (xi, yi) -> (xj, yj) for (px, py):
// 1 strictly right, 0 on the line, -1 strictly left (1 for non-finite
// input), from the edge's differences ex = xi - xj, ey = yj - yi.
static inline int geom_edge_sign_filtered_of(double ex, double ey, double xi, double yi,
                                             double xj, double yj, double px, double py,
                                             GeomSignTally &tally) noexcept {
    ++tally.tests;
    double t1, t2;
    geom_edge_products(ex, ey, xi, yi, px, py, t1, t2);
    const double e = t1 + t2;
    const double magnitude = std::fabs(t1) + std::fabs(t2);
    if (std::fabs(e) > kGeomFilterBound * magnitude && magnitude >= kGeomFilterFloor) {
        return e > 0.0 ? 1 : -1;
    }
    ++tally.fallbacks;
    return geom_edge_sign_exact(xi, yi, xj, yj, px, py);
}

// The same from the edge's vertices.
static inline int geom_edge_sign_filtered(double xi, double yi, double xj, double yj,
                                          double px, double py, GeomSignTally &tally) noexcept {
    return geom_edge_sign_filtered_of(xi - xj, yj - yi, xi, yi, xj, yj, px, py, tally);
}

#endif  // TESSARINTH_KERNEL_BASE_EXACT_FILTER_H
