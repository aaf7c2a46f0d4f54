// The raster of a mesh, triangle by triangle (raster.h).
//
// Every operation on doubles is rounded to nearest in the order written
// (-ffp-contract=off, no excess precision: index.h), so a centre's height
// is geom_mesh_interpolate's on every instruction set.  The runs of
// columns come from exact signs, so which centres a triangle paints does
// not depend on the rounding of the crossings that guess them.
#include "mesh/raster.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <thread>
#else
#include <pthread.h>
#endif

#include "base/exact_filter.h"
#include "base/formulas.h"
#include "mesh/index.h"

int geom_raster_axis(const double *v, std::int64_t n, std::int64_t *bad) noexcept {
    for (std::int64_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) {
            *bad = i;
            return kGeomAxisNotFinite;
        }
    }
    if (n < 2) {
        return kGeomAxisIncreasing;
    }
    const bool up = v[1] > v[0];
    for (std::int64_t i = 1; i < n; ++i) {
        if (up ? !(v[i] > v[i - 1]) : !(v[i] < v[i - 1])) {
            *bad = i;
            return kGeomAxisNotMonotone;
        }
    }
    return up ? kGeomAxisIncreasing : kGeomAxisDecreasing;
}

namespace {

// A kept triangle's rows and columns of centres (its bounding box's),
// all inclusive, in the increasing axes.
struct Box {
    std::int64_t t, c0, c1, r0, r1;
};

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
struct SortedAxis {
    const double *v;
    std::int64_t n;
    double first, per;  // v[0], and (n - 1) / (v[n - 1] - v[0]) (0 for one value)

    SortedAxis(const double *values, std::int64_t count) noexcept
        : v(values), n(count), first(0.0), per(0.0) {
        if (n > 1) {
            first = v[0];
            per = static_cast<double>(n - 1) / (v[n - 1] - v[0]);
            per = std::isfinite(per) ? per : 0.0;  // a span that overflows: bisection alone
        }
    }

    std::int64_t guess(double a, std::int64_t lo, std::int64_t hi) const noexcept {
        const double g = (a - first) * per;
        if (!(g > static_cast<double>(lo))) {  // NaN too
            return lo;
        }
        return g < static_cast<double>(hi) ? static_cast<std::int64_t>(g) : hi;
    }

