// The kernel's arithmetic, as inline functions on doubles.
//
// This header is the one copy of every formula.  geom.cpp wraps these in
// the kernel's five out-of-line geom_ functions (geom.h; the per-call module
// calls three of them, the other two are part of the kernel's interface); the
// array loops include it directly so that the compiler can inline the
// arithmetic into loops over whole arrays.  Everything here is `static
// inline` on purpose: the array loops are compiled several times, once per
// instruction set they dispatch to, and internal linkage keeps each of
// those copies to its own file (an ordinary inline function would be merged
// across them by the linker, and code built for AVX2 could then run on a
// CPU without it).
//
// Every operation is one IEEE 754 double operation rounded to nearest, in
// the order written.  The build turns contraction into fused multiply-adds
// off (-ffp-contract=off) and refuses excess precision (geom.cpp), so the
// results are the same bits on every IEEE 754 platform and whatever
// instructions the compiler picks: vectorised adds, multiplies, divisions
// and square roots round exactly as the scalar ones do.
//
// Squares are written v * v.  That is the correctly rounded value of
// pow(v, 2.0), which the C library's pow need not deliver, so no library
// routine but the correctly rounded sqrt is ever involved.
#ifndef TESSARINTH_KERNEL_GEOM_OPS_H
#define TESSARINTH_KERNEL_GEOM_OPS_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The block routines below (and in exact_ops.h) are always inlined: the
// array loops call them from functions built for other instruction sets,
// and only an inlined copy is compiled with its caller's instructions (an
// out-of-line copy would be built for the baseline alone).
//
// GEOM_LANES marks a loop over a block's points (a fixed, small count) that
// must stay a loop: GCC unrolls such short loops completely before it
// vectorises and then leaves the unrolled statements scalar, one compare and
// branch per point, which costs more than the edge tests themselves at four
// vertices.  Kept a loop, it is vectorised like the others.
#if defined(__GNUC__) || defined(__clang__)
#define GEOM_BLOCK_INLINE static inline __attribute__((always_inline))
#define GEOM_LANES _Pragma("GCC unroll 1")
#else
#define GEOM_BLOCK_INLINE static inline
#define GEOM_LANES
#endif

// The plain squared length nx^2 + ny^2 of a line's normal.
static inline double geom_squared_length(double nx, double ny) noexcept {
    return nx * nx + ny * ny;
}

// Whether the plain formula measures a normal whose squared length is s.
// It does while s is a finite normal number: above DBL_MAX it overflowed,
// below DBL_MIN it underflowed to zero or to a subnormal that has lost bits.
// NaN is in range here: a NaN or infinite normal keeps the plain formula.
static inline bool geom_plain_length(double s) noexcept {
    return !(s < DBL_MIN || s > DBL_MAX);
}

// The kernel's one NaN: every NaN result comes back as the positive quiet
// NaN with the default payload, 0x7ff8000000000000, and every other value
// unchanged.  IEEE 754 leaves open which NaN an operation delivers, and the
// machines differ: a NaN made from numbers (0/0, inf - inf, 0 * inf) is
// negative on x86-64 and positive on AArch64, and an operation on NaN
// operands passes one of their payloads on, chosen by operand order, which
// a vectorised loop need not share with scalar code.  Applied to each final
// result, this makes NaN results the same bits everywhere too.  A compare
// and a select (a blend), so loops over it still vectorise.
static inline double geom_canonical_nan(double value) noexcept {
    const std::uint64_t quiet_nan = 0x7ff8000000000000u;
    double nan;
    std::memcpy(&nan, &quiet_nan, sizeof nan);
    return value != value ? nan : value;  // only a NaN differs from itself
}

// Signed distance with the normal (nx, ny) already in its final form.  The
// last step of every half-plane distance, so the one place its NaN is
// made canonical.
static inline double geom_offset(double x1, double y1, double px, double py,
                                 double nx, double ny) noexcept {
    return geom_canonical_nan((px - x1) * nx + (py - y1) * ny);
}

