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

// Vectors of doubles.  With GCC and Clang the vector bodies here (the
// distance and the triangles for packed arrays, the block scan) are written
// with their vector types (elementwise IEEE 754 operations, each rounded as
// the scalar one: the same bits), as wide as the registers of the
// instruction set this copy is compiled for.  Elsewhere the same bodies are
// plain loops over the same elements.
//
// The block scan below holds a few points' coordinates and running maxima
// in vector registers across all the edges of a polygon, so many vectors of
// points at a time (three registers each: x, y and the maximum) as fit the
// register file beside the edge's four values and the temporaries, as
// measured (bench/isa_loops.py): two of the 16 registers of AVX2, four of
// the 32 of AVX-512, and four with SSE2 (two lanes each; its spills of the
// edge's values cost less than the shorter groups).
//
// The plain path, which other compilers take, can be built with GCC and
// Clang too (GEOM_PLAIN_ONLY defined), so that the tests cover it.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(GEOM_PLAIN_ONLY)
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
// The per-element formulas below are templates over T: double, or (with
// GCC and Clang) a GeomVector of so many elements side by side, each lane
// taking the scalar formula's operations in the same order, so the same
// bits.  The few steps that are written differently for the two are
// overloads here: the square root, the canonical NaN and the range test.
#if GEOM_VECTOR_SCAN && defined(__SSE2__)
#include <immintrin.h>
#endif

// The correctly rounded square root, of each lane for a vector (the SIMD
// square roots round as the scalar one does).
static inline double geom_sqrt(double value) noexcept {
    return std::sqrt(value);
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
static inline double geom_quiet_nan() noexcept {
    const std::uint64_t quiet_nan = 0x7ff8000000000000u;
    double nan;
    std::memcpy(&nan, &quiet_nan, sizeof nan);
    return nan;
}

static inline double geom_canonical_nan(double value) noexcept {
    return value != value ? geom_quiet_nan() : value;  // only a NaN differs from itself
}

// Whether the plain formula measures a normal whose squared length is s.
// It does while s is a finite normal number: above DBL_MAX it overflowed,
// below DBL_MIN it underflowed to zero or to a subnormal that has lost bits.
// NaN is in range here: a NaN or infinite normal keeps the plain formula.
static inline bool geom_plain_length(double s) noexcept {
    return !(s < DBL_MIN || s > DBL_MAX);
}

#if GEOM_VECTOR_SCAN
static inline GeomVector geom_splat(double value) noexcept {
    GeomVector lanes = {};
    for (int l = 0; l < kGeomVectorLanes; ++l) {
        lanes[l] = value;
    }
    return lanes;
}

static inline GeomVector geom_sqrt(GeomVector value) noexcept {
#if defined(__AVX512F__)
    // (the masked form, every lane selected: GCC 12's _mm512_sqrt_pd warns
    // of its own undefined operand)
    return _mm512_mask_sqrt_pd(value, static_cast<__mmask8>(0xff), value);
#elif defined(__AVX__)
    return _mm256_sqrt_pd(value);
#elif defined(__SSE2__)
    return _mm_sqrt_pd(value);
#else
    for (int l = 0; l < kGeomVectorLanes; ++l) {
        value[l] = std::sqrt(value[l]);
    }
    return value;
#endif
}

static inline GeomVector geom_canonical_nan(GeomVector value) noexcept {
    return value != value ? geom_splat(geom_quiet_nan()) : value;
}

// The lanes (all bits set) that geom_plain_length holds for.
static inline GeomVectorMask geom_plain_length(GeomVector s) noexcept {
    return ~((s < DBL_MIN) | (s > DBL_MAX));
}

// Whether any lane of a mask (lanes all bits set or clear) is set: one
// test of the lanes' sign bits where there is an instruction for it.
static inline bool geom_any(GeomVectorMask mask) noexcept {
#if defined(__AVX512F__)
    const __m512i bits = (__m512i)mask;  // (a vector cast keeps the bits)
    return _mm512_test_epi64_mask(bits, bits) != 0;
#elif defined(__AVX__)
    return _mm256_movemask_pd((__m256d)mask) != 0;
#elif defined(__SSE2__)
    return _mm_movemask_pd((__m128d)mask) != 0;
#else
    std::int64_t any = 0;
    for (int l = 0; l < kGeomVectorLanes; ++l) {
        any |= mask[l];
    }
    return any != 0;
#endif
}

// Moving values into lanes (no arithmetic): the even and the odd lanes of
// the pair a, b (a's lanes first), and the values of packed records split
// into one vector per field.
static inline GeomVector geom_even_lanes(GeomVector a, GeomVector b) noexcept {
#if defined(__AVX512F__)
    return GEOM_SHUFFLE(a, b, GeomVectorMask, 0, 2, 4, 6, 8, 10, 12, 14);
#elif defined(__AVX__)
    return GEOM_SHUFFLE(a, b, GeomVectorMask, 0, 2, 4, 6);
#else
    return GEOM_SHUFFLE(a, b, GeomVectorMask, 0, 2);
#endif
}

static inline GeomVector geom_odd_lanes(GeomVector a, GeomVector b) noexcept {
#if defined(__AVX512F__)
    return GEOM_SHUFFLE(a, b, GeomVectorMask, 1, 3, 5, 7, 9, 11, 13, 15);
#elif defined(__AVX__)
    return GEOM_SHUFFLE(a, b, GeomVectorMask, 1, 3, 5, 7);
#else
    return GEOM_SHUFFLE(a, b, GeomVectorMask, 1, 3);
#endif
}

// kGeomVectorLanes consecutive values of a float or double array, as
// doubles (every float is a double: exact).
typedef float GeomFloatLanes __attribute__((vector_size(kGeomVectorLanes * sizeof(float))));

static inline GeomVector geom_load_lanes(const double *values) noexcept {
    GeomVector lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return lanes;
}

static inline GeomVector geom_load_lanes(const float *values) noexcept {
#if defined(__AVX512F__)
    // (every lane selected; GCC 12's _mm512_cvtps_pd warns of its own
    // undefined operand)
    return _mm512_maskz_cvtps_pd(static_cast<__mmask8>(0xff), _mm256_loadu_ps(values));
#elif defined(__AVX__)
    return _mm256_cvtps_pd(_mm_loadu_ps(values));
#elif defined(__SSE2__)
    return _mm_cvtps_pd(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(values))));
