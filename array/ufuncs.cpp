// tessarinth._ufuncs: the kernel's three routines as NumPy generalized
// ufuncs.
//
// NumPy does the array work: broadcasting, casting (ints and float32 become
// float64, everything else is refused), out=, axes=, memory overlap, zero
// sizes, and __array_ufunc__ dispatch.  The inner loops here only read
// doubles, call the kernel's inline arithmetic (kernel/geom_ops.h, the one
// copy of it) and store the results: they touch no Python object, so NumPy
// runs them with the GIL released.
//
// Signatures (frozen core dimensions, checked by NumPy):
//   half_plane_distance, half_plane_distance_unnormalised  (2,2),(2)->()
//   interpolate_triangle                                   (2),(3,3)->()
//   point_in_polygon_convex, point_in_polygon_convex_exact (2),(n,2)->()
// The public functions in tessarinth/__init__.py wrap these, choose the
// normalised or exact variant, and refuse polygons of fewer than three
// vertices (the loops themselves accept any n: n <= 0 reads nothing).
//
// Each loop exists twice, for the x86-64 baseline (SSE2) and for AVX2
// (without FMA), chosen once at import by the CPU; the same inline code is
// compiled for both, and every operation is a correctly rounded IEEE 754
// operation either way, so both give the same bits.  TESSARINTH_ISA=baseline
// in the environment forces the baseline; the tests run every path.
//
// Built for the stable ABI (Py_LIMITED_API 0x03090000) against NumPy 2
// headers.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

#include <atomic>
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "exact.h"
#include "exact_ops.h"
#include "geom_ops.h"

#if defined(__GNUC__) || defined(__clang__)
#define TESSARINTH_INLINE inline __attribute__((always_inline))
#else
#define TESSARINTH_INLINE inline __forceinline
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TESSARINTH_HAVE_AVX2 1
#define TESSARINTH_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TESSARINTH_HAVE_AVX2 0
#endif