// The line's normal by the plain formula, normalised: (nx, ny) / L with
// L = sqrt(nx^2 + ny^2), where (nx, ny) = (y2 - y1, x1 - x2) is the
// direction turned a quarter turn clockwise.  Right wherever
// geom_plain_length holds for that squared length.  (The length of the
// vector from (0, 0) to (nx, ny) squares 0 - nx and 0 - ny, which differ
// from nx and ny at most in sign: the same squares.)
static inline void geom_unit_normal_plain(double x1, double y1, double x2,
                                          double y2, double &nx,
                                          double &ny) noexcept {
    nx = y2 - y1;
    ny = x1 - x2;
    const double length = std::sqrt(geom_squared_length(nx, ny));
    nx = nx / length;
    ny = ny / length;
}

// The normalised normal of a line whose squared length is out of the plain
// range.
//
// With finite components not both zero, the normal is scaled by the power
// of two that brings its larger component into [0.5, 1).  Scaling by a
// power of two is exact (at worst it drops bits of a component some 2^1000
// times smaller than the other, which cannot reach the result) and keeps
// the direction; the scaled normal's squared length lies in [0.25, 2), far
// from both ends of the range, so the plain formula applies to it:
// L = sqrt(sx*sx + sy*sy), nx = sx / L, ny = sy / L.  That is what the plain
// formula would give if doubles had no exponent limits, and where the plain
// range holds the two agree bit for bit (the scale cancels exactly).
// The zero normal of a line whose points coincide, and a normal with an
// infinite or NaN component, keep the plain formula: NaN.
static inline void geom_unit_normal_rescaled(double x1, double y1, double x2,
                                             double y2, double &nx,
                                             double &ny) noexcept {
    nx = y2 - y1;
    ny = x1 - x2;
    if (!(std::isfinite(nx) && std::isfinite(ny) && (nx != 0.0 || ny != 0.0))) {
        geom_unit_normal_plain(x1, y1, x2, y2, nx, ny);
        return;
    }
    int exponent = 0;
    std::frexp(std::fmax(std::fabs(nx), std::fabs(ny)), &exponent);
    nx = std::ldexp(nx, -exponent);
    ny = std::ldexp(ny, -exponent);
    const double length = std::sqrt(geom_squared_length(nx, ny));
    nx = nx / length;
    ny = ny / length;
}

// The normal that geom_half_plane multiplies by: normalised (rescaling a
// line out of the plain range) when normalise != 0, else the raw
// (y2 - y1, x1 - x2), whose offset is the distance times the line's length.
static inline void geom_line_normal(double x1, double y1, double x2, double y2,
                                    int normalise, double &nx,
                                    double &ny) noexcept {
    nx = y2 - y1;
    ny = x1 - x2;
    if (normalise == 0) {
        return;
    }
    if (geom_plain_length(geom_squared_length(nx, ny))) {
        geom_unit_normal_plain(x1, y1, x2, y2, nx, ny);
    } else {
        geom_unit_normal_rescaled(x1, y1, x2, y2, nx, ny);
    }
}

// Normalised signed distance by the plain formula (see above).
static inline double geom_half_plane_plain(double x1, double y1, double x2,
                                           double y2, double px,
                                           double py) noexcept {
    double nx, ny;
    geom_unit_normal_plain(x1, y1, x2, y2, nx, ny);
    return geom_offset(x1, y1, px, py, nx, ny);
}

// Normalised signed distance for a line out of the plain range.
static inline double geom_half_plane_rescaled(double x1, double y1, double x2,
                                              double y2, double px,
                                              double py) noexcept {
    double nx, ny;
    geom_unit_normal_rescaled(x1, y1, x2, y2, nx, ny);
    return geom_offset(x1, y1, px, py, nx, ny);
}

// Signed distance of (px, py) from the line through (x1, y1) and (x2, y2),
// positive to the right.  normalise == 0 gives the distance times the
// line's length: the containment test's edge value, bit for bit, except
// that a NaN is the canonical one (the test only asks e <= 0, which any NaN
// fails).  The
// normal depends on the line alone, so a caller with one line for many
// points may take it once from geom_line_normal and apply geom_offset to
// each point: the same operations, the same bits.
static inline double geom_half_plane(double x1, double y1, double x2,
                                     double y2, double px, double py,
                                     int normalise) noexcept {
    double nx, ny;
    geom_line_normal(x1, y1, x2, y2, normalise, nx, ny);
    return geom_offset(x1, y1, px, py, nx, ny);
}

