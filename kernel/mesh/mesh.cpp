// The triangle mesh of mesh.h: a uniform grid of buckets over the mesh's
// bounding box, and exact containment tests of the triangles in a bucket.
//
// The index.  The bounding box of the usable triangles (finite, not
// collinear) is cut into a grid of C columns and R rows of equal cells,
// about three cells per usable triangle, shaped like the box (C/R close to
// its width/height).  A cell lists the triangles that meet the rectangle of
// the points it holds: one in its record, which its queries test first, the
// rest in increasing order of index.  A triangle that contains a point
// meets that point's cell, so the cell lists it: a query finds the point's
// cell (two multiplications) and tests the cell's triangles in that order
// (block_test).  The first is the lowest index, except on a mesh proven
// apart (below), where it is the one that holds the middle of the cell.  A
// point strictly inside the first by its bounds is answered by it (seven in
// ten random points of a Delaunay triangulation), and reads no entry.  A
// point outside the box is in no triangle and is refused by four
// comparisons, as is a NaN or infinite one.
//
// The cell of a coordinate x is floor((x*s - lo*s) * per_cell), clamped to
// the last cell; s is a power of two that brings the box to a magnitude
// near 1 (so that nothing overflows, not even for a box from -DBL_MAX to
// DBL_MAX, and the width is never zero, not even among the subnormals).
// Every step of that formula is a correctly rounded operation by a positive
// constant, so it never decreases as x grows: the doubles of one cell form
// an interval, found by bisection over the doubles, and the points of a
// cell a rectangle whose corners are doubles.  Whether a triangle meets
// that rectangle is decided exactly (MeetsCells), so no point can
// miss its triangle by rounding, and the cells along a long edge do not
// list the triangle beside it for nothing.
//
// Building: one pass over the triangles computes their coordinates, exact
// orientation and the box; the proof that they are apart (below) runs; a
// second pass gives each triangle its filter bound and counts each cell's
// entries by bounding box (an upper bound); a prefix sum gives each cell's
// slots; a third fills them with the triangles that meet the cell, in
// increasing order of index, noting in each cell the first that holds its
// middle (two cells tested at a time, and no jump on whether a cell keeps
// the triangle: which do follows no pattern); the cells are then closed up
// into the entries, each first triangle moved to its record.  O(V + T) when
// the triangles are of similar size, as in a Delaunay triangulation of
// points of similar density: each then meets a few cells.
//
// Apart.  A mesh of at most kProofTriangles triangles is examined once
// built: when it is proven that no two usable triangles have interiors
// that meet (prove_apart), a point strictly inside a triangle is in no
// other, so that triangle is the lowest index that holds it, whichever
// the query tried first.  A point beyond an edge of its cell's first
// triangle then tries the neighbour across that edge, which the proof
// finds, before the rest of its cell (block_test).
//
// Memory: 64 bytes per triangle (Triangle: one cache line, which a query
// reads once for its test and its heights), and 12 more for its
// neighbours on a mesh proven apart; 16 bytes per vertex (the copy of the
// vertices that the exact signs read); 8 bytes per cell (about 3 T cells)
// and 4 bytes per entry besides a cell's first: about 122 bytes per
// triangle for a proven Delaunay triangulation (9.4 pairs of a cell and a
// triangle per triangle, 3 of them in the records, and about V = T / 2),
// never more than 76 T + 16 V + 8 (3 T + 1) + 4 (24 T + 65536) bytes and a
// few hundred more (the header, each array rounded up to whole cache
// lines): the entries have a budget of 24 T + 65536, counted by bounding
// box.  While it is built, the triangles, the cells and the fill's slots (4 bytes per entry
// counted by bounding box) are blocks of their own; the mesh's one block
// is allocated once the entries kept are known, the triangles' records
// and the vertices copied into it and the cells closed up into it, and the
// others are freed.
//
// The worst case.  A large triangle meets many cells; many large or long
// overlapping triangles could need far more entries than the budget.  When
// the count pass finds that, the grid is halved in both directions and
// counted again, until the entries fit (a grid of one cell holds T
// entries, so this ends after at most about log2(T) / 2 rounds): memory
// stays within the bound above for any mesh, and building takes at most
// O(V + T log T).  What degrades instead is the time of a query: it tests
// the triangles of its cell one by one, so a mesh whose triangles are very
// uneven (a dense patch and a few huge triangles, or a cluster of tiny
// ones far from the rest) can leave many triangles in one cell, up to all
// T of them, and a query in that cell costs up to T containment tests.
// Nothing else grows: no recursion, no allocation after the build.
//
// Every operation on doubles below is rounded to nearest in the order
// written: the build sets -ffp-contract=off, and excess precision is refused.
#include "mesh/mesh.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "base/exact_filter.h"
#include "base/exact_sign.h"
#include "base/formulas.h"
#include "base/vector.h"
#include "base/isa.h"
#include "mesh/mesh_index.h"
#include "mesh/mesh_query.h"


namespace mesh_index {

// One triangle as the build reads it: its vertices, their indices, and
// its side and filter bound.
struct Corners {
    double x1, y1, x2, y2, x3, y3;
    // A bound for the filters of its edges that holds for every point of
    // the mesh's box (static_bound and remainder_bound), with the sign bit
    // of the triangle's side (below); NaN for an unusable triangle.  Never
    // zero: each bound is at least the filter's floor, which rounds up to a
    // positive float.
    float signed_bound;
    std::int32_t v1, v2, v3;

    // The sign of the edge value of vertex 3 for the edge 1 -> 2: -1 for a
    // counter-clockwise triangle, 1 clockwise, 0 unusable (collinear or not
    // finite).  A point is inside when none of its three edge values has
    // the sign -side.
    int side() const noexcept {
        return signed_bound != signed_bound ? 0 : (std::signbit(signed_bound) ? 1 : -1);
    }
    // -side, as a double, for a usable triangle.
    double outward() const noexcept {
        return std::copysign(1.0, static_cast<double>(signed_bound));
    }
    double bound() const noexcept { return std::fabs(static_cast<double>(signed_bound)); }
};

}  // namespace mesh_index