namespace {

using Loop = void (*)(char **, const npy_intp *, const npy_intp *, void *);

constexpr npy_intp kDouble = static_cast<npy_intp>(sizeof(double));

TESSARINTH_INLINE void store_double(char *address, double value) {
    std::memcpy(address, &value, sizeof value);
}

// --- half_plane_distance: (2,2),(2)->() --------------------------------------
//
// Normalised, the loop first computes every element by the plain formula,
// which vectorises, and notes whether any line's squared length left the
// plain range; only then does a second pass redo those few lines with the
// rescaled formula.  Each element ends up with exactly geom_half_plane's
// value: the branch is the kernel's, only taken in two passes.  (When out
// overlaps an input, NumPy has already given the loop a private copy, so
// the second pass reads the inputs unchanged.)
template <bool Normalise>
TESSARINTH_INLINE void distance_body(char *line, char *point, char *out,
                                     npy_intp count, npy_intp line_step,
                                     npy_intp point_step, npy_intp out_step,
                                     npy_intp line_vertex, npy_intp line_coord,
                                     npy_intp point_coord) {
    bool any_rescaled = false;
    for (npy_intp i = 0; i < count; ++i) {
        const char *l = line + i * line_step;
        const char *p = point + i * point_step;
        const double x1 = geom_load(l);
        const double y1 = geom_load(l + line_coord);
        const double x2 = geom_load(l + line_vertex);
        const double y2 = geom_load(l + line_vertex + line_coord);
        const double px = geom_load(p);
        const double py = geom_load(p + point_coord);
        double result;
        if (Normalise) {
            const double s = geom_squared_length(y2 - y1, x1 - x2);
            any_rescaled |= !geom_plain_length(s);
            result = geom_half_plane_plain(x1, y1, x2, y2, px, py);
        } else {
            result = geom_half_plane(x1, y1, x2, y2, px, py, 0);
        }
        store_double(out + i * out_step, result);
    }
    if (!Normalise || !any_rescaled) {
        return;
    }
    for (npy_intp i = 0; i < count; ++i) {
        const char *l = line + i * line_step;
        const double x1 = geom_load(l);
        const double y1 = geom_load(l + line_coord);
        const double x2 = geom_load(l + line_vertex);
        const double y2 = geom_load(l + line_vertex + line_coord);
        if (geom_plain_length(geom_squared_length(y2 - y1, x1 - x2))) {
            continue;
        }
        const char *p = point + i * point_step;
        store_double(out + i * out_step,
                     geom_half_plane_rescaled(x1, y1, x2, y2, geom_load(p),
                                              geom_load(p + point_coord)));
    }
}

// One line for every point: its normal depends on the line alone, so it is
// taken once; each point then costs two differences, two products and a
// sum, the same operations on the same doubles as geom_half_plane.
TESSARINTH_INLINE void one_line_body(char *line, char *point, char *out, npy_intp count,
                                     npy_intp point_step, npy_intp out_step,
                                     npy_intp line_vertex, npy_intp line_coord,
                                     npy_intp point_coord, int normalise) {
    const double x1 = geom_load(line);
    const double y1 = geom_load(line + line_coord);
    double nx, ny;
    geom_line_normal(x1, y1, geom_load(line + line_vertex),
                     geom_load(line + line_vertex + line_coord), normalise, nx, ny);
    if (point_step == 2 * kDouble && point_coord == kDouble && out_step == kDouble) {
        for (npy_intp i = 0; i < count; ++i) {
            const char *p = point + i * 2 * kDouble;
            store_double(out + i * kDouble,
                         geom_offset(x1, y1, geom_load(p), geom_load(p + kDouble), nx, ny));
        }
        return;
    }
    for (npy_intp i = 0; i < count; ++i) {
        const char *p = point + i * point_step;
        store_double(out + i * out_step,
                     geom_offset(x1, y1, geom_load(p), geom_load(p + point_coord), nx, ny));
    }
}

// The contiguous layouts get their own copies of the loop, with the strides
// as constants, so that the compiler can vectorise them; any other layout
// takes the general loop, which is correct for every stride.
template <bool Normalise>
TESSARINTH_INLINE void distance_loop(char **args, const npy_intp *dimensions,
                                     const npy_intp *steps) {
    const npy_intp count = dimensions[0];
    const npy_intp line_step = steps[0], point_step = steps[1], out_step = steps[2];
    const npy_intp line_vertex = steps[3], line_coord = steps[4], point_coord = steps[5];
    const bool packed = line_vertex == 2 * kDouble && line_coord == kDouble &&
                        point_coord == kDouble && point_step == 2 * kDouble &&
                        out_step == kDouble;
    if (packed && line_step == 4 * kDouble) {
        distance_body<Normalise>(args[0], args[1], args[2], count, 4 * kDouble,
                                 2 * kDouble, kDouble, 2 * kDouble, kDouble, kDouble);
    } else if (line_step == 0) {
        one_line_body(args[0], args[1], args[2], count, point_step, out_step,
                      line_vertex, line_coord, point_coord, Normalise ? 1 : 0);
    } else {
        distance_body<Normalise>(args[0], args[1], args[2], count, line_step,
                                 point_step, out_step, line_vertex, line_coord,
                                 point_coord);
    }
}

// --- interpolate_triangle: (2),(3,3)->() -------------------------------------
TESSARINTH_INLINE void triangle_body(char *point, char *triangle, char *out,
                                     npy_intp count, npy_intp point_step,
                                     npy_intp triangle_step, npy_intp out_step,
                                     npy_intp point_coord, npy_intp vertex,
                                     npy_intp coord) {
    for (npy_intp i = 0; i < count; ++i) {
        const char *p = point + i * point_step;
        const char *t = triangle + i * triangle_step;
        const char *t2 = t + vertex;
        const char *t3 = t2 + vertex;
        store_double(out + i * out_step,
                     geom_triangle(geom_load(p), geom_load(p + point_coord),
                                   geom_load(t), geom_load(t + coord),
                                   geom_load(t + 2 * coord), geom_load(t2),
                                   geom_load(t2 + coord), geom_load(t2 + 2 * coord),
                                   geom_load(t3), geom_load(t3 + coord),
                                   geom_load(t3 + 2 * coord)));
    }
}

TESSARINTH_INLINE void triangle_loop(char **args, const npy_intp *dimensions,
                                     const npy_intp *steps) {
    const npy_intp count = dimensions[0];
    const npy_intp point_step = steps[0], triangle_step = steps[1], out_step = steps[2];
    const npy_intp point_coord = steps[3], vertex = steps[4], coord = steps[5];
    const bool packed = point_step == 2 * kDouble && point_coord == kDouble &&
                        vertex == 3 * kDouble && coord == kDouble && out_step == kDouble;
    if (packed && triangle_step == 9 * kDouble) {
        triangle_body(args[0], args[1], args[2], count, 2 * kDouble, 9 * kDouble,
                      kDouble, kDouble, 3 * kDouble, kDouble);
    } else if (packed && triangle_step == 0) {  // one triangle for every point
        triangle_body(args[0], args[1], args[2], count, 2 * kDouble, 0, kDouble,
                      kDouble, 3 * kDouble, kDouble);
    } else {
        triangle_body(args[0], args[1], args[2], count, point_step, triangle_step,
                      out_step, point_coord, vertex, coord);
    }
}

// --- point_in_polygon_convex: (2),(n,2)->() ----------------------------------
//
// The kernel reads the polygon in place through its vertex stride: an
// interleaved (n, 2) array is xs = base, ys = base + coordinate stride.
TESSARINTH_INLINE void polygon_body(char *point, char *polygon, char *out,
                                    npy_intp count, npy_intp vertices,
                                    npy_intp point_step, npy_intp polygon_step,
                                    npy_intp out_step, npy_intp point_coord,
                                    npy_intp vertex, npy_intp coord) {
    for (npy_intp i = 0; i < count; ++i) {
        const char *p = point + i * point_step;
        const char *xs = polygon + i * polygon_step;
        const int inside = geom_point_in_polygon_strided(
            geom_load(p), geom_load(p + point_coord), xs, xs + coord, vertex,
            static_cast<std::int64_t>(vertices));
        out[i * out_step] = static_cast<char>(inside);
    }
}

// One polygon for every point: the polygon's own parts of the edge values
// are taken once (geom_polygon_edges) and the points go through in blocks,
// tested side by side (geom_block_in_polygon), with the same answers as the
// point-by-point scan.  The scratch space is on the stack for small
// polygons; for large ones it is allocated, and should that fail the loop
// scans point by point instead (same answers, no scratch needed).
constexpr int kBlock = 16;
constexpr npy_intp kStackVertices = 256;

// Room for the four arrays of geom_polygon_edges: the caller's stack
// buffer of 4 * kStackVertices doubles, or the heap (released by the
// caller), or null when that fails.
double *polygon_scratch(npy_intp vertices, double *stack) {
    if (vertices <= kStackVertices) {
        return stack;
    }
    if (static_cast<std::size_t>(vertices) > SIZE_MAX / (4 * sizeof(double))) {
        return nullptr;
    }
    return static_cast<double *>(
        std::malloc(4 * sizeof(double) * static_cast<std::size_t>(vertices)));
}

TESSARINTH_INLINE void one_polygon_body(char *point, char *polygon, char *out,
                                        npy_intp count, npy_intp vertices,
                                        npy_intp point_step, npy_intp out_step,
                                        npy_intp point_coord, npy_intp vertex,
                                        npy_intp coord) {
    double stack[4 * kStackVertices];
    double *scratch = polygon_scratch(vertices, stack);
    if (scratch == nullptr) {
        polygon_body(point, polygon, out, count, vertices, point_step, 0, out_step,
                     point_coord, vertex, coord);
        return;
    }
    const std::int64_t n = static_cast<std::int64_t>(vertices);
    double *vx = scratch, *vy = vx + vertices, *ex = vy + vertices, *ey = ex + vertices;
    geom_polygon_edges(polygon, polygon + coord, vertex, n, vx, vy, ex, ey);
    npy_intp i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        double px[kBlock], py[kBlock];
        unsigned char inside[kBlock];
        for (int k = 0; k < kBlock; ++k) {
            const char *p = point + (i + k) * point_step;
            px[k] = geom_load(p);
            py[k] = geom_load(p + point_coord);
        }
        geom_block_in_polygon<kBlock>(px, py, vx, vy, ex, ey, n, inside);
        for (int k = 0; k < kBlock; ++k) {
            out[(i + k) * out_step] = static_cast<char>(inside[k]);
        }
    }
    polygon_body(point + i * point_step, polygon, out + i * out_step, count - i,
                 vertices, point_step, 0, out_step, point_coord, vertex, coord);
    if (scratch != stack) {
        std::free(scratch);
    }
}

