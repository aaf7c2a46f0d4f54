// The raster's painting (what geom_mesh_rasterize computes, raster.h): the
// rows and runs of columns of each triangle and the heights in them.
// Internal to the kernel: compiled once per instruction set, each copy in
// its own file (raster.cpp, paint_avx2.cpp) by GEOM_RASTER_DEFINE_PAINT,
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
// containment exact), the centres of [XL, XR], the row's exact crossings
// with the edges.  A row is settled in the first of three ways that
// applies:
//   1. by its rounded crossings (settled_run, rows.h): each is within a bound of
//      the exact one, so when no centre lies within that bound of either,
//      the run is the centres between them (nearly every row of data in
//      general position);
//   2. by the triangle's bound (paint_guessed): the loop that computes the
//      heights of the guessed run and one column beyond each end classifies
//      each centre by index.h's edge numbers (from the same numerators as
//      the heights) and writes those proven inside; along a row each edge's
//      exact value is linear in x, so an edge that rejects the column
//      before the run rejects all before it, and likewise after it; the
//      centres the bound leaves open (on an edge's line, as on a lattice of
//      centres over a lattice of vertices) are decided by the exact test;
//   3. by the exact sign of each edge in a bisection (row_span, rows.h), where the
//      guess missed.
// Each centre of the run gets the triangle's weights and blend
// (base/formulas.h) on its own coordinates: the operations that
// geom_mesh_interpolate performs, so the same bits.
//
// Every operation on doubles is rounded to nearest in the order written
// (-ffp-contract=off, no excess precision: index.h).
#ifndef TESSARINTH_KERNEL_RASTER_PAINT_H
#define TESSARINTH_KERNEL_RASTER_PAINT_H

#include <cstdint>
#include <cstring>

#include "base/formulas.h"
#include "base/vector.h"
#include "mesh/index.h"
#include "mesh/mesh.h"
#include "raster/rows.h"