namespace {

using namespace mesh_index;

// The smaller and the larger of finite doubles (not std::fmin and fmax,
// which are calls where NaN rules must be kept).
inline double lesser(double a, double b) noexcept { return b < a ? b : a; }
inline double greater(double a, double b) noexcept { return b > a ? b : a; }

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
// point of the box.  With eps = 2^-53 and every operation correctly
// rounded: n1 = fl(fl(dx a) + fl(dy b)) from dx = fl(px - x3), a = fl(y2 -
// y3) and so on, each product of two rounded differences off the exact
// one by at most (1 + eps)^3 - 1, and the sum by eps, so |n1 - N1| <=
// 4.0002 eps (|fl(dx a)| + |fl(dy b)|) <= 4.0003 eps M1, where M1 =
// fl(fl(|a| Dx) + fl(|b| Dy)), Dx and Dy as in static_bound from vertex 3,
// is at least that magnitude (1 - eps) for any point of the box.  Likewise
// n2 (M2 from c and d) and det (Md = fl(fl(|a| |d|) + fl(|c| |b|)), the
// same for every point).  The two subtractions add at most eps (|det| +
// |n1|) and eps (|fl(det - n1)| + |n2|), each magnitude at most 1.0001
// times its M: in all |n3 - N3| <= 6.001 eps (Md + M1 + M2), less than the
// 7 eps (Md + M1 + M2) computed here, whose three roundings lose less than
// 4 eps of it.  Products that underflow are off by at most 2^-1075 each,
// far within the margin once the bound is at least the floor (2^-968),
// and below the floor the floor itself is more than the relative part.
// NaN or overflow give an infinite bound.
inline float remainder_bound(const Corners &t, double xmin, double xmax, double ymin,
                             double ymax) noexcept {
    const double dx = greater(xmax - t.x3, t.x3 - xmin), dy = greater(ymax - t.y3, t.y3 - ymin);
    const double a = std::fabs(t.y2 - t.y3), b = std::fabs(t.x3 - t.x2);
    const double c = std::fabs(t.y3 - t.y1), d = std::fabs(t.x1 - t.x3);
    const double m1 = a * dx + b * dy, m2 = c * dx + d * dy, md = a * d + c * b;
    return floored(7.0 * 0x1p-53 * ((md + m1) + m2));
}

// The query's record of a usable or unusable triangle (an unusable one's
// values are never used).
inline Triangle query_record(const Corners &c) noexcept {
    Triangle t;
    t.x3 = c.x3;
    t.y3 = c.y3;
    t.y1 = c.y1;
    t.a = c.y2 - c.y3;
    t.b = c.x3 - c.x2;
    t.d = c.x1 - c.x3;
    t.signed_bound = c.signed_bound;
    t.v1 = c.v1;
    t.v2 = c.v2;
    t.v3 = c.v3;
    return t;
}

// The exponent of the power of two that brings max(|lo|, |hi|) (> 0) into
// [0.5, 1), kept within [-1000, 1000] so that the scale is a normal double.
// Beyond that range the scaled box still has a width far from 0 and from
// overflow: below it (a box among the subnormals) its magnitude is at least
// 2^-1074 * 2^1000, above it at most 2^1024 * 2^-1000.
int axis_exponent(double lo, double hi) noexcept {
    int exponent = 0;
    std::frexp(std::fmax(std::fabs(lo), std::fabs(hi)), &exponent);
    return exponent < -1000 ? -1000 : (exponent > 1000 ? 1000 : exponent);
}

Axis make_axis(double lo, double hi, std::int64_t cells) noexcept {
    Axis axis;
    axis.scale = std::ldexp(1.0, -axis_exponent(lo, hi));
    axis.low = lo * axis.scale;
    const double width = hi * axis.scale - axis.low;
    axis.cells = cells;
    // A width of zero (one column of vertices) puts everything in cell 0.
    axis.per_cell = width > 0.0 ? static_cast<double>(cells) / width : 0.0;
    return axis;
}

// The box's width along one axis as width * 2^exponent, the width in
// [2^-54, 4] (zero for a box of one column of vertices).  Only exact
// operations here: the grid's shape is the same on every platform.
double scaled_width(double lo, double hi, int &exponent) noexcept {
    exponent = axis_exponent(lo, hi);
    const double scale = std::ldexp(1.0, -exponent);
    return hi * scale - lo * scale;
}

// The number of columns for about `cells` cells shaped like the box:
// sqrt(cells * width / height), clamped to [1, cells].
double grid_columns(const GeomMesh &mesh, double cells) noexcept;

}  // namespace