TESSARINTH_INLINE void polygon_loop(char **args, const npy_intp *dimensions,
                                    const npy_intp *steps) {
    // dimensions: the outer count, then each distinct core dimension in order
    // of first appearance: the frozen 2 (shared by point and polygon), n.
    const npy_intp count = dimensions[0], vertices = dimensions[2];
    const npy_intp point_step = steps[0], polygon_step = steps[1], out_step = steps[2];
    const npy_intp point_coord = steps[3], vertex = steps[4], coord = steps[5];
    const bool packed = point_step == 2 * kDouble && point_coord == kDouble &&
                        vertex == 2 * kDouble && coord == kDouble && out_step == 1;
    if (polygon_step == 0 && count >= kBlock) {
        if (packed) {
            one_polygon_body(args[0], args[1], args[2], count, vertices, 2 * kDouble, 1,
                             kDouble, 2 * kDouble, kDouble);
        } else {
            one_polygon_body(args[0], args[1], args[2], count, vertices, point_step,
                             out_step, point_coord, vertex, coord);
        }
    } else if (packed && polygon_step == vertices * 2 * kDouble) {
        polygon_body(args[0], args[1], args[2], count, vertices, 2 * kDouble,
                     vertices * 2 * kDouble, 1, kDouble, 2 * kDouble, kDouble);
    } else {
        polygon_body(args[0], args[1], args[2], count, vertices, point_step,
                     polygon_step, out_step, point_coord, vertex, coord);
    }
}