namespace {

using namespace mesh_raster;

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
// or outside.  What the bound leaves open is then settled exactly; false
// when the exact signs do not reject the ends either (the guess missed),
// and the row is taken by row_span.  What it wrote is right either way:
// only centres proven inside.
//
// The plan's xs holds kGeomVectorLanes values past its end, so a last
// vector that reaches past b loads them; its lanes past b are left out
// and their heights written back as they were, which only a vector that
// ends within the row may do (the row's centres are this thread's).
#if GEOM_VECTOR_SCAN
// A triangle's constants for paint_guessed's vectors, splatted once.
struct PaintLanes {
    GeomVector x3, a, b, c, d, e, z1, z2, z3, in, s, minus_s;
    GeomVectorMask lane;  // lane l: l
};

inline void paint_lanes(const Triangle &r, const Paint &p, PaintLanes &v) noexcept {
    v.x3 = geom_splat(p.x[2]);
    v.a = geom_splat(p.a);
    v.b = geom_splat(p.b);
    v.c = geom_splat(p.c);
    v.d = geom_splat(p.d);
    v.e = geom_splat(p.e);
    v.z1 = geom_splat(p.z[0][0]);
    v.z2 = geom_splat(p.z[1][0]);
    v.z3 = geom_splat(p.z[2][0]);
    v.in = geom_splat(inward(r));
    v.s = geom_splat(bound(r));
    v.minus_s = geom_splat(-bound(r));
    v.lane = GeomVectorMask{};
    for (int l = 0; l < kGeomVectorLanes; ++l) {
        v.lane[l] = l;
    }
}

// The edge numbers (bit e: g(e+1)) that reject lane l's centre.
inline int rejected_by(GeomVectorMask under1, GeomVectorMask under2, GeomVectorMask under3,
                       std::int64_t l) noexcept {
    return (under1[l] != 0 ? 1 : 0) | (under2[l] != 0 ? 2 : 0) | (under3[l] != 0 ? 4 : 0);
}
#else
struct PaintLanes {};
inline void paint_lanes(const Triangle &, const Paint &, PaintLanes &) noexcept {}
#endif

bool paint_guessed(const Plan &job, const Triangle &r, const Paint &p, const PaintLanes &v,
                   const Box &box, double *row, double py, double dy, std::int64_t a,
                   std::int64_t b, GeomSignTally &tally) noexcept {
    // In locals: the stores to the row could otherwise alias p's doubles,
    // and the loop would reload them.
    const double s = bound(r), in = inward(r);
    const double z1 = p.z[0][0], z2 = p.z[1][0], z3 = p.z[2][0];
    const double x3 = p.x[2], pa = p.a, pb = p.b, pc = p.c, pd = p.d, pe = p.e;
    const double *xs = job.xs;
    bool open = false, left_ok = a == box.c0, right_ok = b == box.c1;
    std::int64_t j = a;
    (void)v;  // the lanes' values: unused on the plain path
#if GEOM_VECTOR_SCAN
    // kGeomVectorLanes centres at once, each lane the scalar's operations.
    const GeomVector vdy = geom_splat(dy);
    GeomVectorMask open_lanes = {};
    for (; j <= b && j + kGeomVectorLanes <= job.w; j += kGeomVectorLanes) {
        GeomVector px, old;
        std::memcpy(&px, xs + j, sizeof px);
        std::memcpy(&old, row + j, sizeof old);
        GeomVector n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(px - v.x3, vdy, v.a, v.b, v.c, v.d, v.e, n1, n2, det);
        const GeomVector g1 = ((det - n1) - n2) * v.in, g2 = n1 * v.in, g3 = n2 * v.in;
        const GeomVectorMask valid = v.lane <= b - j;
        const GeomVectorMask inside = (g1 > v.s) & (g2 > v.s) & (g3 > v.s) & valid;
        const GeomVectorMask under1 = g1 < v.minus_s, under2 = g2 < v.minus_s,
                             under3 = g3 < v.minus_s;
        open_lanes |= ~(inside | under1 | under2 | under3) & valid;
        if (j == a) {
            left_ok |= (rejected_by(under1, under2, under3, 0) & p.right) != 0;
        }
        if (b - j < kGeomVectorLanes) {
            right_ok |= (rejected_by(under1, under2, under3, b - j) & p.left) != 0;
        }
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        const GeomVector value = geom_triangle_blend(l1, l2, l3, v.z1, v.z2, v.z3);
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
    if (left_ok && right_ok && !open) {
        return true;
    }
    // What the bound leaves open (a centre on an edge's line, as on a
    // lattice of centres over a lattice of vertices), settled exactly:
    // the ends' rejections by the edges' exact signs, then each open
    // centre by index.h's exact test.
    const auto rejects = [&](std::int64_t c, int which) {
        for (int e = 0; e < 3; ++e) {
            const int f = e == 2 ? 0 : e + 1;
            if (((which >> e) & 1) &&
                geom_edge_sign_filtered(p.x[e], p.y[e], p.x[f], p.y[f], xs[c], py, tally) ==
                    p.outside) {
                return true;
            }
        }
        return false;
    };
    if (!(left_ok || rejects(a, p.right)) || !(right_ok || rejects(b, p.left))) {
        return false;
    }
    for (std::int64_t c = a; open && c <= b; ++c) {
        double n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(xs[c] - x3, dy, pa, pb, pc, pd, pe, n1, n2, det);
        const double g1 = ((det - n1) - n2) * in, g2 = n1 * in, g3 = n2 * in;
        const bool inside = (g1 > s) & (g2 > s) & (g3 > s);
        const bool outside = (g1 < -s) | (g2 < -s) | (g3 < -s);
        if (!inside && !outside && contains(r, job.mesh->xy, xs[c], py, tally)) {
            geom_triangle_divide(n1, n2, det, l1, l2, l3);
            row[c] = geom_triangle_blend(l1, l2, l3, z1, z2, z3);
        }
    }
    return true;
}

// The heights of the run [lo, hi] of the row, every centre of it held, one
// field in increasing columns: in vectors to its end, as paint_guessed.
inline void paint_dense(const Plan &job, const PaintLanes &v, const Paint &p, double *row,
                        double dy, std::int64_t lo, std::int64_t hi) noexcept {
    const double *xs = job.xs;
    std::int64_t j = lo;
#if GEOM_VECTOR_SCAN
    // In locals, as in paint_guessed: the stores could alias v's lanes.
    const GeomVector x3 = v.x3, a = v.a, b = v.b, c = v.c, d = v.d, e = v.e, z1 = v.z1,
                     z2 = v.z2, z3 = v.z3;
    const GeomVectorMask lane = v.lane;
    const GeomVector vdy = geom_splat(dy);
    const auto one = [&](std::int64_t at) {
        GeomVector px, old;
        std::memcpy(&px, xs + at, sizeof px);
        std::memcpy(&old, row + at, sizeof old);
        GeomVector n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(px - x3, vdy, a, b, c, d, e, n1, n2, det);
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        const GeomVector value = geom_triangle_blend(l1, l2, l3, z1, z2, z3);
        const GeomVector merged = lane <= hi - at ? value : old;
        std::memcpy(row + at, &merged, sizeof merged);
    };
    // Most runs of a fine mesh fit in two vectors: both, whatever the
    // run's length, so that no jump depends on it.
    if (hi - lo < 2 * kGeomVectorLanes && lo + 2 * kGeomVectorLanes <= job.w) {
        one(lo);
        one(lo + kGeomVectorLanes);
        return;
    }
    for (; j <= hi && j + kGeomVectorLanes <= job.w; j += kGeomVectorLanes) {
        one(j);
    }
#else
    (void)v;
#endif
    const double z1s = p.z[0][0], z2s = p.z[1][0], z3s = p.z[2][0];
    const double x3s = p.x[2], pa = p.a, pb = p.b, pc = p.c, pd = p.d, pe = p.e;
    for (; j <= hi; ++j) {
        double n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(xs[j] - x3s, dy, pa, pb, pc, pd, pe, n1, n2, det);
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        row[j] = geom_triangle_blend(l1, l2, l3, z1s, z2s, z3s);
    }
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
    const bool counter = inward(r) > 0.0;
    for (int e = 0; e < 3; ++e) {
        const int f = e == 2 ? 0 : e + 1;
        // g(e+1)'s slope along a row: (y_e - y_f) times the inward sign, as
        // the numerators' coefficients of dx (a for g2, c for g3, and
        // -(a + c) for g1), exactly by its sign: >= 0 unless the two signs
        // differ, <= 0 unless they agree (a level edge both; and, as any
        // comparison with a NaN fails, an edge with one).  In bits, without
        // jumps: the triangles come in no order the branches could learn.
        const bool up = p.y[e] > p.y[f], down = p.y[e] < p.y[f];
        const bool rising = (up & counter) | (down & !counter);
        const bool falling = (up & !counter) | (down & counter);
        p.right |= static_cast<int>(!falling) << e;
        p.left |= static_cast<int>(!rising) << e;
    }
    // The vertices by y, by selections rather than jumps (as above).
    const int first = p.y[1] < p.y[0] ? 1 : 0;
    const bool below = p.y[2] < p.y[first], above = !below && p.y[2] >= p.y[1 - first];
    p.middle = below ? first : (above ? 1 - first : 2);
    p.low = below ? 2 : first;
    p.top = above ? 2 : 1 - first;
    // Each edge's run, and whether it is rounded with a relative error, as
    // the crossings' bound needs (settled_run, rows.h): a run of a vertical
    // edge is 0, exactly; any other must be finite and normal.  A run that
    // overflowed (a sliver far wider than high) or fell among the
    // subnormals, or to 0 (far higher than wide), gives crossings of no
    // such bound: the bound is then infinite, which settles no row but an
    // empty box's, so that every row is decided by the edges' values and
    // exact signs (paint_guessed, row_span).  (A level edge's run is never
    // used: no row of the box lies strictly below a level bottom edge or
    // above a level top one.)
    bool runs_bounded = true;
    const auto run_of = [&](int from, int to) {
        if (!(p.y[to] != p.y[from])) {
            return 0.0;
        }
        const double dx = p.x[to] - p.x[from], run = dx / (p.y[to] - p.y[from]);
        const double size = std::fabs(run);
        runs_bounded &= dx == 0.0 || (size >= 0x1p-1022 && size <= 0x1.fffffffffffffp1023);
        return run;
    };
    p.run_lt = run_of(p.low, p.top);
    p.run_lm = run_of(p.low, p.middle);
    p.run_mt = run_of(p.middle, p.top);
    const double widest = greater(std::fabs(p.x[0]), greater(std::fabs(p.x[1]), std::fabs(p.x[2])));
    const double width = greater(p.x[0], greater(p.x[1], p.x[2])) -
                         lesser(p.x[0], lesser(p.x[1], p.x[2]));
    p.crossing_error = runs_bounded ? (widest + 2.0 * width) * 0x1p-49 + 0x1p-1020 : HUGE_VAL;
    const bool guessed = job.k == 1 && !job.flip_x;
    PaintLanes lanes;
    if (guessed) {
        paint_lanes(r, p, lanes);
    }
    std::int64_t span_lo[kRows + kGeomVectorLanes], span_hi[kRows + kGeomVectorLanes],
        span_ok[kRows + kGeomVectorLanes];
    for (std::int64_t start = i0; start <= i1; start += kRows) {
        const int n = static_cast<int>(i1 - start + 1 < kRows ? i1 - start + 1 : kRows);
        settled_rows(job, p, box, start, n, span_lo, span_hi, span_ok);
        for (int q = 0; q < n; ++q) {
            const std::int64_t i = start + q;
            const double py = job.ys[i];
            const double dy = py - p.y[2];
            double *row = job.out + (job.flip_y ? job.h - 1 - i : i) * job.w * job.k;
            std::int64_t lo = span_lo[q], hi = span_hi[q];
            if (span_ok[q] != 0) {
                if (guessed) {
                    paint_dense(job, lanes, p, row, dy, lo, hi);
                } else if (lo <= hi) {
                    paint_run(job, p, row, dy, lo, hi);
                }
                continue;
            }
            if (guessed) {
                guess_run(job, p, box, py, lo, hi);
                const std::int64_t a = lo - 1 > box.c0 ? lo - 1 : box.c0;
                const std::int64_t b = hi + 1 < box.c1 ? hi + 1 : box.c1;
                if (a <= b && paint_guessed(job, r, p, lanes, box, row, py, dy, a, b, tally)) {
                    continue;
                }
            }
            row_span(job, r, p, box, py, lo, hi, tally);
            if (lo <= hi) {
                paint_run(job, p, row, dy, lo, hi);
            }
        }
    }
}

// The boxes of a block come in decreasing order of triangle index, and
// their triangles and vertices are read at random: each box's reads are
// asked for a few boxes ahead, in stages (its box, then its triangle's
// record, then its vertices and heights), so that paint() finds them in
// the cache (index.h's MESH_PREFETCH).  Only hints: no value depends on
// them.
inline void prefetch_ahead(const Plan &job, std::int64_t e, std::int64_t end) noexcept {
    const GeomMesh &mesh = *job.mesh;
    if (e + 12 < end) {
        MESH_PREFETCH(job.boxes + job.entries[e + 12]);
    }
    if (e + 8 < end) {
        MESH_PREFETCH(mesh.triangles + job.boxes[job.entries[e + 8]].t);
    }
    if (e + 4 < end) {
        const Triangle &r = mesh.triangles[job.boxes[job.entries[e + 4]].t];
        const std::int64_t v[3] = {r.v1, r.v2, r.v3};
        for (const std::int64_t i : v) {
            MESH_PREFETCH(mesh.xy + 2 * i);
            MESH_PREFETCH(job.heights + i * job.k);
        }
    }
}

// The first column in [from, w) of a row of one field whose bits are
// mark's, or w: kGeomVectorLanes columns compared at once (a compare of
// bits, no arithmetic).
inline std::int64_t first_marked(const double *row, std::int64_t from, std::int64_t w,
                                 std::uint64_t mark) noexcept {
    std::int64_t c = from;
#if GEOM_VECTOR_SCAN
    GeomVectorMask marks;
    for (int l = 0; l < kGeomVectorLanes; ++l) {
        marks[l] = static_cast<std::int64_t>(mark);
    }
    for (; c + kGeomVectorLanes <= w; c += kGeomVectorLanes) {
        GeomVectorMask bits;
        std::memcpy(&bits, row + c, sizeof bits);
        if (geom_any(bits == marks)) {
            break;
        }
    }
#endif
    for (; c < w; ++c) {
        std::uint64_t bits;
        std::memcpy(&bits, row + c, sizeof bits);
        if (bits == mark) {
            return c;
        }
    }
    return w;
}

}  // namespace

// The copy of one instruction set: paints the boxes entries[e_begin ..
// e_end) over the rows [r_begin, r_end) of the plan's output; and
// first_marked.
#define GEOM_RASTER_DECLARE_PAINT(set)                                                      \
    void geom_raster_paint_##set(const mesh_raster::Plan &plan, std::int64_t r_begin,       \
                                 std::int64_t r_end, std::int64_t e_begin, std::int64_t e_end, \
                                 GeomSignTally &tally) noexcept;                             \
    std::int64_t geom_raster_first_marked_##set(const double *row, std::int64_t from,       \
                                                std::int64_t w, std::uint64_t mark) noexcept