// Signed distances of many (line, point) pairs, each element exactly
// geom_half_plane(x1, y1, x2, y2, px, py, normalise): load(i, x1, y1, x2,
// y2, px, py) reads pair i, store(i, value) writes its result (a caller's
// inlined accessors, so that the loop is specialised to its layout).
// Normalised, every element is first computed by the plain formula, which
// vectorises, noting whether any line's squared length left the plain range;
// only then does a second pass redo those few lines with the rescaled
// formula: geom_half_plane's own branch, taken in two passes.  (The second
// pass reads the inputs again: the caller's output must not overlap them.)
template <typename Load, typename Store>
GEOM_BLOCK_INLINE void geom_half_plane_each(std::int64_t count, int normalise, Load load,
                                            Store store) noexcept {
    bool any_rescaled = false;
    for (std::int64_t i = 0; i < count; ++i) {
        double x1, y1, x2, y2, px, py;
        load(i, x1, y1, x2, y2, px, py);
        if (normalise != 0) {
            any_rescaled |= !geom_plain_length(geom_squared_length(y2 - y1, x1 - x2));
            store(i, geom_half_plane_plain(x1, y1, x2, y2, px, py));
        } else {
            store(i, geom_half_plane(x1, y1, x2, y2, px, py, 0));
        }
    }
    if (normalise == 0 || !any_rescaled) {
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        double x1, y1, x2, y2, px, py;
        load(i, x1, y1, x2, y2, px, py);
        if (!geom_plain_length(geom_squared_length(y2 - y1, x1 - x2))) {
            store(i, geom_half_plane_rescaled(x1, y1, x2, y2, px, py));
        }
    }
}

// One line for many points: its normal depends on the line alone, so it is
// taken once; each point then costs two differences, two products and a
// sum, the same operations on the same doubles as geom_half_plane.
// load(i, px, py) reads point i, store(i, value) writes its result.
template <typename Load, typename Store>
GEOM_BLOCK_INLINE void geom_half_plane_one_line(double x1, double y1, double x2, double y2,
                                                int normalise, std::int64_t count, Load load,
                                                Store store) noexcept {
    double nx, ny;
    geom_line_normal(x1, y1, x2, y2, normalise, nx, ny);
    for (std::int64_t i = 0; i < count; ++i) {
        double px, py;
        load(i, px, py);
        store(i, geom_offset(x1, y1, px, py, nx, ny));
    }
}

// The two products of an edge value, from the edge's own differences
// ex = xi - xj and ey = yj - yi (taken once per edge by a caller with many
// points): t1 = ex (py - yi), t2 = ey (px - xi).  The one copy of the
// expression; every scan, block scan and exact filter forms it here, so all
// of them see the same bits.
//
// T is double, or a vector of doubles (the block scan's points side by side):
// the same operations, lane by lane.
template <typename T>
static inline void geom_edge_products(double ex, double ey, double xi, double yi, T px,
                                      T py, T &t1, T &t2) noexcept {
    t1 = ex * (py - yi);
    t2 = ey * (px - xi);
}

// The edge value t1 + t2 from the edge's differences (see above).
template <typename T>
static inline T geom_edge_value_of(double ex, double ey, double xi, double yi, T px,
                                   T py) noexcept {
    T t1, t2;
    geom_edge_products(ex, ey, xi, yi, px, py, t1, t2);
    return t1 + t2;
}

// The edge value of edge (xi, yi) -> (xj, yj) for the point (px, py):
// positive strictly right of the edge.  Equal, bit for bit, to
// geom_half_plane(xi, yi, xj, yj, px, py, 0).
static inline double geom_edge_value(double xi, double yi, double xj,
                                     double yj, double px, double py) noexcept {
    return geom_edge_value_of(xi - xj, yj - yi, xi, yi, px, py);
}

// A double read from a possibly unaligned address (compiles to one load).
static inline double geom_load(const char *address) noexcept {
    double value;
    std::memcpy(&value, address, sizeof value);
    return value;
}