// --- exact containment -------------------------------------------------------

// One polygon for every point.  The polygon is copied once into the arrays
// of geom_polygon_edges (a polygon with a NaN or infinite coordinate
// contains nothing), and the points go through a block at a time.  Small
// polygons, and any that is not strictly convex and counter-clockwise, take
// the block scan (geom_block_in_polygon_exact), whose undecided points go
// through the exact scan one by one; a larger strictly convex
// counter-clockwise polygon, checked once and exactly, takes the fan search
// in O(log n) per point (geom_block_in_convex_fan).  Every route answers
// what the exact scan answers.
constexpr npy_intp kFanVertices = 128;

struct ExactTotals {
    GeomExactCounts counts{0, 0};
    std::int64_t fan_points = 0, scan_points = 0;
};

TESSARINTH_INLINE void exact_point_by_point(char *point, char *polygon, char *out,
                                            npy_intp count, npy_intp vertices,
                                            npy_intp point_step, npy_intp polygon_step,
                                            npy_intp out_step, npy_intp point_coord,
                                            npy_intp vertex, npy_intp coord,
                                            ExactTotals &totals) {
    for (npy_intp i = 0; i < count; ++i) {
        const char *p = point + i * point_step;
        const char *xs = polygon + i * polygon_step;
        out[i * out_step] = static_cast<char>(geom_point_in_polygon_exact(
            geom_load(p), geom_load(p + point_coord), xs, xs + coord, vertex,
            static_cast<std::int64_t>(vertices), &totals.counts));
    }
    totals.scan_points += static_cast<std::int64_t>(count);
}

