// The array loops' bodies for the layouts that get their own copy: one
// element at a time through the loop's accessors (any strides), packed
// arrays read by whole vectors and split into fields, and blocks of
// interleaved points split into coordinates.  Strides and layouts only: each
// element is the kernel's formula (base/formulas.h) on the same doubles, so
// the same bits whichever body computes it.
//
// Included by loops.h, which is compiled once per instruction set: like the
// kernel's block routines these are static inline and always inlined
// (GEOM_BLOCK_INLINE, base/vector.h), so that each copy is built with its
// caller's instructions and the loops over whole arrays keep their vectors.
#ifndef TESSARINTH_ARRAY_LAYOUTS_H
#define TESSARINTH_ARRAY_LAYOUTS_H

#include <cstdint>
#include <cstring>

#include "base/formulas.h"
#include "base/vector.h"

namespace tessarinth {
namespace {

// Signed distances of many (line, point) pairs, each element exactly
// geom_half_plane(x1, y1, x2, y2, px, py, normalise): load(i, x1, y1, x2,
// y2, px, py) reads pair i, store(i, value) writes its result (a caller's
// inlined accessors, so that the loop is specialised to its layout; packed
// arrays take half_plane_packed below, whose vector loads beat lanes
// gathered one by one).  Normalised, every element is first computed by the
// plain formula, noting whether any line's squared length left the plain
// range; only then does a second pass redo those few lines with the
// rescaled formula: geom_half_plane's own branch, taken in two passes.
// (The second pass reads the inputs again: the caller's output must not
// overlap them.)
template <typename Load, typename Store>
GEOM_BLOCK_INLINE void half_plane_each(std::int64_t count, int normalise, Load load,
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
static inline double packed_element(const Real *values, std::int64_t i) noexcept {
    Real value;
    std::memcpy(&value, values + i, sizeof value);
    return static_cast<double>(value);
}

// half_plane_each for packed arrays of float or double: line i at
// lines[4i .. 4i + 3] (x1, y1, x2, y2), point i at points[2i], points[2i + 1],
// its result at out[i].  Whole vectors of pairs are read by vector loads and
// shuffles, the last few pairs one by one.
template <typename Real>
GEOM_BLOCK_INLINE void half_plane_packed(const Real *lines, const Real *points, double *out,
                                         std::int64_t count, int normalise) noexcept {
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
            packed_element(lines, 4 * i), packed_element(lines, 4 * i + 1),
            packed_element(lines, 4 * i + 2), packed_element(lines, 4 * i + 3),
            packed_element(points, 2 * i), packed_element(points, 2 * i + 1), normalise);
        std::memcpy(out + i, &value, sizeof value);
    }
}

// One line for many points: its normal depends on the line alone, so it is
// taken once; each point then costs two differences, two products and a
// sum, the same operations on the same doubles as geom_half_plane.
// load(i, px, py) reads point i, store(i, value) writes its result.
template <typename Load, typename Store>
GEOM_BLOCK_INLINE void half_plane_one_line(double x1, double y1, double x2, double y2,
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

// Heights of many (point, triangle) pairs, each exactly geom_triangle:
// load(i, v) reads pair i into v[0..10] in geom_triangle's order (px, py,
// x1, y1, z1, x2, y2, z2, x3, y3, z3), store(i, value) writes its result.
// One by one: packed arrays take triangle_packed below, whose vector
// loads beat lanes gathered one by one.
template <typename Load, typename Store>
GEOM_BLOCK_INLINE void triangle_each(std::int64_t count, Load load, Store store) noexcept {
    for (std::int64_t i = 0; i < count; ++i) {
        double w[11];
        load(i, w);
        store(i, geom_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9],
                               w[10]));
    }
}

// One triangle (t[0..8]: x1, y1, z1, x2, y2, z2, x3, y3, z3) for many points:
// load(i, px, py) reads point i, store(i, value) writes geom_triangle of it.
// One by one: packed points take triangle_one_packed below.
template <typename Load, typename Store>
GEOM_BLOCK_INLINE void triangle_one(const double *t, std::int64_t count, Load load,
                                    Store store) noexcept {
    for (std::int64_t i = 0; i < count; ++i) {
        double x, y;
        load(i, x, y);
        store(i, geom_triangle(x, y, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]));
    }
}

// triangle_each for packed arrays of float or double: point i at
// points[2i], points[2i + 1], triangle i at triangles[9i .. 9i + 8] (x1, y1,
// z1, x2, ...), its result at out[i].  Whole vectors of pairs by vector
// loads and shuffles, the last few one by one.
template <typename Real>
GEOM_BLOCK_INLINE void triangle_packed(const Real *points, const Real *triangles, double *out,
                                       std::int64_t count) noexcept {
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
            t[k] = packed_element(triangles, 9 * i + k);
        }
        const double value = geom_triangle(packed_element(points, 2 * i),
                                           packed_element(points, 2 * i + 1), t[0], t[1], t[2],
                                           t[3], t[4], t[5], t[6], t[7], t[8]);
        std::memcpy(out + i, &value, sizeof value);
    }
}

// triangle_one for packed points of float or double (point i at
// points[2i], points[2i + 1], its result at out[i]).  The triangle's values
// stand in every lane, so each lane is geom_triangle's operations on the
// same doubles; the parts that depend on the triangle alone are the same in
// every iteration, left to the compiler to hoist.
template <typename Real>
GEOM_BLOCK_INLINE void triangle_one_packed(const double *t, const Real *points, double *out,
                                           std::int64_t count) noexcept {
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
        const double value = geom_triangle(packed_element(points, 2 * i),
                                           packed_element(points, 2 * i + 1), t[0], t[1], t[2],
                                           t[3], t[4], t[5], t[6], t[7], t[8]);
        std::memcpy(out + i, &value, sizeof value);
    }
}

// The points of an interleaved block, xy[2k] = x, xy[2k + 1] = y for
// k < Block, split into px[k] and py[k]: vector loads and shuffles where
// there are vector types, whole vectors stored (so that the block scan's
// vector loads of them are forwarded from these stores).  Block is a
// multiple of kGeomVectorLanes.
template <int Block>
GEOM_BLOCK_INLINE void split_points(const double *xy, double *px, double *py) noexcept {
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
GEOM_BLOCK_INLINE void split_points(const float *xy, double *px, double *py) noexcept {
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

}  // namespace
}  // namespace tessarinth

#endif  // TESSARINTH_ARRAY_LAYOUTS_H