// Containment in a convex counter-clockwise polygon whose vertex i lies at
// x = xs + i * step, y = ys + i * step (addresses and step in bytes), so
// that two parallel arrays and an interleaved (n, 2) array are both read in
// place.  1 when no edge value is positive, stopping at the first edge that
// rejects.  A NaN edge value rejects too (the test is !(e <= 0)): NaN and
// infinite points are inside nothing.  n <= 0 gives 1.
static inline int geom_point_in_polygon_strided(double px, double py,
                                                const char *xs, const char *ys,
                                                std::ptrdiff_t step,
                                                std::int64_t n) noexcept {
    if (n <= 0) {
        return 1;
    }
    const double x0 = geom_load(xs);
    const double y0 = geom_load(ys);
    double xi = x0;
    double yi = y0;
    for (std::int64_t i = 0; i < n; ++i) {
        double xj = x0;  // the last vertex joins the first
        double yj = y0;
        if (i + 1 < n) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i + 1) * step;
            xj = geom_load(xs + at);
            yj = geom_load(ys + at);
        }
        if (!(geom_edge_value(xi, yi, xj, yj, px, py) <= 0.0)) {
            return 0;
        }
        xi = xj;
        yi = yj;
    }
    return 1;
}

// The block scan below holds a few points' coordinates and running maxima
// in vector registers across all the edges of a polygon.  With GCC and Clang
// it is written with their vector types (elementwise IEEE 754 operations,
// each rounded as the scalar one: the same bits), as wide as the registers of
// the instruction set this copy is compiled for, so many vectors of points
// at a time (three registers each: x, y and the maximum) as fit the
// register file beside the edge's four values and the temporaries, as
// measured (bench/isa_loops.py): two of the 16 registers of AVX2, four of
// the 32 of AVX-512, and four with SSE2 (two lanes each; its spills of the
// edge's values cost less than the shorter groups).  Elsewhere
// the same scan is a plain loop over the same points.
#if defined(__GNUC__) || defined(__clang__)
#define GEOM_VECTOR_SCAN 1
#if defined(__AVX512F__)
constexpr int kGeomVectorLanes = 8;
#elif defined(__AVX__)
constexpr int kGeomVectorLanes = 4;
#else
constexpr int kGeomVectorLanes = 2;
#endif
typedef double GeomVector __attribute__((vector_size(kGeomVectorLanes * sizeof(double))));
typedef std::int64_t GeomVectorMask
    __attribute__((vector_size(kGeomVectorLanes * sizeof(double))));
typedef unsigned char GeomVectorBytes __attribute__((vector_size(kGeomVectorLanes)));
typedef unsigned char GeomVectorRaw __attribute__((vector_size(sizeof(GeomVector))));
// The lanes of two vectors a, b of one type chosen by constant indices
// (Index: a vector type of integers with as many lanes): GCC's
// __builtin_shuffle (GCC before 12 has no __builtin_shufflevector), Clang's
// __builtin_shufflevector.
#if defined(__clang__)
#define GEOM_SHUFFLE(a, b, Index, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define GEOM_SHUFFLE(a, b, Index, ...) __builtin_shuffle(a, b, Index{__VA_ARGS__})
#endif
#else
#define GEOM_VECTOR_SCAN 0
constexpr int kGeomVectorLanes = 2;
#endif
// Vectors of points the block scan keeps in registers at once, and so many
// points.
#if defined(__AVX__) && !defined(__AVX512F__)
constexpr int kGeomScanVectors = 2;
#else
constexpr int kGeomScanVectors = 4;
#endif
constexpr int kGeomScanPoints = kGeomScanVectors * kGeomVectorLanes;

// The largest coordinate magnitude for which the block scan's running
// maximum is the scan's answer: with every coordinate of the polygon and the
// point within 2^510, each difference is within 2^511 and each product
// within 2^1022 (rounding is monotonic and these are doubles), so an edge
// value, their sum, is finite: never NaN, which a maximum would skip.
constexpr double kGeomScanLimit = 0x1p510;

// Whether geom_block_in_polygon may decide the point (px, py): true only
// when both coordinates lie within kGeomScanLimit.  Tested as
// px^2 + py^2 <= 2^1020 (four operations a vector): rounded, that bounds
// each square by 2^1020, and a double just above 2^510 squares to
// 2^1020 (1 + 4 eps) and more; false for NaN and infinities.  Points within
// the limit whose squares sum to more (|px| and |py| both near 2^510) fail
// it too and take the per-point scan: slower, never another answer.  T is
// double, or a vector of them.
template <typename T>
static inline auto geom_scan_bounded(T px, T py) noexcept -> decltype(px <= 0.0) {
    return px * px + py * py <= kGeomScanLimit * kGeomScanLimit;
}