// The polygon as the exact block routines take it.
struct ExactBlockPolygon {
    const double *vx, *vy, *ex, *ey;
    std::int64_t n;
    const double *scale;
    bool fan;
};

// One block of kBlock points, the first `valid` of which are written out.
TESSARINTH_INLINE void exact_block(const char *point, npy_intp point_step,
                                   npy_intp point_coord, int valid, char *out,
                                   npy_intp out_step, const ExactBlockPolygon &polygon,
                                   ExactTotals &totals) {
    double px[kBlock], py[kBlock];
    unsigned char verdict[kBlock];
    for (int k = 0; k < kBlock; ++k) {
        px[k] = geom_load(point + k * point_step);
        py[k] = geom_load(point + k * point_step + point_coord);
    }
    if (polygon.fan) {
        geom_block_in_convex_fan<kBlock>(px, py, polygon.vx, polygon.vy, polygon.n,
                                         polygon.scale, verdict, &totals.counts);
    } else {
        const int undecided = geom_block_in_polygon_exact<kBlock>(
            px, py, polygon.vx, polygon.vy, polygon.ex, polygon.ey, polygon.n,
            polygon.scale, verdict, totals.counts.filtered);
        for (int k = 0; undecided != 0 && k < valid; ++k) {
            if (verdict[k] == 2) {  // a sign the bound could not prove
                verdict[k] = static_cast<unsigned char>(geom_point_in_polygon_exact(
                    px[k], py[k], reinterpret_cast<const char *>(polygon.vx),
                    reinterpret_cast<const char *>(polygon.vy), kDouble, polygon.n,
                    &totals.counts));
            }
        }
    }
    for (int k = 0; k < valid; ++k) {
        out[k * out_step] = static_cast<char>(verdict[k]);
    }
}

TESSARINTH_INLINE void exact_one_polygon(char *point, char *polygon, char *out,
                                         npy_intp count, npy_intp vertices,
                                         npy_intp point_step, npy_intp out_step,
                                         npy_intp point_coord, npy_intp vertex,
                                         npy_intp coord, ExactTotals &totals) {
    double stack[4 * kStackVertices];
    double *scratch = polygon_scratch(vertices, stack);
    if (scratch == nullptr) {  // no scratch: the per-point routine needs none
        exact_point_by_point(point, polygon, out, count, vertices, point_step, 0, out_step,
                             point_coord, vertex, coord, totals);
        return;
    }
    const std::int64_t n = static_cast<std::int64_t>(vertices);
    double *vx = scratch, *vy = vx + vertices, *ex = vy + vertices, *ey = ex + vertices;
    geom_polygon_edges(polygon, polygon + coord, vertex, n, vx, vy, ex, ey);
    double scale[2];
    if (!geom_exact_polygon_scale(vx, vy, ex, ey, n, scale)) {
        for (npy_intp i = 0; i < count; ++i) {
            out[i * out_step] = 0;
        }
        totals.scan_points += static_cast<std::int64_t>(count);
    } else {
        const char *xs = reinterpret_cast<const char *>(vx);
        const char *ys = reinterpret_cast<const char *>(vy);
        const bool fan = vertices > kFanVertices &&
                         geom_polygon_is_strictly_convex_ccw(xs, ys, kDouble, n,
                                                             &totals.counts) != 0;
        const ExactBlockPolygon shape{vx, vy, ex, ey, n, scale, fan};
        npy_intp i = 0;
        for (; i + kBlock <= count; i += kBlock) {
            exact_block(point + i * point_step, point_step, point_coord, kBlock,
                        out + i * out_step, out_step, shape, totals);
        }
        if (i < count) {
            // The last points, padded with copies of the last one, so that
            // every point takes the same route.
            double tail[2 * kBlock];
            for (int k = 0; k < kBlock; ++k) {
                const char *p = point + (k < count - i ? i + k : count - 1) * point_step;
                tail[2 * k] = geom_load(p);
                tail[2 * k + 1] = geom_load(p + point_coord);
            }
            exact_block(reinterpret_cast<const char *>(tail), 2 * kDouble, kDouble,
                        static_cast<int>(count - i), out + i * out_step, out_step, shape,
                        totals);
        }
        (fan ? totals.fan_points : totals.scan_points) += static_cast<std::int64_t>(count);
    }
    if (scratch != stack) {
        std::free(scratch);
    }
}

