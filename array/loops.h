// The inner loops of tessarinth._core, compiled once per instruction set.
//
// This header is included by one file per instruction set (loops_baseline.cpp,
// loops_avx2.cpp, loops_avx512.cpp), each built with its own target flags; everything here has
// internal linkage, so that each file keeps its own copies (the linker would
// otherwise merge an inline function across them, and code built for AVX2
// could run on a CPU without it).  The file ufuncs.cpp registers the loops
// and chooses a set at import; it is the only one that sees Python or NumPy.
//
// A loop reads its operands through one struct of steps per signature:
// NumPy's outer count, the operands' outer strides and the core strides,
// by name, with named predicates for the layouts that get their own copy of
// a body (packed: every stride the item size of a contiguous array; shared:
// an outer stride of 0, one line, triangle or polygon for every point).  A
// body is one template over its steps; a layout's copy of it is the same
// body with the steps replaced by constants, so that the compiler can
// vectorise it; or, where there are vector bodies for packed arrays (the
// distance with a line per point, the triangles: half_plane_packed and the
// like in layouts.h, which read whole vectors of elements and split them
// into fields), those arrays handed to them as they are.  The bodies of
// layouts.h only read and write; each element is the kernel's formula
// (base/formulas.h).  The element type is a template parameter of the steps
// (Real, read through load<Real>), so that the loops for float64 and for
// float32 input are the same bodies.  load<float> converts each value to
// double as it is read, which is exact (every float32 is a double), so a
// float32 loop hands the kernel the very doubles that a float64 copy of its
// input would hold: the same bits out, half the bytes read, no copy.
#ifndef TESSARINTH_ARRAY_LOOPS_H
#define TESSARINTH_ARRAY_LOOPS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/exact_sign.h"
#include "polygon/polygon.h"
#include "polygon/prepared.h"

namespace tessarinth {

// NumPy's npy_intp (ufuncs.cpp checks that the two are the same type).
using Index = std::ptrdiff_t;

// The state that one ufunc call of the containment loops keeps across its
// inner-loop calls (NumPy calls the inner loop once per run of its
// iteration, which can be as short as one row of a view): the polygon
// prepared last, and where it was read from.  Within one call the polygon's
// memory cannot change (NumPy copies an input that an output overlaps), so
// the same address with the same core strides is the same polygon.
struct PolygonCall {
    int exact;                   // the exact routes, else the default test
    const char *prepared_from;   // the polygon that `polygon` holds, or null
    const char *seen;            // a polygon met once with too few points to prepare for
    GeomPreparedPolygon polygon;
    GeomExactCounts counts;      // what the loops did
    double *heap;                // storage beyond `local`, owned, or null
    std::size_t heap_doubles;
    static constexpr std::size_t kLocalDoubles = 4 * 256;  // 256 vertices
    double local[kLocalDoubles];
};

// A float32 polygon converted to doubles for the kernel, which reads doubles
// in place (loops for float32 input): kept across the inner-loop calls of
// one ufunc call, freed when the call ends.
struct VertexCopy {
    const char *from;       // the shared polygon that `xy` holds, or null
    double *xy;             // vertex i at xy[2i], xy[2i + 1]; owned, or null
    std::size_t capacity;   // doubles at xy
};

// One loop of each signature, for one instruction set.
struct LoopSet {
    const char *name;
    void (*distance)(char *const *args, const Index *dimensions, const Index *steps);
    void (*distance_unnormalised)(char *const *args, const Index *dimensions,
                                  const Index *steps);
    void (*triangle)(char *const *args, const Index *dimensions, const Index *steps);
    void (*polygon)(char *const *args, const Index *dimensions, const Index *steps,
                    PolygonCall &call);
    // false when there was no memory for the canonical form (nothing written)
    bool (*convex)(char *const *args, const Index *dimensions, const Index *steps);
    // The same for float32 input, giving the bits of the loops above on a
    // float64 copy.  The polygon loops return false when there was no memory
    // for the polygon's doubles (nothing written).
    void (*distance_f32)(char *const *args, const Index *dimensions, const Index *steps);
    void (*distance_unnormalised_f32)(char *const *args, const Index *dimensions,
                                      const Index *steps);
    void (*triangle_f32)(char *const *args, const Index *dimensions, const Index *steps);
    bool (*polygon_f32)(char *const *args, const Index *dimensions, const Index *steps,
                        PolygonCall &call, VertexCopy &copy);
    bool (*convex_f32)(char *const *args, const Index *dimensions, const Index *steps);
    // Mixed input, one operand float32 and the other float64, named by the
    // operands in the ufunc's order (distance: line, point; triangle: point,
    // triangle; containment: point, polygon): each operand read as it is,
    // so the bits of the loops above on a float64 copy of the float32 one
    // and no copy of either.  (The usual mix, float32 data beside a float64
    // line, triangle or polygon, reads the many points in float32.)
    void (*distance_f64_f32)(char *const *args, const Index *dimensions, const Index *steps);
    void (*distance_f32_f64)(char *const *args, const Index *dimensions, const Index *steps);
    void (*distance_unnormalised_f64_f32)(char *const *args, const Index *dimensions,
                                          const Index *steps);
    void (*distance_unnormalised_f32_f64)(char *const *args, const Index *dimensions,
                                          const Index *steps);
    void (*triangle_f32_f64)(char *const *args, const Index *dimensions, const Index *steps);
    void (*triangle_f64_f32)(char *const *args, const Index *dimensions, const Index *steps);
    bool (*polygon_f32_f64)(char *const *args, const Index *dimensions, const Index *steps,
                            PolygonCall &call, VertexCopy &copy);
    bool (*polygon_f64_f32)(char *const *args, const Index *dimensions, const Index *steps,
                            PolygonCall &call, VertexCopy &copy);
    // The default test's fan route takes strictly convex polygons of more
    // vertices than this: the kernel's threshold for this set's blocks (for
    // the tests, which check the routes by the counters).
    std::int64_t default_fan_vertices;
    // A polygon shared by fewer points than this, met for the first time,
    // is answered point by point (kGeomPreparePoints): the slices of a call
    // that the signal handlers cut (ufuncs.cpp) are no shorter, so that
    // they take the route the whole run would.
    std::int64_t prepare_points;
    // The packed loops of one line or one triangle for many points write
    // their results past the caches from this many points on (for the
    // tests, which check that route's bits against calls below it).
    std::int64_t stream_points;
};

extern const LoopSet loops_baseline;
extern const LoopSet loops_avx2;
extern const LoopSet loops_avx512;

}  // namespace tessarinth