    // The first index in [lo, hi) with v[i] >= a (strict: > a), or hi.
    template <bool strict>
    std::int64_t seek(double a, std::int64_t lo, std::int64_t hi) const noexcept {
        const auto past = [&](std::int64_t i) { return strict ? v[i] > a : v[i] >= a; };
        std::int64_t j = guess(a, lo, hi);
        for (int step = 0; step < 4; ++step) {
            if (j > lo && past(j - 1)) {
                --j;
            } else if (j < hi && !past(j)) {
                ++j;
            } else {
                return j;  // v[j - 1] before a (or j == lo), v[j] past it (or j == hi)
            }
        }
        return j > lo && past(j - 1) ? (strict ? first_above(v, lo, j, a)
                                               : first_at_least(v, lo, j, a))
                                     : (strict ? first_above(v, j, hi, a)
                                               : first_at_least(v, j, hi, a));
    }
};

// The blocks of output the triangles are sorted into: about 512 KiB of
// heights and coverage, and no more than 256 rows.
std::int64_t rows_per_block(std::int64_t w, std::int64_t k, std::int64_t h) noexcept {
    const double row_bytes = static_cast<double>(w) * (8.0 * static_cast<double>(k) + 1.0);
    const double rows = std::floor(524288.0 / row_bytes);
    std::int64_t r = rows < 1.0 ? 1 : (rows > 256.0 ? 256 : static_cast<std::int64_t>(rows));
    return r < h ? r : (h > 0 ? h : 1);
}

struct Job {
    const GeomMesh *mesh;
    const double *xs, *ys;  // the axes, increasing
    const SortedAxis *columns;  // xs, searched
    std::int64_t w, h, k;
    bool flip_x, flip_y;    // the caller's axes decrease
    const double *heights;
    const GeomMeshBoundary *boundary;
    double *out;
    const Box *boxes;
    const std::uint32_t *entries;  // each block's boxes, by decreasing triangle index
    const std::int64_t *block_start;
    std::int64_t blocks, rows;
    const GeomStop *stop;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stopped{false};
};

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
inline bool holds(const Job &job, const Triangle &r, std::int64_t j, double py,
                  GeomSignTally &tally) noexcept {
    return contains(r, job.mesh->xy, job.xs[j], py, tally);
}

// The run [lo, hi] of columns that an edge's exact sign allows within
// [lo, hi], by bisection: along a row the exact edge value is linear in
// the column's x, with the slope y_q - y_p, so the columns it allows are a
// prefix or a suffix.  lo > hi: none.
void restrict_by_edge(const Job &job, const Paint &p, int from, int to, double py,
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
inline void guess_run(const Job &job, const Paint &p, const Box &box, double py, std::int64_t &lo,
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
    lo = job.columns->seek<false>(xl, box.c0, box.c1 + 1);
    hi = job.columns->seek<true>(xr, box.c0, box.c1 + 1) - 1;
}

// The columns of the row py, within the box's, whose centres the triangle
// holds: [lo, hi], empty when lo > hi.
void row_span(const Job &job, const Triangle &r, const Paint &p, const Box &box, double py,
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

// A block's heights start as a NaN that no blend makes (geom_triangle_blend
// gives the positive quiet NaN with the default payload): a centre that
// still holds it after the block's triangles is in none of them.
constexpr std::uint64_t kUnpainted = 0x7ffc0ffee0c0ffeeULL;

inline double unpainted() noexcept {
    double v;
    std::memcpy(&v, &kUnpainted, sizeof v);
    return v;
}

inline bool is_unpainted(const double *v) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, v, sizeof bits);
    return bits == kUnpainted;
}

// The heights of the run [lo, hi] of the row, every centre of it held.
void paint_run(const Job &job, const Paint &p, double *row, double dy, std::int64_t lo,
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

// Whether one of the edges in `which` (bit e for index.h's edge number
// g(e+1)) proves the centre (xs[j], py) outside by the triangle's bound.
inline bool rejected_by(const Job &job, const Triangle &r, std::int64_t j, double py,
                        int which) noexcept {
    double g[3];
    edge_numbers(r, job.xs[j], py, g[0], g[1], g[2]);
    const double s = bound(r);
    return ((which & 1) && g[0] < -s) || ((which & 2) && g[1] < -s) ||
           ((which & 4) && g[2] < -s);
}

// The common case of a row, one field in increasing columns: the guessed
// run and a column beyond each end, [a, b], every centre of it classified
// by the triangle's bound in the loop that computes its height, and only
// the centres proven inside written.  Along a row each edge's exact value
// is linear in x, so an edge whose inner side lies to the right (p.right)
// that rejects column a rejects every column before it, and one whose
// inner side lies to the left (p.left) that rejects b rejects every column
// after it.  So the row is answered when such edges reject a and b (or a
// and b are the box's first and last columns) and every centre between
// them is proven inside or outside; else false, and the row is taken by
// row_span.  What it wrote is right either way: only centres proven
// inside.
bool paint_guessed(const Job &job, const Triangle &r, const Paint &p, const Box &box,
                   double *row, double py, double dy, std::int64_t a, std::int64_t b) noexcept {
    if ((a != box.c0 && !rejected_by(job, r, a, py, p.right)) ||
        (b != box.c1 && !rejected_by(job, r, b, py, p.left))) {
        return false;
    }
    // In locals: the stores to the row could otherwise alias p's doubles,
    // and the loop would reload them.
    const double s = bound(r), in = inward(r);
    const double z1 = p.z[0][0], z2 = p.z[1][0], z3 = p.z[2][0];
    const double x3 = p.x[2], pa = p.a, pb = p.b, pc = p.c, pd = p.d, pe = p.e;
    const double *xs = job.xs;
    bool open = false;
    std::int64_t j = a;
#if GEOM_VECTOR_SCAN
    // kGeomVectorLanes centres at once, each lane the scalar's operations.
    const GeomVector vx3 = geom_splat(x3), vdy = geom_splat(dy), va = geom_splat(pa),
                     vb = geom_splat(pb), vc = geom_splat(pc), vd = geom_splat(pd),
                     ve = geom_splat(pe), vz1 = geom_splat(z1), vz2 = geom_splat(z2),
                     vz3 = geom_splat(z3);
    GeomVectorMask open_lanes = {};
    for (; j + kGeomVectorLanes - 1 <= b; j += kGeomVectorLanes) {
        GeomVector px, old;
        std::memcpy(&px, xs + j, sizeof px);
        std::memcpy(&old, row + j, sizeof old);
        GeomVector n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(px - vx3, vdy, va, vb, vc, vd, ve, n1, n2, det);
        const GeomVector g1 = ((det - n1) - n2) * in, g2 = n1 * in, g3 = n2 * in;
        const GeomVectorMask inside = (g1 > s) & (g2 > s) & (g3 > s);
        const GeomVectorMask outside = (g1 < -s) | (g2 < -s) | (g3 < -s);
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        const GeomVector value = geom_triangle_blend(l1, l2, l3, vz1, vz2, vz3);
        const GeomVector merged = inside != 0 ? value : old;
        std::memcpy(row + j, &merged, sizeof merged);
        open_lanes |= ~(inside | outside);
    }
    open = geom_any(open_lanes);
#endif
    for (; j <= b; ++j) {
        double n1, n2, det, l1, l2, l3;
        geom_triangle_numerators(xs[j] - x3, dy, pa, pb, pc, pd, pe, n1, n2, det);
        // index.h's edge numbers, from the same numerators.
        const double g1 = ((det - n1) - n2) * in, g2 = n1 * in, g3 = n2 * in;
        const bool inside = (g1 > s) & (g2 > s) & (g3 > s);
        const bool outside = (g1 < -s) | (g2 < -s) | (g3 < -s);
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        const double value = geom_triangle_blend(l1, l2, l3, z1, z2, z3);
        if (inside) {
            row[j] = value;
        }
        open |= !(inside | outside);
    }
    return !open;
}

// The triangle's heights at the centres of the rows [i0, i1] that it
// holds, written over what the block holds there.
void paint(const Job &job, const Box &box, std::int64_t i0, std::int64_t i1,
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
            if (a <= b && paint_guessed(job, r, p, box, row, py, dy, a, b)) {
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

// The centres of the block that no triangle holds: NaN, or the height at
// the nearest boundary point.
void fill_outside(const Job &job, std::int64_t r_begin, std::int64_t r_end) noexcept {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int64_t w = job.w, k = job.k;
    for (std::int64_t i = r_begin; i < r_end; ++i) {
        double *row = job.out + (job.flip_y ? job.h - 1 - i : i) * w * k;
        const double py = job.ys[i];
        std::int64_t left = 0;  // most rows are painted through: one pass to see it
        for (std::int64_t c = 0; c < w; ++c) {
            std::uint64_t bits;
            std::memcpy(&bits, row + c * k, sizeof bits);
            left += bits == kUnpainted;
        }
        for (std::int64_t c = 0; c < w && left > 0; ++c) {
            double *o = row + c * k;
            if (!is_unpainted(o)) {
                continue;
            }
            --left;
            const std::int64_t j = job.flip_x ? w - 1 - c : c;
            double weights[3];
            const std::int64_t t = job.boundary == nullptr
                                       ? -1
                                       : geom_mesh_nearest(job.boundary, job.xs[j], py, weights);
            if (t < 0) {
                for (std::int64_t f = 0; f < k; ++f) {
                    o[f] = nan;
                }
                continue;
            }
            const Triangle &r = job.mesh->triangles[t];
            for (std::int64_t f = 0; f < k; ++f) {
                o[f] = geom_triangle_blend(weights[0], weights[1], weights[2],
                                           job.heights[r.v1 * k + f], job.heights[r.v2 * k + f],
                                           job.heights[r.v3 * k + f]);
            }
        }
    }
}

// The caller's poll, no more often than its interval.
struct Poller {
    const GeomStop *stop;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

    bool should_stop() noexcept {
        if (stop == nullptr) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count() <
            stop->interval_ns) {
            return false;
        }
        last = now;
        return stop->poll(stop->context);
    }
};

constexpr std::int64_t kPollTriangles = 4096;  // triangles between polls within a block

struct Worker {
    Job *job;
    bool polls;  // the caller's thread
    GeomSignTally tally;
};

void run_blocks(Worker &worker) noexcept {
    Job &job = *worker.job;
    Poller poller{worker.polls ? job.stop : nullptr};
    while (!job.stopped.load(std::memory_order_relaxed)) {
        const std::int64_t b = job.next.fetch_add(1, std::memory_order_relaxed);
        if (b >= job.blocks) {
            return;
        }
        const std::int64_t r_begin = b * job.rows;
        const std::int64_t r_end = r_begin + job.rows < job.h ? r_begin + job.rows : job.h;
        const double mark = unpainted();
        for (std::int64_t i = r_begin; i < r_end; ++i) {
            double *row = job.out + (job.flip_y ? job.h - 1 - i : i) * job.w * job.k;
            for (std::int64_t c = 0; c < job.w; ++c) {
                row[c * job.k] = mark;
            }
        }
        for (std::int64_t e = job.block_start[b]; e < job.block_start[b + 1]; ++e) {
            if ((e - job.block_start[b]) % kPollTriangles == kPollTriangles - 1) {
                if (poller.should_stop()) {
                    job.stopped.store(true);
                }
                if (job.stopped.load(std::memory_order_relaxed)) {
                    return;
                }
            }
            const Box &box = job.boxes[job.entries[e]];
            const std::int64_t i0 = box.r0 > r_begin ? box.r0 : r_begin;
            const std::int64_t i1 = box.r1 < r_end - 1 ? box.r1 : r_end - 1;
            paint(job, box, i0, i1, worker.tally);
        }
        fill_outside(job, r_begin, r_end);
        if (poller.should_stop()) {
            job.stopped.store(true);
        }
    }
}

#if defined(_WIN32)
using Thread = std::thread;
#else
void *run_thread(void *worker) {
    run_blocks(*static_cast<Worker *>(worker));
    return nullptr;
}
#endif

// The blocks each box's rows fall in.
std::int64_t count_entries(const Box *boxes, std::int64_t n, std::int64_t rows) noexcept {
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        total += boxes[i].r1 / rows - boxes[i].r0 / rows + 1;
    }
    return total;
}

// Frees what it holds on every path.
struct Held {
    void *p[5] = {};
    ~Held() {
        for (void *q : p) {
            std::free(q);
        }
    }
};

}  // namespace

int geom_mesh_rasterize(const GeomMesh *mesh, const double *x, std::int64_t w, const double *y,
                        std::int64_t h, const double *heights, std::int64_t k, double max_edge,
                        const GeomMeshBoundary *boundary, int workers, double *out,
                        const GeomStop *stop, GeomExactCounts *counts) noexcept {
    if (w == 0 || h == 0 || k == 0) {
        return kGeomRasterOk;  // no centre, or no field: nothing to write
    }
    Held held;
    double *axes = static_cast<double *>(std::malloc(static_cast<std::size_t>(w + h) * 8));
    held.p[0] = axes;
    if (axes == nullptr) {
        return kGeomRasterNoMemory;
    }
    const bool flip_x = w > 1 && x[1] < x[0], flip_y = h > 1 && y[1] < y[0];
    double *xs = axes, *ys = axes + w;
    for (std::int64_t j = 0; j < w; ++j) {
        xs[j] = flip_x ? x[w - 1 - j] : x[j];
    }
    for (std::int64_t i = 0; i < h; ++i) {
        ys[i] = flip_y ? y[h - 1 - i] : y[i];
    }
    const SortedAxis columns(xs, w), lines(ys, h);
    // The kept triangles' boxes of centres, in increasing order of index.
    Box *boxes = static_cast<Box *>(
        std::malloc(static_cast<std::size_t>(mesh->count > 0 ? mesh->count : 1) * sizeof(Box)));
    held.p[1] = boxes;
    if (boxes == nullptr) {
        return kGeomRasterNoMemory;
    }
    std::int64_t n = 0;
    for (std::int64_t t = 0; t < mesh->count; ++t) {
        if (!geom_mesh_kept(mesh, t, max_edge)) {
            continue;
        }
        const Triangle &r = mesh->triangles[t];
        const double *p1 = mesh->xy + 2 * r.v1, *p2 = mesh->xy + 2 * r.v2,
                     *p3 = mesh->xy + 2 * r.v3;
        const double x0 = lesser(lesser(p1[0], p2[0]), p3[0]);
        const double x1 = greater(greater(p1[0], p2[0]), p3[0]);
        const double y0 = lesser(lesser(p1[1], p2[1]), p3[1]);
        const double y1 = greater(greater(p1[1], p2[1]), p3[1]);
        if (x1 < xs[0] || x0 > xs[w - 1] || y1 < ys[0] || y0 > ys[h - 1]) {
            continue;
        }
        Box box{t, columns.seek<false>(x0, 0, w), columns.seek<true>(x1, 0, w) - 1,
                lines.seek<false>(y0, 0, h), lines.seek<true>(y1, 0, h) - 1};
        if (box.c0 <= box.c1 && box.r0 <= box.r1) {
            boxes[n++] = box;
        }
    }
    // Blocks of rows, made taller while the boxes' entries in them would
    // be far more than the boxes (tall triangles over short blocks).
    std::int64_t rows = rows_per_block(w, k, h);
    while (rows < h && count_entries(boxes, n, rows) > 4 * n + 65536) {
        rows *= 2;
    }
    const std::int64_t blocks = (h + rows - 1) / rows;
    const std::int64_t total = count_entries(boxes, n, rows);
    std::int64_t *block_start =
        static_cast<std::int64_t *>(std::calloc(static_cast<std::size_t>(blocks + 1), 8));
    held.p[2] = block_start;
    std::uint32_t *entries =
        static_cast<std::uint32_t *>(std::malloc(static_cast<std::size_t>(total > 0 ? total : 1) * 4));
    held.p[3] = entries;
    if (block_start == nullptr || entries == nullptr) {
        return kGeomRasterNoMemory;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t b = boxes[i].r0 / rows; b <= boxes[i].r1 / rows; ++b) {
            ++block_start[b + 1];
        }
    }
    for (std::int64_t b = 0; b < blocks; ++b) {
        block_start[b + 1] += block_start[b];
    }
    std::int64_t *fill = static_cast<std::int64_t *>(
        std::malloc(static_cast<std::size_t>(blocks) * 8));
    held.p[4] = fill;
    if (fill == nullptr) {
        return kGeomRasterNoMemory;
    }
    std::memcpy(fill, block_start, static_cast<std::size_t>(blocks) * 8);
    for (std::int64_t i = n - 1; i >= 0; --i) {  // decreasing index: the lowest is painted last
        for (std::int64_t b = boxes[i].r0 / rows; b <= boxes[i].r1 / rows; ++b) {
            entries[fill[b]++] = static_cast<std::uint32_t>(i);
        }
    }
    Job job;
    job.mesh = mesh;
    job.xs = xs;
    job.ys = ys;
    job.columns = &columns;
    job.w = w;
    job.h = h;
    job.k = k;
    job.flip_x = flip_x;
    job.flip_y = flip_y;
    job.heights = heights;
    job.boundary = boundary;
    job.out = out;
    job.boxes = boxes;
    job.entries = entries;
    job.block_start = block_start;
    job.blocks = blocks;
    job.rows = rows;
    job.stop = stop;
    // A worker whose thread cannot be started leaves its blocks to the
    // others.
    constexpr int kMostWorkers = 256;
    int count = workers < 1 ? 1 : (workers > kMostWorkers ? kMostWorkers : workers);
    if (count > blocks) {
        count = static_cast<int>(blocks);
    }
    Worker pool[kMostWorkers];
    for (int i = 0; i < count; ++i) {
        pool[i] = Worker{&job, i == 0, {}};
    }
#if defined(_WIN32)
    Thread threads[kMostWorkers];
    for (int i = 1; i < count; ++i) {
        threads[i] = Thread(run_blocks, std::ref(pool[i]));
    }
    run_blocks(pool[0]);
    for (int i = 1; i < count; ++i) {
        threads[i].join();
    }
#else
    pthread_t threads[kMostWorkers];
    bool started[kMostWorkers] = {};
    for (int i = 1; i < count; ++i) {
        started[i] = pthread_create(&threads[i], nullptr, run_thread, &pool[i]) == 0;
    }
    run_blocks(pool[0]);
    for (int i = 1; i < count; ++i) {
        if (started[i]) {
            pthread_join(threads[i], nullptr);
        }
    }
#endif
    for (int i = 0; i < count; ++i) {
        pool[i].tally.commit(counts);
    }
    return job.stopped.load() ? kGeomRasterStopped : kGeomRasterOk;
}