TESSARINTH_INLINE void exact_loop(char **args, const npy_intp *dimensions,
                                  const npy_intp *steps, ExactTotals &totals) {
    const npy_intp count = dimensions[0], vertices = dimensions[2];  // as above
    const npy_intp point_step = steps[0], polygon_step = steps[1], out_step = steps[2];
    const npy_intp point_coord = steps[3], vertex = steps[4], coord = steps[5];
    if (polygon_step == 0 && count >= kBlock && vertices >= 3) {
        if (point_step == 2 * kDouble && point_coord == kDouble && out_step == 1) {
            exact_one_polygon(args[0], args[1], args[2], count, vertices, 2 * kDouble, 1,
                              kDouble, vertex, coord, totals);
        } else {
            exact_one_polygon(args[0], args[1], args[2], count, vertices, point_step,
                              out_step, point_coord, vertex, coord, totals);
        }
    } else {
        exact_point_by_point(args[0], args[1], args[2], count, vertices, point_step,
                             polygon_step, out_step, point_coord, vertex, coord, totals);
    }
}

// Counts of what the exact loops did, summed over all calls, for the tests
// and the benchmark (tessarinth._ufuncs._exact_counters()).  Each loop call
// counts locally and adds its totals once at the end.
std::atomic<std::int64_t> exact_filtered{0};
std::atomic<std::int64_t> exact_fallbacks{0};
std::atomic<std::int64_t> exact_fan_points{0};
std::atomic<std::int64_t> exact_scan_points{0};

void add_exact_totals(const ExactTotals &totals) {
    exact_filtered.fetch_add(totals.counts.filtered, std::memory_order_relaxed);
    exact_fallbacks.fetch_add(totals.counts.fallbacks, std::memory_order_relaxed);
    exact_fan_points.fetch_add(totals.fan_points, std::memory_order_relaxed);
    exact_scan_points.fetch_add(totals.scan_points, std::memory_order_relaxed);
}

// --- instruction-set variants ------------------------------------------------
struct LoopSet {
    const char *name;
    Loop distance, distance_unnormalised, triangle, polygon, exact;
};

void distance_baseline(char **a, const npy_intp *d, const npy_intp *s, void *) {
    distance_loop<true>(a, d, s);
}
void distance_unnormalised_baseline(char **a, const npy_intp *d, const npy_intp *s, void *) {
    distance_loop<false>(a, d, s);
}
void triangle_baseline(char **a, const npy_intp *d, const npy_intp *s, void *) {
    triangle_loop(a, d, s);
}
void polygon_baseline(char **a, const npy_intp *d, const npy_intp *s, void *) {
    polygon_loop(a, d, s);
}
void exact_baseline(char **a, const npy_intp *d, const npy_intp *s, void *) {
    ExactTotals totals;
    exact_loop(a, d, s, totals);
    add_exact_totals(totals);
}
const LoopSet baseline_loops = {"baseline", distance_baseline,
                                distance_unnormalised_baseline, triangle_baseline,
                                polygon_baseline, exact_baseline};