#ifdef TESSARINTH_LOOP_BODIES
#include "base/formulas.h"
#include "layouts.h"
#include "polygon/block.h"
#include "polygon/exact.h"

namespace tessarinth {
namespace {

#if defined(__GNUC__) || defined(__clang__)
#define TESSARINTH_INLINE inline __attribute__((always_inline))
#else
#define TESSARINTH_INLINE inline __forceinline
#endif

template <typename Real>
TESSARINTH_INLINE double load(const char *address) {
    Real value;
    std::memcpy(&value, address, sizeof value);
    return static_cast<double>(value);
}

TESSARINTH_INLINE void store_double(char *address, double value) {
    std::memcpy(address, &value, sizeof value);
}

// The kernel reads a polygon's doubles in place (through its vertex and
// coordinate strides), so the polygon of a float32 loop is first converted,
// exactly, into doubles: vertex i at xy[2i], xy[2i + 1].  A polygon whose
// vertex stride is 0 (one vertex repeated n times) is held as that one
// vertex and handed on with stride 0, as the kernel holds such a polygon
// (polygon.h): no storage per vertex.
inline std::int64_t held_vertices(std::int64_t n, Index vertex) {
    return n <= 0 ? 0 : vertex == 0 ? 1 : n;
}

template <typename Real>
TESSARINTH_INLINE void convert_vertices(const char *polygon, Index vertex, Index coord,
                                        std::int64_t held, double *xy) {
    for (std::int64_t i = 0; i < held; ++i) {
        const char *v = polygon + i * vertex;
        xy[2 * i] = load<Real>(v);
        xy[2 * i + 1] = load<Real>(v + coord);
    }
}

// The converted polygon's vertex stride (its coordinate stride is one double).
inline Index converted_vertex_step(Index vertex) {
    return vertex == 0 ? 0 : static_cast<Index>(2 * sizeof(double));
}

// --- half_plane_distance: (2,2),(2)->() --------------------------------------
// LineReal and PointReal are the lines' and the points' element types, each
// float or double: a float32 operand beside a float64 one is read as it is.
template <typename LineReal, typename PointReal>
struct DistanceSteps {
    static constexpr Index line_item = static_cast<Index>(sizeof(LineReal));
    static constexpr Index point_item = static_cast<Index>(sizeof(PointReal));
    Index count, line, point, out, line_vertex, line_coord, point_coord;