// Containment of a block of points (px[k], py[k]), k < Block, in a polygon
// whose edge differences were taken once (polygon.h: vx[i], vy[i] = vertex
// i, ex[i] = vx[i] - vx[i+1], ey[i] = vy[i+1] - vy[i], the very differences
// that geom_edge_value forms), edge by edge across the block so that the
// points are tested side by side.  Block is a multiple of kGeomScanPoints.
//
// A point is inside when no edge value is positive, and a NaN edge value
// rejects (geom_point_in_polygon_strided).  Here each point keeps the
// largest of its edge values, one maximum per edge: a point is outside when
// that maximum is positive, since then some edge value is (a maximum only
// ever holds an edge value), and inside when it is not, unless an edge
// value was NaN, which the maximum skips.  None can be when the polygon and
// the point lie within kGeomScanLimit (`bounded`: the polygon's, from its
// preparation), so such points are decided here, and any other point not
// rejected gets verdict 2: the caller asks the per-point scan.  verdict[k]
// is then 0 or 1, exactly the scan's answer (each edge value is the same
// expression on the same doubles, and testing edges past the first
// rejection cannot bring a point back in), or 2.  Returns whether any point
// is 2.  A group of points stops early once every one of them is rejected.
template <int Block>
GEOM_BLOCK_INLINE bool geom_block_in_polygon(const double *px, const double *py,
                                            const double *vx, const double *vy,
                                            const double *ex, const double *ey,
                                            std::int64_t n, bool bounded,
                                            unsigned char *verdict) noexcept {
    static_assert(Block % kGeomScanPoints == 0, "whole groups of points");
#if GEOM_VECTOR_SCAN
    GeomVectorMask undecided = {};  // bit 1 of a lane: some point's verdict is 2
#endif
    for (int g = 0; g < Block; g += kGeomScanPoints) {
#if GEOM_VECTOR_SCAN
        // kGeomScanVectors vectors of points, loaded once for all the edges
        // (the loops over v have a fixed count: unrolled, each array is so
        // many registers).
        constexpr int lanes = kGeomVectorLanes, vectors = kGeomScanVectors;
        GeomVector x[vectors], y[vectors], m[vectors];
        for (int v = 0; v < vectors; ++v) {
            std::memcpy(&x[v], px + g + v * lanes, sizeof(GeomVector));
            std::memcpy(&y[v], py + g + v * lanes, sizeof(GeomVector));
            m[v] = GeomVector{} - HUGE_VAL;  // -inf: below every edge value
        }
        for (std::int64_t i = 0; i < n; ++i) {
            for (int v = 0; v < vectors; ++v) {
                const GeomVector e = geom_edge_value_of(ex[i], ey[i], vx[i], vy[i], x[v], y[v]);
                m[v] = e > m[v] ? e : m[v];  // a NaN edge value leaves the maximum
            }
            if ((i & 7) == 7) {
                GeomVectorMask out = m[0] > 0.0;
                for (int v = 1; v < vectors; ++v) {
                    out &= m[v] > 0.0;
                }
                std::int64_t all_out = -1;
                for (int l = 0; l < lanes; ++l) {
                    all_out &= out[l];
                }
                if (all_out != 0) {
                    break;
                }
            }
        }
        // 0 rejected, else 1 bounded, 2 not (masks are -1 or 0), narrowed
        // to bytes lane by lane as one vector conversion.
        const GeomVectorMask limit = bounded ? GeomVectorMask{} - 1 : GeomVectorMask{};
        for (int v = 0; v < vectors; ++v) {
            const GeomVectorMask code =
                (m[v] <= 0.0) & ((limit & geom_scan_bounded(x[v], y[v])) + 2);
#if defined(__AVX__) && !defined(__AVX512F__)
            // The low byte of each lane by one byte shuffle (the conversion
            // below would move them out one by one).
            GeomVectorRaw raw;
            std::memcpy(&raw, &code, sizeof raw);
            const GeomVectorRaw low = GEOM_SHUFFLE(raw, raw, GeomVectorRaw, 0, 8, 16, 24, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            std::memcpy(verdict + g + v * lanes, &low, lanes);
#else
            const GeomVectorBytes bytes = __builtin_convertvector(code, GeomVectorBytes);
            std::memcpy(verdict + g + v * lanes, &bytes, sizeof bytes);
#endif
            undecided |= code;
        }
#else
        double largest[kGeomScanPoints];
        for (int k = 0; k < kGeomScanPoints; ++k) {
            largest[k] = -HUGE_VAL;
        }
        for (std::int64_t i = 0; i < n; ++i) {
            for (int k = 0; k < kGeomScanPoints; ++k) {
                const double e =
                    geom_edge_value_of(ex[i], ey[i], vx[i], vy[i], px[g + k], py[g + k]);
                largest[k] = e > largest[k] ? e : largest[k];  // a NaN leaves the maximum
            }
        }
        for (int k = 0; k < kGeomScanPoints; ++k) {
            const int code = largest[k] > 0.0 ? 0
                             : bounded && geom_scan_bounded(px[g + k], py[g + k]) ? 1
                                                                                   : 2;
            verdict[g + k] = static_cast<unsigned char>(code);
        }
#endif
    }
    // Whether any verdict is 2: from the codes still in registers (the bytes
    // just stored, read back in wider words, would wait for the stores).
#if GEOM_VECTOR_SCAN
    std::int64_t any = 0;
    for (int l = 0; l < kGeomVectorLanes; ++l) {
        any |= undecided[l];
    }
    return (any & 2) != 0;
#else
    int any = 0;
    for (int k = 0; k < Block; ++k) {
        any |= verdict[k];
    }
    return (any & 2) != 0;
#endif
}

// The points of an interleaved block, xy[2k] = x, xy[2k + 1] = y for
// k < Block, split into px[k] and py[k]: vector loads and shuffles where
// there are vector types, whole vectors stored (so that the block scan's
// vector loads of them are forwarded from these stores).  Block is a
// multiple of kGeomVectorLanes.
template <int Block>
GEOM_BLOCK_INLINE void geom_split_points(const double *xy, double *px, double *py) noexcept {
#if GEOM_VECTOR_SCAN
    constexpr std::size_t bytes = sizeof(GeomVector);
    for (int k = 0; k < Block; k += kGeomVectorLanes) {
        GeomVector a, b;
        std::memcpy(&a, xy + 2 * k, bytes);
        std::memcpy(&b, xy + 2 * k + kGeomVectorLanes, bytes);
#if defined(__AVX512F__)
        const GeomVector x = GEOM_SHUFFLE(a, b, GeomVectorMask, 0, 2, 4, 6, 8, 10, 12, 14);
        const GeomVector y = GEOM_SHUFFLE(a, b, GeomVectorMask, 1, 3, 5, 7, 9, 11, 13, 15);
#elif defined(__AVX__)
        const GeomVector x = GEOM_SHUFFLE(a, b, GeomVectorMask, 0, 2, 4, 6);
        const GeomVector y = GEOM_SHUFFLE(a, b, GeomVectorMask, 1, 3, 5, 7);
#else
        const GeomVector x = GEOM_SHUFFLE(a, b, GeomVectorMask, 0, 2);
        const GeomVector y = GEOM_SHUFFLE(a, b, GeomVectorMask, 1, 3);
#endif
        std::memcpy(px + k, &x, bytes);
        std::memcpy(py + k, &y, bytes);
    }
#else
    for (int k = 0; k < Block; ++k) {
        px[k] = xy[2 * k];
        py[k] = xy[2 * k + 1];
    }
#endif
}

// Height at (px, py) of the plane through (xk, yk, zk), by barycentric
// coordinates; extrapolated outside the triangle.  Collinear vertices make
// det zero and the result infinite or NaN, unguarded (the canonical NaN).
static inline double geom_triangle(double px, double py, double x1, double y1,
                                   double z1, double x2, double y2, double z2,
                                   double x3, double y3, double z3) noexcept {
    // Twice the signed area of the triangle.
    const double det = (y1 - y3) * (x3 - x2) + (y2 - y3) * (x1 - x3);
    const double l1 = ((px - x3) * (y2 - y3) + (py - y3) * (x3 - x2)) / det;
    const double l2 = ((y3 - y1) * (px - x3) + (py - y3) * (x1 - x3)) / det;
    const double l3 = (1.0 - l1) - l2;
    return geom_canonical_nan((l1 * z1 + l2 * z2) + l3 * z3);
}

#endif  // TESSARINTH_KERNEL_GEOM_OPS_H