#if TESSARINTH_HAVE_AVX2
// The same inline bodies, compiled for AVX2.  No FMA is enabled (and
// contraction is off in any case), so the products and sums round exactly
// as in the baseline.
TESSARINTH_TARGET_AVX2 void distance_avx2(char **a, const npy_intp *d, const npy_intp *s, void *) {
    distance_loop<true>(a, d, s);
}
TESSARINTH_TARGET_AVX2 void distance_unnormalised_avx2(char **a, const npy_intp *d,
                                                       const npy_intp *s, void *) {
    distance_loop<false>(a, d, s);
}
TESSARINTH_TARGET_AVX2 void triangle_avx2(char **a, const npy_intp *d, const npy_intp *s, void *) {
    triangle_loop(a, d, s);
}
TESSARINTH_TARGET_AVX2 void polygon_avx2(char **a, const npy_intp *d, const npy_intp *s, void *) {
    polygon_loop(a, d, s);
}
TESSARINTH_TARGET_AVX2 void exact_avx2(char **a, const npy_intp *d, const npy_intp *s, void *) {
    ExactTotals totals;
    exact_loop(a, d, s, totals);
    add_exact_totals(totals);
}
const LoopSet avx2_loops = {"avx2", distance_avx2, distance_unnormalised_avx2,
                            triangle_avx2, polygon_avx2, exact_avx2};

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

std::atomic<const LoopSet *> active_loops{&baseline_loops};

// NaN and infinite results are part of these functions' contract (a line
// whose points coincide, collinear triangle vertices, overflowing input),
// exactly as in the per-call module, which never warns.  NumPy would turn
// the floating-point status flags they raise into RuntimeWarnings, so each
// loop clears them when it is done.
void clear_status_flags() { std::feclearexcept(FE_ALL_EXCEPT); }

void distance_entry(char **a, const npy_intp *d, const npy_intp *s, void *data) {
    active_loops.load(std::memory_order_relaxed)->distance(a, d, s, data);
    clear_status_flags();
}
void distance_unnormalised_entry(char **a, const npy_intp *d, const npy_intp *s,
                                 void *data) {
    active_loops.load(std::memory_order_relaxed)->distance_unnormalised(a, d, s, data);
    clear_status_flags();
}
void triangle_entry(char **a, const npy_intp *d, const npy_intp *s, void *data) {
    active_loops.load(std::memory_order_relaxed)->triangle(a, d, s, data);
    clear_status_flags();
}
void polygon_entry(char **a, const npy_intp *d, const npy_intp *s, void *data) {
    active_loops.load(std::memory_order_relaxed)->polygon(a, d, s, data);
    clear_status_flags();
}
void exact_entry(char **a, const npy_intp *d, const npy_intp *s, void *data) {
    active_loops.load(std::memory_order_relaxed)->exact(a, d, s, data);
    clear_status_flags();
}


// --- registration ------------------------------------------------------------
PyUFuncGenericFunction distance_functions[] = {distance_entry};
PyUFuncGenericFunction distance_unnormalised_functions[] = {distance_unnormalised_entry};
PyUFuncGenericFunction triangle_functions[] = {triangle_entry};
PyUFuncGenericFunction polygon_functions[] = {polygon_entry};
PyUFuncGenericFunction exact_functions[] = {exact_entry};
void *const no_data[] = {nullptr};
const char float_types[] = {NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};
const char bool_types[] = {NPY_DOUBLE, NPY_DOUBLE, NPY_BOOL};

struct UfuncEntry {
    const char *name;
    PyUFuncGenericFunction *functions;
    const char *types;
    const char *signature;
    const char *doc;
};

const UfuncEntry ufunc_table[] = {
    {"half_plane_distance", distance_functions, float_types, "(2,2),(2)->()",
     "Signed distance of each point from each line, normalised."},
    {"half_plane_distance_unnormalised", distance_unnormalised_functions, float_types,
     "(2,2),(2)->()",
     "Signed distance of each point from each line, times the line's length."},
    {"interpolate_triangle", triangle_functions, float_types, "(2),(3,3)->()",
     "Height of each point on the plane through each triangle."},
    {"point_in_polygon_convex", polygon_functions, bool_types, "(2),(n,2)->()",
     "Whether each point lies in each convex counter-clockwise polygon (any n;\n"
     "the public function refuses n < 3)."},
    {"point_in_polygon_convex_exact", exact_functions, bool_types, "(2),(n,2)->()",
     "Exact containment: every edge value, computed exactly, is <= 0 (any n;\n"
     "the public function refuses n < 3)."},
};