#else
    // (GCC converts a vector of floats to doubles in parts through memory:
    // the one instruction that does it, where there is one)
    GeomFloatLanes lanes;
    std::memcpy(&lanes, values, sizeof lanes);
    return __builtin_convertvector(lanes, GeomVector);
#endif
}

// Records split into fields: the Fields vectors in[] hold, one after the
// other, kGeomVectorLanes records of Fields values each (record r's field f
// at position r * Fields + f of the sequence), and out[f] is made to hold
// field f of every record, lane r for record r.  Fields is a power of two: the
// even positions of the sequence are the even fields (a sequence of records
// of Fields / 2 values), the odd ones the odd fields, split again in turn;
// log2(Fields) rounds of Fields shuffles.  With Fields = kGeomVectorLanes
// this is the transpose of a square of values, in[r] being row r.
template <int Fields>
GEOM_BLOCK_INLINE void geom_split_records(const GeomVector *in, GeomVector *out) noexcept {
    if constexpr (Fields == 1) {
        out[0] = in[0];
    } else {
        constexpr int half = Fields / 2;
        static_assert(half * 2 == Fields, "a power of two");
        GeomVector even[half], odd[half], even_out[half], odd_out[half];
        for (int k = 0; k < half; ++k) {
            even[k] = geom_even_lanes(in[2 * k], in[2 * k + 1]);
            odd[k] = geom_odd_lanes(in[2 * k], in[2 * k + 1]);
        }
        geom_split_records<half>(even, even_out);
        geom_split_records<half>(odd, odd_out);
        for (int k = 0; k < half; ++k) {
            out[2 * k] = even_out[k];
            out[2 * k + 1] = odd_out[k];
        }
    }
}

// The fields of kGeomVectorLanes packed records of Fields values (float or
// double) at `records`, field f of record r into lane r of out[f].
template <int Fields, typename Real>
GEOM_BLOCK_INLINE void geom_load_records(const Real *records, GeomVector *out) noexcept {
    GeomVector in[Fields];
    for (int k = 0; k < Fields; ++k) {
        in[k] = geom_load_lanes(records + k * kGeomVectorLanes);
    }
    geom_split_records<Fields>(in, out);
}

