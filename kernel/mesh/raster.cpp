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

// The columns of the row py, within the box's, whose centres the triangle
// holds: [lo, hi], empty when lo > hi.
void row_span(const Job &job, const Triangle &r, const Paint &p, const Box &box, double py,
              std::int64_t &lo, std::int64_t &hi, GeomSignTally &tally) noexcept {
    // The rounded crossings of the row with the edges guess the run.
    double xl = HUGE_VAL, xr = -HUGE_VAL;
    for (int e = 0; e < 3; ++e) {
        const int f = e == 2 ? 0 : e + 1;
        const double y1 = p.y[e], y2 = p.y[f];
        if (y1 != y2 && py >= lesser(y1, y2) && py <= greater(y1, y2)) {
            const double xc = p.x[e] + (py - y1) * (p.x[f] - p.x[e]) / (y2 - y1);
            if (xc < xl) {
                xl = xc;
            }
            if (xc > xr) {
                xr = xc;
            }
        }
    }
    lo = first_at_least(job.xs, box.c0, box.c1 + 1, xl);
    hi = first_above(job.xs, box.c0, box.c1 + 1, xr) - 1;
    if (lo <= hi && holds(job, r, lo, py, tally) && holds(job, r, hi, py, tally)) {
        // Both ends held: the run holds all between them, and reaches as
        // far as the columns beyond them that are held too.
        while (lo > box.c0 && holds(job, r, lo - 1, py, tally)) {
            --lo;
        }
        while (hi < box.c1 && holds(job, r, hi + 1, py, tally)) {
            ++hi;
        }
        return;
    }
    // The guess missed (a run of a column or none, a sliver): each edge's
    // exact sign.
    lo = box.c0;
    hi = box.c1;
    restrict_by_edge(job, p, 0, 1, py, lo, hi, tally);
    restrict_by_edge(job, p, 1, 2, py, lo, hi, tally);
    restrict_by_edge(job, p, 2, 0, py, lo, hi, tally);
}

// The triangle's heights at the centres of the rows [i0, i1] that it
// holds, written over what the block holds there; covered marks them.
void paint(const Job &job, const Box &box, std::int64_t i0, std::int64_t i1, std::int64_t r_begin,
           unsigned char *covered, GeomSignTally &tally) noexcept {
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
    const std::int64_t w = job.w, k = job.k;
    for (std::int64_t i = i0; i <= i1; ++i) {
        const double py = job.ys[i];
        std::int64_t lo, hi;
        row_span(job, r, p, box, py, lo, hi, tally);
        if (lo > hi) {
            continue;
        }
        std::memset(covered + (i - r_begin) * w + lo, 1, static_cast<std::size_t>(hi - lo + 1));
        double *row = job.out + (job.flip_y ? job.h - 1 - i : i) * w * k;
        const double dy = py - p.y[2];
        if (k == 1 && !job.flip_x) {
            const double z1 = p.z[0][0], z2 = p.z[1][0], z3 = p.z[2][0];
            for (std::int64_t j = lo; j <= hi; ++j) {
                double n1, n2, det, l1, l2, l3;
                geom_triangle_numerators(job.xs[j] - p.x[2], dy, p.a, p.b, p.c, p.d, p.e, n1, n2,
                                         det);
                geom_triangle_divide(n1, n2, det, l1, l2, l3);
                row[j] = geom_triangle_blend(l1, l2, l3, z1, z2, z3);
            }
            continue;
        }
        for (std::int64_t j = lo; j <= hi; ++j) {
            double n1, n2, det, l1, l2, l3;
            geom_triangle_numerators(job.xs[j] - p.x[2], dy, p.a, p.b, p.c, p.d, p.e, n1, n2,
                                     det);
            geom_triangle_divide(n1, n2, det, l1, l2, l3);
            double *o = row + (job.flip_x ? w - 1 - j : j) * k;
            for (std::int64_t f = 0; f < k; ++f) {
                o[f] = geom_triangle_blend(l1, l2, l3, p.z[0][f], p.z[1][f], p.z[2][f]);
            }
        }
    }
}

// The centres of the block that no triangle holds: NaN, or the height at
// the nearest boundary point.
void fill_outside(const Job &job, std::int64_t r_begin, std::int64_t r_end,
                  const unsigned char *covered) noexcept {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int64_t w = job.w, k = job.k;
    for (std::int64_t i = r_begin; i < r_end; ++i) {
        const unsigned char *mark = covered + (i - r_begin) * w;
        double *row = job.out + (job.flip_y ? job.h - 1 - i : i) * w * k;
        for (std::int64_t j = 0; j < w; ++j) {
            if (mark[j] != 0) {
                continue;
            }
            double *o = row + (job.flip_x ? w - 1 - j : j) * k;
            double weights[3];
            const std::int64_t t = job.boundary == nullptr
                                       ? -1
                                       : geom_mesh_nearest(job.boundary, job.xs[j], job.ys[i],
                                                           weights);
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
    unsigned char *covered;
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
        std::memset(worker.covered, 0, static_cast<std::size_t>((r_end - r_begin) * job.w));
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
            paint(job, box, i0, i1, r_begin, worker.covered, worker.tally);
        }
        fill_outside(job, r_begin, r_end, worker.covered);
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
    void *p[6] = {};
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
        Box box{t, first_at_least(xs, 0, w, x0), first_above(xs, 0, w, x1) - 1,
                first_at_least(ys, 0, h, y0), first_above(ys, 0, h, y1) - 1};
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
    // One coverage block per worker; a worker whose thread cannot be
    // started leaves its blocks to the others.
    constexpr int kMostWorkers = 256;
    int count = workers < 1 ? 1 : (workers > kMostWorkers ? kMostWorkers : workers);
    if (count > blocks) {
        count = static_cast<int>(blocks);
    }
    const std::size_t block_bytes = static_cast<std::size_t>(rows * w);
    unsigned char *covered =
        static_cast<unsigned char *>(std::malloc(block_bytes * static_cast<std::size_t>(count)));
    held.p[5] = covered;
    if (covered == nullptr) {
        return kGeomRasterNoMemory;
    }
    Worker pool[kMostWorkers];
    for (int i = 0; i < count; ++i) {
        pool[i] = Worker{&job, covered + block_bytes * static_cast<std::size_t>(i), i == 0, {}};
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
