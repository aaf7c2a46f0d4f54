// The default containment test for a block of points at a time: the block
// scan, which the array loops run for a prepared polygon's rounded route
// (polygon/block.h), every edge across the block so that the points are
// tested side by side, and its answers are the per-point scan's
// (geom_point_in_polygon_strided, base/formulas.h) bit for bit.
//
// The block scan holds a few points' coordinates and running maxima in
// vector registers across all the edges of a polygon, so many vectors of
// points at a time (three registers each: x, y and the maximum) as fit the
// register file beside the edge's four values and the temporaries, as
// measured (bench/isa_loops.py): two of the 16 registers of AVX2, four of
// the 32 of AVX-512, and four with SSE2 (two lanes each; its spills of the
// edge's values cost less than the shorter groups).
//
// Static inline and always inlined (base/vector.h): the array loops compile
// it once per instruction set.
#ifndef TESSARINTH_KERNEL_POLYGON_SCAN_H
#define TESSARINTH_KERNEL_POLYGON_SCAN_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/formulas.h"
#include "base/vector.h"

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
// whose edge differences were taken once (prepared.h: vx[i], vy[i] = vertex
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

#endif  // TESSARINTH_KERNEL_POLYGON_SCAN_H