    static DistanceSteps of(const Index *dimensions, const Index *steps) {
        return {dimensions[0], steps[0], steps[1], steps[2], steps[3], steps[4], steps[5]};
    }
    // Lines and points contiguous, one line per point.
    bool packed() const {
        return line == 4 * line_item && point == 2 * point_item && out == kDouble &&
               line_vertex == 2 * line_item && line_coord == line_item &&
               point_coord == point_item;
    }
    bool shared_line() const { return line == 0; }
    bool packed_points() const {
        return point == 2 * point_item && point_coord == point_item && out == kDouble;
    }
    static constexpr Index kDouble = static_cast<Index>(sizeof(double));
};

// Each pair by half_plane_each (layouts.h), which holds the
// normalised formula's two passes.  (When out overlaps an input, NumPy has
// already given the loop a private copy.)
template <typename LineReal, typename PointReal, bool Normalise>
TESSARINTH_INLINE void distance_body(char *const *args,
                                     const DistanceSteps<LineReal, PointReal> s) {
    const char *line = args[0], *point = args[1];
    char *out = args[2];
    half_plane_each(
        s.count, Normalise ? 1 : 0,
        [=](std::int64_t i, double &x1, double &y1, double &x2, double &y2, double &px,
            double &py) {
            const char *l = line + i * s.line;
            const char *p = point + i * s.point;
            x1 = load<LineReal>(l);
            y1 = load<LineReal>(l + s.line_coord);
            x2 = load<LineReal>(l + s.line_vertex);
            y2 = load<LineReal>(l + s.line_vertex + s.line_coord);
            px = load<PointReal>(p);
            py = load<PointReal>(p + s.point_coord);
        },
        [=](std::int64_t i, double value) { store_double(out + i * s.out, value); });
}

// One line for every point (half_plane_one_line).
template <typename LineReal, typename PointReal>
TESSARINTH_INLINE void shared_line_body(char *const *args,
                                        const DistanceSteps<LineReal, PointReal> s,
                                        int normalise) {
    const char *line = args[0], *point = args[1];
    char *out = args[2];
    half_plane_one_line(
        load<LineReal>(line), load<LineReal>(line + s.line_coord),
        load<LineReal>(line + s.line_vertex),
        load<LineReal>(line + s.line_vertex + s.line_coord), normalise, s.count,
        [=](std::int64_t i, double &px, double &py) {
            const char *p = point + i * s.point;
            px = load<PointReal>(p);
            py = load<PointReal>(p + s.point_coord);
        },
        [=](std::int64_t i, double value) { store_double(out + i * s.out, value); });
}

template <typename LineReal, typename PointReal, bool Normalise>
TESSARINTH_INLINE void distance_loop(char *const *args, const Index *dimensions,
                                     const Index *steps) {
    using Steps = DistanceSteps<LineReal, PointReal>;
    const Steps s = Steps::of(dimensions, steps);
    if (s.packed()) {
        half_plane_packed(reinterpret_cast<const LineReal *>(args[0]),
                          reinterpret_cast<const PointReal *>(args[1]),
                          reinterpret_cast<double *>(args[2]), s.count, Normalise ? 1 : 0);
    } else if (s.shared_line() && s.packed_points()) {
        const char *line = args[0];
        half_plane_one_line_packed(
            load<LineReal>(line), load<LineReal>(line + s.line_coord),
            load<LineReal>(line + s.line_vertex),
            load<LineReal>(line + s.line_vertex + s.line_coord), Normalise ? 1 : 0,
            reinterpret_cast<const PointReal *>(args[1]), reinterpret_cast<double *>(args[2]),
            s.count);
    } else if (s.shared_line()) {
        shared_line_body<LineReal, PointReal>(args, s, Normalise ? 1 : 0);
    } else {
        distance_body<LineReal, PointReal, Normalise>(args, s);
    }
}

// --- interpolate_triangle: (2),(3,3)->() -------------------------------------
// PointReal and TriangleReal: each operand's element type, float or double.
template <typename PointReal, typename TriangleReal>
struct TriangleSteps {
    static constexpr Index point_item = static_cast<Index>(sizeof(PointReal));
    static constexpr Index item = static_cast<Index>(sizeof(TriangleReal));
    Index count, point, triangle, out, point_coord, vertex, coord;

