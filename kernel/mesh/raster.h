// The raster's painting (what geom_mesh_rasterize computes, mesh.h): the
// rows and runs of columns of each triangle and the heights in them.
// Internal to the kernel: compiled once per instruction set, each copy in
// its own file (raster.cpp, raster_avx2.cpp) by GEOM_RASTER_DEFINE_PAINT,
// as the queries are (query.h); everything here that holds code has
// internal linkage, so that no copy built for a wider instruction set can
// stand in for another.  raster.cpp plans the work (the triangles' boxes,
// the blocks of rows, the threads) and calls the copy of the instruction
// set that base/isa.h has chosen.
//
// How a triangle is painted.  x and y are strictly monotone, so each is
// searched as a sorted axis (increasing: raster.cpp reverses a decreasing
// one and writes its rows or columns back to front).  A triangle's centres
// lie in the rows and columns of its bounding box; in each of those rows,
// the centres inside are one run of columns (a triangle is convex and the
// containment exact).  The rounded crossings of the row with the edges
// guess the run; the loop that computes the heights of the guess and one
// column beyond each end classifies each centre by the triangle's bound
// (index.h's edge numbers, from the same numerators as the heights), and
// writes only those proven inside.  Along a row each edge's exact value is
// linear in x, so an edge that rejects the column before the run rejects
// all columns before it, and likewise after it: when such edges reject
// both ends and no centre is left open, the row is done.  Otherwise (a
// centre within rounding of an edge, a guess that missed) the row is
// settled by the exact test of the ends (index.h, contains) or, where that
// finds no run, by the exact sign of each edge in a bisection.  Each
// centre of the run gets the triangle's weights and blend (base/formulas.h)
// on its own coordinates: the operations that geom_mesh_interpolate
// performs, so the same bits.
//
// Every operation on doubles is rounded to nearest in the order written
// (-ffp-contract=off, no excess precision: index.h).
#ifndef TESSARINTH_KERNEL_MESH_RASTER_H
#define TESSARINTH_KERNEL_MESH_RASTER_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/exact_filter.h"
#include "base/formulas.h"
#include "base/vector.h"
#include "mesh/index.h"
#include "mesh/mesh.h"

// What the painting reads: data only.
namespace mesh_raster {

// A kept triangle's rows and columns of centres (its bounding box's), all
// inclusive, in the increasing axes.
struct Box {
    std::int64_t t, c0, c1, r0, r1;
};

// An increasing axis: its values, and what guesses an index (axis_guess).
struct CentreAxis {
    const double *v;
    double first, per;  // v[0], and (n - 1) / (v[n - 1] - v[0]) (0 for one value)
};

struct Plan {
    const GeomMesh *mesh;
    const double *xs, *ys;  // the axes, increasing
    CentreAxis columns;           // xs
    std::int64_t w, h, k;
    bool flip_x, flip_y;    // the caller's axes decrease
    const double *heights;
    double *out;            // the caller's (h, w, k)
    const Box *boxes;
    const std::uint32_t *entries;  // each block's boxes, by decreasing triangle index
};

}  // namespace mesh_raster