// The same for packed records of 9 values (a (3, 3) triangle): the first 8
// fields by transposing squares of kGeomVectorLanes rows (each row read from
// its own record), the last lane by lane.
template <typename Real>
GEOM_BLOCK_INLINE void geom_load_records9(const Real *records, GeomVector *out) noexcept {
    constexpr int lanes = kGeomVectorLanes;
    for (int f = 0; f < 8; f += lanes) {
        GeomVector rows[lanes];
        for (int r = 0; r < lanes; ++r) {
            rows[r] = geom_load_lanes(records + 9 * r + f);
        }
        geom_split_records<lanes>(rows, out + f);
    }
    GeomVector last = {};
    for (int r = 0; r < lanes; ++r) {
        Real value;
        std::memcpy(&value, records + 9 * r + 8, sizeof value);
        last[r] = static_cast<double>(value);
    }
    out[8] = last;
}
#endif

// The plain squared length nx^2 + ny^2 of a line's normal.
template <typename T>
static inline T geom_squared_length(T nx, T ny) noexcept {
    return nx * nx + ny * ny;
}

// Signed distance with the normal (nx, ny) already in its final form.  The
// last step of every half-plane distance, so the one place its NaN is
// made canonical.
template <typename T>
static inline T geom_offset(T x1, T y1, T px, T py, T nx, T ny) noexcept {
    return geom_canonical_nan((px - x1) * nx + (py - y1) * ny);
}