    static TriangleSteps of(const Index *dimensions, const Index *steps) {
        return {dimensions[0], steps[0], steps[1], steps[2], steps[3], steps[4], steps[5]};
    }
    bool packed_points() const {
        return point == 2 * point_item && point_coord == point_item &&
               out == static_cast<Index>(sizeof(double));
    }
    bool packed_triangles() const { return vertex == 3 * item && coord == item; }
    bool packed() const { return packed_points() && packed_triangles() && triangle == 9 * item; }
    bool shared_triangle() const { return triangle == 0; }
};

// Each pair by triangle_each (layouts.h).
template <typename PointReal, typename TriangleReal>
TESSARINTH_INLINE void triangle_body(char *const *args,
                                     const TriangleSteps<PointReal, TriangleReal> s) {
    const char *point = args[0], *triangle = args[1];
    char *out = args[2];
    triangle_each(
        s.count,
        [=](std::int64_t i, double *v) {
            const char *p = point + i * s.point;
            const char *t = triangle + i * s.triangle;
            v[0] = load<PointReal>(p);
            v[1] = load<PointReal>(p + s.point_coord);
            for (int k = 0; k < 3; ++k) {
                const char *vertex = t + k * s.vertex;
                v[2 + 3 * k] = load<TriangleReal>(vertex);
                v[3 + 3 * k] = load<TriangleReal>(vertex + s.coord);
                v[4 + 3 * k] = load<TriangleReal>(vertex + 2 * s.coord);
            }
        },
        [=](std::int64_t i, double value) { store_double(out + i * s.out, value); });
}

// One triangle for every point (triangle_one).
template <typename PointReal, typename TriangleReal>
TESSARINTH_INLINE void shared_triangle_body(char *const *args,
                                            const TriangleSteps<PointReal, TriangleReal> s) {
    const char *point = args[0], *triangle = args[1];
    char *out = args[2];
    double t[9];
    for (int k = 0; k < 3; ++k) {
        const char *vertex = triangle + k * s.vertex;
        t[3 * k] = load<TriangleReal>(vertex);
        t[3 * k + 1] = load<TriangleReal>(vertex + s.coord);
        t[3 * k + 2] = load<TriangleReal>(vertex + 2 * s.coord);
    }
    if (s.packed_points()) {
        triangle_one_packed(t, reinterpret_cast<const PointReal *>(point),
                            reinterpret_cast<double *>(out), s.count);
        return;
    }
    triangle_one(
        t, s.count,
        [=](std::int64_t i, double &px, double &py) {
            const char *p = point + i * s.point;
            px = load<PointReal>(p);
            py = load<PointReal>(p + s.point_coord);
        },
        [=](std::int64_t i, double value) { store_double(out + i * s.out, value); });
}

template <typename PointReal, typename TriangleReal>
TESSARINTH_INLINE void triangle_loop(char *const *args, const Index *dimensions,
                                     const Index *steps) {
    using Steps = TriangleSteps<PointReal, TriangleReal>;
    const Steps s = Steps::of(dimensions, steps);
    if (s.packed()) {
        triangle_packed(reinterpret_cast<const PointReal *>(args[0]),
                        reinterpret_cast<const TriangleReal *>(args[1]),
                        reinterpret_cast<double *>(args[2]), s.count);
    } else if (s.shared_triangle()) {
        shared_triangle_body<PointReal, TriangleReal>(args, s);
    } else {
        triangle_body<PointReal, TriangleReal>(args, s);
    }
}

// --- point_in_polygon_convex(_exact): (2),(n,2)->() --------------------------
//
// The kernel reads a polygon in place through its vertex stride: an
// interleaved (n, 2) array is xs = base, ys = base + coordinate stride.
// PointReal: the points' element type; PolygonReal: the polygons' as the
// loop reads them (double, in place or converted, for the kernel's
// preparation and exact routes; float for the default test of a float32
// polygon per point, read in place).
template <typename PointReal, typename PolygonReal = double>
struct PolygonSteps {
    static constexpr Index point_item = static_cast<Index>(sizeof(PointReal));
    static constexpr Index item = static_cast<Index>(sizeof(PolygonReal));
    // dimensions: the outer count, then each distinct core dimension in
    // order of first appearance: the frozen 2 (shared by point and polygon), n.
    Index count, vertices, point, polygon, out, point_coord, vertex, coord;

