// The raster of a mesh (paint.h, geom_mesh_rasterize): the plan of the
// work, its blocks of rows on threads, the centres that no triangle holds,
// the baseline's copy of the painting (paint.h) and the choice of the copy.
//
// The plan.  The kept triangles' boxes of centres (paint.h) are sorted
// into blocks of rows of a few hundred KiB of output, each block's in
// decreasing order of index: each triangle overwrites the centres it
// holds, so the lowest index is the last written, as a query answers.
// Blocks are made taller while the boxes' entries in them would be far
// more than the boxes (tall triangles over short blocks), so the plan
// holds O(T + blocks) entries.  A block's heights start as a NaN that no
// blend makes; a centre that still holds it after the block's triangles is
// in none of them, and gets NaN or the height at its nearest boundary
// point (weights.cpp).
#include <algorithm>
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

// In a wheel (GEOM_BASELINE_GLIBC_SYMBOLS, CMakeLists.txt), the threads'
// two calls bound to the versions every glibc of a wheel's range has
// (since glibc 2.34 the default versions are 2.34's, which the oldest
// systems a manylinux wheel serves lack; the old versions stay, the same
// functions).  A static link has no versions: it keeps the defaults.
#if GEOM_BASELINE_GLIBC_SYMBOLS && defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
#elif GEOM_BASELINE_GLIBC_SYMBOLS && defined(__GLIBC__) && defined(__aarch64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.17");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.17");
#endif
#endif

#include "base/isa.h"
#include "mesh/mesh.h"
#include "raster/paint.h"
#include "raster/raster.h"

GEOM_RASTER_DEFINE_PAINT(baseline)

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

// The axis of increasing values v[0 .. n), n >= 1, for axis_seek.
CentreAxis sorted_axis(const double *v, std::int64_t n) noexcept {
    CentreAxis axis{v, 0.0, 0.0, false};
    if (n > 1) {
        axis.first = v[0];
        axis.per = static_cast<double>(n - 1) / (v[n - 1] - v[0]);
        axis.per = std::isfinite(axis.per) ? axis.per : 0.0;  // a span that overflows: bisection
        axis.uniform = axis.per > 0.0;
        for (std::int64_t j = 0; j < n && axis.uniform; ++j) {
            axis.uniform = std::fabs((v[j] - axis.first) * axis.per - static_cast<double>(j)) <=
                           1.0 / 64.0;
        }
    }
    return axis;
}