namespace {

// The cells of one triangle's bounding box.
struct Span {
    std::int64_t x0, x1, y0, y1;
};

inline Span span_of(const Corners &t, const Axis &x, const Axis &y) noexcept {
    const double lx = lesser(lesser(t.x1, t.x2), t.x3);
    const double hx = greater(greater(t.x1, t.x2), t.x3);
    const double ly = lesser(lesser(t.y1, t.y2), t.y3);
    const double hy = greater(greater(t.y1, t.y2), t.y3);
    return {axis_cell(x, lx), axis_cell(x, hx), axis_cell(y, ly), axis_cell(y, hy)};
}

// Entries that a grid would need, stopping once past the budget.
std::int64_t count_entries(const GeomMesh &mesh, std::int64_t budget) noexcept {
    std::int64_t total = 0;
    for (std::int64_t t = 0; t < mesh.count && total <= budget; ++t) {
        const Corners &triangle = mesh.corners[t];
        if (triangle.side() != 0) {
            const Span s = span_of(triangle, mesh.x, mesh.y);
            total += (s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1);
        }
    }
    return total;
}

// Doubles in the order of their values, as integers (-0.0 and 0.0 alike).
inline std::int64_t order_key(double v) noexcept {
    std::int64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b < 0 ? INT64_MIN - b : b;
}

inline double from_order_key(std::int64_t k) noexcept {
    const std::int64_t b = k < 0 ? INT64_MIN - k : k;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The doubles of [lo, hi] that the axis puts in cell i are those of
// [first[i], first[i + 1]) with first[0] = lo and first[cells] just past
// hi: first[i] is the smallest double of [lo, hi] whose cell is at least i,
// found by bisection over the doubles (the cell never decreases as x
// grows).  So every query point of a cell lies in a rectangle whose corners
// are doubles, and whether a triangle meets that rectangle can be decided
// exactly.
bool cell_starts(const Axis &axis, double lo, double hi, double *first) noexcept {
    first[0] = lo;
    for (std::int64_t i = 1; i < axis.cells; ++i) {
        std::int64_t below = order_key(lo), above = order_key(hi);  // cell(below) < i <= cell(above)
        if (axis_cell(axis, hi) < i) {
            return false;  // cannot happen: cell(hi) is the last cell
        }
        // Keys of doubles of both signs can differ by more than INT64_MAX:
        // the gap is taken in unsigned arithmetic.
        for (;;) {
            const std::uint64_t gap =
                static_cast<std::uint64_t>(above) - static_cast<std::uint64_t>(below);
            if (gap <= 1) {
                break;
            }
            const std::int64_t mid = below + static_cast<std::int64_t>(gap / 2);
            (axis_cell(axis, from_order_key(mid)) >= i ? above : below) = mid;
        }
        first[i] = from_order_key(above);
    }
    first[axis.cells] = from_order_key(order_key(hi) + 1);
    return true;
}

// The rectangles of the cells: the first and the last double of each
// cell's range along each axis (last < first for a range without doubles).
struct CellRanges {
    double *xs = nullptr, *ys = nullptr;  // cell_starts of each axis
    double *xe = nullptr, *ye = nullptr;  // the double before the next start
    double *xm = nullptr;  // the middle of each column's range, xs + (xe - xs) * 0.5
    // (each array has one more, past the last column: see init)

    bool init(const GeomMesh &mesh) noexcept {
        const std::size_t nx = static_cast<std::size_t>(mesh.x.cells + 1);
        const std::size_t ny = static_cast<std::size_t>(mesh.y.cells + 1);
        xs = static_cast<double *>(std::malloc((3 * nx + 2 * ny) * 8));
        if (xs == nullptr) {
            return false;
        }
        xe = xs + nx;
        ys = xe + nx;
        ye = ys + ny;
        xm = ye + ny;
        if (!cell_starts(mesh.x, mesh.xmin, mesh.xmax, xs) ||
            !cell_starts(mesh.y, mesh.ymin, mesh.ymax, ys)) {
            return false;
        }
        for (std::size_t i = 0; i + 1 < nx; ++i) {
            xe[i] = from_order_key(order_key(xs[i + 1]) - 1);
            xm[i] = xs[i] + (xe[i] - xs[i]) * 0.5;
        }
        // Past the last column, values that the fill reads two columns at
        // a time and ignores.
        xe[nx - 1] = xm[nx - 1] = xs[nx - 1];
        for (std::size_t i = 0; i + 1 < ny; ++i) {
            ye[i] = from_order_key(order_key(ys[i + 1]) - 1);
        }
        return true;
    }

    void release() noexcept {
        std::free(xs);
        xs = xe = ys = ye = xm = nullptr;
    }
};


// Whether a usable triangle meets the closed rectangle of a cell's points
// (empty when no double falls in the cell).  Two convex sets are disjoint
// exactly when a line through an edge of one separates them; the
// rectangle's own edges cannot (the cell lies within the span of the
// triangle's bounding box), so the triangle meets the rectangle unless it
// lies strictly outside one of the triangle's edges.  The edge value is
// linear in the point, so that holds when it holds for the corner where the
// value is least outside: the corner chosen by the signs of the edge's two
// coefficients (xi - xj and yj - yi, whose rounded signs are exact), once
// per triangle.  That corner is a point of the mesh's box, so the sign of
// its rounded outward value (outward_values) is exact beyond the edge's
// bound; within it the exact sign decides.
struct MeetsCells {
    double xi[3], yi[3], ex[3], ey[3];  // each edge's first vertex, xi - xj, yj - yi
    double bound, outward;  // the triangle's one filter bound; its outward sign
    bool low_y[3], low_x[3];  // the corner of each edge: low or high y, x
    // ey * outward, exact: see outward_corner.
    double ey_out[3];
    // For each edge, the x and y of its corner in each cell: the cells'
    // first or last doubles (read without a jump on the edge's direction).
    const double *corner_x[3], *corner_y[3];
    // For the row set by row(): ex (py - yi) at each edge's corner, and at
    // the middle of the row, each times outward.
    double corner_out[3] = {0.0, 0.0, 0.0}, middle_out[3] = {0.0, 0.0, 0.0};
    double y0 = 0.0, y1 = 0.0;

    MeetsCells(const Corners &t, const CellRanges &r) noexcept {
        const double v[4][2] = {{t.x1, t.y1}, {t.x2, t.y2}, {t.x3, t.y3}, {t.x1, t.y1}};
        outward = t.outward();
        bound = t.bound();
        for (int e = 0; e < 3; ++e) {
            xi[e] = v[e][0];
            yi[e] = v[e][1];
            ex[e] = v[e][0] - v[e + 1][0];
            ey[e] = v[e + 1][1] - v[e][1];
            // outward * value = outward * (ex (py - yi) + ey (px - xi)): least
            // with py low where outward * ex > 0, px low where outward * ey > 0.
            low_y[e] = (outward > 0.0) == (ex[e] > 0.0);
            low_x[e] = (outward > 0.0) == (ey[e] > 0.0);
            ey_out[e] = ey[e] * outward;
            corner_x[e] = low_x[e] ? r.xs : r.xe;
            corner_y[e] = low_y[e] ? r.ys : r.ye;
        }
    }

    // Row cy of the cells; false if it holds no double.
    bool row(const CellRanges &r, std::int64_t cy) noexcept {
        y0 = r.ys[cy];
        y1 = r.ye[cy];
        const double middle = y0 + (y1 - y0) * 0.5;
        for (int e = 0; e < 3; ++e) {
            corner_out[e] = ex[e] * (corner_y[e][cy] - yi[e]) * outward;
            middle_out[e] = ex[e] * (middle - yi[e]) * outward;
        }
        return y0 <= y1;
    }

    // Whether the triangle meets cell cx of the row.
    bool operator()(const CellRanges &r, std::int64_t cx, GeomSignTally &tally) const noexcept {
        const double x0 = r.xs[cx], x1 = r.xe[cx];
        if (x1 < x0) {
            return false;
        }
        for (int e = 0; e < 3; ++e) {
            const double px = low_x[e] ? x0 : x1;
            // The operations of outward_values, whose bounds hold for the
            // corner (px, py).
            const double f = outward_corner(e, px);
            ++tally.tests;
            if (f > bound) {
                return false;
            }
            if (!(f < -bound)) {
                ++tally.fallbacks;
                const int j = e == 2 ? 0 : e + 1;
                const double py = low_y[e] ? y0 : y1;
                if (geom_edge_sign_exact(xi[e], yi[e], xi[j], yi[j], px, py) ==
                    (outward > 0.0 ? 1 : -1)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The rounded outward value of edge e at (px, py), py its corner's y in
    // the row: (ex (py - yi) + ey (px - xi)) * outward as outward_values
    // computes it, here as corner_out + ey_out (px - xi).  The two are the
    // same double: multiplying by outward (a sign) is exact, and rounding to
    // nearest commutes with negation, so taking outward into each operand
    // first rounds to the same magnitude with the same sign.
    double outward_corner(int e, double px) const noexcept {
        return corner_out[e] + ey_out[e] * (px - xi[e]);
    }

    // Whether the rounded edge values put the middle of cell cx of the row
    // in the triangle: the guess of which triangle a cell's queries should
    // test first on a mesh proven apart.  It decides how fast a query is,
    // never its answer (see scan).  Outward taken into the operands as in
    // outward_corner.
    int holds_middle(const CellRanges &r, std::int64_t cx) const noexcept {
        const double middle = r.xm[cx];
        const double f0 = middle_out[0] + ey_out[0] * (middle - xi[0]);
        const double f1 = middle_out[1] + ey_out[1] * (middle - xi[1]);
        const double f2 = middle_out[2] + ey_out[2] * (middle - xi[2]);
        return (f0 <= 0.0) + (f1 <= 0.0) + (f2 <= 0.0) == 3;
    }

    // operator() for cell cx of the row, without a jump on the common
    // outcomes: the three corners' rounded values are computed whatever
    // they are, and counted.  The bits of the result: 1 when each is proven
    // inside its edge (the triangle meets the cell), 2 when none is proven
    // outside but some not proven inside (operator() then decides, by the
    // same exact signs), neither when one is proven outside or the cell
    // holds no double.  Which edge rejects a cell follows no pattern, so the
    // early exits of operator() would be mispredicted about as often as
    // taken.
    int sure(const CellRanges &r, std::int64_t cx) const noexcept {
        const double f0 = outward_corner(0, corner_x[0][cx]);
        const double f1 = outward_corner(1, corner_x[1][cx]);
        const double f2 = outward_corner(2, corner_x[2][cx]);
        const int out =
            opaque((f0 > bound) + (f1 > bound) + (f2 > bound) + (r.xe[cx] < r.xs[cx]));
        const int in = opaque((f0 < -bound) + (f1 < -bound) + (f2 < -bound));
        const int clear = out == 0;
        const int all = in == 3;
        return (clear & all) | ((clear & (all ^ 1)) << 1);
    }

    // sure and holds_middle for cells cx and cx + 1 of the row at once (cx + 1
    // at most the grid's columns: the values past the last column are
    // read, and their bits mean nothing): sure's bits for cx in bits 0-1,
    // for cx + 1 in bits 2-3, holds_middle's in bits 4 and 5.  With SSE2
    // each lane takes the scalar operations in the same order, so the same
    // bits; the plain path (GEOM_PLAIN_ONLY, see geom_ops.h, which includes
    // the intrinsics' header on this same condition) is tested too.
    int pair(const CellRanges &r, std::int64_t cx) const noexcept {
#if GEOM_VECTOR_SCAN && defined(__SSE2__)
        __m128d f[3], h[3];
        const __m128d middle = _mm_loadu_pd(r.xm + cx);
        for (int e = 0; e < 3; ++e) {
            const __m128d at = _mm_set1_pd(xi[e]), slope = _mm_set1_pd(ey_out[e]);
            f[e] = _mm_add_pd(_mm_set1_pd(corner_out[e]),
                              _mm_mul_pd(slope, _mm_sub_pd(_mm_loadu_pd(corner_x[e] + cx), at)));
            h[e] = _mm_add_pd(_mm_set1_pd(middle_out[e]), _mm_mul_pd(slope, _mm_sub_pd(middle, at)));
        }
        const __m128d high = _mm_set1_pd(bound), low = _mm_set1_pd(-bound), zero = _mm_setzero_pd();
        const __m128d out = _mm_or_pd(
            _mm_or_pd(_mm_cmpgt_pd(f[0], high), _mm_cmpgt_pd(f[1], high)),
            _mm_or_pd(_mm_cmpgt_pd(f[2], high), _mm_cmplt_pd(_mm_loadu_pd(r.xe + cx),
                                                             _mm_loadu_pd(r.xs + cx))));
        const __m128d in = _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(f[0], low), _mm_cmplt_pd(f[1], low)),
                                      _mm_cmplt_pd(f[2], low));
        const __m128d held = _mm_and_pd(_mm_and_pd(_mm_cmple_pd(h[0], zero), _mm_cmple_pd(h[1], zero)),
                                        _mm_cmple_pd(h[2], zero));
        const int clear = _mm_movemask_pd(out) ^ 3, all = _mm_movemask_pd(in);
        const int open = clear & (all ^ 3);
        const int lanes = (clear & all) | (open << 2);  // in bits 0-1, open bits 2-3
        return (lanes & 1) | ((lanes & 4) >> 1) | ((lanes & 2) << 1) | (lanes & 8) |
               (_mm_movemask_pd(held) << 4);
#else
        return sure(r, cx) | (sure(r, cx + 1) << 2) | (holds_middle(r, cx) << 4) |
               (holds_middle(r, cx + 1) << 5);
#endif
    }
};

// Sets mesh.apart when the build proves that no two usable triangles have
// interiors that meet (see prove_apart below).
void prove_apart(GeomMesh &mesh, const double *xy) noexcept;

constexpr std::size_t kAlign = 64;

// Twice the entries that closing up copies for a cell of at most half
// that many: the room it needs past the entries and the slots.
constexpr std::uint32_t kCloseRun = 16;

std::size_t round_up(std::size_t n) noexcept {
    return (n + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

namespace {

double grid_columns(const GeomMesh &mesh, double cells) noexcept {
    int ex = 0, ey = 0;
    const double wx = scaled_width(mesh.xmin, mesh.xmax, ex);
    const double wy = scaled_width(mesh.ymin, mesh.ymax, ey);
    if (!(wx > 0.0 && wy > 0.0)) {  // one column or one row of vertices
        return wx > 0.0 ? cells : 1.0;
    }
    // cells * (wx / wy) * 2^(ex - ey), its square root taken with an even
    // power of two: at most 2^34 * 2^57 * 2 inside the root, nothing overflows.
    int shift = ex - ey;
    double product = cells * (wx / wy);
    if (shift % 2 != 0) {
        product *= 2.0;
        shift -= 1;
    }
    const double wanted = std::ldexp(std::sqrt(product), shift / 2);
    return std::fmin(std::fmax(std::round(wanted), 1.0), cells);
}

// The proof that the usable triangles do not overlap.  Take each usable
// triangle's edges in its counter-clockwise order.  Away from the edges'
// lines, the number of triangles that hold a point p is the sum of their
// boundaries' winding numbers about p, which is the winding number of the
// sum of their directed edges; an edge a -> b and its reverse b -> a cancel
// there.  So when no directed edge appears twice, that number is the
// winding number about p of the edges whose reverse does not appear (the
// boundary).  When these form a single simple closed polygon, its winding
// number is 0 or 1 (or 0 or -1) everywhere: no point off the lines is in
// two triangles, and as the interiors of two triangles would meet in an
// open set, which holds such points, no two interiors meet.  The mesh of a
// triangulation of a polygon without holes, such as a Delaunay
// triangulation, passes; any other is merely left unproven, which costs
// speed and never an answer.
//
// Edges are told apart by their vertex indices (the same index, the same
// point).  Two vertices at one point under different indices leave edges
// that do not cancel, and the boundary then meets itself: unproven.  The
// polygon's test is exact and errs towards "meets".  Time O(V + T d), d
// the most edges out of one vertex, and O(b log b + kBoundaryPairs) for b
// boundary edges; the proof gives up on a vertex of more than 32 edges out,
// a boundary of more than kBoundaryEdges edges, or when its sweep compares
// more than kBoundaryPairs pairs.
//
// The lists of the proof are indexed by vertex, so for vertices in no
// particular order (as a Delaunay triangulation of random points gives
// them) each step is a miss once they outgrow the caches: on a mesh of
// 2 million triangles the proof took a third as long as the rest of the
// build.  A mesh of more than kProofTriangles triangles is left unproven
// (its open points scan their cells, without the neighbours); below that
// the proof costs about an eighth of the build.
constexpr std::int64_t kProofTriangles = std::int64_t{1} << 18;
constexpr std::int64_t kBoundaryEdges = std::int64_t{1} << 16;
constexpr std::int64_t kBoundaryPairs = std::int64_t{1} << 20;

struct Point {
    double x, y;
};

// Whether the closed segments a -> b and c -> d may meet: they may unless
// their boxes are apart or the line of one has both ends of the other
// strictly on one side (exact signs).
bool may_meet(Point a, Point b, Point c, Point d, GeomSignTally &tally) noexcept {
    if (greater(a.x, b.x) < lesser(c.x, d.x) || greater(c.x, d.x) < lesser(a.x, b.x) ||
        greater(a.y, b.y) < lesser(c.y, d.y) || greater(c.y, d.y) < lesser(a.y, b.y)) {
        return false;
    }
    const int o1 = geom_edge_sign_filtered(a.x, a.y, b.x, b.y, c.x, c.y, tally);
    const int o2 = geom_edge_sign_filtered(a.x, a.y, b.x, b.y, d.x, d.y, tally);
    if (o1 * o2 > 0) {
        return false;
    }
    const int o3 = geom_edge_sign_filtered(c.x, c.y, d.x, d.y, a.x, a.y, tally);
    const int o4 = geom_edge_sign_filtered(c.x, c.y, d.x, d.y, b.x, b.y, tally);
    return o3 * o4 <= 0;
}

// Whether consecutive boundary edges u -> v -> w fold back on each other
// (w on the segment's line, on u's side of v): exact comparisons.
bool folds(Point u, Point v, Point w, GeomSignTally &tally) noexcept {
    if (geom_edge_sign_filtered(u.x, u.y, v.x, v.y, w.x, w.y, tally) != 0) {
        return false;
    }
    const bool x_same = (u.x > v.x && w.x > v.x) || (u.x < v.x && w.x < v.x);
    const bool y_same = (u.y > v.y && w.y > v.y) || (u.y < v.y && w.y < v.y);
    return x_same || y_same || (w.x == v.x && w.y == v.y);
}

// The proof's work, its arrays allocated by prove_apart.
struct ApartProof {
    const GeomMesh &mesh;
    const double *xy;                // the mesh's vertices, as given
    std::int64_t *first = nullptr;   // V + 1: each vertex's directed edges
    std::int32_t *heads = nullptr;   // 3T: the heads of each vertex's edges out
    std::int32_t *tails = nullptr;   // 3T: the tails of its edges in
    // 3T: 3 t + e for edge e of triangle t; the edge in at the same place
    // is of the same triangle t.
    std::int32_t *out_edge = nullptr;
    std::int32_t *neighbors = nullptr; // 3T: the mesh's
    std::int32_t *tail = nullptr;    // B: the boundary's edges
    std::int32_t *tip = nullptr;
    std::int32_t *after = nullptr;   // V: the boundary edge out of a vertex, or -1
    std::int32_t *order = nullptr;   // B: the boundary edges by their least x
    GeomSignTally tally{};

    Point at(std::int32_t v) const noexcept { return {xy[2 * v], xy[2 * v + 1]}; }

    bool run(std::int64_t &boundary) noexcept;
    bool simple(std::int64_t boundary) noexcept;
};

bool ApartProof::run(std::int64_t &boundary) noexcept {
    const std::int64_t v = mesh.vertices, t = mesh.count;
    // Each vertex's directed edges out and in (a counting sort), each
    // triangle taken counter-clockwise.  A vertex has as many of each.
    for (std::int64_t i = 0; i <= v; ++i) {
        first[i] = 0;
    }
    for (std::int64_t i = 0; i < t; ++i) {
        if (mesh.corners[i].side() != 0) {
            const Corners &c = mesh.corners[i];
            ++first[c.v1 + 1];
            ++first[c.v2 + 1];
            ++first[c.v3 + 1];
        }
    }
    for (std::int64_t i = 0; i < v; ++i) {
        first[i + 1] += first[i];
    }
    for (std::int64_t i = 0; i < t; ++i) {
        const int side = mesh.corners[i].side();
        if (side != 0) {
            const Corners &c = mesh.corners[i];
            // side -1: counter-clockwise as given.
            const std::int32_t a = c.v1, b = side < 0 ? c.v2 : c.v3, d = side < 0 ? c.v3 : c.v2;
            const std::int64_t ka = first[a]++, kb = first[b]++, kd = first[d]++;
            // The edges' places in the triangle's own order (1 -> 2 is 0,
            // 2 -> 3 is 1, 3 -> 1 is 2), whichever way it runs.
            const std::int32_t base = static_cast<std::int32_t>(i) * 3;
            const std::int32_t ab = base + (side < 0 ? 0 : 2), bd = base + 1,
                               da = base + (side < 0 ? 2 : 0);
            heads[ka] = b;
            tails[ka] = d;
            out_edge[ka] = ab;
            heads[kb] = d;
            tails[kb] = a;
            out_edge[kb] = bd;
            heads[kd] = a;
            tails[kd] = b;
            out_edge[kd] = da;
        }
    }
    for (std::int64_t i = v; i > 0; --i) {
        first[i] = first[i - 1];
    }
    first[0] = 0;
    // No directed edge twice; the boundary: the edges a -> b out of a
    // without b -> a into a, found by merging the two sorted lists.
    boundary = 0;
    for (std::int64_t a = 0; a < v; ++a) {
        after[a] = -1;
    }
    for (std::int64_t a = 0; a < v; ++a) {
        std::int32_t *out = heads + first[a], *in = tails + first[a];
        const std::int64_t d = first[a + 1] - first[a];
        if (d > 32) {
            return false;  // a wide fan: left unproven
        }
        const std::int32_t *out_at = out_edge + first[a];
        for (std::int64_t i = 0; i < d; ++i) {
            const std::int32_t b = out[i];
            int twice = 0, back = 0;  // edges a -> b after this one; edges b -> a
            std::int64_t where = 0;
            for (std::int64_t k = 0; k < d; ++k) {
                twice += (k > i) & (out[k] == b);
                back += in[k] == b;
                where = in[k] == b ? k : where;
            }
            if (twice != 0 || back > 1) {
                return false;  // a directed edge twice
            }
            // The triangles on either side of the edge a -> b: b -> a is
            // the edge in at where, of the triangle of the edge out there.
            neighbors[out_at[i]] = back != 0 ? out_at[where] / 3 : -1;
            if (back == 0) {
                if (boundary == kBoundaryEdges || after[a] >= 0) {
                    return false;  // too long, or two boundary edges leave a
                }
                tail[boundary] = static_cast<std::int32_t>(a);
                tip[boundary] = b;
                after[a] = static_cast<std::int32_t>(boundary);
                ++boundary;
            }
        }
    }
    return boundary >= 3 && simple(boundary);
}

// Whether the boundary edges form one simple closed polygon.
bool ApartProof::simple(std::int64_t boundary) noexcept {
    // One cycle through every edge (one edge leaves each of its vertices,
    // so one enters each).
    std::int64_t steps = 0;
    std::int32_t e = 0;
    do {
        e = after[tip[e]];
        ++steps;
    } while (e > 0 && steps <= boundary);
    if (e != 0 || steps != boundary) {
        return false;
    }
    for (std::int64_t k = 0; k < boundary; ++k) {
        const std::int32_t next = after[tip[k]];
        if (folds(at(tail[k]), at(tip[k]), at(tip[next]), tally)) {
            return false;
        }
        order[k] = static_cast<std::int32_t>(k);
    }
    // Other pairs: a sweep in x over the edges' boxes.
    const auto low = [&](std::int32_t k) { return lesser(at(tail[k]).x, at(tip[k]).x); };
    std::sort(order, order + boundary,
              [&](std::int32_t i, std::int32_t j) { return low(i) < low(j); });
    std::int64_t pairs = 0;
    for (std::int64_t i = 0; i < boundary; ++i) {
        const std::int32_t p = order[i];
        const double reach = greater(at(tail[p]).x, at(tip[p]).x);
        for (std::int64_t j = i + 1; j < boundary && low(order[j]) <= reach; ++j) {
            const std::int32_t q = order[j];
            if (tip[p] == tail[q] || tip[q] == tail[p]) {
                continue;  // consecutive: they meet at their shared end only
            }
            if (++pairs > kBoundaryPairs ||
                may_meet(at(tail[p]), at(tip[p]), at(tail[q]), at(tip[q]), tally)) {
                return false;
            }
        }
    }
    return true;
}

void prove_apart(GeomMesh &mesh, const double *xy) noexcept {
    mesh.apart = false;
    if (mesh.usable == 0 || mesh.count > kProofTriangles) {
        return;
    }
    const std::size_t v = static_cast<std::size_t>(mesh.vertices);
    const std::size_t edges = 3 * static_cast<std::size_t>(mesh.count);
    const std::size_t most = edges < kBoundaryEdges ? edges : kBoundaryEdges;
    // One block for the work: first, then the 32-bit arrays.
    const std::size_t words = 3 * edges + 3 * most + v;
    void *block = std::malloc((v + 1) * 8 + words * 4);
    std::int32_t *neighbors = static_cast<std::int32_t *>(std::malloc(edges * 4));
    if (block == nullptr || neighbors == nullptr) {
        std::free(block);
        std::free(neighbors);
        return;
    }
    ApartProof proof{mesh, xy};
    proof.first = static_cast<std::int64_t *>(block);
    std::int32_t *next = reinterpret_cast<std::int32_t *>(proof.first + v + 1);
    const auto take = [&next](std::size_t n) {
        std::int32_t *taken = next;
        next += n;
        return taken;
    };
    proof.heads = take(edges);
    proof.tails = take(edges);
    proof.out_edge = take(edges);
    proof.tail = take(most);
    proof.tip = take(most);
    proof.order = take(most);
    proof.after = take(v);
    proof.neighbors = neighbors;
    for (std::size_t e = 0; e < edges; ++e) {
        neighbors[e] = -1;
    }
    std::int64_t boundary = 0;
    mesh.apart = proof.run(boundary);
    std::free(block);
    if (mesh.apart) {
        mesh.neighbors = neighbors;
        mesh.bytes += edges * 4;
    } else {
        std::free(neighbors);
    }
}

// Gives the mesh's block room for `bytes` after its aligned start, keeping
// the first `keep` bytes there.  realloc may move the block and with it the
// alignment of its start: the kept bytes are then moved to the new aligned
// start.  On failure the block is as it was.
bool resize(GeomMesh &mesh, std::size_t bytes, std::size_t keep) noexcept {
    char *old_block = static_cast<char *>(mesh.storage);
    const std::ptrdiff_t old_offset = reinterpret_cast<char *>(mesh.triangles) - old_block;
    void *grown = std::realloc(mesh.storage, bytes + kAlign);
    if (grown == nullptr) {
        return false;
    }
    char *block = static_cast<char *>(grown);
    char *base = reinterpret_cast<char *>(
        (reinterpret_cast<std::uintptr_t>(block) + kAlign - 1) / kAlign * kAlign);
    if (base - block != old_offset) {
        std::memmove(base, block + old_offset, keep);
    }
    mesh.storage = grown;
    mesh.triangles = reinterpret_cast<Triangle *>(base);
    mesh.bytes = sizeof(GeomMesh) + bytes + kAlign;
    return true;
}

}  // namespace

GeomMesh *geom_mesh_build(const double *xy, std::int64_t v, const std::int64_t *triangles,
                          std::int64_t count, int *status, std::int64_t *bad_triangle) noexcept {
    *bad_triangle = -1;
    if (v < 0 || count < 0 || v > kGeomMeshMaxCount || count > kGeomMeshMaxCount) {
        *status = kGeomMeshTooLarge;
        return nullptr;
    }
    for (std::int64_t t = 0; t < 3 * count; ++t) {
        if (triangles[t] < 0 || triangles[t] >= v) {
            *status = kGeomMeshBadIndex;
            *bad_triangle = t / 3;
            return nullptr;
        }
    }
    *status = kGeomMeshNoMemory;
    GeomMesh *mesh = static_cast<GeomMesh *>(std::malloc(sizeof(GeomMesh)));
    if (mesh == nullptr) {
        return nullptr;
    }
    new (mesh) GeomMesh();
    mesh->vertices = v;
    mesh->count = count;

    // The triangles first, in a block of their own while the grid is
    // built; the mesh's one block is allocated once the entries it keeps
    // are known (below), so that the pages it touches are the ones it
    // keeps, and the allocator can hand back the same memory for the same
    // mesh.
    const std::size_t corner_bytes = round_up(static_cast<std::size_t>(count) * sizeof(Corners));
    void *first = std::malloc(corner_bytes + kAlign);
    if (first == nullptr) {
        std::free(mesh);
        return nullptr;
    }
    Corners *records = reinterpret_cast<Corners *>(
        (reinterpret_cast<std::uintptr_t>(first) + kAlign - 1) / kAlign * kAlign);
    mesh->storage = first;
    mesh->corners = records;

    GeomSignTally tally;
    for (std::int64_t t = 0; t < count; ++t) {
        const std::int64_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
        Corners &r = records[t];
        r.x1 = xy[2 * a];
        r.y1 = xy[2 * a + 1];
        r.x2 = xy[2 * b];
        r.y2 = xy[2 * b + 1];
        r.x3 = xy[2 * c];
        r.y3 = xy[2 * c + 1];
        r.v1 = static_cast<std::int32_t>(a);
        r.v2 = static_cast<std::int32_t>(b);
        r.v3 = static_cast<std::int32_t>(c);
        const bool finite = std::isfinite(r.x1) && std::isfinite(r.y1) && std::isfinite(r.x2) &&
                            std::isfinite(r.y2) && std::isfinite(r.x3) && std::isfinite(r.y3);
        const int side =
            finite ? geom_edge_sign_filtered(r.x1, r.y1, r.x2, r.y2, r.x3, r.y3, tally) : 0;
        // The side alone until the bound is known.
        r.signed_bound =
            side == 0 ? std::numeric_limits<float>::quiet_NaN() : (side < 0 ? 1.0f : -1.0f);
        if (side != 0) {
            ++mesh->usable;
            mesh->xmin = lesser(mesh->xmin, lesser(lesser(r.x1, r.x2), r.x3));
            mesh->xmax = greater(mesh->xmax, greater(greater(r.x1, r.x2), r.x3));
            mesh->ymin = lesser(mesh->ymin, lesser(lesser(r.y1, r.y2), r.y3));
            mesh->ymax = greater(mesh->ymax, greater(greater(r.y1, r.y2), r.y3));
        }
    }

    // Whether the mesh is apart decides the order of each cell's triangles
    // (below); the proof reads the triangles' vertex indices and sides
    // alone, and its work is freed before the grid is built.
    prove_apart(*mesh, xy);

    // The grid: about three cells per usable triangle, shaped like the box.
    std::int64_t columns = 0, rows = 0, total = 0;
    if (mesh->usable > 0) {
        const double cells = 3.0 * static_cast<double>(mesh->usable);
        const double limit = cells;
        columns = static_cast<std::int64_t>(grid_columns(*mesh, cells));
        rows = static_cast<std::int64_t>(
            std::fmin(std::fmax(std::round(cells / static_cast<double>(columns)), 1.0), limit));
        const std::int64_t budget_wide = 24 * mesh->usable + 65536;
        const std::int64_t budget = budget_wide < 0xffffffffLL ? budget_wide : 0xffffffffLL;
        for (;;) {
            mesh->x = make_axis(mesh->xmin, mesh->xmax, columns);
            mesh->y = make_axis(mesh->ymin, mesh->ymax, rows);
            total = count_entries(*mesh, budget);
            if (total <= budget || (columns == 1 && rows == 1)) {
                break;
            }
            columns = columns > 1 ? columns / 2 : 1;
            rows = rows > 1 ? rows / 2 : 1;
            ++mesh->coarsened;
        }
    }
    const std::int64_t cell_count = columns * rows;
    const std::size_t cell_bytes =
        round_up(static_cast<std::size_t>(cell_count + 2) * sizeof(Cell));
    // The cells while they are filled, in a block of their own.
    Cell *cells = static_cast<Cell *>(
        std::malloc(static_cast<std::size_t>(cell_count + 2) * sizeof(Cell)));
    if (cells == nullptr) {
        geom_mesh_free(mesh);
        return nullptr;
    }

    // Count, prefix sum, fill in increasing order of triangle index: the
    // counts and then each cell's first slot in start, and during the fill
    // each cell's next slot in its record's rest.  The triangles come in no
    // order of place (a Delaunay triangulation's are scattered), so each
    // step of these passes touches a line of its own: the fill touches the
    // cell's record and its slot alone.
    std::uint32_t *start = static_cast<std::uint32_t *>(
        std::malloc(static_cast<std::size_t>(cell_count + 1) * 4));
    if (start == nullptr) {
        std::free(cells);
        geom_mesh_free(mesh);
        return nullptr;
    }
    std::memset(start, 0, static_cast<std::size_t>(cell_count + 1) * 4);
    // The count also gives each usable triangle its edges' bound, now that
    // the box is known (the proof and the counts read only its side).
    for (std::int64_t t = 0; t < count; ++t) {
        Corners &r = mesh->corners[t];
        if (r.side() == 0) {
            continue;
        }
        const double x0 = mesh->xmin, x1 = mesh->xmax, y0 = mesh->ymin, y1 = mesh->ymax;
        const float b1 = static_bound(r.x1, r.y1, r.x2, r.y2, x0, x1, y0, y1);
        const float b2 = static_bound(r.x2, r.y2, r.x3, r.y3, x0, x1, y0, y1);
        const float b3 = static_bound(r.x3, r.y3, r.x1, r.y1, x0, x1, y0, y1);
        // The queries' edge numbers: 2 -> 3 from vertex 3, 3 -> 1 as b3,
        // and 1 -> 2 from the other two (edge_numbers).
        const float q2 = static_bound(r.x3, r.y3, r.x2, r.y2, x0, x1, y0, y1);
        const float q1 = remainder_bound(r, x0, x1, y0, y1);
        const float build = b1 > b2 ? (b1 > b3 ? b1 : b3) : (b2 > b3 ? b2 : b3);
        const float query = q1 > q2 ? q1 : q2;
        const float largest = build > query ? build : query;
        r.signed_bound = std::copysign(largest, r.signed_bound);
        const Span s = span_of(r, mesh->x, mesh->y);
        for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
            std::uint32_t *row = start + cy * columns + 1;
            for (std::int64_t cx = s.x0; cx <= s.x1; ++cx) {
                ++row[cx];
            }
        }
    }
    for (std::int64_t c = 0; c < cell_count; ++c) {
        start[c + 1] += start[c];
        cells[c] = {kNoTriangle, start[c]};
    }
    // Each cell's slots are its bounding-box count; a cell keeps only the
    // triangles that meet the doubles of its range (MeetsCells), in
    // increasing order of index, and the cells are then closed up.  On a
    // mesh proven apart, the record's first holds meanwhile the slot of the
    // first triangle that holds the middle of the cell (kNoTriangle until
    // one does).  Each visited cell's slot at its rest is written whether
    // the triangle is kept or not, and rest advances by 0 or 1: that slot
    // is the cell's (the triangles of lower index that covered the cell
    // took at most the slots before it, and this one is counted too), and
    // a triangle not kept leaves it to be written again.
    CellRanges ranges;
    const bool pruned = ranges.init(*mesh);
    const bool guess = mesh->apart && pruned;
    Cell spare = {kNoTriangle, 0};
    std::uint32_t spare_entry = 0;
    // The slots in a block of their own, closed up into the mesh's entries
    // (kCloseRun more than the count, read by the closing up: see there).
    std::uint32_t *slots = static_cast<std::uint32_t *>(
        std::malloc(static_cast<std::size_t>(total + kCloseRun) * 4));
    if (slots == nullptr) {
        ranges.release();
        std::free(start);
        std::free(cells);
        geom_mesh_free(mesh);
        return nullptr;
    }
    std::memset(slots + total, 0, kCloseRun * 4);
    const Axis x_axis = mesh->x, y_axis = mesh->y;
    for (std::int64_t t = 0; t < count; ++t) {
        const Corners &r = mesh->corners[t];
        if (r.side() == 0) {
            continue;
        }
        const Span s = span_of(r, x_axis, y_axis);
        const std::uint32_t index = static_cast<std::uint32_t>(t);
        if (!pruned) {  // every cell of the bounding box keeps it
            for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
                for (std::int64_t cx = s.x0; cx <= s.x1; ++cx) {
                    slots[cells[cy * columns + cx].rest++] = index;
                }
            }
            continue;
        }
        // The cells of the triangle's vertices need no shortcut: each
        // vertex is a point of its cell's rectangle (cell_starts), so the
        // exact test finds that the triangle meets it.
        MeetsCells meets(r, ranges);
        for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
            // A row without doubles keeps nothing.
            const int filled = meets.row(ranges, cy) ? 0x3f : 0x30;
            Cell *row = cells + cy * columns;
            // Cell cx by its bits of pair: the sure ones in bits 0-1, the
            // middle in bit 4.  A cell past the row's last (the second of a
            // pair at the end of a row of odd length) is visited as the
            // spare record, without a jump on the row's length: it keeps
            // nothing, so its one slot is written again and again.
            const auto visit = [&](std::int64_t cx, int bits, bool real) {
                int keep = bits & (real ? 1 : 0);
                if (opaque((bits >> 1) & 1) != 0) {  // rare: a corner near an edge's line
                    keep = real && meets(ranges, cx, tally) ? 1 : 0;
                }
                Cell &cell = *(real ? row + cx : &spare);
                std::uint32_t *const list = real ? slots : &spare_entry;
                const std::uint32_t slot = cell.rest;
                list[slot] = index;
                cell.rest = slot + static_cast<std::uint32_t>(opaque(keep));
                if (guess) {
                    const int middle = keep & (bits >> 4) & (cell.first == kNoTriangle ? 1 : 0);
                    cell.first = opaque(middle) != 0 ? slot : cell.first;
                }
            };
            for (std::int64_t cx = s.x0; cx <= s.x1; cx += 2) {
                const int bits = opaque(meets.pair(ranges, cx) & filled);
                visit(cx, bits, true);
                visit(cx + 1, ((bits >> 2) & 3) | ((bits >> 1) & 0x10), cx < s.x1);
            }
        }
    }
    ranges.release();
    // The mesh's block, now that the entries kept are known: the
    // triangles' records, a copy of the vertices, the cells and the
    // entries, closed up into it (with room
    // for kCloseRun more entries, which the closing up may write past the
    // last and the block then drops).  A failure leaves nothing built.
    std::size_t kept_entries = 0;
    for (std::int64_t c = 0; c < cell_count; ++c) {
        const std::uint32_t size = cells[c].rest - start[c];
        kept_entries += size - (size != 0 ? 1u : 0u);
    }
    const std::size_t triangle_bytes = round_up(static_cast<std::size_t>(count) * sizeof(Triangle));
    const std::size_t vertex_bytes = round_up(static_cast<std::size_t>(v) * 2 * sizeof(double));
    const std::size_t before_cells = triangle_bytes + vertex_bytes;
    const std::size_t kept = before_cells + cell_bytes + round_up(kept_entries * 4);
    void *block = std::malloc(kept + kCloseRun * 4 + kAlign);
    if (block == nullptr) {
        std::free(slots);
        std::free(start);
        std::free(cells);
        geom_mesh_free(mesh);
        return nullptr;
    }
    char *base = reinterpret_cast<char *>(
        (reinterpret_cast<std::uintptr_t>(block) + kAlign - 1) / kAlign * kAlign);
    Triangle *const queried = reinterpret_cast<Triangle *>(base);
    for (std::int64_t t = 0; t < count; ++t) {
        queried[t] = query_record(mesh->corners[t]);
    }
    if (v > 0) {
        std::memcpy(base + triangle_bytes, xy, static_cast<std::size_t>(v) * 2 * sizeof(double));
    }
    std::free(mesh->storage);
    mesh->storage = block;
    mesh->corners = nullptr;
    mesh->bytes = sizeof(GeomMesh) + kept + kCloseRun * 4 + kAlign;
    mesh->triangles = queried;
    mesh->xy = reinterpret_cast<const double *>(base + triangle_bytes);
    mesh->cells = reinterpret_cast<Cell *>(base + before_cells);
    mesh->entries = reinterpret_cast<std::uint32_t *>(base + before_cells + cell_bytes);
    // Closing up, each cell's first triangle goes to its record: the lowest
    // index, or on a mesh proven apart the first that holds the middle of
    // the cell (if any does); the rest stay in increasing order of index.
    Cell *const kept_cells = mesh->cells;
    std::uint32_t *const entries = mesh->entries;
    std::uint32_t written = 0;
    std::int64_t nonempty = 0;
    std::uint32_t largest = 0;
    for (std::int64_t c = 0; c < cell_count; ++c) {
        const std::uint32_t from = start[c], size = cells[c].rest - from;
        largest = size > largest ? size : largest;
        const std::uint32_t pick = cells[c].first == kNoTriangle ? 0 : cells[c].first - from;
        if (size == 0) {
            kept_cells[c] = {kNoTriangle, written};
            continue;
        }
        ++nonempty;
        const std::uint32_t *list = slots + from;
        kept_cells[c] = {list[pick], written};
        if (size <= kCloseRun / 2) {
            // Most cells: the slots from the first on, and then from the one
            // after the first triangle on over its place, kCloseRun / 2 at a
            // time whatever the cell's size (a loop over them would end at a
            // jump that follows no pattern).  What lands past the cell's
            // last is written again by the next cells, or lies past the
            // entries kept; what is read past its last is slots (written or
            // not) or the padding, within the block.
            std::memcpy(entries + written, list, kCloseRun / 2 * 4);
            std::memcpy(entries + written + pick, list + pick + 1, kCloseRun / 2 * 4);
            written += size - 1;
            continue;
        }
        for (std::uint32_t k = 0; k < size; ++k) {
            entries[written] = list[k];
            written += k != pick ? 1u : 0u;
        }
    }
    mesh->largest_cell = largest;
    // The end of the last cell's rest, and an empty cell past it for the
    // points outside the box (block_ranges).
    kept_cells[cell_count] = {kNoTriangle, written};
    kept_cells[cell_count + 1] = {kNoTriangle, written};
    mesh->references = written + nonempty;
    std::free(slots);
    std::free(start);
    std::free(cells);
    // The room past the entries goes (a failure to shrink keeps it).
    if (resize(*mesh, kept, kept)) {
        char *const moved = reinterpret_cast<char *>(mesh->triangles);
        mesh->xy = reinterpret_cast<const double *>(moved + triangle_bytes);
        mesh->cells = reinterpret_cast<Cell *>(moved + before_cells);
        mesh->entries = reinterpret_cast<std::uint32_t *>(moved + before_cells + cell_bytes);
    }
    *status = kGeomMeshOk;
    return mesh;
}

void geom_mesh_free(GeomMesh *mesh) noexcept {
    if (mesh != nullptr) {
        std::free(mesh->storage);
        std::free(mesh->neighbors);
        mesh->~GeomMesh();
        std::free(mesh);
    }
}

std::size_t geom_mesh_scratch_bytes(const GeomMesh *mesh, std::int64_t n) noexcept {
    return n >= kSortMin && mesh->usable > 0 && mesh->bytes >= kSortIndexBytes
               ? kGeomMeshScratchBytes
               : 0;
}

void geom_mesh_locate(const GeomMesh *mesh, const double *xy, std::int64_t n, std::int64_t *out,
                      GeomExactCounts *counts, void *scratch) noexcept {
    if (mesh->usable == 0) {
        // No triangle can hold a point; the blocks read triangle 0 for the
        // points they ignore, which a mesh of no triangles lacks.
        for (std::int64_t i = 0; i < n; ++i) {
            out[i] = -1;
        }
        return;
    }
#if GEOM_WIDER_ISAS
    if (geom_isa_current() >= kGeomIsaAvx2) {  // AVX-512 runs AVX2's queries
        geom_mesh_locate_avx2(mesh, xy, n, out, counts, scratch);
        return;
    }
#endif
    query_locate(mesh, xy, n, out, counts, scratch);
}

void geom_mesh_interpolate(const GeomMesh *mesh, const double *xy, std::int64_t n,
                           const double *heights, std::int64_t k, double *out,
                           GeomExactCounts *counts, void *scratch) noexcept {
    if (k == 0) {
        return;  // no fields: out has no element to write
    }
    if (mesh->usable == 0) {  // as in geom_mesh_locate
        const double none = std::numeric_limits<double>::quiet_NaN();
        for (std::int64_t i = 0; i < n * k; ++i) {
            out[i] = none;
        }
        return;
    }
#if GEOM_WIDER_ISAS
    if (geom_isa_current() >= kGeomIsaAvx2) {  // AVX-512 runs AVX2's queries
        geom_mesh_interpolate_avx2(mesh, xy, n, heights, k, out, counts, scratch);
        return;
    }
#endif
    query_interpolate(mesh, xy, n, heights, k, out, counts, scratch);
}

void geom_mesh_stats(const GeomMesh *mesh, GeomMeshStats *stats) noexcept {
    stats->vertices = mesh->vertices;
    stats->triangles = mesh->count;
    stats->usable = mesh->usable;
    stats->columns = mesh->x.cells;
    stats->rows = mesh->y.cells;
    stats->references = mesh->references;
    stats->largest_cell = mesh->largest_cell;
    stats->coarsened = mesh->coarsened;
    stats->apart = mesh->apart ? 1 : 0;
    stats->bytes = static_cast<std::int64_t>(mesh->bytes);
}