    static PolygonSteps of(const Index *dimensions, const Index *steps) {
        return {dimensions[0], dimensions[2], steps[0], steps[1],
                steps[2],      steps[3],      steps[4], steps[5]};
    }
    bool packed_points() const {
        return point == 2 * point_item && point_coord == point_item && out == 1;
    }
    // Polygon k right after polygon k - 1, each an (n, 2) array in C order.
    bool packed_polygons() const {
        return vertex == 2 * item && coord == item && polygon == vertices * 2 * item;
    }
    bool shared_polygon() const { return polygon == 0; }
};

// The default test point by point, each point against its own polygon (or
// a shared one not worth preparing) of at most kGeomLanesVertices vertices
// (base/formulas.h), by the branch-free loop of layouts.h: packed arrays of
// polygons of 4 or 8 vertices by whole vectors, any other layout lane by
// lane.  The polygons are read in place, float or double.
template <typename PointReal, typename PolygonReal>
TESSARINTH_INLINE void polygon_each_default(char *const *args,
                                            const PolygonSteps<PointReal, PolygonReal> s,
                                            PolygonCall &call) {
    const std::int64_t n = static_cast<std::int64_t>(s.vertices);
    const std::int64_t count = static_cast<std::int64_t>(s.count);
    if (s.packed_points() && s.packed_polygons() && (n == 4 || n == 8)) {
        constexpr Index p = 2 * PolygonSteps<PointReal, PolygonReal>::point_item;
        constexpr Index q = PolygonSteps<PointReal, PolygonReal>::item;
        if (n == 4) {
            polygon_each_scan<4, PointReal, PolygonReal>(args[0], p, p / 2, args[1], 8 * q, 2 * q,
                                                         q, 4, args[2], 1, count);
        } else {
            polygon_each_scan<8, PointReal, PolygonReal>(args[0], p, p / 2, args[1], 16 * q,
                                                         2 * q, q, 8, args[2], 1, count);
        }
    } else {
        polygon_each_scan<0, PointReal, PolygonReal>(args[0], s.point, s.point_coord, args[1],
                                                     s.polygon, s.vertex, s.coord, n, args[2],
                                                     s.out, count);
    }
    call.counts.scan_points += count;
}

// Point by point, reading the polygon in place: each point's own polygon,
// or a shared one that is not worth preparing (or could not be: no
// storage).  The per-point routines need no scratch.  The default test
// takes the branch-free loop above; the exact one decides each point in turn.
template <typename Real>
TESSARINTH_INLINE void polygon_point_by_point(char *const *args, const PolygonSteps<Real> s,
                                              PolygonCall &call) {
    if (call.exact == 0 && s.vertices <= kGeomLanesVertices) {
        polygon_each_default<Real, double>(args, s, call);
        return;
    }
    const char *point = args[0], *polygon = args[1];
    char *out = args[2];
    const std::int64_t n = static_cast<std::int64_t>(s.vertices);
    for (Index i = 0; i < s.count; ++i) {
        const char *p = point + i * s.point;
        const char *xs = polygon + i * s.polygon;
        const double px = load<Real>(p), py = load<Real>(p + s.point_coord);
        out[i * s.out] = static_cast<char>(
            call.exact != 0
                ? geom_point_in_polygon_exact(px, py, xs, xs + s.coord, s.vertex, n, &call.counts)
                : geom_point_in_polygon_strided(px, py, xs, xs + s.coord, s.vertex, n));
    }
    call.counts.scan_points += static_cast<std::int64_t>(s.count);
}

// The storage for a polygon of the call's shape: the call's own buffer for
// up to 256 vertices held, else the heap, kept for the rest of the call.
// Null when that fails (the caller then answers point by point).
inline double *polygon_storage(PolygonCall &call, std::size_t doubles) {
    if (doubles == 0) {
        return nullptr;
    }
    if (doubles <= PolygonCall::kLocalDoubles) {
        return call.local;
    }
    if (call.heap_doubles < doubles) {
        std::free(call.heap);
        call.heap = static_cast<double *>(std::malloc(doubles * sizeof(double)));
        call.heap_doubles = call.heap != nullptr ? doubles : 0;
    }
    return call.heap;
}

// Points against one shared polygon, a block at a time, by the route its
// preparation chose; the last block is padded with copies of the last point.
template <typename Real>
TESSARINTH_INLINE void shared_polygon_body(char *const *args, const PolygonSteps<Real> s,
                                           const GeomPreparedPolygon &polygon,
                                           GeomExactCounts &counts) {
    using Steps = PolygonSteps<Real>;
    const char *point = args[0];
    char *out = args[2];
    for (Index i = 0; i < s.count; i += kGeomBlock) {
        const Index valid = s.count - i < kGeomBlock ? s.count - i : kGeomBlock;
        double px[kGeomBlock], py[kGeomBlock];
        // Every route writes every verdict; zeroed all the same, since GCC
        // cannot see that the switch over the routes is exhaustive.
        unsigned char inside[kGeomBlock] = {};
        const char *first = point + i * s.point;
        if (valid == kGeomBlock && s.point == 2 * Steps::point_item &&
            s.point_coord == Steps::point_item) {
            // Whole blocks of packed points by vector loads and shuffles.
            split_points<kGeomBlock>(reinterpret_cast<const Real *>(first), px, py);
        } else if (valid == kGeomBlock) {
            // Other whole blocks by one loop of fixed count and steps.
            for (int k = 0; k < kGeomBlock; ++k) {
                px[k] = load<Real>(first + k * s.point);
                py[k] = load<Real>(first + k * s.point + s.point_coord);
            }
        } else {
            for (int k = 0; k < kGeomBlock; ++k) {
                const char *p = first + (k < valid ? k : valid - 1) * s.point;
                px[k] = load<Real>(p);
                py[k] = load<Real>(p + s.point_coord);
            }
        }
        geom_block_in_prepared(polygon, px, py, static_cast<int>(valid), inside, counts);
        for (Index k = 0; k < valid; ++k) {
            out[(i + k) * s.out] = static_cast<char>(inside[k]);
        }
    }
}

template <typename Real>
TESSARINTH_INLINE void polygon_loop(char *const *args, const Index *dimensions,
                                    const Index *steps, PolygonCall &call) {
    using Steps = PolygonSteps<Real>;
    const Steps s = Steps::of(dimensions, steps);
    const char *polygon = args[1];
    if (!s.shared_polygon() || s.count == 0) {
        polygon_point_by_point<Real>(args, s, call);
        return;
    }
    if (call.prepared_from != polygon) {
        // A polygon first met with fewer than kGeomPreparePoints is answered
        // point by point: it may be the only row there is.  Met again, it is
        // prepared, and the preparation serves every later row.  (A polygon
        // of one repeated vertex costs nothing to prepare: it is held as
        // that vertex.)
        if (s.count < kGeomPreparePoints && s.vertex != 0 && call.seen != polygon) {
            call.seen = polygon;
            polygon_point_by_point<Real>(args, s, call);
            return;
        }
        const std::int64_t n = static_cast<std::int64_t>(s.vertices);
        double *storage = polygon_storage(call, geom_polygon_scratch_doubles(n, s.vertex));
        if (storage == nullptr) {
            call.prepared_from = nullptr;
            polygon_point_by_point<Real>(args, s, call);
            return;
        }
        geom_prepare_polygon(polygon, polygon + s.coord, s.vertex, n, call.exact, kGeomBlock,
                             storage, call.polygon, call.counts);
        call.prepared_from = polygon;
    }
    if (s.packed_points()) {
        Steps packed = s;
        packed.point = 2 * Steps::point_item;
        packed.point_coord = Steps::point_item;
        packed.out = 1;
        shared_polygon_body<Real>(args, packed, call.polygon, call.counts);
    } else {
        shared_polygon_body<Real>(args, s, call.polygon, call.counts);
    }
}

// polygon_loop compiled once for each type of the points, out of line: the
// loops for float32 polygons (converted) and for float64 ones (read in
// place) run the very same code on the same doubles.  Inlined into each
// caller instead, the copies were compiled apart, and the float32 polygon's
// ran its points slower for nothing but the code's layout (measured: 12%
// with AVX2 at n = 4).
#if defined(__GNUC__) || defined(__clang__)
#define TESSARINTH_OUT_OF_LINE __attribute__((noinline))
#else
#define TESSARINTH_OUT_OF_LINE __declspec(noinline)
#endif

template <typename Real>
TESSARINTH_OUT_OF_LINE void polygon_run(char *const *args, const Index *dimensions,
                                        const Index *steps, PolygonCall &call) {
    polygon_loop<Real>(args, dimensions, steps, call);
}

// --- is_convex_ccw: (n,2)->() ------------------------------------------------
template <typename Real>
struct ConvexSteps {
    Index count, vertices, polygon, out, vertex, coord;