namespace {

using namespace mesh_raster;

// The first index in [lo, hi) of the increasing v with v[i] >= a (or
// > a, above), or hi.
std::int64_t first_at_least(const double *v, std::int64_t lo, std::int64_t hi,
                            double a) noexcept {
    while (lo < hi) {
        const std::int64_t m = lo + (hi - lo) / 2;
        if (v[m] >= a) {
            hi = m;
        } else {
            lo = m + 1;
        }
    }
    return lo;
}

std::int64_t first_above(const double *v, std::int64_t lo, std::int64_t hi, double a) noexcept {
    while (lo < hi) {
        const std::int64_t m = lo + (hi - lo) / 2;
        if (v[m] > a) {
            hi = m;
        } else {
            lo = m + 1;
        }
    }
    return lo;
}

// An increasing axis searched from a guess: the index that a uniform axis
// of the same ends would give, then a few steps, then a bisection of what
// is left.  Only the guess is rounded; the answer is the search's.
inline std::int64_t axis_guess(const CentreAxis &axis, double a, std::int64_t lo,
                               std::int64_t hi) noexcept {
    const double g = (a - axis.first) * axis.per;
    if (!(g > static_cast<double>(lo))) {  // NaN too
        return lo;
    }
    return g < static_cast<double>(hi) ? static_cast<std::int64_t>(g) : hi;
}

// The first index in [lo, hi) with v[i] >= a (strict: > a), or hi.
template <bool strict>
std::int64_t axis_seek(const CentreAxis &axis, double a, std::int64_t lo, std::int64_t hi) noexcept {
    const double *v = axis.v;
    const auto past = [&](std::int64_t i) { return strict ? v[i] > a : v[i] >= a; };
    std::int64_t j = axis_guess(axis, a, lo, hi);
    for (int step = 0; step < 4; ++step) {
        if (j > lo && past(j - 1)) {
            --j;
        } else if (j < hi && !past(j)) {
            ++j;
        } else {
            return j;  // v[j - 1] before a (or j == lo), v[j] past it (or j == hi)
        }
    }
    return j > lo && past(j - 1)
               ? (strict ? first_above(v, lo, j, a) : first_at_least(v, lo, j, a))
               : (strict ? first_above(v, j, hi, a) : first_at_least(v, j, hi, a));
}

// The paint of one triangle: its differences, as geom_triangle_weights
// takes them, and its heights' rows.
struct Paint {
    double x[3], y[3];
    double a, b, c, d, e;
    double run[3];  // each edge's dx/dy, for the rounded crossings (0 for a level edge)
    // The edge numbers (bit e: g(e+1), index.h) whose inner side lies to
    // the right along a row, and those whose inner side lies to the left
    // (a level edge in both).
    int right, left;
    const double *z[3];
    int outside;  // the sign of an edge value outside: -side
};

// Whether the triangle holds the centre (xs[j], py): index.h's exact test.
inline bool holds(const Plan &job, const Triangle &r, std::int64_t j, double py,
                  GeomSignTally &tally) noexcept {
    return contains(r, job.mesh->xy, job.xs[j], py, tally);
}

// The run [lo, hi] of columns that an edge's exact sign allows within
// [lo, hi], by bisection: along a row the exact edge value is linear in
// the column's x, with the slope y_q - y_p, so the columns it allows are a
// prefix or a suffix.  lo > hi: none.
void restrict_by_edge(const Plan &job, const Paint &p, int from, int to, double py,
                      std::int64_t &lo, std::int64_t &hi, GeomSignTally &tally) noexcept {
    if (lo > hi) {
        return;
    }
    const double x1 = p.x[from], y1 = p.y[from], x2 = p.x[to], y2 = p.y[to];
    const auto allowed = [&](std::int64_t j) {
        return geom_edge_sign_filtered(x1, y1, x2, y2, job.xs[j], py, tally) != p.outside;
    };
    const bool up = y2 > y1, down = y2 < y1;
    if (!up && !down) {
        if (!allowed(lo)) {
            hi = lo - 1;
        }
        return;
    }
    if ((up && p.outside == 1) || (down && p.outside == -1)) {  // a prefix
        if (!allowed(lo)) {
            hi = lo - 1;
        } else if (!allowed(hi)) {
            std::int64_t a = lo, b = hi;  // allowed(a), not allowed(b)
            while (b - a > 1) {
                const std::int64_t m = a + (b - a) / 2;
                (allowed(m) ? a : b) = m;
            }
            hi = a;
        }
    } else {  // a suffix
        if (!allowed(hi)) {
            hi = lo - 1;
        } else if (!allowed(lo)) {
            std::int64_t a = lo, b = hi;  // not allowed(a), allowed(b)
            while (b - a > 1) {
                const std::int64_t m = a + (b - a) / 2;
                (allowed(m) ? b : a) = m;
            }
            lo = b;
        }
    }
}

// The run of columns that the rounded crossings of the row py with the
// edges give, within the box's: a guess, which may miss by a column or
// more.  [lo, hi], possibly empty.
inline void guess_run(const Plan &job, const Paint &p, const Box &box, double py, std::int64_t &lo,
                      std::int64_t &hi) noexcept {
    double xl = HUGE_VAL, xr = -HUGE_VAL;
    for (int e = 0; e < 3; ++e) {
        const int f = e == 2 ? 0 : e + 1;
        const double y1 = p.y[e], y2 = p.y[f];
        if (y1 != y2 && py >= lesser(y1, y2) && py <= greater(y1, y2)) {
            const double xc = p.x[e] + (py - y1) * p.run[e];
            xl = xc < xl ? xc : xl;
            xr = xc > xr ? xc : xr;
        }
    }
    lo = axis_seek<false>(job.columns, xl, box.c0, box.c1 + 1);
    hi = axis_seek<true>(job.columns, xr, box.c0, box.c1 + 1) - 1;
}

// The columns of the row py, within the box's, whose centres the triangle
// holds: [lo, hi], empty when lo > hi.
void row_span(const Plan &job, const Triangle &r, const Paint &p, const Box &box, double py,
              std::int64_t &lo, std::int64_t &hi, GeomSignTally &tally) noexcept {
    std::int64_t guess_lo, guess_hi;
    guess_run(job, p, box, py, guess_lo, guess_hi);
    // The left end: the first held column from the guess on, or, if the
    // guess is held, the last held column before it.  Either way the one
    // before is not held: the run starts there (it is one run).
    std::int64_t left = guess_lo > box.c1 ? box.c1 : guess_lo;
    if (holds(job, r, left, py, tally)) {
        while (left > box.c0 && holds(job, r, left - 1, py, tally)) {
            --left;
        }
    } else {
        ++left;
        while (left <= guess_hi && !holds(job, r, left, py, tally)) {
            ++left;
        }
        if (left > guess_hi) {
            // None held in the guess (a run of a column or none, a
            // sliver): each edge's exact sign.
            lo = box.c0;
            hi = box.c1;
            restrict_by_edge(job, p, 0, 1, py, lo, hi, tally);
            restrict_by_edge(job, p, 1, 2, py, lo, hi, tally);
            restrict_by_edge(job, p, 2, 0, py, lo, hi, tally);
            return;
        }
    }
    // The right end likewise, from a column at or past the held left end.
    std::int64_t right = guess_hi < left ? left : (guess_hi > box.c1 ? box.c1 : guess_hi);
    if (right == left || holds(job, r, right, py, tally)) {
        while (right < box.c1 && holds(job, r, right + 1, py, tally)) {
            ++right;
        }
    } else {
        while (!holds(job, r, right - 1, py, tally)) {  // ends at the held left end
            --right;
        }
        --right;
    }
    lo = left;
    hi = right;
}

// The heights of the run [lo, hi] of the row, every centre of it held.
void paint_run(const Plan &job, const Paint &p, double *row, double dy, std::int64_t lo,
               std::int64_t hi) noexcept {
    const std::int64_t w = job.w, k = job.k;
    if (k == 1 && !job.flip_x) {
        const double z1 = p.z[0][0], z2 = p.z[1][0], z3 = p.z[2][0];
        const double x3 = p.x[2], pa = p.a, pb = p.b, pc = p.c, pd = p.d, pe = p.e;
        const double *xs = job.xs;
        for (std::int64_t j = lo; j <= hi; ++j) {
            double n1, n2, det, l1, l2, l3;
            geom_triangle_numerators(xs[j] - x3, dy, pa, pb, pc, pd, pe, n1, n2, det);
            geom_triangle_divide(n1, n2, det, l1, l2, l3);
            row[j] = geom_triangle_blend(l1, l2, l3, z1, z2, z3);
        }
        return;
    }
    for (std::int64_t j = lo; j <= hi; ++j) {
        double n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(job.xs[j] - p.x[2], dy, p.a, p.b, p.c, p.d, p.e, n1, n2, det);
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        double *o = row + (job.flip_x ? w - 1 - j : j) * k;
        for (std::int64_t f = 0; f < k; ++f) {
            o[f] = geom_triangle_blend(l1, l2, l3, p.z[0][f], p.z[1][f], p.z[2][f]);
        }
    }
}

// The common case of a row, one field in increasing columns: the guessed
// run and a column beyond each end, [a, b], every centre of it classified
// by the triangle's bound in the loop that computes its height (index.h's
// edge numbers, from the same numerators), and only the centres proven
// inside written.  Along a row each edge's exact value is linear in x, so
// an edge whose inner side lies to the right (p.right) that rejects column
// a rejects every column before it, and one whose inner side lies to the
// left (p.left) that rejects b rejects every column after it.  So the row
// is answered when such edges reject a and b (or a and b are the box's
// first and last columns) and every centre between them is proven inside
// or outside; else false, and the row is taken by row_span.  What it wrote
// is right either way: only centres proven inside.
//
// The plan's xs holds kGeomVectorLanes values past its end, so a last
// vector that reaches past b loads them; its lanes past b are left out
// and their heights written back as they were, which only a vector that
// ends within the row may do (the row's centres are this thread's).
bool paint_guessed(const Plan &job, const Triangle &r, const Paint &p, const Box &box,
                   double *row, double dy, std::int64_t a, std::int64_t b) noexcept {
    // In locals: the stores to the row could otherwise alias p's doubles,
    // and the loop would reload them.
    const double s = bound(r), in = inward(r);
    const double z1 = p.z[0][0], z2 = p.z[1][0], z3 = p.z[2][0];
    const double x3 = p.x[2], pa = p.a, pb = p.b, pc = p.c, pd = p.d, pe = p.e;
    const double *xs = job.xs;
    bool open = false, left_ok = a == box.c0, right_ok = b == box.c1;
    std::int64_t j = a;
#if GEOM_VECTOR_SCAN
    // kGeomVectorLanes centres at once, each lane the scalar's operations.
    const GeomVector vx3 = geom_splat(x3), vdy = geom_splat(dy), va = geom_splat(pa),
                     vb = geom_splat(pb), vc = geom_splat(pc), vd = geom_splat(pd),
                     ve = geom_splat(pe), vz1 = geom_splat(z1), vz2 = geom_splat(z2),
                     vz3 = geom_splat(z3);
    GeomVectorMask lane = {}, right1 = {}, right2 = {}, right3 = {}, left1 = {}, left2 = {},
                   left3 = {};
    for (int l = 0; l < kGeomVectorLanes; ++l) {
        lane[l] = l;
        right1[l] = -(p.right & 1);
        right2[l] = -((p.right >> 1) & 1);
        right3[l] = -((p.right >> 2) & 1);
        left1[l] = -(p.left & 1);
        left2[l] = -((p.left >> 1) & 1);
        left3[l] = -((p.left >> 2) & 1);
    }
    GeomVectorMask open_lanes = {};
    for (; j <= b && j + kGeomVectorLanes <= job.w; j += kGeomVectorLanes) {
        GeomVector px, old;
        std::memcpy(&px, xs + j, sizeof px);
        std::memcpy(&old, row + j, sizeof old);
        GeomVector n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(px - vx3, vdy, va, vb, vc, vd, ve, n1, n2, det);
        const GeomVector g1 = ((det - n1) - n2) * in, g2 = n1 * in, g3 = n2 * in;
        const GeomVectorMask valid = lane <= b - j;
        const GeomVectorMask inside = (g1 > s) & (g2 > s) & (g3 > s) & valid;
        const GeomVectorMask under1 = g1 < -s, under2 = g2 < -s, under3 = g3 < -s;
        open_lanes |= ~(inside | under1 | under2 | under3) & valid;
        if (j == a) {
            left_ok |= ((under1 & right1) | (under2 & right2) | (under3 & right3))[0] != 0;
        }
        if (b - j < kGeomVectorLanes) {
            right_ok |=
                ((under1 & left1) | (under2 & left2) | (under3 & left3))[b - j] != 0;
        }
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        const GeomVector value = geom_triangle_blend(l1, l2, l3, vz1, vz2, vz3);
        const GeomVector merged = inside != 0 ? value : old;
        std::memcpy(row + j, &merged, sizeof merged);
    }
    open = geom_any(open_lanes);
#endif
    for (; j <= b; ++j) {  // the columns of the row's last partial vector
        double n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(xs[j] - x3, dy, pa, pb, pc, pd, pe, n1, n2, det);
        const double g1 = ((det - n1) - n2) * in, g2 = n1 * in, g3 = n2 * in;
        const bool inside = (g1 > s) & (g2 > s) & (g3 > s);
        const int under = (g1 < -s) | ((g2 < -s) << 1) | ((g3 < -s) << 2);
        open |= !inside && under == 0;
        left_ok |= j == a && (under & p.right) != 0;
        right_ok |= j == b && (under & p.left) != 0;
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        const double value = geom_triangle_blend(l1, l2, l3, z1, z2, z3);
        if (inside) {
            row[j] = value;
        }
    }
    return left_ok && right_ok && !open;
}

// The triangle's heights at the centres of the rows [i0, i1] that it
// holds, written over what the block holds there.
void paint(const Plan &job, const Box &box, std::int64_t i0, std::int64_t i1,
           GeomSignTally &tally) noexcept {
    const GeomMesh &mesh = *job.mesh;
    const Triangle &r = mesh.triangles[box.t];
    Paint p;
    const std::int64_t v[3] = {r.v1, r.v2, r.v3};
    for (int i = 0; i < 3; ++i) {
        p.x[i] = mesh.xy[2 * v[i]];
        p.y[i] = mesh.xy[2 * v[i] + 1];
        p.z[i] = job.heights + v[i] * job.k;
    }
    // geom_triangle_weights' differences, rounded as it rounds them.
    p.a = p.y[1] - p.y[2];
    p.b = p.x[2] - p.x[1];
    p.c = p.y[2] - p.y[0];
    p.d = p.x[0] - p.x[2];
    p.e = p.y[0] - p.y[2];
    p.outside = inward(r) > 0.0 ? 1 : -1;
    p.right = p.left = 0;
    for (int e = 0; e < 3; ++e) {
        const int f = e == 2 ? 0 : e + 1;
        p.run[e] = p.y[e] != p.y[f] ? (p.x[f] - p.x[e]) / (p.y[f] - p.y[e]) : 0.0;
        // g(e+1)'s slope along a row: (y_e - y_f) times the inward sign, as
        // the numerators' coefficients of dx (a for g2, c for g3, and
        // -(a + c) for g1), exactly by its sign.
        const double slope = (p.y[e] > p.y[f] ? 1.0 : (p.y[e] < p.y[f] ? -1.0 : 0.0)) * inward(r);
        p.right |= slope >= 0.0 ? 1 << e : 0;
        p.left |= slope <= 0.0 ? 1 << e : 0;
    }
    const bool guessed = job.k == 1 && !job.flip_x;
    for (std::int64_t i = i0; i <= i1; ++i) {
        const double py = job.ys[i];
        const double dy = py - p.y[2];
        double *row = job.out + (job.flip_y ? job.h - 1 - i : i) * job.w * job.k;
        if (guessed) {
            std::int64_t lo, hi;
            guess_run(job, p, box, py, lo, hi);
            const std::int64_t a = lo - 1 > box.c0 ? lo - 1 : box.c0;
            const std::int64_t b = hi + 1 < box.c1 ? hi + 1 : box.c1;
            if (a <= b && paint_guessed(job, r, p, box, row, dy, a, b)) {
                continue;
            }
        }
        std::int64_t lo, hi;
        row_span(job, r, p, box, py, lo, hi, tally);
        if (lo <= hi) {
            paint_run(job, p, row, dy, lo, hi);
        }
    }
}

}  // namespace

// The copy of one instruction set: paints the boxes entries[e_begin ..
// e_end) over the rows [r_begin, r_end) of the plan's output.
#define GEOM_RASTER_DECLARE_PAINT(set)                                                      \
    void geom_raster_paint_##set(const mesh_raster::Plan &plan, std::int64_t r_begin,       \
                                 std::int64_t r_end, std::int64_t e_begin, std::int64_t e_end, \
                                 GeomSignTally &tally) noexcept
#define GEOM_RASTER_DEFINE_PAINT(set)                                                       \
    GEOM_RASTER_DECLARE_PAINT(set) {                                                        \
        for (std::int64_t e = e_begin; e < e_end; ++e) {                                    \
            const mesh_raster::Box &box = plan.boxes[plan.entries[e]];                      \
            paint(plan, box, box.r0 > r_begin ? box.r0 : r_begin,                           \
                  box.r1 < r_end - 1 ? box.r1 : r_end - 1, tally);                          \
        }                                                                                   \
    }

GEOM_RASTER_DECLARE_PAINT(baseline);
#if GEOM_WIDER_ISAS
GEOM_RASTER_DECLARE_PAINT(avx2);
#endif

#endif  // TESSARINTH_KERNEL_MESH_RASTER_H
