// Vector plumbing: vectors of doubles as wide as the instruction set this
// copy is compiled for, their lanes, loads and the few operations that are
// written differently for a vector and for a double (the square root, the
// kernel's one NaN).  No formula lives here (base/formulas.h holds them).
//
// Everything here is `static inline` on purpose: the array loops and the
// mesh's queries are compiled several times, once per instruction set they
// dispatch to, and internal linkage keeps each of those copies to its own
// file (an ordinary inline function would be merged across them by the
// linker, and code built for AVX2 could then run on a CPU without it).
// Moving values between lanes is no arithmetic, and each lane's operations
// are IEEE 754 double operations rounded as the scalar ones: the same bits.
#ifndef TESSARINTH_KERNEL_BASE_VECTOR_H
#define TESSARINTH_KERNEL_BASE_VECTOR_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The block routines (polygon/scan.h, polygon/exact_block.h and the array
// loops' layouts) are always inlined: the array loops call them from
// functions built for other instruction sets, and only an inlined copy is
// compiled with its caller's instructions (an out-of-line copy would be
// built for the baseline alone).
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

// Vectors of doubles.  With GCC and Clang the vector bodies (the distance
// and the triangles for packed arrays, the block scan, the mesh's queries)
// are written with these vector types (elementwise IEEE 754 operations,
// each rounded as the scalar one: the same bits), as wide as the registers
// of the instruction set this copy is compiled for.  Elsewhere the same
// bodies are plain loops over the same elements.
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
// The per-element formulas (base/formulas.h) are templates over T: double,
// or (with GCC and Clang) a GeomVector of so many elements side by side,
// each lane taking the scalar formula's operations in the same order, so the
// same bits.  The few steps that are written differently for the two are
// overloads: the square root and the canonical NaN here, the range test in
// base/formulas.h.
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

// From how many results a loop writes them past the caches: 32 MiB of
// doubles, as much as the last-level caches of most machines hold together,
// where a result would be evicted before it is read again anyway.  Below it
// the results stay in the caches for whatever reads them next.
constexpr std::int64_t kGeomStreamPoints = std::int64_t{1} << 22;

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

// Writing a vector of results to out (kGeomVectorLanes doubles), past the
// caches when `stream` is set: a non-temporal store, which needs out
// aligned to the vector's size.  An output far larger than the caches gains
// nothing from them: a store that misses first reads the line it writes
// into, a third stream of memory traffic beside the input's and the
// output's.  Moving values only: the same bits land.
static inline void geom_store_lanes(double *out, GeomVector value, bool stream) noexcept {
    if (stream) {
#if defined(__AVX512F__)
        _mm512_stream_pd(out, value);
#elif defined(__AVX__)
        _mm256_stream_pd(out, value);
#elif defined(__SSE2__)
        _mm_stream_pd(out, value);
#else
        std::memcpy(out, &value, sizeof value);
#endif
    } else {
        std::memcpy(out, &value, sizeof value);
    }
}

// Ends a run of streaming stores: they are weakly ordered, and the results
// must be in memory, in order, before anything that reads them (another
// thread's reads included) runs.
static inline void geom_store_fence() noexcept {
#if defined(__SSE2__)
    _mm_sfence();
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
// Pairs of floats (interleaved points, x then y): the x and the y of
// kGeomVectorLanes points into out[0] and out[1].  The floats are sorted
// into the x half and the y half first, by one shuffle of single-precision
// lanes, and each half then widened by one conversion: half as many
// conversions and shuffles as widening every record and splitting the
// doubles.  Moving and widening only, so the doubles of the split above.
static inline void geom_load_float_pairs(const float *records, GeomVector *out) noexcept {
#if defined(__AVX512F__)
    // (two-source permutes of halves: the one-source 512-bit permute and
    // extract of GCC 12 warn of their own undefined operands)
    const __m256 low = _mm256_loadu_ps(records), high = _mm256_loadu_ps(records + 8);
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256i odd = _mm256_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15);
    const __mmask8 all = static_cast<__mmask8>(0xff);  // (see geom_load_lanes)
    out[0] = _mm512_maskz_cvtps_pd(all, _mm256_permutex2var_ps(low, even, high));
    out[1] = _mm512_maskz_cvtps_pd(all, _mm256_permutex2var_ps(low, odd, high));
#elif defined(__AVX__)
    const __m128 low = _mm_loadu_ps(records), high = _mm_loadu_ps(records + 4);
    out[0] = _mm256_cvtps_pd(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    out[1] = _mm256_cvtps_pd(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
#elif defined(__SSE2__)
    const __m128 both = _mm_loadu_ps(records);
    out[0] = _mm_cvtps_pd(_mm_shuffle_ps(both, both, _MM_SHUFFLE(2, 0, 2, 0)));
    out[1] = _mm_cvtps_pd(_mm_shuffle_ps(both, both, _MM_SHUFFLE(3, 1, 3, 1)));
#else
    GeomVector in[2] = {geom_load_lanes(records), geom_load_lanes(records + kGeomVectorLanes)};
    geom_split_records<2>(in, out);
#endif
}

template <int Fields, typename Real>
GEOM_BLOCK_INLINE void geom_load_records(const Real *records, GeomVector *out) noexcept {
    if constexpr (Fields == 2 && sizeof(Real) == sizeof(float)) {
        geom_load_float_pairs(records, out);
    } else {
        GeomVector in[Fields];
        for (int k = 0; k < Fields; ++k) {
            in[k] = geom_load_lanes(records + k * kGeomVectorLanes);
        }
        geom_split_records<Fields>(in, out);
    }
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

#if GEOM_VECTOR_SCAN
// values[index[l]] in lane l (a gather: moving values, no arithmetic).
static inline GeomVector geom_gather(const double *values, GeomVectorMask index) noexcept {
#if defined(__AVX512F__)
    return _mm512_i64gather_pd((__m512i)index, values, 8);
#elif defined(__AVX2__)
    return _mm256_i64gather_pd(values, (__m256i)index, 8);
#else
    GeomVector lanes = {};
    for (int l = 0; l < kGeomVectorLanes; ++l) {
        lanes[l] = values[index[l]];
    }
    return lanes;
#endif
}
#endif

// A double read from a possibly unaligned address (compiles to one load).
static inline double geom_load(const char *address) noexcept {
    double value;
    std::memcpy(&value, address, sizeof value);
    return value;
}

// Element i of an array of doubles read in place through its stride in
// bytes (a column of an interleaved array, say).
static inline double geom_load_at(const char *base, std::ptrdiff_t step, std::int64_t i) noexcept {
    return geom_load(base + static_cast<std::ptrdiff_t>(i) * step);
}

#endif  // TESSARINTH_KERNEL_BASE_VECTOR_H