    static ConvexSteps of(const Index *dimensions, const Index *steps) {
        return {dimensions[0], dimensions[1], steps[0], steps[1], steps[2], steps[3]};
    }
};

template <typename Real>
TESSARINTH_INLINE bool convex_loop(char *const *args, const Index *dimensions,
                                   const Index *steps) {
    const ConvexSteps<Real> s = ConvexSteps<Real>::of(dimensions, steps);
    const std::int64_t n = static_cast<std::int64_t>(s.vertices);
    // 2 doubles per vertex held, half of a containment preparation's; as
    // many again after them for a float32 polygon converted to doubles.
    const std::size_t doubles = geom_polygon_scratch_doubles(n, s.vertex) / 2;
    constexpr bool converted = sizeof(Real) != sizeof(double);
    const std::size_t total = converted ? 2 * doubles : doubles;
    double local[2 * 256];
    double *storage = local;
    if (total > 2 * 256 || doubles == 0) {
        storage = doubles == 0 ? nullptr
                               : static_cast<double *>(std::malloc(total * sizeof(double)));
        if (storage == nullptr) {
            return false;  // no answer without the canonical form: MemoryError
        }
    }
    const std::int64_t held = held_vertices(n, s.vertex);
    double *const xy = storage + doubles;  // the converted polygon (float32)
    for (Index i = 0; i < s.count; ++i) {
        const char *xs = args[0] + i * s.polygon;
        const char *ys = xs + s.coord;
        Index vertex = s.vertex;
        if (converted) {
            convert_vertices<Real>(xs, s.vertex, s.coord, held, xy);
            xs = reinterpret_cast<const char *>(xy);
            ys = reinterpret_cast<const char *>(xy + 1);
            vertex = converted_vertex_step(s.vertex);
        }
        args[1][i * s.out] = static_cast<char>(
            geom_polygon_is_convex_ccw(xs, ys, vertex, n, storage, nullptr));
    }
    if (storage != local) {
        std::free(storage);
    }
    return true;
}

// --- containment of a float32 polygon: the polygon converted ---------------
//
// The polygon loop above, reading the points as they are (float32 or
// float64) and the polygon from its conversion to doubles (`copy`, kept for
// the call).  A polygon shared by the points is converted once, and then
// stands for the float32 polygon in the call's state: its preparation is
// made from the converted doubles and serves every later run of the same
// polygon, as in the float64 loop.  In the exact mode each point's own
// polygon is converted in turn, the last one overwriting the one before;
// the default mode's branch-free loop reads a polygon per point as it is.
// Whatever the call's state knew of the converted polygon's address
// (prepared, or met once) is forgotten when that storage is given another
// polygon.  (A float32 point beside a float64 polygon needs none of this:
// polygon_loop<float> reads the polygon in place.)

// Room for `held` converted vertices; false when there is no memory.
inline bool reserve_vertices(VertexCopy &copy, std::int64_t held) {
    if (static_cast<std::uint64_t>(held) > SIZE_MAX / (2 * sizeof(double))) {
        return false;
    }
    const std::size_t doubles = 2 * static_cast<std::size_t>(held);
    if (copy.capacity >= doubles) {
        return true;
    }
    std::free(copy.xy);
    copy.from = nullptr;
    copy.xy = static_cast<double *>(std::malloc(doubles * sizeof(double)));
    copy.capacity = copy.xy != nullptr ? doubles : 0;
    return copy.xy != nullptr;
}

template <typename PointReal, typename Real>
TESSARINTH_INLINE void fill_vertices(VertexCopy &copy, PolygonCall &call, const char *polygon,
                                     const PolygonSteps<PointReal, Real> &s, std::int64_t held) {
    convert_vertices<Real>(polygon, s.vertex, s.coord, held, copy.xy);
    const char *converted = reinterpret_cast<const char *>(copy.xy);
    if (call.prepared_from == converted) {
        call.prepared_from = nullptr;
    }
    if (call.seen == converted) {
        call.seen = nullptr;
    }
}

template <typename PointReal, typename PolygonReal>
TESSARINTH_INLINE bool polygon_loop_converted(char *const *args, const Index *dimensions,
                                              const Index *steps, PolygonCall &call,
                                              VertexCopy &copy) {
    using Steps = PolygonSteps<PointReal, PolygonReal>;
    const Steps s = Steps::of(dimensions, steps);
    const std::int64_t held = held_vertices(static_cast<std::int64_t>(s.vertices), s.vertex);
    if (held == 0 || s.count == 0) {
        polygon_run<PointReal>(args, dimensions, steps, call);  // reads no vertex
        return true;
    }
    if (!s.shared_polygon() && call.exact == 0 && s.vertices <= kGeomLanesVertices) {
        polygon_each_default<PointReal, PolygonReal>(args, s, call);
        return true;
    }
    if (!reserve_vertices(copy, held)) {
        return false;
    }
    char *converted_args[3] = {args[0], reinterpret_cast<char *>(copy.xy), args[2]};
    const Index converted_steps[6] = {steps[0], steps[1], steps[2], steps[3],
                                      converted_vertex_step(s.vertex),
                                      static_cast<Index>(sizeof(double))};
    if (s.shared_polygon()) {
        if (copy.from != args[1]) {
            fill_vertices(copy, call, args[1], s, held);
            copy.from = args[1];
        }
        polygon_run<PointReal>(converted_args, dimensions, converted_steps, call);
        return true;
    }
    copy.from = nullptr;
    const Index one[3] = {1, dimensions[1], dimensions[2]};
    for (Index i = 0; i < s.count; ++i) {
        fill_vertices(copy, call, args[1] + i * s.polygon, s, held);
        converted_args[0] = args[0] + i * s.point;
        converted_args[2] = args[2] + i * s.out;
        polygon_run<PointReal>(converted_args, one, converted_steps, call);
    }
    return true;
}

}  // namespace
}  // namespace tessarinth

