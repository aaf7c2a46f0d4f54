// A triangle's rows of pixel centres (paint.h paints them): the data the
// painting reads, the axes' searches, and the run of columns of each row
// that the triangle holds, settled as paint.h's comment tells, by the rounded
// crossings (settled_run, and settled_rows for all of a triangle's rows at
// once, in vectors on a uniform axis) or by exact signs (row_span).
// Internal to the kernel, compiled into each copy of the painting, like
// paint.h: everything here that holds code has internal linkage.
//
// Every operation on doubles is rounded to nearest in the order written
// (-ffp-contract=off, no excess precision: index.h).
#ifndef TESSARINTH_KERNEL_RASTER_ROWS_H
#define TESSARINTH_KERNEL_RASTER_ROWS_H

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
    bool uniform;       // (v[j] - first) * per is within 1/64 of j for every j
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
    // The vertices by y (low, middle, top: indices into x, y) and the runs
    // of the edges low -> top, low -> middle and middle -> top, for
    // guess_run.
    int low, middle, top;
    double run_lt, run_lm, run_mt;
    double crossing_error;  // settled_run's bound on a rounded crossing's error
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
    const double xl0 = p.x[p.low], yl0 = p.y[p.low];
    const double xm0 = p.x[p.middle], ym0 = p.y[p.middle];
    const double across = xl0 + (py - yl0) * p.run_lt;  // the long edge holds every row
    double x1, x2;
    if (py < ym0) {
        x1 = x2 = xl0 + (py - yl0) * p.run_lm;
    } else if (p.y[p.top] > ym0) {
        x1 = x2 = xm0 + (py - ym0) * p.run_mt;
    } else {  // a level top edge, the row on it
        x1 = xm0;
        x2 = p.x[p.top];
    }
    const double xl = lesser(across, lesser(x1, x2)), xr = greater(across, greater(x1, x2));
    const CentreAxis &axis = job.columns;
    if (axis.uniform) {
        // The columns straight from the axis's model, one more at each
        // end than it gives, so that a rounding of the crossing or of the
        // model does not make the run start too late or end too early.
        const double gl = std::ceil((xl - axis.first) * axis.per) - 1.0;
        const double gr = std::floor((xr - axis.first) * axis.per) + 1.0;
        const double c0 = static_cast<double>(box.c0), c1 = static_cast<double>(box.c1);
        lo = static_cast<std::int64_t>(gl > c0 ? (gl < c1 ? gl : c1) : c0);  // NaN: c0
        hi = static_cast<std::int64_t>(gr < c1 ? (gr > c0 ? gr : c0) : c1);
        lo = lo + 1 <= hi ? lo + 1 : lo;  // the guess proper: paint() widens it by one
        hi = hi - 1 >= lo ? hi - 1 : hi;
        return;
    }
    lo = axis_seek<false>(axis, xl, box.c0, box.c1 + 1);
    hi = axis_seek<true>(axis, xr, box.c0, box.c1 + 1) - 1;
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