// The blocks of output the triangles are sorted into: a power of two of
// rows (a box's blocks are then shifts of its rows), the most that holds
// at most 512 KiB of heights and at most 256 rows (1 << the result).
int row_shift_per_block(std::int64_t w, std::int64_t k) noexcept {
    const double row_bytes = static_cast<double>(w) * 8.0 * static_cast<double>(k);
    int shift = 0;
    while (shift < 8 && static_cast<double>(std::int64_t{2} << shift) * row_bytes <= 524288.0) {
        ++shift;
    }
    return shift;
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

struct Job {
    Plan plan;
    const GeomMeshBoundary *boundary;
    const std::int64_t *block_start;
    std::int64_t blocks, rows;
    const GeomStop *stop;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stopped{false};
};

// The painting's copy of the instruction set in use (AVX-512 runs AVX2's).
void paint_entries(const Plan &plan, std::int64_t r_begin, std::int64_t r_end,
                   std::int64_t e_begin, std::int64_t e_end, GeomSignTally &tally) noexcept {
#if GEOM_WIDER_ISAS
    if (geom_isa_current() >= kGeomIsaAvx2) {
        geom_raster_paint_avx2(plan, r_begin, r_end, e_begin, e_end, tally);
        return;
    }
#endif
    geom_raster_paint_baseline(plan, r_begin, r_end, e_begin, e_end, tally);
}

// The centres of the block that no triangle holds: NaN, or the height at
// the nearest boundary point.
void fill_centre(const Job &job, double *o, double px, double py) noexcept {
    const std::int64_t k = job.plan.k;
    double weights[3];
    const std::int64_t t =
        job.boundary == nullptr ? -1 : geom_mesh_nearest(job.boundary, px, py, weights);
    if (t < 0) {
        for (std::int64_t f = 0; f < k; ++f) {
            o[f] = std::numeric_limits<double>::quiet_NaN();
        }
        return;
    }
    const Triangle &r = job.plan.mesh->triangles[t];
    const double *z = job.plan.heights;
    for (std::int64_t f = 0; f < k; ++f) {
        o[f] = geom_triangle_blend(weights[0], weights[1], weights[2], z[r.v1 * k + f],
                                   z[r.v2 * k + f], z[r.v3 * k + f]);
    }
}

// The first column from `from` on of a row of one field that still holds
// the mark, or w: the copy of the instruction set in use.
std::int64_t first_unpainted(const double *row, std::int64_t from, std::int64_t w) noexcept {
#if GEOM_WIDER_ISAS
    if (geom_isa_current() >= kGeomIsaAvx2) {
        return geom_raster_first_marked_avx2(row, from, w, kUnpainted);
    }
#endif
    return geom_raster_first_marked_baseline(row, from, w, kUnpainted);
}

void fill_outside(const Job &job, std::int64_t r_begin, std::int64_t r_end) noexcept {
    const std::int64_t w = job.plan.w, k = job.plan.k;
    for (std::int64_t i = r_begin; i < r_end; ++i) {
        double *row = job.plan.out + (job.plan.flip_y ? job.plan.h - 1 - i : i) * w * k;
        const double py = job.plan.ys[i];
        if (k == 1) {  // most centres are painted: looked for in vectors
            for (std::int64_t c = first_unpainted(row, 0, w); c < w;
                 c = first_unpainted(row, c + 1, w)) {
                fill_centre(job, row + c, job.plan.xs[job.plan.flip_x ? w - 1 - c : c], py);
            }
            continue;
        }
        for (std::int64_t c = 0; c < w; ++c) {
            if (is_unpainted(row + c * k)) {
                const std::int64_t j = job.plan.flip_x ? w - 1 - c : c;
                fill_centre(job, row + c * k, job.plan.xs[j], py);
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

constexpr std::int64_t kPollTriangles = 4096;  // boxes painted between polls within a block

struct Worker {
    Job *job;
    bool polls;  // the caller's thread
    GeomSignTally tally;
};

void run_blocks(Worker &worker) noexcept {
    Job &job = *worker.job;
    const Plan &plan = job.plan;
    Poller poller{worker.polls ? job.stop : nullptr};
    while (!job.stopped.load(std::memory_order_relaxed)) {
        const std::int64_t b = job.next.fetch_add(1, std::memory_order_relaxed);
        if (b >= job.blocks) {
            return;
        }
        const std::int64_t r_begin = b * job.rows;
        const std::int64_t r_end = r_begin + job.rows < plan.h ? r_begin + job.rows : plan.h;
        const double mark = unpainted();
        for (std::int64_t i = r_begin; i < r_end; ++i) {
            double *row = plan.out + (plan.flip_y ? plan.h - 1 - i : i) * plan.w * plan.k;
            if (plan.k == 1) {
                std::fill(row, row + plan.w, mark);
                continue;
            }
            for (std::int64_t c = 0; c < plan.w; ++c) {
                row[c * plan.k] = mark;
            }
        }
        // The block's boxes, a few thousand at a time between polls.
        for (std::int64_t e = job.block_start[b]; e < job.block_start[b + 1];
             e += kPollTriangles) {
            const std::int64_t end =
                e + kPollTriangles < job.block_start[b + 1] ? e + kPollTriangles
                                                            : job.block_start[b + 1];
            paint_entries(plan, r_begin, r_end, e, end, worker.tally);
            if (end < job.block_start[b + 1] &&
                (poller.should_stop() || job.stopped.load(std::memory_order_relaxed))) {
                job.stopped.store(true);
                return;
            }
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

// The blocks of 1 << shift rows each box's rows fall in.
std::int64_t count_entries(const Box *boxes, std::int64_t n, int shift) noexcept {
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        total += (boxes[i].r1 >> shift) - (boxes[i].r0 >> shift) + 1;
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
    // The axes, increasing, with kFront x values before (paint.h,
    // settled_lanes) and kPad after (paint_guessed), and kPad y values
    // after (settled_rows).
    constexpr std::int64_t kFront = 2, kPad = 8;
    double *axes = static_cast<double *>(
        std::malloc(static_cast<std::size_t>(kFront + w + kPad + h + kPad) * 8));
    held.p[0] = axes;
    if (axes == nullptr) {
        return kGeomRasterNoMemory;
    }
    const bool flip_x = w > 1 && x[1] < x[0], flip_y = h > 1 && y[1] < y[0];
    double *xs = axes + kFront, *ys = axes + kFront + w + kPad;
    for (std::int64_t j = 0; j < w; ++j) {
        xs[j] = flip_x ? x[w - 1 - j] : x[j];
    }
    for (std::int64_t j = -kFront; j < 0; ++j) {
        xs[j] = xs[0];
    }
    for (std::int64_t j = w; j < w + kPad; ++j) {
        xs[j] = xs[w - 1];
    }
    for (std::int64_t i = 0; i < h; ++i) {
        ys[i] = flip_y ? y[h - 1 - i] : y[i];
    }
    for (std::int64_t i = h; i < h + kPad; ++i) {  // (paint.h, settled_rows)
        ys[i] = ys[h - 1];
    }
    const CentreAxis columns = sorted_axis(xs, w), lines = sorted_axis(ys, h);
    // The kept triangles' boxes of centres, in increasing order of index:
    // only those that meet the axes, so that a tile of a large mesh holds
    // its own alone.
    const auto box_of = [&](std::int64_t t, Box &box) {
        if (!geom_mesh_kept(mesh, t, max_edge)) {
            return false;
        }
        const Triangle &r = mesh->triangles[t];
        const double *p1 = mesh->xy + 2 * r.v1, *p2 = mesh->xy + 2 * r.v2,
                     *p3 = mesh->xy + 2 * r.v3;
        const double x0 = lesser(lesser(p1[0], p2[0]), p3[0]);
        const double x1 = greater(greater(p1[0], p2[0]), p3[0]);
        const double y0 = lesser(lesser(p1[1], p2[1]), p3[1]);
        const double y1 = greater(greater(p1[1], p2[1]), p3[1]);
        if (x1 < xs[0] || x0 > xs[w - 1] || y1 < ys[0] || y0 > ys[h - 1]) {
            return false;
        }
        box = Box{t, axis_seek<false>(columns, x0, 0, w), axis_seek<true>(columns, x1, 0, w) - 1,
                  axis_seek<false>(lines, y0, 0, h), axis_seek<true>(lines, y1, 0, h) - 1};
        return box.c0 <= box.c1 && box.r0 <= box.r1;
    };
    std::int64_t n = 0, capacity = 0;
    Box box, *boxes = nullptr;
    for (std::int64_t t = 0; t < mesh->count; ++t) {
        if (!box_of(t, box)) {
            continue;
        }
        if (n == capacity) {  // grown by doubling: memory for the boxes kept alone
            capacity = capacity > 0 ? 2 * capacity : 4096;
            Box *grown = static_cast<Box *>(
                std::realloc(boxes, static_cast<std::size_t>(capacity) * sizeof(Box)));
            if (grown == nullptr) {
                std::free(boxes);
                return kGeomRasterNoMemory;
            }
            boxes = grown;
        }
        boxes[n++] = box;
    }
    held.p[1] = boxes;
    // Blocks of rows, made taller while the boxes' entries in them would
    // be far more than the boxes (tall triangles over short blocks).
    int shift = row_shift_per_block(w, k);
    while ((std::int64_t{1} << shift) < h && count_entries(boxes, n, shift) > 4 * n + 65536) {
        ++shift;
    }
    const std::int64_t rows = std::int64_t{1} << shift;
    const std::int64_t blocks = (h + rows - 1) >> shift;
    const std::int64_t total = count_entries(boxes, n, shift);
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
        for (std::int64_t b = boxes[i].r0 >> shift; b <= boxes[i].r1 >> shift; ++b) {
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
        for (std::int64_t b = boxes[i].r0 >> shift; b <= boxes[i].r1 >> shift; ++b) {
            entries[fill[b]++] = static_cast<std::uint32_t>(i);
        }
    }
    Job job;
    job.plan = Plan{mesh, xs, ys, columns, w, h, k, flip_x, flip_y, heights, out, boxes, entries};
    job.boundary = boundary;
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