// The loop set of one instruction set, from the bodies above: each file
// that compiles them says `TESSARINTH_DEFINE_LOOPS(name)`.
#define TESSARINTH_DEFINE_LOOPS(isa)                                                       \
    namespace tessarinth {                                                                 \
    namespace {                                                                            \
    void distance_##isa(char *const *a, const Index *d, const Index *s) {                  \
        distance_loop<double, double, true>(a, d, s);                                      \
    }                                                                                      \
    void distance_unnormalised_##isa(char *const *a, const Index *d, const Index *s) {     \
        distance_loop<double, double, false>(a, d, s);                                     \
    }                                                                                      \
    void triangle_##isa(char *const *a, const Index *d, const Index *s) {                  \
        triangle_loop<double, double>(a, d, s);                                            \
    }                                                                                      \
    void polygon_##isa(char *const *a, const Index *d, const Index *s, PolygonCall &c) {   \
        polygon_run<double>(a, d, s, c);                                                   \
    }                                                                                      \
    bool convex_##isa(char *const *a, const Index *d, const Index *s) {                    \
        return convex_loop<double>(a, d, s);                                               \
    }                                                                                      \
    void distance_f32_##isa(char *const *a, const Index *d, const Index *s) {              \
        distance_loop<float, float, true>(a, d, s);                                        \
    }                                                                                      \
    void distance_unnormalised_f32_##isa(char *const *a, const Index *d, const Index *s) { \
        distance_loop<float, float, false>(a, d, s);                                       \
    }                                                                                      \
    void triangle_f32_##isa(char *const *a, const Index *d, const Index *s) {              \
        triangle_loop<float, float>(a, d, s);                                              \
    }                                                                                      \
    bool polygon_f32_##isa(char *const *a, const Index *d, const Index *s, PolygonCall &c, \
                           VertexCopy &v) {                                                \
        return polygon_loop_converted<float, float>(a, d, s, c, v);                        \
    }                                                                                      \
    bool convex_f32_##isa(char *const *a, const Index *d, const Index *s) {                \
        return convex_loop<float>(a, d, s);                                                \
    }                                                                                      \
    void distance_f64_f32_##isa(char *const *a, const Index *d, const Index *s) {          \
        distance_loop<double, float, true>(a, d, s);                                       \
    }                                                                                      \
    void distance_f32_f64_##isa(char *const *a, const Index *d, const Index *s) {          \
        distance_loop<float, double, true>(a, d, s);                                       \
    }                                                                                      \
    void distance_unnormalised_f64_f32_##isa(char *const *a, const Index *d,               \
                                             const Index *s) {                             \
        distance_loop<double, float, false>(a, d, s);                                      \
    }                                                                                      \
    void distance_unnormalised_f32_f64_##isa(char *const *a, const Index *d,               \
                                             const Index *s) {                             \
        distance_loop<float, double, false>(a, d, s);                                      \
    }                                                                                      \
    void triangle_f32_f64_##isa(char *const *a, const Index *d, const Index *s) {          \
        triangle_loop<float, double>(a, d, s);                                             \
    }                                                                                      \
    void triangle_f64_f32_##isa(char *const *a, const Index *d, const Index *s) {          \
        triangle_loop<double, float>(a, d, s);                                             \
    }                                                                                      \
    bool polygon_f32_f64_##isa(char *const *a, const Index *d, const Index *s,             \
                               PolygonCall &c, VertexCopy &) {                             \
        polygon_run<float>(a, d, s, c);                                                    \
        return true;                                                                       \
    }                                                                                      \
    bool polygon_f64_f32_##isa(char *const *a, const Index *d, const Index *s,             \
                               PolygonCall &c, VertexCopy &v) {                            \
        return polygon_loop_converted<double, float>(a, d, s, c, v);                       \
    }                                                                                      \
    }                                                                                      \
    const LoopSet loops_##isa = {#isa,                                                     \
                                 distance_##isa,                                           \
                                 distance_unnormalised_##isa,                              \
                                 triangle_##isa,                                           \
                                 polygon_##isa,                                            \
                                 convex_##isa,                                             \
                                 distance_f32_##isa,                                       \
                                 distance_unnormalised_f32_##isa,                          \
                                 triangle_f32_##isa,                                       \
                                 polygon_f32_##isa,                                        \
                                 convex_f32_##isa,                                         \
                                 distance_f64_f32_##isa,                                   \
                                 distance_f32_f64_##isa,                                   \
                                 distance_unnormalised_f64_f32_##isa,                      \
                                 distance_unnormalised_f32_f64_##isa,                      \
                                 triangle_f32_f64_##isa,                                   \
                                 triangle_f64_f32_##isa,                                   \
                                 polygon_f32_f64_##isa,                                    \
                                 polygon_f64_f32_##isa,                                    \
                                 geom_rounded_fan_vertices(kGeomBlock),                    \
                                 kGeomPreparePoints,                                       \
                                 kStreamPoints};                                           \
    }
#endif  // TESSARINTH_LOOP_BODIES

#endif  // TESSARINTH_ARRAY_LOOPS_H