// The run of the row py when the rounded crossings settle it alone.  The
// row meets the triangle in [XL, XR], XL and XR the crossings of the long
// edge (low -> top) and of the short edge of the row's half (or a level
// edge's ends); each rounded crossing x0 + fl(fl(py - y0) * run) is within
// about six units in the last place of |x0| + |offset| of its crossing, the
// offset no longer than the triangle is wide: within p.crossing_error
// (2^-49, sixteen units, of the largest |x| of the vertices plus twice the
// width, and the subnormals' step), and so are xl and xr, their least and
// greatest, of XL and XR.  That needs runs rounded with a relative error
// (paint() makes the bound infinite otherwise).  When no centre
// lies within e of xl or of xr, the centres of [XL, XR] are those of
// [xl, xr]: the run is settled, its ends proven by the crossings alone,
// without an edge value.  False (a centre within e of an end, an
// overflowed or NaN crossing, an infinite bound) leaves the row to the
// checks of paint_guessed.  In the increasing axis, whichever order the
// caller's.
inline bool settled_run(const Plan &job, const Paint &p, const Box &box, double py,
                        std::int64_t &lo, std::int64_t &hi) noexcept {
    const double xl0 = p.x[p.low], yl0 = p.y[p.low];
    const double xm0 = p.x[p.middle], ym0 = p.y[p.middle];
    const double across = xl0 + (py - yl0) * p.run_lt;
    double x1, x2;
    if (py < ym0) {
        x1 = x2 = xl0 + (py - yl0) * p.run_lm;
    } else if (p.y[p.top] > ym0) {
        x1 = x2 = xm0 + (py - ym0) * p.run_mt;
    } else {  // a level top edge, the row on it: its ends, exact
        x1 = xm0;
        x2 = p.x[p.top];
    }
    const double e = p.crossing_error;
    const double xl = lesser(across, lesser(x1, x2)), xr = greater(across, greater(x1, x2));
    const double *xs = job.xs;
    const CentreAxis &axis = job.columns;
    if (axis.uniform) {
        const double gl = std::ceil((xl - axis.first) * axis.per);
        const double gr = std::floor((xr - axis.first) * axis.per);
        const double c0 = static_cast<double>(box.c0), c1 = static_cast<double>(box.c1 + 1);
        lo = static_cast<std::int64_t>(gl > c0 ? (gl < c1 ? gl : c1) : c0);  // NaN: c0
        hi = static_cast<std::int64_t>(gr < c1 - 1.0 ? (gr > c0 - 1.0 ? gr : c0 - 1.0) : c1 - 1.0);
        // The model's index may be one off: one step each way.  (Without
        // jumps: the reads stay in the padded axis, xs[c1 + 1] included.)
        const std::int64_t c0i = box.c0, c1i = box.c1;
        lo += (lo <= c1i) & (xs[lo] < xl);
        lo -= (lo > c0i) & (xs[lo > c0i ? lo - 1 : lo] >= xl);
        hi -= (hi >= c0i) & (xs[hi >= c0i ? hi : c0i] > xr);
        hi += (hi < c1i) & (xs[hi + 1] <= xr);
    } else {
        lo = axis_seek<false>(axis, xl, box.c0, box.c1 + 1);
        hi = axis_seek<true>(axis, xr, box.c0, box.c1 + 1) - 1;
    }
    // Every centre of [lo, hi] at least e inside, the ones beyond more than
    // e outside (comparisons that a NaN fails).  Without jumps, as above.
    const std::int64_t c0 = box.c0, c1 = box.c1;
    const bool left = ((lo > c1) | (xs[lo] >= xl + e)) &
                      ((lo == c0) | (xs[lo > c0 ? lo - 1 : lo] < xl - e));
    const bool right = ((hi < c0) | (xs[hi >= c0 ? hi : c0] <= xr - e)) &
                       ((hi == c1) | (xs[hi + 1] > xr + e));
    return left & right;
}

#if GEOM_VECTOR_SCAN
// ceil and floor of values in [-2, 2^51] (the clamped column models): the
// nearest integer by adding and subtracting 1.5 * 2^52 (exact there: the
// sum's unit in the last place is 1), then one step towards the bound.
GEOM_BLOCK_INLINE GeomVector ceil_small(GeomVector v) noexcept {
    const GeomVector magic = geom_splat(0x1.8p52);
    const GeomVector near = (v + magic) - magic;
    return near < v ? near + 1.0 : near;
}

GEOM_BLOCK_INLINE GeomVector floor_small(GeomVector v) noexcept {
    const GeomVector magic = geom_splat(0x1.8p52);
    const GeomVector near = (v + magic) - magic;
    return near > v ? near - 1.0 : near;
}

// The integer held by each lane of such a vector: its bits once 1.5 * 2^52
// is added, less that constant's (one binade: the low bits are the value).
GEOM_BLOCK_INLINE GeomVectorMask small_index(GeomVector v) noexcept {
    const GeomVector magic = geom_splat(0x1.8p52);
    const GeomVector biased = v + magic;
    GeomVectorMask bits, base;
    std::memcpy(&bits, &biased, sizeof bits);
    std::memcpy(&base, &magic, sizeof base);
    return bits - base;
}

// settled_run's uniform-axis case for kGeomVectorLanes rows, lane l for
// the row at ys[l]: the same crossings xl and xr and the same checks of
// the centres on either side of each end, at the model's columns (clamped
// to the box as settled_run clamps them) without settled_run's steps.  A
// lane whose check fails (the model a column off, which only an axis
// uneven by more than a rounding makes likely, or a centre within e of a
// crossing) is not settled here, and settled_rows asks settled_run.  The
// columns read lie in [c0 - 1, c1 + 1]: within the axis and its padding
// (a value before it, raster.cpp).
struct RowLanes {
    GeomVector xl0, yl0, xm0, ym0, xt0, run_lt, run_lm, run_mt, e, first, per;
    GeomVector c0, c1, c0_less, c1_less;  // the box's columns as doubles; less: minus one
    GeomVectorMask c0i, c1i, level_top;
};