// The line's normal by the plain formula, normalised: (nx, ny) / L with
// L = sqrt(nx^2 + ny^2), where (nx, ny) = (y2 - y1, x1 - x2) is the
// direction turned a quarter turn clockwise.  Right wherever
// geom_plain_length holds for that squared length.  (The length of the
// vector from (0, 0) to (nx, ny) squares 0 - nx and 0 - ny, which differ
// from nx and ny at most in sign: the same squares.)
template <typename T>
static inline void geom_unit_normal_plain(T x1, T y1, T x2, T y2, T &nx, T &ny) noexcept {
    nx = y2 - y1;
    ny = x1 - x2;
    const T length = geom_sqrt(geom_squared_length(nx, ny));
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
template <typename T>
static inline T geom_half_plane_plain(T x1, T y1, T x2, T y2, T px, T py) noexcept {
    T nx, ny;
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

#if GEOM_VECTOR_SCAN
// geom_half_plane of kGeomVectorLanes pairs side by side, each lane the
// same bits.  Normalised, every lane first takes the plain formula; the
// lanes whose line's squared length left the plain range (rare: lines
// longer than about 1e154 or shorter than 1e-154) are then redone one by
// one with the rescaled formula: geom_half_plane's own branch, taken lane
// by lane.
static inline GeomVector geom_half_plane_lanes(GeomVector x1, GeomVector y1, GeomVector x2,
                                               GeomVector y2, GeomVector px, GeomVector py,
                                               int normalise) noexcept {
    if (normalise == 0) {
        return geom_offset(x1, y1, px, py, y2 - y1, x1 - x2);  // geom_line_normal's raw normal
    }
    GeomVector value = geom_half_plane_plain(x1, y1, x2, y2, px, py);
    const GeomVectorMask plain = geom_plain_length(geom_squared_length(y2 - y1, x1 - x2));
    if (geom_any(~plain)) {
        for (int l = 0; l < kGeomVectorLanes; ++l) {
            if (plain[l] == 0) {
                value[l] = geom_half_plane_rescaled(x1[l], y1[l], x2[l], y2[l], px[l], py[l]);
            }
        }
    }
    return value;
}
#endif

// Signed distances of many (line, point) pairs, each element exactly
// geom_half_plane(x1, y1, x2, y2, px, py, normalise): load(i, x1, y1, x2,
// y2, px, py) reads pair i, store(i, value) writes its result (a caller's
// inlined accessors, so that the loop is specialised to its layout; packed
// arrays take geom_half_plane_packed below, whose vector loads beat lanes
// gathered one by one).  Normalised, every element is first computed by the
// plain formula, noting whether any line's squared length left the plain
// range; only then does a second pass redo those few lines with the
// rescaled formula: geom_half_plane's own branch, taken in two passes.
// (The second pass reads the inputs again: the caller's output must not
// overlap them.)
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

// Element i of a packed float or double array, as a double (exact).
template <typename Real>
static inline double geom_element(const Real *values, std::int64_t i) noexcept {
    Real value;
    std::memcpy(&value, values + i, sizeof value);
    return static_cast<double>(value);
}

// geom_half_plane_each for packed arrays of float or double: line i at
// lines[4i .. 4i + 3] (x1, y1, x2, y2), point i at points[2i], points[2i + 1],
// its result at out[i].  Whole vectors of pairs are read by vector loads and
// shuffles, the last few pairs one by one.
template <typename Real>
GEOM_BLOCK_INLINE void geom_half_plane_packed(const Real *lines, const Real *points,
                                              double *out, std::int64_t count,
                                              int normalise) noexcept {
    std::int64_t i = 0;
#if GEOM_VECTOR_SCAN
    constexpr int lanes = kGeomVectorLanes;
    for (; i + lanes <= count; i += lanes) {
        GeomVector line[4], point[2];
        geom_load_records<4>(lines + 4 * i, line);
        geom_load_records<2>(points + 2 * i, point);
        const GeomVector value = geom_half_plane_lanes(line[0], line[1], line[2], line[3],
                                                       point[0], point[1], normalise);
        std::memcpy(out + i, &value, sizeof value);
    }
#endif
    for (; i < count; ++i) {
        const double value = geom_half_plane(
            geom_element(lines, 4 * i), geom_element(lines, 4 * i + 1),
            geom_element(lines, 4 * i + 2), geom_element(lines, 4 * i + 3),
            geom_element(points, 2 * i), geom_element(points, 2 * i + 1), normalise);
        std::memcpy(out + i, &value, sizeof value);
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

// The same for interleaved float points, each widened to a double (exact).
template <int Block>
GEOM_BLOCK_INLINE void geom_split_points(const float *xy, double *px, double *py) noexcept {
#if GEOM_VECTOR_SCAN
    for (int k = 0; k < Block; k += kGeomVectorLanes) {
        GeomVector lanes[2];
        geom_load_records<2>(xy + 2 * k, lanes);
        std::memcpy(px + k, &lanes[0], sizeof(GeomVector));
        std::memcpy(py + k, &lanes[1], sizeof(GeomVector));
    }
#else
    for (int k = 0; k < Block; ++k) {
        px[k] = static_cast<double>(xy[2 * k]);
        py[k] = static_cast<double>(xy[2 * k + 1]);
    }
#endif
}

// Height at (px, py) of the plane through (xk, yk, zk), by barycentric
// coordinates; extrapolated outside the triangle.  Collinear vertices make
// det zero and the result infinite or NaN, unguarded (the canonical NaN).
// In steps for callers that sample several heights at one point, or that
// keep a triangle's differences: the numerators of the weights and twice
// the signed area from the rounded differences of the coordinates, the
// weights, then the blend of the heights (T of the blend: double, or a
// vector of the heights of several fields with the weights in every lane).
//
// The differences: dx = px - x3, dy = py - y3, a = y2 - y3, b = x3 - x2,
// c = y3 - y1, d = x1 - x3, e = y1 - y3 (e is -c, but for the sign of a
// zero, which the products keep: both are computed).
template <typename T>
static inline void geom_triangle_numerators(T dx, T dy, T a, T b, T c, T d, T e, T &n1, T &n2,
                                            T &det) noexcept {
    det = e * b + a * d;   // twice the signed area
    n1 = dx * a + dy * b;  // det * l1: the edge 2 -> 3
    n2 = c * dx + dy * d;  // det * l2: the edge 3 -> 1
}

template <typename T>
static inline void geom_triangle_divide(T n1, T n2, T det, T &l1, T &l2, T &l3) noexcept {
    l1 = n1 / det;
    l2 = n2 / det;
    l3 = (1.0 - l1) - l2;
}

template <typename T>
static inline void geom_triangle_weights(T px, T py, T x1, T y1, T x2, T y2, T x3, T y3, T &l1,
                                         T &l2, T &l3) noexcept {
    T n1, n2, det;
    geom_triangle_numerators(px - x3, py - y3, y2 - y3, x3 - x2, y3 - y1, x1 - x3, y1 - y3, n1,
                             n2, det);
    geom_triangle_divide(n1, n2, det, l1, l2, l3);
}

template <typename T>
static inline T geom_triangle_blend(T l1, T l2, T l3, T z1, T z2, T z3) noexcept {
    return geom_canonical_nan((l1 * z1 + l2 * z2) + l3 * z3);
}

template <typename T>
static inline T geom_triangle(T px, T py, T x1, T y1, T z1, T x2, T y2, T z2, T x3, T y3,
                              T z3) noexcept {
    T l1, l2, l3;
    geom_triangle_weights(px, py, x1, y1, x2, y2, x3, y3, l1, l2, l3);
    return geom_triangle_blend(l1, l2, l3, z1, z2, z3);
}

// Heights of many (point, triangle) pairs, each exactly geom_triangle:
// load(i, v) reads pair i into v[0..10] in geom_triangle's order (px, py,
// x1, y1, z1, x2, y2, z2, x3, y3, z3), store(i, value) writes its result.
// One by one: packed arrays take geom_triangle_packed below, whose vector
// loads beat lanes gathered one by one.
template <typename Load, typename Store>
GEOM_BLOCK_INLINE void geom_triangle_each(std::int64_t count, Load load, Store store) noexcept {
    for (std::int64_t i = 0; i < count; ++i) {
        double w[11];
        load(i, w);
        store(i, geom_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9],
                               w[10]));
    }
}

// One triangle (t[0..8]: x1, y1, z1, x2, y2, z2, x3, y3, z3) for many points:
// load(i, px, py) reads point i, store(i, value) writes geom_triangle of it.
// One by one: packed points take geom_triangle_one_packed below.
template <typename Load, typename Store>
GEOM_BLOCK_INLINE void geom_triangle_one(const double *t, std::int64_t count, Load load,
                                         Store store) noexcept {
    for (std::int64_t i = 0; i < count; ++i) {
        double x, y;
        load(i, x, y);
        store(i, geom_triangle(x, y, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]));
    }
}

// geom_triangle_each for packed arrays of float or double: point i at
// points[2i], points[2i + 1], triangle i at triangles[9i .. 9i + 8] (x1, y1,
// z1, x2, ...), its result at out[i].  Whole vectors of pairs by vector
// loads and shuffles, the last few one by one.
template <typename Real>
GEOM_BLOCK_INLINE void geom_triangle_packed(const Real *points, const Real *triangles,
                                            double *out, std::int64_t count) noexcept {
    std::int64_t i = 0;
#if GEOM_VECTOR_SCAN
    constexpr int lanes = kGeomVectorLanes;
    for (; i + lanes <= count; i += lanes) {
        GeomVector point[2], t[9];
        geom_load_records<2>(points + 2 * i, point);
        geom_load_records9(triangles + 9 * i, t);
        const GeomVector value =
            geom_triangle(point[0], point[1], t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
        std::memcpy(out + i, &value, sizeof value);
    }
#endif
    for (; i < count; ++i) {
        double t[9];
        for (int k = 0; k < 9; ++k) {
            t[k] = geom_element(triangles, 9 * i + k);
        }
        const double value = geom_triangle(geom_element(points, 2 * i),
                                           geom_element(points, 2 * i + 1), t[0], t[1], t[2],
                                           t[3], t[4], t[5], t[6], t[7], t[8]);
        std::memcpy(out + i, &value, sizeof value);
    }
}

// geom_triangle_one for packed points of float or double (point i at
// points[2i], points[2i + 1], its result at out[i]).  The triangle's values
// stand in every lane, so each lane is geom_triangle's operations on the
// same doubles; the parts that depend on the triangle alone are the same in
// every iteration, left to the compiler to hoist.
template <typename Real>
GEOM_BLOCK_INLINE void geom_triangle_one_packed(const double *t, const Real *points,
                                                double *out, std::int64_t count) noexcept {
    std::int64_t i = 0;
#if GEOM_VECTOR_SCAN
    constexpr int lanes = kGeomVectorLanes;
    GeomVector v[9];
    for (int k = 0; k < 9; ++k) {
        v[k] = geom_splat(t[k]);
    }
    for (; i + lanes <= count; i += lanes) {
        GeomVector point[2];
        geom_load_records<2>(points + 2 * i, point);
        const GeomVector value =
            geom_triangle(point[0], point[1], v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        std::memcpy(out + i, &value, sizeof value);
    }
#endif
    for (; i < count; ++i) {
        const double value = geom_triangle(geom_element(points, 2 * i),
                                           geom_element(points, 2 * i + 1), t[0], t[1], t[2],
                                           t[3], t[4], t[5], t[6], t[7], t[8]);
        std::memcpy(out + i, &value, sizeof value);
    }
}

#endif  // TESSARINTH_KERNEL_GEOM_OPS_H