#define GEOM_RASTER_DEFINE_PAINT(set)                                                       \
    GEOM_RASTER_DECLARE_PAINT(set);                                                         \
    void geom_raster_paint_##set(const mesh_raster::Plan &plan, std::int64_t r_begin,       \
                                 std::int64_t r_end, std::int64_t e_begin, std::int64_t e_end, \
                                 GeomSignTally &tally) noexcept {                            \
        for (std::int64_t e = e_begin; e < e_end; ++e) {                                    \
            prefetch_ahead(plan, e, e_end);                                                 \
            const mesh_raster::Box &box = plan.boxes[plan.entries[e]];                      \
            paint(plan, box, box.r0 > r_begin ? box.r0 : r_begin,                           \
                  box.r1 < r_end - 1 ? box.r1 : r_end - 1, tally);                          \
        }                                                                                   \
    }                                                                                       \
    std::int64_t geom_raster_first_marked_##set(const double *row, std::int64_t from,       \
                                                std::int64_t w, std::uint64_t mark) noexcept { \
        return first_marked(row, from, w, mark);                                            \
    }

GEOM_RASTER_DECLARE_PAINT(baseline);
#if GEOM_WIDER_ISAS
GEOM_RASTER_DECLARE_PAINT(avx2);
#endif

#endif  // TESSARINTH_KERNEL_RASTER_PAINT_H