GEOM_BLOCK_INLINE void settled_lanes(const RowLanes &v, const double *xs, const double *ys,
                                     GeomVectorMask &lo, GeomVectorMask &hi,
                                     GeomVectorMask &ok) noexcept {
    GeomVector py;
    std::memcpy(&py, ys, sizeof py);
    const GeomVector across = v.xl0 + (py - v.yl0) * v.run_lt;
    const GeomVectorMask below = py < v.ym0;
    const GeomVector from_x = below ? v.xl0 : v.xm0, from_y = below ? v.yl0 : v.ym0;
    const GeomVector run = below ? v.run_lm : v.run_mt;
    const GeomVector xc = from_x + (py - from_y) * run;
    const GeomVectorMask level = ~below & v.level_top;
    const GeomVector x1 = level ? v.xm0 : xc, x2 = level ? v.xt0 : xc;
    const GeomVector low12 = x2 < x1 ? x2 : x1, high12 = x2 > x1 ? x2 : x1;
    const GeomVector xl = low12 < across ? low12 : across;  // lesser(across, lesser(x1, x2))
    const GeomVector xr = high12 > across ? high12 : across;
    // The models clamped (a NaN to c0 and c1 - 1), then rounded: a clamp
    // to integers and a rounding commute.
    GeomVector gl = (xl - v.first) * v.per, gr = (xr - v.first) * v.per;
    gl = gl > v.c0 ? gl : v.c0;
    gl = gl < v.c1 ? gl : v.c1;
    gr = gr < v.c1_less ? gr : v.c1_less;
    gr = gr > v.c0_less ? gr : v.c0_less;
    const GeomVectorMask l = small_index(ceil_small(gl)), h = small_index(floor_small(gr));
    const GeomVector at_l = geom_gather(xs, l), before_l = geom_gather(xs, l - 1);
    const GeomVector at_h = geom_gather(xs, h), after_h = geom_gather(xs, h + 1);
    const GeomVectorMask left = ((l > v.c1i) | (at_l >= xl + v.e)) &
                                ((l == v.c0i) | (before_l < xl - v.e));
    const GeomVectorMask right = ((h < v.c0i) | (at_h <= xr - v.e)) &
                                 ((h == v.c1i) | (after_h > xr + v.e));
    lo = l;
    hi = h;
    ok = left & right;
}
#endif

// settled_run for the rows [i0, i0 + n) of a triangle, n <= kRows: their
// runs in lo, hi and whether each is settled in ok (nonzero).  On a
// uniform axis the rows go kGeomVectorLanes at a time (settled_lanes;
// the arrays hold kGeomVectorLanes more), and settled_run takes only the
// rows those leave.
constexpr int kRows = 64;  // rows settled at once

inline void settled_rows(const Plan &job, const Paint &p, const Box &box, std::int64_t i0,
                         int n, std::int64_t *lo, std::int64_t *hi, std::int64_t *ok) noexcept {
    const double *ys = job.ys + i0;
#if GEOM_VECTOR_SCAN
    if (job.columns.uniform) {
        RowLanes v;
        v.xl0 = geom_splat(p.x[p.low]);
        v.yl0 = geom_splat(p.y[p.low]);
        v.xm0 = geom_splat(p.x[p.middle]);
        v.ym0 = geom_splat(p.y[p.middle]);
        v.xt0 = geom_splat(p.x[p.top]);
        v.run_lt = geom_splat(p.run_lt);
        v.run_lm = geom_splat(p.run_lm);
        v.run_mt = geom_splat(p.run_mt);
        v.e = geom_splat(p.crossing_error);
        v.first = geom_splat(job.columns.first);
        v.per = geom_splat(job.columns.per);
        const double c0 = static_cast<double>(box.c0), c1 = static_cast<double>(box.c1 + 1);
        v.c0 = geom_splat(c0);
        v.c1 = geom_splat(c1);
        v.c0_less = geom_splat(c0 - 1.0);
        v.c1_less = geom_splat(c1 - 1.0);
        v.c0i = GeomVectorMask{} + box.c0;  // (a vector and a scalar: every lane)
        v.c1i = GeomVectorMask{} + box.c1;
        v.level_top = GeomVectorMask{} - (p.y[p.top] > p.y[p.middle] ? 0 : 1);
        // (The rows past n of a last partial vector read the y axis's
        // padding, raster.cpp; their lanes are not looked at.)
        GeomVectorMask all = ~GeomVectorMask{}, valid = ~GeomVectorMask{};
        for (int r = 0; r < n; r += kGeomVectorLanes) {
            GeomVectorMask l, h, settled;
            settled_lanes(v, job.xs, ys + r, l, h, settled);
            std::memcpy(lo + r, &l, sizeof l);
            std::memcpy(hi + r, &h, sizeof h);
            std::memcpy(ok + r, &settled, sizeof settled);
            if (n - r < kGeomVectorLanes) {
                for (int q = 0; q < kGeomVectorLanes; ++q) {
                    valid[q] = q < n - r ? -1 : 0;
                }
            }
            all &= settled | ~valid;
        }
        if (geom_any(~all)) {
            for (int r = 0; r < n; ++r) {
                if (ok[r] == 0) {
                    ok[r] = settled_run(job, p, box, ys[r], lo[r], hi[r]);
                }
            }
        }
        return;
    }
#endif
    for (int r = 0; r < n; ++r) {
        ok[r] = settled_run(job, p, box, ys[r], lo[r], hi[r]);
    }
}

}  // namespace

#endif  // TESSARINTH_KERNEL_RASTER_ROWS_H