const LoopSet *loops_named(const char *name) {
    if (std::strcmp(name, "baseline") == 0) {
        return &baseline_loops;
    }
#if TESSARINTH_HAVE_AVX2
    if (std::strcmp(name, "avx2") == 0 && cpu_has_avx2()) {
        return &avx2_loops;
    }
#endif
    return nullptr;
}

// _set_isa(name) -> previous name.  For the tests, which run every path.
PyObject *set_isa(PyObject *, PyObject *args) {
    const char *name;
    if (!PyArg_ParseTuple(args, "s", &name)) {
        return nullptr;
    }
    const LoopSet *loops = loops_named(name);
    if (loops == nullptr) {
        PyErr_Format(PyExc_ValueError, "instruction set %s is not available here", name);
        return nullptr;
    }
    const LoopSet *previous = active_loops.exchange(loops);
    return PyUnicode_FromString(previous->name);
}

PyObject *available_isas(PyObject *, PyObject *) {
#if TESSARINTH_HAVE_AVX2
    if (cpu_has_avx2()) {
        return Py_BuildValue("(ss)", "baseline", "avx2");
    }
#endif
    return Py_BuildValue("(s)", "baseline");
}

PyObject *current_isa(PyObject *, PyObject *) {
    return PyUnicode_FromString(active_loops.load()->name);
}

PyObject *exact_counters(PyObject *, PyObject *) {
    return Py_BuildValue("{sLsLsLsL}", "filtered",
                         static_cast<long long>(exact_filtered.load()), "fallbacks",
                         static_cast<long long>(exact_fallbacks.load()), "fan_points",
                         static_cast<long long>(exact_fan_points.load()), "scan_points",
                         static_cast<long long>(exact_scan_points.load()));
}

PyMethodDef module_methods[] = {
    {"_set_isa", set_isa, METH_VARARGS,
     "_set_isa(name, /)\n--\n\nUse the loops built for this instruction set; returns the previous one."},
    {"_available_isas", available_isas, METH_NOARGS,
     "_available_isas()\n--\n\nInstruction sets with loops that this CPU can run."},
    {"_current_isa", current_isa, METH_NOARGS,
     "_current_isa()\n--\n\nThe instruction set whose loops are in use."},
    {"_exact_counters", exact_counters, METH_NOARGS,
     "_exact_counters()\n--\n\nTotals of what the exact containment loops did."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tessarinth._ufuncs",
    "The kernel's routines as NumPy generalized ufuncs (use the functions of\n"
    "the tessarinth package).",
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

void choose_loops() {
    const char *forced = std::getenv("TESSARINTH_ISA");
    const LoopSet *loops = nullptr;
    if (forced != nullptr && forced[0] != '\0') {
        loops = loops_named(forced);
    }
#if TESSARINTH_HAVE_AVX2
    if (loops == nullptr && cpu_has_avx2()) {
        loops = &avx2_loops;
    }
#endif
    active_loops.store(loops != nullptr ? loops : &baseline_loops);
}

}  // namespace

PyMODINIT_FUNC PyInit__ufuncs(void) {
    import_array();
    import_umath();
    choose_loops();
    PyObject *module = PyModule_Create(&module_definition);
    if (module == nullptr) {
        return nullptr;
    }
    for (const UfuncEntry &entry : ufunc_table) {
        PyObject *ufunc = PyUFunc_FromFuncAndDataAndSignature(
            entry.functions, no_data, entry.types, 1, 2, 1, PyUFunc_None, entry.name,
            entry.doc, 0, entry.signature);
        if (ufunc == nullptr || PyModule_AddObject(module, entry.name, ufunc) < 0) {
            Py_XDECREF(ufunc);
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
