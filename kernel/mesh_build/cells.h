// The geometry of the grid's cells, as the build (build.cpp) reads it: a
// triangle's record while the mesh is built (Corners), the grid's axes
// and shape, the rectangle of the points that each cell holds
// (CellRanges), and the exact test of whether a triangle meets such a
// rectangle (MeetsCells).  cells.cpp defines the functions declared here;
// MeetsCells, which the fill runs for every cell of every triangle's
// bounding box, is inline, with internal linkage, so that the fill's loop
// keeps it inlined.
#ifndef TESSARINTH_KERNEL_MESH_BUILD_CELLS_H
#define TESSARINTH_KERNEL_MESH_BUILD_CELLS_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "base/exact_filter.h"
#include "base/exact_sign.h"
#include "base/formulas.h"
#include "base/vector.h"
#include "mesh/index.h"

namespace mesh_index {

// One triangle as the build reads it: its vertices, their indices, and
// its side and filter bound.
struct Corners {
    double x1, y1, x2, y2, x3, y3;
    // A bound for the filters of its edges that holds for every point of
    // the mesh's box (static_bound and remainder_bound, build.cpp), with
    // the sign bit of the triangle's side (below); NaN for an unusable
    // triangle.  Never zero: each bound is at least the filter's floor,
    // which rounds up to a positive float.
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

// The axis of `cells` cells over [lo, hi] (index.h describes the grid).
Axis make_axis(double lo, double hi, std::int64_t cells) noexcept;

// The number of columns for about `cells` cells shaped like the mesh's
// box: sqrt(cells * width / height), clamped to [1, cells].
double grid_columns(const GeomMesh &mesh, double cells) noexcept;
// The same for the box [x0, x1] x [y0, y1].
double grid_columns(double x0, double x1, double y0, double y1, double cells) noexcept;

// The rectangles of the cells: the first and the last double of each
// cell's range along each axis (last < first for a range without doubles).
// The doubles of [lo, hi] that an axis puts in cell i are those of
// [first[i], first[i + 1]), first[i] the smallest double of [lo, hi] whose
// cell is at least i: every query point of a cell lies in a rectangle
// whose corners are doubles, and whether a triangle meets that rectangle
// can be decided exactly.  A view of one block (cell_ranges).
struct CellRanges {
    double *xs = nullptr, *ys = nullptr;  // the first double of each cell's range
    double *xe = nullptr, *ye = nullptr;  // the double before the next start
    double *xm = nullptr;  // the middle of each column's range, xs + (xe - xs) * 0.5
    // (each array has one more, past the last column: see cell_ranges)
};

using RangesBlock = std::unique_ptr<double[], decltype(&std::free)>;

// The ranges of the mesh's grid, in one block that `block` then owns;
// false (nothing held) if it could not be had (no memory), and the fill
// then keeps every cell of a bounding box.
bool cell_ranges(const GeomMesh &mesh, RangesBlock &block, CellRanges &ranges) noexcept;
// The mesh's sorting grid (sort_x, sort_y: index.h), over the box of the
// middle of its vertices (xy, v of them) within its box, at most
// kSortCells cells shaped like that box; over the mesh's box where that
// cannot be had (no memory) or has no width.
constexpr std::int64_t kSortCells = std::int64_t{1} << 16;
void sorting_grid(GeomMesh &mesh, const double *xy, std::int64_t v) noexcept;

// The same for the cells of the axes x and y (clamped_cell, index.h) over
// the points [x0, x1] x [y0, y1]: a child's cells over its parent's.
bool cell_ranges(const Axis &x, double x0, double x1, const Axis &y, double y0, double y1,
                 RangesBlock &block, CellRanges &ranges) noexcept;

}  // namespace mesh_index

namespace {

using namespace mesh_index;

// The grid's shape: about `cells` cells, starting from `columns` (the
// box's shape: grid_columns) and rows to match, with the entries that
// count(columns, rows, most) finds by bounding box (stopping past most)
// in total.  Where the box's shape counts more than kReshapeAbove entries
// per triangle (long triangles, as the slivers along the hull of a long
// strip: a Delaunay triangulation of points of even density counts about
// 14), the columns are halved, or doubled, the rows the other way, while
// that counts an eighth fewer or more: cells as long as the triangles are.
constexpr std::int64_t kReshapeAbove = 16;

template <class Count>
void fewest_entries(double cells, std::int64_t triangles, std::int64_t &columns,
                    std::int64_t &rows, std::int64_t &total, Count count) noexcept {
    const auto rows_for = [&](std::int64_t c) {
        return static_cast<std::int64_t>(
            std::fmin(std::fmax(std::round(cells / static_cast<double>(c)), 1.0), cells));
    };
    rows = rows_for(columns);
    total = count(columns, rows, INT64_MAX);
    if (total <= kReshapeAbove * triangles) {
        return;
    }
    const std::int64_t most_columns = static_cast<std::int64_t>(cells);
    for (const int direction : {-1, 1}) {
        for (int step = 0; step < 8; ++step) {
            const std::int64_t next = direction < 0 ? columns / 2 : 2 * columns;
            if (next < 1 || next > most_columns) {
                break;
            }
            // Only a clear gain is taken: a shape that counts a few fewer
            // entries by bounding box can keep more of them in fact, and
            // split more cells (a 10^4 : 1 strip of 10^6 points: 3% fewer
            // by box, 2.4 times the index).
            const std::int64_t r = rows_for(next), found = count(next, r, total);
            if (found > total - total / 8) {
                break;
            }
            columns = next;
            rows = r;
            total = found;
        }
    }
}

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
// its rounded edge value (geom_edge_value's, times outward) is exact
// beyond the edge's bound (static_bound, build.cpp); within it the exact
// sign decides.
//
// In three parts: the triangle's edges and their corners (TriangleEdges,
// once per triangle), a row of cells (MeetsCells::row), and the tests of
// a cell of the row: exact (operator()), or by the rounded values alone
// without a jump (sure and holds_middle, and pair for two cells at once,
// defined after the struct).
struct TriangleEdges {
    double xi[3], yi[3], ex[3], ey[3];  // each edge's first vertex, xi - xj, yj - yi
    double bound, outward;  // the triangle's one filter bound; its outward sign
    bool low_y[3], low_x[3];  // the corner of each edge: low or high y, x
    // ey * outward, exact: see outward_corner.
    double ey_out[3];
    // For each edge, the x and y of its corner in each cell: the cells'
    // first or last doubles (read without a jump on the edge's direction).
    const double *corner_x[3], *corner_y[3];

