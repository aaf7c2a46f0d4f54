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

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/formulas.h"
#include "base/vector.h"

namespace tessarinth {
namespace {

// The packed loops of one line or one triangle for many points write their
// results past the caches (geom_store_lanes) from kGeomStreamPoints
// (base/vector.h) points on.
constexpr std::int64_t kStreamPoints = kGeomStreamPoints;

#if GEOM_VECTOR_SCAN
// Whether a loop over `count` results at out[] should write them past the
// caches: from kStreamPoints on.  If so, the first few results are written
// one by one, one(k) for k from i on (advancing i), until out + i is
// aligned for the vector stores; no stream when it cannot be.
template <typename One>
GEOM_BLOCK_INLINE bool stream_output(const double *out, std::int64_t count, std::int64_t &i,
                                     One one) noexcept {
    if (count < kStreamPoints) {
        return false;
    }
    constexpr std::uintptr_t bytes = sizeof(GeomVector);
    for (int k = 0; k < kGeomVectorLanes && reinterpret_cast<std::uintptr_t>(out + i) % bytes != 0;
         ++k) {
        one(i);
        ++i;
    }
    return reinterpret_cast<std::uintptr_t>(out + i) % bytes == 0;
}
#endif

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

// half_plane_each for packed arrays of float or double (each its own: float32
// points beside a float64 line are read as they are): line i at
// lines[4i .. 4i + 3] (x1, y1, x2, y2), point i at points[2i], points[2i + 1],
// its result at out[i].  Whole vectors of pairs are read by vector loads and
// shuffles, the last few pairs one by one.
template <typename LineReal, typename PointReal>
GEOM_BLOCK_INLINE void half_plane_packed(const LineReal *lines, const PointReal *points,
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

// half_plane_one_line for packed points of float or double (point i at
// points[2i], points[2i + 1], its result at out[i]): whole vectors of
// points by vector loads and shuffles (a float32 loop would otherwise widen
// its points one by one), the last few one by one; each lane the same
// operations on the same doubles as geom_offset.
template <typename Real>
GEOM_BLOCK_INLINE void half_plane_one_line_packed(double x1, double y1, double x2, double y2,
                                                  int normalise, const Real *points,
                                                  double *out, std::int64_t count) noexcept {
    double nx, ny;
    geom_line_normal(x1, y1, x2, y2, normalise, nx, ny);
    const auto one = [=](std::int64_t k) {
        out[k] = geom_offset(x1, y1, packed_element(points, 2 * k),
                             packed_element(points, 2 * k + 1), nx, ny);
    };
    std::int64_t i = 0;
#if GEOM_VECTOR_SCAN
    constexpr int lanes = kGeomVectorLanes;
    const bool stream = stream_output(out, count, i, one);
    const GeomVector vx1 = geom_splat(x1), vy1 = geom_splat(y1);
    const GeomVector vnx = geom_splat(nx), vny = geom_splat(ny);
    for (; i + lanes <= count; i += lanes) {
        GeomVector point[2];
        geom_load_records<2>(points + 2 * i, point);
        geom_store_lanes(out + i, geom_offset(vx1, vy1, point[0], point[1], vnx, vny), stream);
    }
    if (stream) {
        geom_store_fence();
    }
#endif
    for (; i < count; ++i) {
        one(i);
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

// triangle_each for packed arrays of float or double (each its own): point i at
// points[2i], points[2i + 1], triangle i at triangles[9i .. 9i + 8] (x1, y1,
// z1, x2, ...), its result at out[i].  Whole vectors of pairs by vector
// loads and shuffles, the last few one by one.
template <typename PointReal, typename TriangleReal>
GEOM_BLOCK_INLINE void triangle_packed(const PointReal *points, const TriangleReal *triangles,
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
    const auto one = [=](std::int64_t k) {
        const double value = geom_triangle(packed_element(points, 2 * k),
                                           packed_element(points, 2 * k + 1), t[0], t[1], t[2],
                                           t[3], t[4], t[5], t[6], t[7], t[8]);
        std::memcpy(out + k, &value, sizeof value);
    };
    std::int64_t i = 0;
#if GEOM_VECTOR_SCAN
    constexpr int lanes = kGeomVectorLanes;
    const bool stream = stream_output(out, count, i, one);
    GeomVector v[9];
    for (int k = 0; k < 9; ++k) {
        v[k] = geom_splat(t[k]);
    }
    // Four vectors an iteration: the two divisions of each are the loop's
    // bound (the divider is the slowest unit), and four independent pairs
    // side by side keep it busy through the other steps' latency, the
    // points' loads and widening to double among them (measured at 2e5
    // points, in cache: 4% faster for float64 points and 9% for float32 on
    // the baseline, a quarter faster with AVX-512).
    constexpr int unroll = 4;
    for (; i + unroll * lanes <= count; i += unroll * lanes) {
        GeomVector p[unroll][2];
        for (int u = 0; u < unroll; ++u) {
            geom_load_records<2>(points + 2 * (i + u * lanes), p[u]);
        }
        for (int u = 0; u < unroll; ++u) {
            geom_store_lanes(out + i + u * lanes,
                             geom_triangle(p[u][0], p[u][1], v[0], v[1], v[2], v[3], v[4], v[5],
                                           v[6], v[7], v[8]),
                             stream);
        }
    }
    if (stream) {
        geom_store_fence();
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
        one(i);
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

// Element `at` (a byte address) of a float or double array, as a double (exact).
template <typename Real>
static inline double strided_element(const char *at) noexcept {
    Real value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<double>(value);
}

#if GEOM_VECTOR_SCAN
// The verdicts of a vector of points (mask lanes -1 inside, 0 outside) as
// NumPy's bools, 1 and 0, one byte each at out[0 .. lanes - 1].
GEOM_BLOCK_INLINE void store_verdict_lanes(GeomVectorMask inside, char *out) noexcept {
    const GeomVectorMask ones = inside & 1;
#if defined(__AVX__) && !defined(__AVX512F__)
    // The low byte of each lane by one byte shuffle (the conversion below
    // would move them out one by one).
    GeomVectorRaw raw;
    std::memcpy(&raw, &ones, sizeof raw);
    const GeomVectorRaw low = GEOM_SHUFFLE(raw, raw, GeomVectorRaw, 0, 8, 16, 24, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0);
    std::memcpy(out, &low, kGeomVectorLanes);
#else
    const GeomVectorBytes bytes = __builtin_convertvector(ones, GeomVectorBytes);
    std::memcpy(out, &bytes, sizeof bytes);
#endif
}
#endif

// Containment of point k in polygon k, k < count: the default test
// (geom_point_in_polygon_strided) without its early exit, so without a
// branch that depends on the data.  Every edge is tested and the verdicts
// are ANDed, each lane of a vector a point and its own polygon: a point is
// inside exactly when no edge value is positive and none is NaN, which is
// the scan's answer (stopping at the first edge that rejects changes no
// verdict), each edge value being the same expression on the same doubles
// (geom_edge_value).  n <= 0 gives 1, as the scan does.
//
// Point k's coordinates are at point + k * point_step (+ point_coord for y),
// its polygon's vertex i at polygon + k * polygon_step + i * vertex (+ coord
// for y), its verdict at out + k * out_step; float or double each.  Packed
// > 0 says that the caller found every array contiguous, n == Packed (a
// power of two) and out_step == 1: whole vectors of points and polygons are
// then read by vector loads and shuffles (geom_load_records).  Otherwise
// each lane's values are read one by one.
template <int Packed, typename PointReal, typename PolygonReal>
GEOM_BLOCK_INLINE void polygon_each_scan(const char *point, std::ptrdiff_t point_step,
                                         std::ptrdiff_t point_coord, const char *polygon,
                                         std::ptrdiff_t polygon_step, std::ptrdiff_t vertex,
                                         std::ptrdiff_t coord, std::int64_t n, char *out,
                                         std::ptrdiff_t out_step, std::int64_t count) noexcept {
    std::int64_t k = 0;
#if GEOM_VECTOR_SCAN
    constexpr int lanes = kGeomVectorLanes;
    for (; k + lanes <= count; k += lanes) {
        GeomVectorMask inside = GeomVectorMask{} - 1;
        if constexpr (Packed > 0) {
            GeomVector p[2], v[2 * Packed];
            geom_load_records<2>(reinterpret_cast<const PointReal *>(point) + 2 * k, p);
            geom_load_records<2 * Packed>(
                reinterpret_cast<const PolygonReal *>(polygon) + 2 * Packed * k, v);
            for (int i = 0; i < Packed; ++i) {
                const int j = i + 1 < Packed ? i + 1 : 0;  // the last vertex joins the first
                inside &= geom_edge_admits(
                    geom_edge_value(v[2 * i], v[2 * i + 1], v[2 * j], v[2 * j + 1], p[0], p[1]));
            }
            store_verdict_lanes(inside, out + k);
        } else {
            GeomVector px, py, x0 = {}, y0 = {};
            const char *first = polygon + k * polygon_step;
            for (int l = 0; l < lanes; ++l) {
                const char *at = point + (k + l) * point_step;
                px[l] = strided_element<PointReal>(at);
                py[l] = strided_element<PointReal>(at + point_coord);
            }
            if (n > 0) {
                for (int l = 0; l < lanes; ++l) {
                    const char *at = first + l * polygon_step;
                    x0[l] = strided_element<PolygonReal>(at);
                    y0[l] = strided_element<PolygonReal>(at + coord);
                }
            }
            GeomVector xi = x0, yi = y0;
            for (std::int64_t i = 0; i < n; ++i) {
                GeomVector xj = x0, yj = y0;  // the last vertex joins the first
                if (i + 1 < n) {
                    for (int l = 0; l < lanes; ++l) {
                        const char *at = first + l * polygon_step + (i + 1) * vertex;
                        xj[l] = strided_element<PolygonReal>(at);
                        yj[l] = strided_element<PolygonReal>(at + coord);
                    }
                }
                inside &= geom_edge_admits(geom_edge_value(xi, yi, xj, yj, px, py));
                xi = xj;
                yi = yj;
            }
            if (out_step == 1) {
                store_verdict_lanes(inside, out + k);
            } else {
                for (int l = 0; l < lanes; ++l) {
                    out[(k + l) * out_step] = static_cast<char>(inside[l] & 1);
                }
            }
        }
    }
#endif
    for (; k < count; ++k) {
        const char *at = point + k * point_step;
        const double px = strided_element<PointReal>(at);
        const double py = strided_element<PointReal>(at + point_coord);
        const char *first = polygon + k * polygon_step;
        bool inside = true;
        if (n > 0) {
            const double x0 = strided_element<PolygonReal>(first);
            const double y0 = strided_element<PolygonReal>(first + coord);
            double xi = x0, yi = y0;
            for (std::int64_t i = 0; i < n; ++i) {
                double xj = x0, yj = y0;
                if (i + 1 < n) {
                    xj = strided_element<PolygonReal>(first + (i + 1) * vertex);
                    yj = strided_element<PolygonReal>(first + (i + 1) * vertex + coord);
                }
                inside &= geom_edge_admits(geom_edge_value(xi, yi, xj, yj, px, py));
                xi = xj;
                yi = yj;
            }
        }
        out[k * out_step] = static_cast<char>(inside ? 1 : 0);
    }
}

}  // namespace
}  // namespace tessarinth

#endif  // TESSARINTH_ARRAY_LAYOUTS_H