    TriangleEdges(const Corners &t, const CellRanges &r) noexcept {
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

    // Whether the corner (px, py) of edge e is outside the edge, by the
    // exact sign: for a corner within the edge's bound.
    bool exactly_outside(int e, double px, double py) const noexcept {
        const int j = e == 2 ? 0 : e + 1;
        return geom_edge_sign_exact(xi[e], yi[e], xi[j], yi[j], px, py) ==
               (outward > 0.0 ? 1 : -1);
    }
};

struct MeetsCells : TriangleEdges {
    // The row of cells set by row(): ex (py - yi) at each edge's corner, and at
    // the middle of the row, each times outward.
    double corner_out[3] = {0.0, 0.0, 0.0}, middle_out[3] = {0.0, 0.0, 0.0};
    double y0 = 0.0, y1 = 0.0;

    MeetsCells(const Corners &t, const CellRanges &r) noexcept : TriangleEdges(t, r) {}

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

    // The rounded outward value of edge e at (px, py), py its corner's y in
    // the row: (ex (py - yi) + ey (px - xi)) * outward as geom_edge_value
    // rounds it, here as corner_out + ey_out (px - xi).  The two are the
    // same double: multiplying by outward (a sign) is exact, and rounding to
    // nearest commutes with negation, so taking outward into each operand
    // first rounds to the same magnitude with the same sign.
    double outward_corner(int e, double px) const noexcept {
        return corner_out[e] + ey_out[e] * (px - xi[e]);
    }

    // Whether the triangle meets cell cx of the row: each edge's corner
    // proven inside by its rounded value, or, within the bound, not outside
    // by the exact sign.
    bool operator()(const CellRanges &r, std::int64_t cx, GeomSignTally &tally) const noexcept {
        const double x0 = r.xs[cx], x1 = r.xe[cx];
        if (x1 < x0) {
            return false;
        }
        for (int e = 0; e < 3; ++e) {
            const double px = low_x[e] ? x0 : x1;
            // The operations of geom_edge_value, whose bound holds for
            // the corner (px, py).
            const double f = outward_corner(e, px);
            ++tally.tests;
            if (f > bound) {
                return false;
            }
            if (!(f < -bound)) {
                ++tally.fallbacks;
                if (exactly_outside(e, px, low_y[e] ? y0 : y1)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The tests without a jump on the outcome (below).
    int holds_middle(const CellRanges &r, std::int64_t cx) const noexcept;
    int sure(const CellRanges &r, std::int64_t cx) const noexcept;

    // sure and holds_middle for cells cx and cx + 1 of the row at once (cx + 1
    // at most the grid's columns: the values past the last column are
    // read, and their bits mean nothing): sure's bits for cx in bits 0-1,
    // for cx + 1 in bits 2-3, holds_middle's in bits 4 and 5.
    int pair(const CellRanges &r, std::int64_t cx) const noexcept;
};

// Whether the rounded edge values put the middle of cell cx of the row
// in the triangle: the guess of which triangle a cell's queries should
// test first on a mesh proven apart.  It decides how fast a query is,
// never its answer (see scan_rest, query_blocks.h).  Outward taken into
// the operands as in outward_corner.
inline int MeetsCells::holds_middle(const CellRanges &r, std::int64_t cx) const noexcept {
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
inline int MeetsCells::sure(const CellRanges &r, std::int64_t cx) const noexcept {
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

// MeetsCells::pair.  With SSE2 each lane takes the scalar operations of
// sure and holds_middle in the same order, so the same bits; the plain
// path (GEOM_PLAIN_ONLY, see geom_ops.h, which includes the intrinsics'
// header on this same condition) is tested too.
inline int MeetsCells::pair(const CellRanges &r, std::int64_t cx) const noexcept {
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
        _mm_or_pd(_mm_cmpgt_pd(f[2], high),
                  _mm_cmplt_pd(_mm_loadu_pd(r.xe + cx), _mm_loadu_pd(r.xs + cx))));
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

}  // namespace

#endif  // TESSARINTH_KERNEL_MESH_BUILD_CELLS_H
