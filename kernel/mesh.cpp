// The triangle mesh of mesh.h: a uniform grid of buckets over the mesh's
// bounding box, and exact containment tests of the triangles in a bucket.
//
// The index.  The bounding box of the usable triangles (finite, not
// collinear) is cut into a grid of C columns and R rows of equal cells,
// about three cells per usable triangle, shaped like the box (C/R close to
// its width/height).  A cell lists the triangles that meet the rectangle of
// the points it holds: one in its record, which its queries test first, the
// rest in increasing order of index.  A triangle that contains a point
// meets that point's cell, so the cell lists it: a query finds the point's
// cell (two multiplications) and tests the cell's triangles in that order
// (block_test).  The first is the lowest index, except on a mesh proven
// apart (below), where it is the one that holds the middle of the cell.  A
// point strictly inside the first by its bounds is answered by it (seven in
// ten random points of a Delaunay triangulation), and reads no entry.  A
// point outside the box is in no triangle and is refused by four
// comparisons, as is a NaN or infinite one.
//
// The cell of a coordinate x is floor((x*s - lo*s) * per_cell), clamped to
// the last cell; s is a power of two that brings the box to a magnitude
// near 1 (so that nothing overflows, not even for a box from -DBL_MAX to
// DBL_MAX, and the width is never zero, not even among the subnormals).
// Every step of that formula is a correctly rounded operation by a positive
// constant, so it never decreases as x grows: the doubles of one cell form
// an interval, found by bisection over the doubles, and the points of a
// cell a rectangle whose corners are doubles.  Whether a triangle meets
// that rectangle is decided exactly (MeetsCells), so no point can
// miss its triangle by rounding, and the cells along a long edge do not
// list the triangle beside it for nothing.
//
// Building: one pass over the triangles computes their coordinates, exact
// orientation and the box; the proof that they are apart (below) runs; a
// second pass gives each triangle its filter bound and counts each cell's
// entries by bounding box (an upper bound); a prefix sum gives each cell's
// slots; a third fills them with the triangles that meet the cell, in
// increasing order of index, noting in each cell the first that holds its
// middle (two cells tested at a time, and no jump on whether a cell keeps
// the triangle: which do follows no pattern); the cells are then closed up
// into the entries, each first triangle moved to its record.  O(V + T) when
// the triangles are of similar size, as in a Delaunay triangulation of
// points of similar density: each then meets a few cells.
//
// Apart.  A mesh of at most kProofTriangles triangles is examined once
// built: when it is proven that no two usable triangles have interiors
// that meet (prove_apart), a point strictly inside a triangle is in no
// other, so that triangle is the lowest index that holds it, whichever
// the query tried first.  A point beyond an edge of its cell's first
// triangle then tries the neighbour across that edge, which the proof
// finds, before the rest of its cell (block_test).
//
// Memory: 64 bytes per triangle (Triangle: one cache line, which a query
// reads once for its test and its heights), and 12 more for its
// neighbours on a mesh proven apart; 16 bytes per vertex (the copy of the
// vertices that the exact signs read); 8 bytes per cell (about 3 T cells)
// and 4 bytes per entry besides a cell's first: about 122 bytes per
// triangle for a proven Delaunay triangulation (9.4 pairs of a cell and a
// triangle per triangle, 3 of them in the records, and about V = T / 2),
// never more than 76 T + 16 V + 8 (3 T + 1) + 4 (24 T + 65536) bytes and a
// few hundred more (the header, each array rounded up to whole cache
// lines): the entries have a budget of 24 T + 65536, counted by bounding
// box.  While it is built, the triangles, the cells and the fill's slots (4 bytes per entry
// counted by bounding box) are blocks of their own; the mesh's one block
// is allocated once the entries kept are known, the triangles' records
// and the vertices copied into it and the cells closed up into it, and the
// others are freed.
//
// The worst case.  A large triangle meets many cells; many large or long
// overlapping triangles could need far more entries than the budget.  When
// the count pass finds that, the grid is halved in both directions and
// counted again, until the entries fit (a grid of one cell holds T
// entries, so this ends after at most about log2(T) / 2 rounds): memory
// stays within the bound above for any mesh, and building takes at most
// O(V + T log T).  What degrades instead is the time of a query: it tests
// the triangles of its cell one by one, so a mesh whose triangles are very
// uneven (a dense patch and a few huge triangles, or a cluster of tiny
// ones far from the rest) can leave many triangles in one cell, up to all
// T of them, and a query in that cell costs up to T containment tests.
// Nothing else grows: no recursion, no allocation after the build.
//
// Every operation on doubles below is rounded to nearest in the order
// written: the build sets -ffp-contract=off, and excess precision is refused.
#include "mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "exact.h"
#include "exact_sign.h"
#include "geom_ops.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the exact signs need double operations without excess precision");

namespace {

// One triangle as the build reads it: its vertices, their indices, and
// its side and filter bound.
struct Corners {
    double x1, y1, x2, y2, x3, y3;
    // A bound for the filters of its edges that holds for every point of
    // the mesh's box (static_bound and remainder_bound), with the sign bit
    // of the triangle's side (below); NaN for an unusable triangle.  Never
    // zero: each bound is at least the filter's floor, which rounds up to a
    // positive float.
    float signed_bound;
    std::int32_t v1, v2, v3;

    // The sign of the edge value of vertex 3 for the edge 1 -> 2: -1 for a
    // counter-clockwise triangle, 1 clockwise, 0 unusable (collinear or not
    // finite).  A point is inside when none of its three edge values has
    // the sign -side.
    int side() const noexcept {
        return signed_bound != signed_bound ? 0 : (std::signbit(signed_bound) ? 1 : -1);
    }
    // -side, as a double, for a usable triangle.
    double outward() const noexcept {
        return std::copysign(1.0, static_cast<double>(signed_bound));
    }
    double bound() const noexcept { return std::fabs(static_cast<double>(signed_bound)); }
};

// One triangle as the queries read it, in one cache line, which a query
// reads once for its test and its heights: vertex 3, the y of vertex 1,
// the differences a = y2 - y3, b = x3 - x2 and d = x1 - x3, each rounded
// as geom_triangle_weights rounds it, the signed bound of its Corners, and
// the vertex indices.  From these and a point, numerators() computes
// geom_triangle_weights' numerators and twice the signed area by the same
// operations on the same doubles: the containment test's values are the
// heights' (the edge 2 -> 3 is n1 = det l1, the edge 3 -> 1 is n2 = det
// l2, the edge 1 -> 2 is det - n1 - n2), and a located point's heights
// need only the divisions.  The vertices' coordinates themselves, which
// only the exact signs need, stay in the mesh's copy of the vertices.
struct alignas(64) Triangle {
    double x3, y3, y1, a, b, d;
    float signed_bound;
    std::int32_t v1, v2, v3;

    // The sign of the triangle's counter-clockwise orientation (1
    // counter-clockwise, -1 clockwise), as a double, for a usable triangle:
    // the sign that the edge numbers have inside.
    double inward() const noexcept {
        return std::copysign(1.0, static_cast<double>(signed_bound));
    }
    double bound() const noexcept { return std::fabs(static_cast<double>(signed_bound)); }
};
static_assert(sizeof(Triangle) == 64, "one cache line per triangle");

// The smaller and the larger of finite doubles (not std::fmin and fmax,
// which are calls where NaN rules must be kept).
inline double lesser(double a, double b) noexcept { return b < a ? b : a; }
inline double greater(double a, double b) noexcept { return b > a ? b : a; }

// The smallest float at least s (s >= 0 or NaN; infinity for NaN or beyond
// the floats): comparing with it proves what comparing with s would.  A
// float below s is then a non-negative finite one (s rounds to at most
// FLT_MAX, and a positive s to +0 at the least), whose successor is the
// float whose bits are one more.
inline float float_at_least(double s) noexcept {
    if (!(s <= static_cast<double>(FLT_MAX))) {
        return HUGE_VALF;
    }
    float f = static_cast<float>(s);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits += static_cast<double>(f) < s ? 1u : 0u;  // no jump: it goes either way
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The bound, at least the filter's floor (NaN stays NaN).
inline float floored(double bound) noexcept {
    return float_at_least(bound > kGeomFilterFloor ? bound : (bound == bound ? kGeomFilterFloor : bound));
}

// A filter bound for the edge (xi, yi) -> (xj, yj) that serves every query
// point (px, py) of the box [xmin, xmax] x [ymin, ymax], which holds the
// edge: if the rounded edge value e = (xi - xj)(py - yi) + (yj - yi)(px - xi)
// satisfies |e| > bound, its sign is the exact one.  Rounding is monotone,
// so |fl(px - xi)| <= dx = max(fl(xmax - xi), fl(xi - xmin)), likewise dy,
// and the filter's magnitude fl(|t1| + |t2|) is at most M = fl(fl(|xi - xj|
// dy) + fl(|yj - yi| dx)), its bound fl(k m) at most fl(k M).  The bound is
// also at least the filter's floor, and |e| <= m, so |e| > bound gives m
// above the floor too: both conditions of the filter hold.  NaN or overflow
// give an infinite bound, which proves nothing.  The coordinates are
// finite, so dx and dy are never NaN (greater takes the larger; for two
// zeros of either sign, whichever: a zero anywhere in the magnitude leaves
// it the same or zero, and a zero bound becomes the floor).
inline float static_bound(double xi, double yi, double xj, double yj, double xmin, double xmax,
                          double ymin, double ymax) noexcept {
    const double dx = greater(xmax - xi, xi - xmin), dy = greater(ymax - yi, yi - ymin);
    const double magnitude = std::fabs(xi - xj) * dy + std::fabs(yj - yi) * dx;
    return floored(kGeomFilterBound * magnitude);
}

// A bound on the error of the queries' value for the edge 1 -> 2, n3 =
// fl(fl(det - n1) - n2) (numerators), against the exact N3 = DET - N1 - N2
// (DET l3: the same sign as the exact edge value, times -side), for every
// point of the box.  With eps = 2^-53 and every operation correctly
// rounded: n1 = fl(fl(dx a) + fl(dy b)) from dx = fl(px - x3), a = fl(y2 -
// y3) and so on, each product of two rounded differences off the exact
// one by at most (1 + eps)^3 - 1, and the sum by eps, so |n1 - N1| <=
// 4.0002 eps (|fl(dx a)| + |fl(dy b)|) <= 4.0003 eps M1, where M1 =
// fl(fl(|a| Dx) + fl(|b| Dy)), Dx and Dy as in static_bound from vertex 3,
// is at least that magnitude (1 - eps) for any point of the box.  Likewise
// n2 (M2 from c and d) and det (Md = fl(fl(|a| |d|) + fl(|c| |b|)), the
// same for every point).  The two subtractions add at most eps (|det| +
// |n1|) and eps (|fl(det - n1)| + |n2|), each magnitude at most 1.0001
// times its M: in all |n3 - N3| <= 6.001 eps (Md + M1 + M2), less than the
// 7 eps (Md + M1 + M2) computed here, whose three roundings lose less than
// 4 eps of it.  Products that underflow are off by at most 2^-1075 each,
// far within the margin once the bound is at least the floor (2^-968),
// and below the floor the floor itself is more than the relative part.
// NaN or overflow give an infinite bound.
inline float remainder_bound(const Corners &t, double xmin, double xmax, double ymin,
                             double ymax) noexcept {
    const double dx = greater(xmax - t.x3, t.x3 - xmin), dy = greater(ymax - t.y3, t.y3 - ymin);
    const double a = std::fabs(t.y2 - t.y3), b = std::fabs(t.x3 - t.x2);
    const double c = std::fabs(t.y3 - t.y1), d = std::fabs(t.x1 - t.x3);
    const double m1 = a * dx + b * dy, m2 = c * dx + d * dy, md = a * d + c * b;
    return floored(7.0 * 0x1p-53 * ((md + m1) + m2));
}

// The query's record of a usable or unusable triangle (an unusable one's
// values are never used).
inline Triangle query_record(const Corners &c) noexcept {
    Triangle t;
    t.x3 = c.x3;
    t.y3 = c.y3;
    t.y1 = c.y1;
    t.a = c.y2 - c.y3;
    t.b = c.x3 - c.x2;
    t.d = c.x1 - c.x3;
    t.signed_bound = c.signed_bound;
    t.v1 = c.v1;
    t.v2 = c.v2;
    t.v3 = c.v3;
    return t;
}

// geom_triangle_weights' numerators n1, n2 and twice the signed area det
// for (px, py) and a triangle's record values, in lanes or not (V: double,
// or a vector of them): its operations in its order, so the same doubles.
template <typename V>
inline void numerators(V px, V py, V x3, V y3, V y1, V a, V b, V d, V &n1, V &n2,
                       V &det) noexcept {
    geom_triangle_numerators(px - x3, py - y3, a, b, y3 - y1, d, y1 - y3, n1, n2, det);
}

// The three edge numbers of (px, py) for a usable triangle, each positive
// inside: g1 for the edge 1 -> 2, g2 for 2 -> 3, g3 for 3 -> 1, the
// numerators times the triangle's inward sign (a sign: exact).  Each is
// within the triangle's bound of the exact value times inward, for every
// point of the box (static_bound from vertex 3 for g2 and g3,
// remainder_bound for g1): a number beyond the bound has the exact sign.
template <typename V>
inline void edge_numbers(V px, V py, V x3, V y3, V y1, V a, V b, V d, V inward, V &g1, V &g2,
                         V &g3) noexcept {
    V n1, n2, det;
    numerators(px, py, x3, y3, y1, a, b, d, n1, n2, det);
    g1 = ((det - n1) - n2) * inward;
    g2 = n1 * inward;
    g3 = n2 * inward;
}

inline void edge_numbers(const Triangle &t, double px, double py, double &g1, double &g2,
                         double &g3) noexcept {
    edge_numbers(px, py, t.x3, t.y3, t.y1, t.a, t.b, t.d, t.inward(), g1, g2, g3);
}

// Whether the usable triangle t contains (px, py), a point of the mesh's
// box, boundary included; xy the mesh's vertices.  The edge numbers first:
// one beyond the bound on the outer side proves the point outside, all
// three beyond it on the inner side prove it inside (a triangle clearly
// missed or clearly hit costs one well-predicted branch; a scan rejects
// most of the triangles it tests, by a margin far above the bound).  Each
// edge whose sign that leaves open (the point on or near the edge's line)
// is decided by the filter of the point and, within its band, the exact
// sign, on the vertices themselves; the point is outside when one of them
// is -side.
inline bool contains(const Triangle &t, const double *xy, double px, double py,
                     GeomSignTally &tally) noexcept {
    double g1, g2, g3;
    edge_numbers(t, px, py, g1, g2, g3);
    const double s = t.bound();  // one bound proves each edge's sign
    tally.tests += 3;
    if ((g1 < -s) | (g2 < -s) | (g3 < -s)) {
        return false;
    }
    if ((g1 > s) & (g2 > s) & (g3 > s)) {
        return true;
    }
    tally.tests -= 3;  // the filters of the point count theirs
    tally.tests += (g1 > s) + (g2 > s) + (g3 > s);
    const double x1 = xy[2 * t.v1], y1 = xy[2 * t.v1 + 1], x2 = xy[2 * t.v2],
                 y2 = xy[2 * t.v2 + 1];
    const int outside = t.inward() > 0.0 ? 1 : -1;  // the sign of an edge value outside: -side
    return (g1 > s || geom_edge_sign_filtered(x1, y1, x2, y2, px, py, tally) != outside) &&
           (g2 > s || geom_edge_sign_filtered(x2, y2, t.x3, t.y3, px, py, tally) != outside) &&
           (g3 > s || geom_edge_sign_filtered(t.x3, t.y3, x1, y1, px, py, tally) != outside);
}

// Whether (px, py), a point of the mesh's box, is strictly inside the
// usable triangle t by its bounds alone (each edge number beyond the bound
// on the inner side, so each exact sign is the inner one).
inline bool strictly_inside(const Triangle &t, double px, double py) noexcept {
    double g1, g2, g3;
    edge_numbers(t, px, py, g1, g2, g3);
    const double s = t.bound();
    // Counted, not chained with &, which the compiler may turn into jumps.
    return (g1 > s) + (g2 > s) + (g3 > s) == 3;
}

// Where (px, py), a point of the mesh's box, is for the usable triangle t
// by its bounds alone: -1 strictly inside; else the first edge e (0: 1 ->
// 2, 1: 2 -> 3, 2: 3 -> 1) that it is strictly beyond, or 3 if none is
// proven.
[[maybe_unused]] inline int edge_beyond(const Triangle &t, double px, double py) noexcept {
    double g1, g2, g3;
    edge_numbers(t, px, py, g1, g2, g3);
    const double s = t.bound();
    // Counts and products of the comparisons: no branch on where the point
    // is, which follows no pattern for random points (see opaque below).
    const int inside = (g1 > s) + (g2 > s) + (g3 > s) == 3;
    const int not1 = !(g1 < -s), not2 = !(g2 < -s), not3 = !(g3 < -s);
    return not1 * (1 + not2 * (1 + not3)) - 4 * inside;
}

// One axis of the grid: the cell of a coordinate in [lo, hi] (see above).
struct Axis {
    double scale = 1.0;     // a power of two
    double low = 0.0;       // lo * scale
    double per_cell = 0.0;  // cells / (hi*scale - lo*scale)
    std::int64_t cells = 0;

    std::int64_t cell(double x) const noexcept {
        const double t = (x * scale - low) * per_cell;  // >= 0 for x >= lo
        return t < static_cast<double>(cells) ? static_cast<std::int64_t>(t) : cells - 1;
    }
};

// The exponent of the power of two that brings max(|lo|, |hi|) (> 0) into
// [0.5, 1), kept within [-1000, 1000] so that the scale is a normal double.
// Beyond that range the scaled box still has a width far from 0 and from
// overflow: below it (a box among the subnormals) its magnitude is at least
// 2^-1074 * 2^1000, above it at most 2^1024 * 2^-1000.
int axis_exponent(double lo, double hi) noexcept {
    int exponent = 0;
    std::frexp(std::fmax(std::fabs(lo), std::fabs(hi)), &exponent);
    return exponent < -1000 ? -1000 : (exponent > 1000 ? 1000 : exponent);
}

Axis make_axis(double lo, double hi, std::int64_t cells) noexcept {
    Axis axis;
    axis.scale = std::ldexp(1.0, -axis_exponent(lo, hi));
    axis.low = lo * axis.scale;
    const double width = hi * axis.scale - axis.low;
    axis.cells = cells;
    // A width of zero (one column of vertices) puts everything in cell 0.
    axis.per_cell = width > 0.0 ? static_cast<double>(cells) / width : 0.0;
    return axis;
}

// The box's width along one axis as width * 2^exponent, the width in
// [2^-54, 4] (zero for a box of one column of vertices).  Only exact
// operations here: the grid's shape is the same on every platform.
double scaled_width(double lo, double hi, int &exponent) noexcept {
    exponent = axis_exponent(lo, hi);
    const double scale = std::ldexp(1.0, -exponent);
    return hi * scale - lo * scale;
}

// The number of columns for about `cells` cells shaped like the box:
// sqrt(cells * width / height), clamped to [1, cells].
double grid_columns(const GeomMesh &mesh, double cells) noexcept;

// A cell of the grid: the triangle its queries test first (kNoTriangle for
// an empty cell), and where the rest of its triangles start in entries;
// they end where the next cell's start.  The first triangle is kept here,
// in the line that the cell's query reads anyway, so that a query answered
// by it reads no entry.
constexpr std::uint32_t kNoTriangle = 0xffffffffu;

struct Cell {
    std::uint32_t first;
    std::uint32_t rest;
};

}  // namespace

struct GeomMesh {
    std::int64_t vertices = 0, count = 0, usable = 0;
    void *storage = nullptr;            // one allocation for everything below
    std::size_t bytes = 0;
    Triangle *triangles = nullptr;      // count of them
    Corners *corners = nullptr;         // while it is built: count of them
    const double *xy = nullptr;         // the vertices, (x, y) each: for the exact signs
    Cell *cells = nullptr;              // columns * rows + 2 of them
    std::uint32_t *entries = nullptr;   // the cells' other triangle indices
    double xmin = HUGE_VAL, xmax = -HUGE_VAL, ymin = HUGE_VAL, ymax = -HUGE_VAL;
    Axis x, y;
    std::int64_t references = 0, largest_cell = 0, coarsened = 0;
    // Whether the interiors of the usable triangles are proven pairwise
    // disjoint: a point strictly inside one is then in no other.
    bool apart = false;
    // With apart: the triangle across each edge e of triangle t (1 -> 2,
    // 2 -> 3, 3 -> 1) at neighbors[3t + e], -1 where none shares it; a
    // block of its own.
    std::int32_t *neighbors = nullptr;

    // The cell of the point, or -1 outside the box (a point outside it is in
    // no triangle: the comparisons are false for NaN, and an infinite
    // coordinate is outside the finite box).
    bool in_box(double px, double py) const noexcept {
        return px >= xmin && px <= xmax && py >= ymin && py <= ymax;  // NaN: false
    }

    std::int64_t cell_of(double px, double py) const noexcept {
        return in_box(px, py) ? y.cell(py) * x.cells + x.cell(px) : -1;
    }
};

// A hint to fetch the cache line of an address.  GCC counts
// __builtin_prefetch as free of side effects, so a step that only
// prefetches (block_ahead below) is dropped as dead code; on x86-64 the
// instruction is therefore written out, as a statement that cannot be.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define MESH_PREFETCH(address) \
    __asm__ volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char *>(address)))
#elif defined(__GNUC__) || defined(__clang__)
#define MESH_PREFETCH(address) __builtin_prefetch(address)
#else
#define MESH_PREFETCH(address) ((void)(address))
#endif

namespace {

// The cells of one triangle's bounding box.
struct Span {
    std::int64_t x0, x1, y0, y1;
};

inline Span span_of(const Corners &t, const Axis &x, const Axis &y) noexcept {
    const double lx = lesser(lesser(t.x1, t.x2), t.x3);
    const double hx = greater(greater(t.x1, t.x2), t.x3);
    const double ly = lesser(lesser(t.y1, t.y2), t.y3);
    const double hy = greater(greater(t.y1, t.y2), t.y3);
    return {x.cell(lx), x.cell(hx), y.cell(ly), y.cell(hy)};
}

// Entries that a grid would need, stopping once past the budget.
std::int64_t count_entries(const GeomMesh &mesh, std::int64_t budget) noexcept {
    std::int64_t total = 0;
    for (std::int64_t t = 0; t < mesh.count && total <= budget; ++t) {
        const Corners &triangle = mesh.corners[t];
        if (triangle.side() != 0) {
            const Span s = span_of(triangle, mesh.x, mesh.y);
            total += (s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1);
        }
    }
    return total;
}

// Doubles in the order of their values, as integers (-0.0 and 0.0 alike).
inline std::int64_t order_key(double v) noexcept {
    std::int64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b < 0 ? INT64_MIN - b : b;
}

inline double from_order_key(std::int64_t k) noexcept {
    const std::int64_t b = k < 0 ? INT64_MIN - k : k;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The doubles of [lo, hi] that the axis puts in cell i are those of
// [first[i], first[i + 1]) with first[0] = lo and first[cells] just past
// hi: first[i] is the smallest double of [lo, hi] whose cell is at least i,
// found by bisection over the doubles (the cell never decreases as x
// grows).  So every query point of a cell lies in a rectangle whose corners
// are doubles, and whether a triangle meets that rectangle can be decided
// exactly.
bool cell_starts(const Axis &axis, double lo, double hi, double *first) noexcept {
    first[0] = lo;
    for (std::int64_t i = 1; i < axis.cells; ++i) {
        std::int64_t below = order_key(lo), above = order_key(hi);  // cell(below) < i <= cell(above)
        if (axis.cell(hi) < i) {
            return false;  // cannot happen: cell(hi) is the last cell
        }
        // Keys of doubles of both signs can differ by more than INT64_MAX:
        // the gap is taken in unsigned arithmetic.
        for (;;) {
            const std::uint64_t gap =
                static_cast<std::uint64_t>(above) - static_cast<std::uint64_t>(below);
            if (gap <= 1) {
                break;
            }
            const std::int64_t mid = below + static_cast<std::int64_t>(gap / 2);
            (axis.cell(from_order_key(mid)) >= i ? above : below) = mid;
        }
        first[i] = from_order_key(above);
    }
    first[axis.cells] = from_order_key(order_key(hi) + 1);
    return true;
}

// The rectangles of the cells: the first and the last double of each
// cell's range along each axis (last < first for a range without doubles).
struct CellRanges {
    double *xs = nullptr, *ys = nullptr;  // cell_starts of each axis
    double *xe = nullptr, *ye = nullptr;  // the double before the next start
    double *xm = nullptr;  // the middle of each column's range, xs + (xe - xs) * 0.5
    // (each array has one more, past the last column: see init)

    bool init(const GeomMesh &mesh) noexcept {
        const std::size_t nx = static_cast<std::size_t>(mesh.x.cells + 1);
        const std::size_t ny = static_cast<std::size_t>(mesh.y.cells + 1);
        xs = static_cast<double *>(std::malloc((3 * nx + 2 * ny) * 8));
        if (xs == nullptr) {
            return false;
        }
        xe = xs + nx;
        ys = xe + nx;
        ye = ys + ny;
        xm = ye + ny;
        if (!cell_starts(mesh.x, mesh.xmin, mesh.xmax, xs) ||
            !cell_starts(mesh.y, mesh.ymin, mesh.ymax, ys)) {
            return false;
        }
        for (std::size_t i = 0; i + 1 < nx; ++i) {
            xe[i] = from_order_key(order_key(xs[i + 1]) - 1);
            xm[i] = xs[i] + (xe[i] - xs[i]) * 0.5;
        }
        // Past the last column, values that the fill reads two columns at
        // a time and ignores.
        xe[nx - 1] = xm[nx - 1] = xs[nx - 1];
        for (std::size_t i = 0; i + 1 < ny; ++i) {
            ye[i] = from_order_key(order_key(ys[i + 1]) - 1);
        }
        return true;
    }

    void release() noexcept {
        std::free(xs);
        xs = xe = ys = ye = xm = nullptr;
    }
};

// v, hidden from the optimiser: what follows is computed from its value
// instead of being split into jumps by it.  For outcomes that follow no
// pattern (which edge rejects a cell, which triangle a random point falls
// in), a jump on them would be mispredicted about as often as taken.
template <typename T>
inline T opaque(T v) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// Whether a usable triangle meets the closed rectangle of a cell's points
// (empty when no double falls in the cell).  Two convex sets are disjoint
// exactly when a line through an edge of one separates them; the
// rectangle's own edges cannot (the cell lies within the span of the
// triangle's bounding box), so the triangle meets the rectangle unless it
// lies strictly outside one of the triangle's edges.  The edge value is
// linear in the point, so that holds when it holds for the corner where the
// value is least outside: the corner chosen by the signs of the edge's two
// coefficients (xi - xj and yj - yi, whose rounded signs are exact), once
// per triangle.  That corner is a point of the mesh's box, so the sign of
// its rounded outward value (outward_values) is exact beyond the edge's
// bound; within it the exact sign decides.
struct MeetsCells {
    double xi[3], yi[3], ex[3], ey[3];  // each edge's first vertex, xi - xj, yj - yi
    double bound, outward;  // the triangle's one filter bound; its outward sign
    bool low_y[3], low_x[3];  // the corner of each edge: low or high y, x
    // ey * outward, exact: see outward_corner.
    double ey_out[3];
    // For each edge, the x and y of its corner in each cell: the cells'
    // first or last doubles (read without a jump on the edge's direction).
    const double *corner_x[3], *corner_y[3];
    // For the row set by row(): ex (py - yi) at each edge's corner, and at
    // the middle of the row, each times outward.
    double corner_out[3] = {0.0, 0.0, 0.0}, middle_out[3] = {0.0, 0.0, 0.0};
    double y0 = 0.0, y1 = 0.0;

    MeetsCells(const Corners &t, const CellRanges &r) noexcept {
        const double v[4][2] = {{t.x1, t.y1}, {t.x2, t.y2}, {t.x3, t.y3}, {t.x1, t.y1}};
        outward = t.outward();
        bound = t.bound();
        for (int e = 0; e < 3; ++e) {
            xi[e] = v[e][0];
            yi[e] = v[e][1];
            ex[e] = v[e][0] - v[e + 1][0];
            ey[e] = v[e + 1][1] - v[e][1];
            // outward * value = outward * (ex (py - yi) + ey (px - xi)): least
            // with py low where outward * ex > 0, px low where outward * ey > 0.
            low_y[e] = (outward > 0.0) == (ex[e] > 0.0);
            low_x[e] = (outward > 0.0) == (ey[e] > 0.0);
            ey_out[e] = ey[e] * outward;
            corner_x[e] = low_x[e] ? r.xs : r.xe;
            corner_y[e] = low_y[e] ? r.ys : r.ye;
        }
    }

    // Row cy of the cells; false if it holds no double.
    bool row(const CellRanges &r, std::int64_t cy) noexcept {
        y0 = r.ys[cy];
        y1 = r.ye[cy];
        const double middle = y0 + (y1 - y0) * 0.5;
        for (int e = 0; e < 3; ++e) {
            corner_out[e] = ex[e] * (corner_y[e][cy] - yi[e]) * outward;
            middle_out[e] = ex[e] * (middle - yi[e]) * outward;
        }
        return y0 <= y1;
    }

    // Whether the triangle meets cell cx of the row.
    bool operator()(const CellRanges &r, std::int64_t cx, GeomSignTally &tally) const noexcept {
        const double x0 = r.xs[cx], x1 = r.xe[cx];
        if (x1 < x0) {
            return false;
        }
        for (int e = 0; e < 3; ++e) {
            const double px = low_x[e] ? x0 : x1;
            // The operations of outward_values, whose bounds hold for the
            // corner (px, py).
            const double f = outward_corner(e, px);
            ++tally.tests;
            if (f > bound) {
                return false;
            }
            if (!(f < -bound)) {
                ++tally.fallbacks;
                const int j = e == 2 ? 0 : e + 1;
                const double py = low_y[e] ? y0 : y1;
                if (geom_edge_sign_exact(xi[e], yi[e], xi[j], yi[j], px, py) ==
                    (outward > 0.0 ? 1 : -1)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The rounded outward value of edge e at (px, py), py its corner's y in
    // the row: (ex (py - yi) + ey (px - xi)) * outward as outward_values
    // computes it, here as corner_out + ey_out (px - xi).  The two are the
    // same double: multiplying by outward (a sign) is exact, and rounding to
    // nearest commutes with negation, so taking outward into each operand
    // first rounds to the same magnitude with the same sign.
    double outward_corner(int e, double px) const noexcept {
        return corner_out[e] + ey_out[e] * (px - xi[e]);
    }

    // Whether the rounded edge values put the middle of cell cx of the row
    // in the triangle: the guess of which triangle a cell's queries should
    // test first on a mesh proven apart.  It decides how fast a query is,
    // never its answer (see scan).  Outward taken into the operands as in
    // outward_corner.
    int holds_middle(const CellRanges &r, std::int64_t cx) const noexcept {
        const double middle = r.xm[cx];
        const double f0 = middle_out[0] + ey_out[0] * (middle - xi[0]);
        const double f1 = middle_out[1] + ey_out[1] * (middle - xi[1]);
        const double f2 = middle_out[2] + ey_out[2] * (middle - xi[2]);
        return (f0 <= 0.0) + (f1 <= 0.0) + (f2 <= 0.0) == 3;
    }

    // operator() for cell cx of the row, without a jump on the common
    // outcomes: the three corners' rounded values are computed whatever
    // they are, and counted.  The bits of the result: 1 when each is proven
    // inside its edge (the triangle meets the cell), 2 when none is proven
    // outside but some not proven inside (operator() then decides, by the
    // same exact signs), neither when one is proven outside or the cell
    // holds no double.  Which edge rejects a cell follows no pattern, so the
    // early exits of operator() would be mispredicted about as often as
    // taken.
    int sure(const CellRanges &r, std::int64_t cx) const noexcept {
        const double f0 = outward_corner(0, corner_x[0][cx]);
        const double f1 = outward_corner(1, corner_x[1][cx]);
        const double f2 = outward_corner(2, corner_x[2][cx]);
        const int out =
            opaque((f0 > bound) + (f1 > bound) + (f2 > bound) + (r.xe[cx] < r.xs[cx]));
        const int in = opaque((f0 < -bound) + (f1 < -bound) + (f2 < -bound));
        const int clear = out == 0;
        const int all = in == 3;
        return (clear & all) | ((clear & (all ^ 1)) << 1);
    }

    // sure and holds_middle for cells cx and cx + 1 of the row at once (cx + 1
    // at most the grid's columns: the values past the last column are
    // read, and their bits mean nothing): sure's bits for cx in bits 0-1,
    // for cx + 1 in bits 2-3, holds_middle's in bits 4 and 5.  With SSE2
    // each lane takes the scalar operations in the same order, so the same
    // bits; the plain path (GEOM_PLAIN_ONLY, see geom_ops.h, which includes
    // the intrinsics' header on this same condition) is tested too.
    int pair(const CellRanges &r, std::int64_t cx) const noexcept {
#if GEOM_VECTOR_SCAN && defined(__SSE2__)
        __m128d f[3], h[3];
        const __m128d middle = _mm_loadu_pd(r.xm + cx);
        for (int e = 0; e < 3; ++e) {
            const __m128d at = _mm_set1_pd(xi[e]), slope = _mm_set1_pd(ey_out[e]);
            f[e] = _mm_add_pd(_mm_set1_pd(corner_out[e]),
                              _mm_mul_pd(slope, _mm_sub_pd(_mm_loadu_pd(corner_x[e] + cx), at)));
            h[e] = _mm_add_pd(_mm_set1_pd(middle_out[e]), _mm_mul_pd(slope, _mm_sub_pd(middle, at)));
        }
        const __m128d high = _mm_set1_pd(bound), low = _mm_set1_pd(-bound), zero = _mm_setzero_pd();
        const __m128d out = _mm_or_pd(
            _mm_or_pd(_mm_cmpgt_pd(f[0], high), _mm_cmpgt_pd(f[1], high)),
            _mm_or_pd(_mm_cmpgt_pd(f[2], high), _mm_cmplt_pd(_mm_loadu_pd(r.xe + cx),
                                                             _mm_loadu_pd(r.xs + cx))));
        const __m128d in = _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(f[0], low), _mm_cmplt_pd(f[1], low)),
                                      _mm_cmplt_pd(f[2], low));
        const __m128d held = _mm_and_pd(_mm_and_pd(_mm_cmple_pd(h[0], zero), _mm_cmple_pd(h[1], zero)),
                                        _mm_cmple_pd(h[2], zero));
        const int clear = _mm_movemask_pd(out) ^ 3, all = _mm_movemask_pd(in);
        const int open = clear & (all ^ 3);
        const int lanes = (clear & all) | (open << 2);  // in bits 0-1, open bits 2-3
        return (lanes & 1) | ((lanes & 4) >> 1) | ((lanes & 2) << 1) | (lanes & 8) |
               (_mm_movemask_pd(held) << 4);
#else
        return sure(r, cx) | (sure(r, cx + 1) << 2) | (holds_middle(r, cx) << 4) |
               (holds_middle(r, cx + 1) << 5);
#endif
    }
};

// Sets mesh.apart when the build proves that no two usable triangles have
// interiors that meet (see prove_apart below).
void prove_apart(GeomMesh &mesh, const double *xy) noexcept;

constexpr std::size_t kAlign = 64;

// Twice the entries that closing up copies for a cell of at most half
// that many: the room it needs past the entries and the slots.
constexpr std::uint32_t kCloseRun = 16;

std::size_t round_up(std::size_t n) noexcept {
    return (n + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

namespace {

double grid_columns(const GeomMesh &mesh, double cells) noexcept {
    int ex = 0, ey = 0;
    const double wx = scaled_width(mesh.xmin, mesh.xmax, ex);
    const double wy = scaled_width(mesh.ymin, mesh.ymax, ey);
    if (!(wx > 0.0 && wy > 0.0)) {  // one column or one row of vertices
        return wx > 0.0 ? cells : 1.0;
    }
    // cells * (wx / wy) * 2^(ex - ey), its square root taken with an even
    // power of two: at most 2^34 * 2^57 * 2 inside the root, nothing overflows.
    int shift = ex - ey;
    double product = cells * (wx / wy);
    if (shift % 2 != 0) {
        product *= 2.0;
        shift -= 1;
    }
    const double wanted = std::ldexp(std::sqrt(product), shift / 2);
    return std::fmin(std::fmax(std::round(wanted), 1.0), cells);
}

// The proof that the usable triangles do not overlap.  Take each usable
// triangle's edges in its counter-clockwise order.  Away from the edges'
// lines, the number of triangles that hold a point p is the sum of their
// boundaries' winding numbers about p, which is the winding number of the
// sum of their directed edges; an edge a -> b and its reverse b -> a cancel
// there.  So when no directed edge appears twice, that number is the
// winding number about p of the edges whose reverse does not appear (the
// boundary).  When these form a single simple closed polygon, its winding
// number is 0 or 1 (or 0 or -1) everywhere: no point off the lines is in
// two triangles, and as the interiors of two triangles would meet in an
// open set, which holds such points, no two interiors meet.  The mesh of a
// triangulation of a polygon without holes, such as a Delaunay
// triangulation, passes; any other is merely left unproven, which costs
// speed and never an answer.
//
// Edges are told apart by their vertex indices (the same index, the same
// point).  Two vertices at one point under different indices leave edges
// that do not cancel, and the boundary then meets itself: unproven.  The
// polygon's test is exact and errs towards "meets".  Time O(V + T d), d
// the most edges out of one vertex, and O(b log b + kBoundaryPairs) for b
// boundary edges; the proof gives up on a vertex of more than 32 edges out,
// a boundary of more than kBoundaryEdges edges, or when its sweep compares
// more than kBoundaryPairs pairs.
//
// The lists of the proof are indexed by vertex, so for vertices in no
// particular order (as a Delaunay triangulation of random points gives
// them) each step is a miss once they outgrow the caches: on a mesh of
// 2 million triangles the proof took a third as long as the rest of the
// build.  A mesh of more than kProofTriangles triangles is left unproven
// (its open points scan their cells, without the neighbours); below that
// the proof costs about an eighth of the build.
constexpr std::int64_t kProofTriangles = std::int64_t{1} << 18;
constexpr std::int64_t kBoundaryEdges = std::int64_t{1} << 16;
constexpr std::int64_t kBoundaryPairs = std::int64_t{1} << 20;

struct Point {
    double x, y;
};

// Whether the closed segments a -> b and c -> d may meet: they may unless
// their boxes are apart or the line of one has both ends of the other
// strictly on one side (exact signs).
bool may_meet(Point a, Point b, Point c, Point d, GeomSignTally &tally) noexcept {
    if (greater(a.x, b.x) < lesser(c.x, d.x) || greater(c.x, d.x) < lesser(a.x, b.x) ||
        greater(a.y, b.y) < lesser(c.y, d.y) || greater(c.y, d.y) < lesser(a.y, b.y)) {
        return false;
    }
    const int o1 = geom_edge_sign_filtered(a.x, a.y, b.x, b.y, c.x, c.y, tally);
    const int o2 = geom_edge_sign_filtered(a.x, a.y, b.x, b.y, d.x, d.y, tally);
    if (o1 * o2 > 0) {
        return false;
    }
    const int o3 = geom_edge_sign_filtered(c.x, c.y, d.x, d.y, a.x, a.y, tally);
    const int o4 = geom_edge_sign_filtered(c.x, c.y, d.x, d.y, b.x, b.y, tally);
    return o3 * o4 <= 0;
}

// Whether consecutive boundary edges u -> v -> w fold back on each other
// (w on the segment's line, on u's side of v): exact comparisons.
bool folds(Point u, Point v, Point w, GeomSignTally &tally) noexcept {
    if (geom_edge_sign_filtered(u.x, u.y, v.x, v.y, w.x, w.y, tally) != 0) {
        return false;
    }
    const bool x_same = (u.x > v.x && w.x > v.x) || (u.x < v.x && w.x < v.x);
    const bool y_same = (u.y > v.y && w.y > v.y) || (u.y < v.y && w.y < v.y);
    return x_same || y_same || (w.x == v.x && w.y == v.y);
}

// The proof's work, its arrays allocated by prove_apart.
struct ApartProof {
    const GeomMesh &mesh;
    const double *xy;                // the mesh's vertices, as given
    std::int64_t *first = nullptr;   // V + 1: each vertex's directed edges
    std::int32_t *heads = nullptr;   // 3T: the heads of each vertex's edges out
    std::int32_t *tails = nullptr;   // 3T: the tails of its edges in
    // 3T: 3 t + e for edge e of triangle t; the edge in at the same place
    // is of the same triangle t.
    std::int32_t *out_edge = nullptr;
    std::int32_t *neighbors = nullptr; // 3T: the mesh's
    std::int32_t *tail = nullptr;    // B: the boundary's edges
    std::int32_t *tip = nullptr;
    std::int32_t *after = nullptr;   // V: the boundary edge out of a vertex, or -1
    std::int32_t *order = nullptr;   // B: the boundary edges by their least x
    GeomSignTally tally{};

    Point at(std::int32_t v) const noexcept { return {xy[2 * v], xy[2 * v + 1]}; }

    bool run(std::int64_t &boundary) noexcept;
    bool simple(std::int64_t boundary) noexcept;
};

bool ApartProof::run(std::int64_t &boundary) noexcept {
    const std::int64_t v = mesh.vertices, t = mesh.count;
    // Each vertex's directed edges out and in (a counting sort), each
    // triangle taken counter-clockwise.  A vertex has as many of each.
    for (std::int64_t i = 0; i <= v; ++i) {
        first[i] = 0;
    }
    for (std::int64_t i = 0; i < t; ++i) {
        if (mesh.corners[i].side() != 0) {
            const Corners &c = mesh.corners[i];
            ++first[c.v1 + 1];
            ++first[c.v2 + 1];
            ++first[c.v3 + 1];
        }
    }
    for (std::int64_t i = 0; i < v; ++i) {
        first[i + 1] += first[i];
    }
    for (std::int64_t i = 0; i < t; ++i) {
        const int side = mesh.corners[i].side();
        if (side != 0) {
            const Corners &c = mesh.corners[i];
            // side -1: counter-clockwise as given.
            const std::int32_t a = c.v1, b = side < 0 ? c.v2 : c.v3, d = side < 0 ? c.v3 : c.v2;
            const std::int64_t ka = first[a]++, kb = first[b]++, kd = first[d]++;
            // The edges' places in the triangle's own order (1 -> 2 is 0,
            // 2 -> 3 is 1, 3 -> 1 is 2), whichever way it runs.
            const std::int32_t base = static_cast<std::int32_t>(i) * 3;
            const std::int32_t ab = base + (side < 0 ? 0 : 2), bd = base + 1,
                               da = base + (side < 0 ? 2 : 0);
            heads[ka] = b;
            tails[ka] = d;
            out_edge[ka] = ab;
            heads[kb] = d;
            tails[kb] = a;
            out_edge[kb] = bd;
            heads[kd] = a;
            tails[kd] = b;
            out_edge[kd] = da;
        }
    }
    for (std::int64_t i = v; i > 0; --i) {
        first[i] = first[i - 1];
    }
    first[0] = 0;
    // No directed edge twice; the boundary: the edges a -> b out of a
    // without b -> a into a, found by merging the two sorted lists.
    boundary = 0;
    for (std::int64_t a = 0; a < v; ++a) {
        after[a] = -1;
    }
    for (std::int64_t a = 0; a < v; ++a) {
        std::int32_t *out = heads + first[a], *in = tails + first[a];
        const std::int64_t d = first[a + 1] - first[a];
        if (d > 32) {
            return false;  // a wide fan: left unproven
        }
        const std::int32_t *out_at = out_edge + first[a];
        for (std::int64_t i = 0; i < d; ++i) {
            const std::int32_t b = out[i];
            int twice = 0, back = 0;  // edges a -> b after this one; edges b -> a
            std::int64_t where = 0;
            for (std::int64_t k = 0; k < d; ++k) {
                twice += (k > i) & (out[k] == b);
                back += in[k] == b;
                where = in[k] == b ? k : where;
            }
            if (twice != 0 || back > 1) {
                return false;  // a directed edge twice
            }
            // The triangles on either side of the edge a -> b: b -> a is
            // the edge in at where, of the triangle of the edge out there.
            neighbors[out_at[i]] = back != 0 ? out_at[where] / 3 : -1;
            if (back == 0) {
                if (boundary == kBoundaryEdges || after[a] >= 0) {
                    return false;  // too long, or two boundary edges leave a
                }
                tail[boundary] = static_cast<std::int32_t>(a);
                tip[boundary] = b;
                after[a] = static_cast<std::int32_t>(boundary);
                ++boundary;
            }
        }
    }
    return boundary >= 3 && simple(boundary);
}

// Whether the boundary edges form one simple closed polygon.
bool ApartProof::simple(std::int64_t boundary) noexcept {
    // One cycle through every edge (one edge leaves each of its vertices,
    // so one enters each).
    std::int64_t steps = 0;
    std::int32_t e = 0;
    do {
        e = after[tip[e]];
        ++steps;
    } while (e > 0 && steps <= boundary);
    if (e != 0 || steps != boundary) {
        return false;
    }
    for (std::int64_t k = 0; k < boundary; ++k) {
        const std::int32_t next = after[tip[k]];
        if (folds(at(tail[k]), at(tip[k]), at(tip[next]), tally)) {
            return false;
        }
        order[k] = static_cast<std::int32_t>(k);
    }
    // Other pairs: a sweep in x over the edges' boxes.
    const auto low = [&](std::int32_t k) { return lesser(at(tail[k]).x, at(tip[k]).x); };
    std::sort(order, order + boundary,
              [&](std::int32_t i, std::int32_t j) { return low(i) < low(j); });
    std::int64_t pairs = 0;
    for (std::int64_t i = 0; i < boundary; ++i) {
        const std::int32_t p = order[i];
        const double reach = greater(at(tail[p]).x, at(tip[p]).x);
        for (std::int64_t j = i + 1; j < boundary && low(order[j]) <= reach; ++j) {
            const std::int32_t q = order[j];
            if (tip[p] == tail[q] || tip[q] == tail[p]) {
                continue;  // consecutive: they meet at their shared end only
            }
            if (++pairs > kBoundaryPairs ||
                may_meet(at(tail[p]), at(tip[p]), at(tail[q]), at(tip[q]), tally)) {
                return false;
            }
        }
    }
    return true;
}

void prove_apart(GeomMesh &mesh, const double *xy) noexcept {
    mesh.apart = false;
    if (mesh.usable == 0 || mesh.count > kProofTriangles) {
        return;
    }
    const std::size_t v = static_cast<std::size_t>(mesh.vertices);
    const std::size_t edges = 3 * static_cast<std::size_t>(mesh.count);
    const std::size_t most = edges < kBoundaryEdges ? edges : kBoundaryEdges;
    // One block for the work: first, then the 32-bit arrays.
    const std::size_t words = 3 * edges + 3 * most + v;
    void *block = std::malloc((v + 1) * 8 + words * 4);
    std::int32_t *neighbors = static_cast<std::int32_t *>(std::malloc(edges * 4));
    if (block == nullptr || neighbors == nullptr) {
        std::free(block);
        std::free(neighbors);
        return;
    }
    ApartProof proof{mesh, xy};
    proof.first = static_cast<std::int64_t *>(block);
    std::int32_t *next = reinterpret_cast<std::int32_t *>(proof.first + v + 1);
    const auto take = [&next](std::size_t n) {
        std::int32_t *taken = next;
        next += n;
        return taken;
    };
    proof.heads = take(edges);
    proof.tails = take(edges);
    proof.out_edge = take(edges);
    proof.tail = take(most);
    proof.tip = take(most);
    proof.order = take(most);
    proof.after = take(v);
    proof.neighbors = neighbors;
    for (std::size_t e = 0; e < edges; ++e) {
        neighbors[e] = -1;
    }
    std::int64_t boundary = 0;
    mesh.apart = proof.run(boundary);
    std::free(block);
    if (mesh.apart) {
        mesh.neighbors = neighbors;
        mesh.bytes += edges * 4;
    } else {
        std::free(neighbors);
    }
}

// Gives the mesh's block room for `bytes` after its aligned start, keeping
// the first `keep` bytes there.  realloc may move the block and with it the
// alignment of its start: the kept bytes are then moved to the new aligned
// start.  On failure the block is as it was.
bool resize(GeomMesh &mesh, std::size_t bytes, std::size_t keep) noexcept {
    char *old_block = static_cast<char *>(mesh.storage);
    const std::ptrdiff_t old_offset = reinterpret_cast<char *>(mesh.triangles) - old_block;
    void *grown = std::realloc(mesh.storage, bytes + kAlign);
    if (grown == nullptr) {
        return false;
    }
    char *block = static_cast<char *>(grown);
    char *base = reinterpret_cast<char *>(
        (reinterpret_cast<std::uintptr_t>(block) + kAlign - 1) / kAlign * kAlign);
    if (base - block != old_offset) {
        std::memmove(base, block + old_offset, keep);
    }
    mesh.storage = grown;
    mesh.triangles = reinterpret_cast<Triangle *>(base);
    mesh.bytes = sizeof(GeomMesh) + bytes + kAlign;
    return true;
}

}  // namespace

GeomMesh *geom_mesh_build(const double *xy, std::int64_t v, const std::int64_t *triangles,
                          std::int64_t count, int *status, std::int64_t *bad_triangle) noexcept {
    *bad_triangle = -1;
    if (v < 0 || count < 0 || v > kGeomMeshMaxCount || count > kGeomMeshMaxCount) {
        *status = kGeomMeshTooLarge;
        return nullptr;
    }
    for (std::int64_t t = 0; t < 3 * count; ++t) {
        if (triangles[t] < 0 || triangles[t] >= v) {
            *status = kGeomMeshBadIndex;
            *bad_triangle = t / 3;
            return nullptr;
        }
    }
    *status = kGeomMeshNoMemory;
    GeomMesh *mesh = static_cast<GeomMesh *>(std::malloc(sizeof(GeomMesh)));
    if (mesh == nullptr) {
        return nullptr;
    }
    new (mesh) GeomMesh();
    mesh->vertices = v;
    mesh->count = count;

    // The triangles first, in a block of their own while the grid is
    // built; the mesh's one block is allocated once the entries it keeps
    // are known (below), so that the pages it touches are the ones it
    // keeps, and the allocator can hand back the same memory for the same
    // mesh.
    const std::size_t corner_bytes = round_up(static_cast<std::size_t>(count) * sizeof(Corners));
    void *first = std::malloc(corner_bytes + kAlign);
    if (first == nullptr) {
        std::free(mesh);
        return nullptr;
    }
    Corners *records = reinterpret_cast<Corners *>(
        (reinterpret_cast<std::uintptr_t>(first) + kAlign - 1) / kAlign * kAlign);
    mesh->storage = first;
    mesh->corners = records;

    GeomSignTally tally;
    for (std::int64_t t = 0; t < count; ++t) {
        const std::int64_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
        Corners &r = records[t];
        r.x1 = xy[2 * a];
        r.y1 = xy[2 * a + 1];
        r.x2 = xy[2 * b];
        r.y2 = xy[2 * b + 1];
        r.x3 = xy[2 * c];
        r.y3 = xy[2 * c + 1];
        r.v1 = static_cast<std::int32_t>(a);
        r.v2 = static_cast<std::int32_t>(b);
        r.v3 = static_cast<std::int32_t>(c);
        const bool finite = std::isfinite(r.x1) && std::isfinite(r.y1) && std::isfinite(r.x2) &&
                            std::isfinite(r.y2) && std::isfinite(r.x3) && std::isfinite(r.y3);
        const int side =
            finite ? geom_edge_sign_filtered(r.x1, r.y1, r.x2, r.y2, r.x3, r.y3, tally) : 0;
        // The side alone until the bound is known.
        r.signed_bound =
            side == 0 ? std::numeric_limits<float>::quiet_NaN() : (side < 0 ? 1.0f : -1.0f);
        if (side != 0) {
            ++mesh->usable;
            mesh->xmin = lesser(mesh->xmin, lesser(lesser(r.x1, r.x2), r.x3));
            mesh->xmax = greater(mesh->xmax, greater(greater(r.x1, r.x2), r.x3));
            mesh->ymin = lesser(mesh->ymin, lesser(lesser(r.y1, r.y2), r.y3));
            mesh->ymax = greater(mesh->ymax, greater(greater(r.y1, r.y2), r.y3));
        }
    }

    // Whether the mesh is apart decides the order of each cell's triangles
    // (below); the proof reads the triangles' vertex indices and sides
    // alone, and its work is freed before the grid is built.
    prove_apart(*mesh, xy);

    // The grid: about three cells per usable triangle, shaped like the box.
    std::int64_t columns = 0, rows = 0, total = 0;
    if (mesh->usable > 0) {
        const double cells = 3.0 * static_cast<double>(mesh->usable);
        const double limit = cells;
        columns = static_cast<std::int64_t>(grid_columns(*mesh, cells));
        rows = static_cast<std::int64_t>(
            std::fmin(std::fmax(std::round(cells / static_cast<double>(columns)), 1.0), limit));
        const std::int64_t budget_wide = 24 * mesh->usable + 65536;
        const std::int64_t budget = budget_wide < 0xffffffffLL ? budget_wide : 0xffffffffLL;
        for (;;) {
            mesh->x = make_axis(mesh->xmin, mesh->xmax, columns);
            mesh->y = make_axis(mesh->ymin, mesh->ymax, rows);
            total = count_entries(*mesh, budget);
            if (total <= budget || (columns == 1 && rows == 1)) {
                break;
            }
            columns = columns > 1 ? columns / 2 : 1;
            rows = rows > 1 ? rows / 2 : 1;
            ++mesh->coarsened;
        }
    }
    const std::int64_t cell_count = columns * rows;
    const std::size_t cell_bytes =
        round_up(static_cast<std::size_t>(cell_count + 2) * sizeof(Cell));
    // The cells while they are filled, in a block of their own.
    Cell *cells = static_cast<Cell *>(
        std::malloc(static_cast<std::size_t>(cell_count + 2) * sizeof(Cell)));
    if (cells == nullptr) {
        geom_mesh_free(mesh);
        return nullptr;
    }

    // Count, prefix sum, fill in increasing order of triangle index: the
    // counts and then each cell's first slot in start, and during the fill
    // each cell's next slot in its record's rest.  The triangles come in no
    // order of place (a Delaunay triangulation's are scattered), so each
    // step of these passes touches a line of its own: the fill touches the
    // cell's record and its slot alone.
    std::uint32_t *start = static_cast<std::uint32_t *>(
        std::malloc(static_cast<std::size_t>(cell_count + 1) * 4));
    if (start == nullptr) {
        std::free(cells);
        geom_mesh_free(mesh);
        return nullptr;
    }
    std::memset(start, 0, static_cast<std::size_t>(cell_count + 1) * 4);
    // The count also gives each usable triangle its edges' bound, now that
    // the box is known (the proof and the counts read only its side).
    for (std::int64_t t = 0; t < count; ++t) {
        Corners &r = mesh->corners[t];
        if (r.side() == 0) {
            continue;
        }
        const double x0 = mesh->xmin, x1 = mesh->xmax, y0 = mesh->ymin, y1 = mesh->ymax;
        const float b1 = static_bound(r.x1, r.y1, r.x2, r.y2, x0, x1, y0, y1);
        const float b2 = static_bound(r.x2, r.y2, r.x3, r.y3, x0, x1, y0, y1);
        const float b3 = static_bound(r.x3, r.y3, r.x1, r.y1, x0, x1, y0, y1);
        // The queries' edge numbers: 2 -> 3 from vertex 3, 3 -> 1 as b3,
        // and 1 -> 2 from the other two (edge_numbers).
        const float q2 = static_bound(r.x3, r.y3, r.x2, r.y2, x0, x1, y0, y1);
        const float q1 = remainder_bound(r, x0, x1, y0, y1);
        const float build = b1 > b2 ? (b1 > b3 ? b1 : b3) : (b2 > b3 ? b2 : b3);
        const float query = q1 > q2 ? q1 : q2;
        const float largest = build > query ? build : query;
        r.signed_bound = std::copysign(largest, r.signed_bound);
        const Span s = span_of(r, mesh->x, mesh->y);
        for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
            std::uint32_t *row = start + cy * columns + 1;
            for (std::int64_t cx = s.x0; cx <= s.x1; ++cx) {
                ++row[cx];
            }
        }
    }
    for (std::int64_t c = 0; c < cell_count; ++c) {
        start[c + 1] += start[c];
        cells[c] = {kNoTriangle, start[c]};
    }
    // Each cell's slots are its bounding-box count; a cell keeps only the
    // triangles that meet the doubles of its range (MeetsCells), in
    // increasing order of index, and the cells are then closed up.  On a
    // mesh proven apart, the record's first holds meanwhile the slot of the
    // first triangle that holds the middle of the cell (kNoTriangle until
    // one does).  Each visited cell's slot at its rest is written whether
    // the triangle is kept or not, and rest advances by 0 or 1: that slot
    // is the cell's (the triangles of lower index that covered the cell
    // took at most the slots before it, and this one is counted too), and
    // a triangle not kept leaves it to be written again.
    CellRanges ranges;
    const bool pruned = ranges.init(*mesh);
    const bool guess = mesh->apart && pruned;
    Cell spare = {kNoTriangle, 0};
    std::uint32_t spare_entry = 0;
    // The slots in a block of their own, closed up into the mesh's entries
    // (kCloseRun more than the count, read by the closing up: see there).
    std::uint32_t *slots = static_cast<std::uint32_t *>(
        std::malloc(static_cast<std::size_t>(total + kCloseRun) * 4));
    if (slots == nullptr) {
        ranges.release();
        std::free(start);
        std::free(cells);
        geom_mesh_free(mesh);
        return nullptr;
    }
    std::memset(slots + total, 0, kCloseRun * 4);
    const Axis x_axis = mesh->x, y_axis = mesh->y;
    for (std::int64_t t = 0; t < count; ++t) {
        const Corners &r = mesh->corners[t];
        if (r.side() == 0) {
            continue;
        }
        const Span s = span_of(r, x_axis, y_axis);
        const std::uint32_t index = static_cast<std::uint32_t>(t);
        if (!pruned) {  // every cell of the bounding box keeps it
            for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
                for (std::int64_t cx = s.x0; cx <= s.x1; ++cx) {
                    slots[cells[cy * columns + cx].rest++] = index;
                }
            }
            continue;
        }
        // The cells of the triangle's vertices need no shortcut: each
        // vertex is a point of its cell's rectangle (cell_starts), so the
        // exact test finds that the triangle meets it.
        MeetsCells meets(r, ranges);
        for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
            // A row without doubles keeps nothing.
            const int filled = meets.row(ranges, cy) ? 0x3f : 0x30;
            Cell *row = cells + cy * columns;
            // Cell cx by its bits of pair: the sure ones in bits 0-1, the
            // middle in bit 4.  A cell past the row's last (the second of a
            // pair at the end of a row of odd length) is visited as the
            // spare record, without a jump on the row's length: it keeps
            // nothing, so its one slot is written again and again.
            const auto visit = [&](std::int64_t cx, int bits, bool real) {
                int keep = bits & (real ? 1 : 0);
                if (opaque((bits >> 1) & 1) != 0) {  // rare: a corner near an edge's line
                    keep = real && meets(ranges, cx, tally) ? 1 : 0;
                }
                Cell &cell = *(real ? row + cx : &spare);
                std::uint32_t *const list = real ? slots : &spare_entry;
                const std::uint32_t slot = cell.rest;
                list[slot] = index;
                cell.rest = slot + static_cast<std::uint32_t>(opaque(keep));
                if (guess) {
                    const int middle = keep & (bits >> 4) & (cell.first == kNoTriangle ? 1 : 0);
                    cell.first = opaque(middle) != 0 ? slot : cell.first;
                }
            };
            for (std::int64_t cx = s.x0; cx <= s.x1; cx += 2) {
                const int bits = opaque(meets.pair(ranges, cx) & filled);
                visit(cx, bits, true);
                visit(cx + 1, ((bits >> 2) & 3) | ((bits >> 1) & 0x10), cx < s.x1);
            }
        }
    }
    ranges.release();
    // The mesh's block, now that the entries kept are known: the
    // triangles' records, a copy of the vertices, the cells and the
    // entries, closed up into it (with room
    // for kCloseRun more entries, which the closing up may write past the
    // last and the block then drops).  A failure leaves nothing built.
    std::size_t kept_entries = 0;
    for (std::int64_t c = 0; c < cell_count; ++c) {
        const std::uint32_t size = cells[c].rest - start[c];
        kept_entries += size - (size != 0 ? 1u : 0u);
    }
    const std::size_t triangle_bytes = round_up(static_cast<std::size_t>(count) * sizeof(Triangle));
    const std::size_t vertex_bytes = round_up(static_cast<std::size_t>(v) * 2 * sizeof(double));
    const std::size_t before_cells = triangle_bytes + vertex_bytes;
    const std::size_t kept = before_cells + cell_bytes + round_up(kept_entries * 4);
    void *block = std::malloc(kept + kCloseRun * 4 + kAlign);
    if (block == nullptr) {
        std::free(slots);
        std::free(start);
        std::free(cells);
        geom_mesh_free(mesh);
        return nullptr;
    }
    char *base = reinterpret_cast<char *>(
        (reinterpret_cast<std::uintptr_t>(block) + kAlign - 1) / kAlign * kAlign);
    Triangle *const queried = reinterpret_cast<Triangle *>(base);
    for (std::int64_t t = 0; t < count; ++t) {
        queried[t] = query_record(mesh->corners[t]);
    }
    if (v > 0) {
        std::memcpy(base + triangle_bytes, xy, static_cast<std::size_t>(v) * 2 * sizeof(double));
    }
    std::free(mesh->storage);
    mesh->storage = block;
    mesh->corners = nullptr;
    mesh->bytes = sizeof(GeomMesh) + kept + kCloseRun * 4 + kAlign;
    mesh->triangles = queried;
    mesh->xy = reinterpret_cast<const double *>(base + triangle_bytes);
    mesh->cells = reinterpret_cast<Cell *>(base + before_cells);
    mesh->entries = reinterpret_cast<std::uint32_t *>(base + before_cells + cell_bytes);
    // Closing up, each cell's first triangle goes to its record: the lowest
    // index, or on a mesh proven apart the first that holds the middle of
    // the cell (if any does); the rest stay in increasing order of index.
    Cell *const kept_cells = mesh->cells;
    std::uint32_t *const entries = mesh->entries;
    std::uint32_t written = 0;
    std::int64_t nonempty = 0;
    std::uint32_t largest = 0;
    for (std::int64_t c = 0; c < cell_count; ++c) {
        const std::uint32_t from = start[c], size = cells[c].rest - from;
        largest = size > largest ? size : largest;
        const std::uint32_t pick = cells[c].first == kNoTriangle ? 0 : cells[c].first - from;
        if (size == 0) {
            kept_cells[c] = {kNoTriangle, written};
            continue;
        }
        ++nonempty;
        const std::uint32_t *list = slots + from;
        kept_cells[c] = {list[pick], written};
        if (size <= kCloseRun / 2) {
            // Most cells: the slots from the first on, and then from the one
            // after the first triangle on over its place, kCloseRun / 2 at a
            // time whatever the cell's size (a loop over them would end at a
            // jump that follows no pattern).  What lands past the cell's
            // last is written again by the next cells, or lies past the
            // entries kept; what is read past its last is slots (written or
            // not) or the padding, within the block.
            std::memcpy(entries + written, list, kCloseRun / 2 * 4);
            std::memcpy(entries + written + pick, list + pick + 1, kCloseRun / 2 * 4);
            written += size - 1;
            continue;
        }
        for (std::uint32_t k = 0; k < size; ++k) {
            entries[written] = list[k];
            written += k != pick ? 1u : 0u;
        }
    }
    mesh->largest_cell = largest;
    // The end of the last cell's rest, and an empty cell past it for the
    // points outside the box (block_ranges).
    kept_cells[cell_count] = {kNoTriangle, written};
    kept_cells[cell_count + 1] = {kNoTriangle, written};
    mesh->references = written + nonempty;
    std::free(slots);
    std::free(start);
    std::free(cells);
    // The room past the entries goes (a failure to shrink keeps it).
    if (resize(*mesh, kept, kept)) {
        char *const moved = reinterpret_cast<char *>(mesh->triangles);
        mesh->xy = reinterpret_cast<const double *>(moved + triangle_bytes);
        mesh->cells = reinterpret_cast<Cell *>(moved + before_cells);
        mesh->entries = reinterpret_cast<std::uint32_t *>(moved + before_cells + cell_bytes);
    }
    *status = kGeomMeshOk;
    return mesh;
}

void geom_mesh_free(GeomMesh *mesh) noexcept {
    if (mesh != nullptr) {
        std::free(mesh->storage);
        std::free(mesh->neighbors);
        mesh->~GeomMesh();
        std::free(mesh);
    }
}

namespace {

// Points in the order of their cells.  On an index larger than the caches,
// points in random order make each query's chain of misses (cell start,
// entries, triangles) start afresh; the same points taken in the order of
// their cells walk the index from its start to its end, so that the
// hardware sees runs of nearby addresses and neighbours share cache lines.
// A call's points are taken kSortChunk at a time: the keys of a chunk (the
// cell's bucket, 2^shift consecutive cells, at most kSortBuckets buckets) are
// counted, and the chunk is visited bucket by bucket, each bucket's points
// in their own order.  Only the order of the tests changes: each point's
// answer is its own, so the results are those of the points in their own
// order, to the bit.  A chunk whose first points already follow one
// another through the cells (at least half of kSortSample in the bucket of
// the point before, as in a raster scan) is taken in its order, since
// sorting it would gain nothing.
//
// Routing: geom_mesh_scratch_bytes asks for scratch only for calls of at
// least kSortMin points on an index of at least kSortIndexBytes (on a
// smaller one, which the caches hold, sorting costs more than it saves); a
// call given scratch sorts whatever the index.
constexpr std::int64_t kSortChunk = std::int64_t{1} << kGeomMeshSortChunkLog2;
constexpr std::int64_t kSortBuckets = 1 << 16;
constexpr std::int64_t kSortSample = 256;
constexpr std::int64_t kSortMin = 1024;
constexpr std::size_t kSortIndexBytes = std::size_t{32} << 20;
constexpr std::uint32_t kOutside = 0xffffffffu;  // the key of a point in no cell

static_assert(kGeomMeshScratchBytes == kSortChunk * (16 + 4 + 4) + (kSortBuckets + 1) * 4,
              "a point's coordinates, key and place, and a count per bucket");

// The scratch of one chunk: the points' coordinates in their sorted order,
// and for each its place in the chunk; a key per point; a count per bucket.
struct SortScratch {
    double *xy;
    std::uint32_t *order, *keys, *count;

    explicit SortScratch(void *scratch) noexcept
        : xy(static_cast<double *>(scratch)),
          order(reinterpret_cast<std::uint32_t *>(xy + 2 * kSortChunk)),
          keys(order + kSortChunk),
          count(keys + kSortChunk) {}
};

// The shift that makes the buckets of consecutive cells at most kSortBuckets.
int bucket_shift(const GeomMesh &mesh) noexcept {
    const std::int64_t cells = mesh.x.cells * mesh.y.cells;
    int shift = 0;
    while (((cells - 1) >> shift) >= kSortBuckets) {
        ++shift;
    }
    return shift;
}

inline std::uint32_t bucket_of(const GeomMesh &mesh, const double *point, int shift) noexcept {
    const std::int64_t cell = mesh.cell_of(point[0], point[1]);
    return cell < 0 ? kOutside : static_cast<std::uint32_t>(cell >> shift);
}

// Whether the chunk's first points follow one another through the cells.
bool in_cell_order(const GeomMesh &mesh, const double *xy, std::int64_t m, int shift) noexcept {
    const std::int64_t sample = m < kSortSample ? m : kSortSample;
    std::int64_t inside = 0, repeated = 0;
    std::uint32_t previous = kOutside;
    for (std::int64_t k = 0; k < sample; ++k) {
        const std::uint32_t key = bucket_of(mesh, xy + 2 * k, shift);
        inside += key != kOutside;
        repeated += key != kOutside && key == previous;
        previous = key;
    }
    return 2 * repeated >= inside;
}

// Sorts the m <= kSortChunk points xy[0 .. 2m) by bucket: the scratch's
// xy[0 .. 2 return) holds the points inside the box, bucket by bucket, each
// bucket's points in their own order, and order[p] the place in the chunk
// of its p-th; keys[k] is kOutside for the points outside the box.
std::int64_t sort_chunk(const GeomMesh &mesh, const double *xy, std::int64_t m, int shift,
                        const SortScratch &s) noexcept {
    const std::int64_t buckets = ((mesh.x.cells * mesh.y.cells - 1) >> shift) + 1;
    std::memset(s.count, 0, static_cast<std::size_t>(buckets + 1) * 4);
    std::int64_t inside = 0;
    for (std::int64_t k = 0; k < m; ++k) {
        const std::uint32_t key = bucket_of(mesh, xy + 2 * k, shift);
        s.keys[k] = key;
        if (key != kOutside) {
            ++s.count[key + 1];
            ++inside;
        }
    }
    for (std::int64_t b = 0; b < buckets; ++b) {
        s.count[b + 1] += s.count[b];
    }
    for (std::int64_t k = 0; k < m; ++k) {
        if (s.keys[k] != kOutside) {
            const std::uint32_t place = s.count[s.keys[k]]++;
            s.xy[2 * place] = xy[2 * k];
            s.xy[2 * place + 1] = xy[2 * k + 1];
            s.order[place] = static_cast<std::uint32_t>(k);
        }
    }
    return inside;
}

// The points of a run: xy[2p], xy[2p + 1] is point index(p) of the chunk,
// either the chunk in its order (order == nullptr) or its points sorted.
struct Run {
    const double *xy;
    const std::uint32_t *order;  // or nullptr
    std::int64_t size;

    std::int64_t index(std::int64_t p) const noexcept { return order != nullptr ? order[p] : p; }
};

// Points located in a pipeline.  A query's memory accesses depend on each
// other (its cell's record, then its first triangle, then perhaps that
// triangle's neighbour or the cell's entries and their triangles; for
// heights, the triangle's vertex indices, then their heights), and on a
// mesh larger than the caches each is a miss: one point at a time, the
// misses follow one another.  The points go through these steps in blocks,
// each step fetching what the next needs, so that the misses of a block
// overlap with each other (and, on an index larger than the caches, with
// the work on the blocks ahead of it).
//
// Within a step the points of a block are taken without a branch on where
// they fall, which for random points follows no pattern: the outcome of
// each test is a value that the next computation uses (a count, a product,
// a select), not a jump, and only the few points left open by a step take
// the loops of the next.
constexpr int kBlock = 16;
#if GEOM_VECTOR_SCAN && defined(__SSE2__)
// The most cells along an axis for which a cell's column and row are
// taken in 32-bit lanes (block_cells).
constexpr std::int64_t kNarrowCells = std::int64_t{1} << 31;
#endif
constexpr std::uint32_t kAhead = 3;  // triangles of a cell's rest fetched ahead

#if GEOM_VECTOR_SCAN
// Two doubles side by side: a point's two coordinates, or one value of two
// points.  Each lane takes the scalar code's operations in its order, so
// the same values.
typedef double MeshPair __attribute__((vector_size(16)));
typedef std::int64_t MeshPairMask __attribute__((vector_size(16)));

// Points side by side in the lanes of a GeomVector (kLanes of them); each
// lane takes the scalar code's operations in its order, so the same values.
constexpr int kLanes = kGeomVectorLanes;

// The vector (of doubles, or V) of get(0), ..., get(kLanes - 1).
template <typename V = GeomVector, typename Get>
inline V lanes_of(Get get) noexcept {
    if constexpr (kLanes == 2) {
        return V{get(0), get(1)};
    } else if constexpr (kLanes == 4) {
        return V{get(0), get(1), get(2), get(3)};
    } else {
        return V{get(0), get(1), get(2), get(3), get(4), get(5), get(6), get(7)};
    }
}
#else
constexpr int kLanes = 1;
#endif

// A block's points, and what the steps find for them.  Arrays of a value
// per point have room for a last group of lanes past the block's count.
struct Block {
    int count = 0;
    std::int64_t base = 0;  // the run's position of its first point
    const double *xy = nullptr;
    std::int64_t cell[kBlock + kLanes - 1];
    std::uint32_t first[kBlock];
    std::int64_t found[kBlock + kLanes - 1];
    // The points not answered by their cell's first triangle (in no
    // triangle strictly, by its bounds), in order; with one field of
    // heights, each answered point's height at its place in z.
    int open[kBlock];
    int opened = 0;
    double z[kBlock + kLanes - 1];
};


// Step 1: the block of the run's points from p on, and their cells (for a
// point outside the box, the empty record past the last cell).
void block_cells(const GeomMesh &mesh, const Run &run, std::int64_t p, Block &block) noexcept {
    block.count = run.size - p < kBlock ? static_cast<int>(run.size - p) : kBlock;
    block.base = p;
    block.xy = run.xy + 2 * p;
    const std::int64_t none = mesh.x.cells * mesh.y.cells;
    int k = 0;
#if GEOM_VECTOR_SCAN && defined(__AVX2__)
    if (mesh.x.cells <= kNarrowCells && mesh.y.cells <= kNarrowCells) {
        // The same as the SSE2 lanes below, four points at a time.
        const __m256d scale_x = _mm256_set1_pd(mesh.x.scale), low_x = _mm256_set1_pd(mesh.x.low);
        const __m256d scale_y = _mm256_set1_pd(mesh.y.scale), low_y = _mm256_set1_pd(mesh.y.low);
        const __m256d per_x = _mm256_set1_pd(mesh.x.per_cell);
        const __m256d per_y = _mm256_set1_pd(mesh.y.per_cell);
        const __m256d last_x = _mm256_set1_pd(static_cast<double>(mesh.x.cells - 1));
        const __m256d last_y = _mm256_set1_pd(static_cast<double>(mesh.y.cells - 1));
        const __m256d xmin = _mm256_set1_pd(mesh.xmin), xmax = _mm256_set1_pd(mesh.xmax);
        const __m256d ymin = _mm256_set1_pd(mesh.ymin), ymax = _mm256_set1_pd(mesh.ymax);
        const __m256d zero = _mm256_setzero_pd();
        const __m256i columns = _mm256_set1_epi64x(mesh.x.cells);
        const __m256i outside = _mm256_set1_epi64x(none);
        for (; k + 4 <= block.count; k += 4) {
            const __m256d a = _mm256_loadu_pd(block.xy + 2 * k);
            const __m256d b = _mm256_loadu_pd(block.xy + 2 * k + 4);
            // (x0, x2, x1, x3) and (y0, y2, y1, y3), then in order.
            const __m256d x = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xd8);
            const __m256d y = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xd8);
            const __m256d in = _mm256_and_pd(
                _mm256_and_pd(_mm256_cmp_pd(x, xmin, _CMP_GE_OQ), _mm256_cmp_pd(x, xmax, _CMP_LE_OQ)),
                _mm256_and_pd(_mm256_cmp_pd(y, ymin, _CMP_GE_OQ), _mm256_cmp_pd(y, ymax, _CMP_LE_OQ)));
            const __m256d tx = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(x, scale_x), low_x), per_x);
            const __m256d ty = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(y, scale_y), low_y), per_y);
            const __m128i cx = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(tx, last_x), zero));
            const __m128i cy = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(ty, last_y), zero));
            const __m256i cell = _mm256_add_epi64(
                _mm256_mul_epu32(_mm256_cvtepu32_epi64(cy), columns), _mm256_cvtepu32_epi64(cx));
            const __m256i kept = _mm256_blendv_epi8(outside, cell, _mm256_castpd_si256(in));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(block.cell + k), kept);
            for (int l = 0; l < 4; ++l) {
                MESH_PREFETCH(mesh.cells + block.cell[k + l]);
            }
        }
    }
#elif GEOM_VECTOR_SCAN && defined(__SSE2__)
    if (mesh.x.cells <= kNarrowCells && mesh.y.cells <= kNarrowCells) {
        // Two points at a time, their x in one vector and their y in
        // another: Axis::cell of each as below, converted to 32 bits (each
        // at most cells - 1 < 2^31), and the cell's index cy * columns + cx
        // in 64-bit lanes (an unsigned product of 32-bit numbers).
        const __m128d scale_x = _mm_set1_pd(mesh.x.scale), low_x = _mm_set1_pd(mesh.x.low);
        const __m128d scale_y = _mm_set1_pd(mesh.y.scale), low_y = _mm_set1_pd(mesh.y.low);
        const __m128d per_x = _mm_set1_pd(mesh.x.per_cell), per_y = _mm_set1_pd(mesh.y.per_cell);
        const __m128d last_x = _mm_set1_pd(static_cast<double>(mesh.x.cells - 1));
        const __m128d last_y = _mm_set1_pd(static_cast<double>(mesh.y.cells - 1));
        const __m128d xmin = _mm_set1_pd(mesh.xmin), xmax = _mm_set1_pd(mesh.xmax);
        const __m128d ymin = _mm_set1_pd(mesh.ymin), ymax = _mm_set1_pd(mesh.ymax);
        const __m128d zero = _mm_setzero_pd();
        const __m128i columns = _mm_set1_epi64x(mesh.x.cells), outside = _mm_set1_epi64x(none);
        for (; k + 2 <= block.count; k += 2) {
            const __m128d a = _mm_loadu_pd(block.xy + 2 * k), b = _mm_loadu_pd(block.xy + 2 * k + 2);
            const __m128d x = _mm_unpacklo_pd(a, b), y = _mm_unpackhi_pd(a, b);
            const __m128d in = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(x, xmin), _mm_cmple_pd(x, xmax)),
                                          _mm_and_pd(_mm_cmpge_pd(y, ymin), _mm_cmple_pd(y, ymax)));
            // min and max take their second operand where the first is NaN,
            // as the clamps below do.
            const __m128d tx = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(x, scale_x), low_x), per_x);
            const __m128d ty = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(y, scale_y), low_y), per_y);
            const __m128i cx = _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(tx, last_x), zero));
            const __m128i cy = _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(ty, last_y), zero));
            const __m128i wide_x = _mm_unpacklo_epi32(cx, _mm_setzero_si128());
            const __m128i wide_y = _mm_unpacklo_epi32(cy, _mm_setzero_si128());
            const __m128i cell = _mm_add_epi64(_mm_mul_epu32(wide_y, columns), wide_x);
            const __m128i mask = _mm_castpd_si128(in);
            const __m128i kept = _mm_or_si128(_mm_and_si128(mask, cell), _mm_andnot_si128(mask, outside));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block.cell + k), kept);
            MESH_PREFETCH(mesh.cells + _mm_cvtsi128_si64(kept));
            MESH_PREFETCH(mesh.cells + _mm_cvtsi128_si64(_mm_unpackhi_epi64(kept, kept)));
        }
    }
#endif
#if GEOM_VECTOR_SCAN
    // Axis::cell of both coordinates at once.  The clamp to the last cell
    // comes before the conversion: the integer part of the smaller of t and
    // cells - 1 is what Axis::cell gives.  The clamp at 0 changes no point
    // of the box (t >= 0 there) and makes the conversion defined for any
    // point, even NaN (whose cell is then ignored).
    const MeshPair scale = {mesh.x.scale, mesh.y.scale}, low = {mesh.x.low, mesh.y.low};
    const MeshPair per_cell = {mesh.x.per_cell, mesh.y.per_cell};
    const MeshPair last = {static_cast<double>(mesh.x.cells - 1),
                           static_cast<double>(mesh.y.cells - 1)};
    const MeshPair box_low = {mesh.xmin, mesh.ymin}, box_high = {mesh.xmax, mesh.ymax};
    for (; k < block.count; ++k) {
        MeshPair point;
        std::memcpy(&point, block.xy + 2 * k, sizeof point);
        const MeshPairMask in = (point >= box_low) & (point <= box_high);  // NaN: outside
        const MeshPair t = (point * scale - low) * per_cell;
        const MeshPair below = t < last ? t : last;
        const MeshPair clamped = below > 0.0 ? below : 0.0;
        const std::int64_t cx = static_cast<std::int64_t>(clamped[0]);
        const std::int64_t cy = static_cast<std::int64_t>(clamped[1]);
        const std::int64_t inside = -(in[0] & in[1]);  // 1 in the box, else 0
        block.cell[k] = (cy * mesh.x.cells + cx - none) * inside + none;
        MESH_PREFETCH(mesh.cells + block.cell[k]);
    }
#else
    for (; k < block.count; ++k) {
        const std::int64_t cell = mesh.cell_of(block.xy[2 * k], block.xy[2 * k + 1]);
        block.cell[k] = cell >= 0 ? cell : none;
        MESH_PREFETCH(mesh.cells + block.cell[k]);
    }
#endif
}

// Step 2: each cell's first triangle (and so its record; the range of its
// rest is read by the points that need it, step 4).  A point outside the
// box reads the record past the last cell, which holds no triangle and an
// empty rest.
void block_ranges(const GeomMesh &mesh, Block &block) noexcept {
    for (int k = 0; k < block.count; ++k) {
        block.first[k] = mesh.cells[block.cell[k]].first;
        MESH_PREFETCH(mesh.triangles + (block.first[k] != kNoTriangle ? block.first[k] : 0));
    }
}

// Step 3, on an index larger than the caches only: each cell's rest, and
// the first triangles of it.
void block_ahead(const GeomMesh &mesh, const Block &block) noexcept {
    for (int k = 0; k < block.count; ++k) {
        const std::int64_t c = block.cell[k];
        const std::uint32_t first = mesh.cells[c].rest, last = mesh.cells[c + 1].rest;
        const std::uint32_t ahead = last - first < kAhead ? last : first + kAhead;
        for (std::uint32_t r = first; r < ahead; ++r) {
            MESH_PREFETCH(mesh.triangles + mesh.entries[r]);
        }
    }
}

// Step 4, first part: where[k] = edge_beyond of point k of a block for its
// cell's first triangle (for a point outside the box or in an empty cell,
// triangle 0, whose answer is then ignored); found[k] = that triangle if
// the point is strictly inside it by its bounds, else -1; the others
// with a first triangle listed in open.  Returns the points tested.  With
// GCC and Clang kLanes points at a time, in the lanes of a vector: each
// lane takes edge_beyond's operations in the same order, so the same
// values and the same answers; with heights (one field), also each
// point's height over that triangle, into z (used where found[k] is that
// triangle).
#if GEOM_VECTOR_SCAN
inline std::int64_t first_places(const GeomMesh &mesh, Block &block, std::int64_t *where,
                                 const double *heights) noexcept {
    typedef GeomVectorMask Integers;
    std::int64_t tested = 0;
    block.opened = 0;
    for (int k = 0; k < block.count; k += kLanes) {
        // Lanes past the block's last point take its last point again.
        int at[kLanes];
        const Triangle *t[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            at[l] = k + l < block.count ? k + l : block.count - 1;
            const std::uint32_t first = block.first[at[l]];
            t[l] = mesh.triangles + (first != kNoTriangle ? first : 0);
        }
        const Integers first = lanes_of<Integers>(
            [&](int l) { return static_cast<std::int64_t>(block.first[at[l]]); });
        const GeomVector px = lanes_of([&](int l) { return block.xy[2 * at[l]]; });
        const GeomVector py = lanes_of([&](int l) { return block.xy[2 * at[l] + 1]; });
        GeomVector n1, n2, det;
        numerators(px, py, lanes_of([&](int l) { return t[l]->x3; }),
                   lanes_of([&](int l) { return t[l]->y3; }),
                   lanes_of([&](int l) { return t[l]->y1; }),
                   lanes_of([&](int l) { return t[l]->a; }),
                   lanes_of([&](int l) { return t[l]->b; }),
                   lanes_of([&](int l) { return t[l]->d; }), n1, n2, det);
        // edge_numbers from the numerators.
        const GeomVector inward = lanes_of([&](int l) { return t[l]->inward(); });
        const GeomVector g1 = ((det - n1) - n2) * inward, g2 = n1 * inward, g3 = n2 * inward;
        const GeomVector s = lanes_of([&](int l) { return t[l]->bound(); }), low = -s;
        // The lanes of a comparison are 0 or -1.  edge_beyond's place is the
        // count of the edges from the first on up to one that the point is
        // beyond (n1 + n12 + n123, each 0 or 1), or -1 inside, where every
        // edge is not beyond: the count 3 or'ed with -1.
        const Integers some = first != static_cast<std::int64_t>(kNoTriangle);
        const Integers inside = (g1 > s) & (g2 > s) & (g3 > s) & some;
        const Integers not1 = ~(g1 < low), not12 = not1 & ~(g2 < low);
        const Integers not123 = not12 & ~(g3 < low);
        const Integers place = -(not1 + not12 + not123) | inside;
        const Integers found = (first & inside) | ~inside;
        std::memcpy(where + k, &place, sizeof place);  // past the last: ignored
        std::memcpy(block.found + k, &found, sizeof found);
        if (heights != nullptr) {
            GeomVector l1, l2, l3;
            geom_triangle_divide(n1, n2, det, l1, l2, l3);
            const GeomVector z = geom_triangle_blend(
                l1, l2, l3, lanes_of([&](int l) { return heights[t[l]->v1]; }),
                lanes_of([&](int l) { return heights[t[l]->v2]; }),
                lanes_of([&](int l) { return heights[t[l]->v3]; }));
            std::memcpy(block.z + k, &z, sizeof z);
        }
        if constexpr (kLanes <= 2) {
            // Two lanes: read from the vectors (cheaper than from memory).
            const int lanes = block.count - k < kLanes ? block.count - k : kLanes;
            for (int l = 0; l < lanes; ++l) {
                const int with = static_cast<int>(some[l] & 1);
                block.open[block.opened] = k + l;
                block.opened += with & static_cast<int>(~inside[l] & 1);
                tested += with;
            }
        }
    }
    if constexpr (kLanes > 2) {
        // More lanes: from memory, which is cheaper than taking each lane
        // out of its vector.
        for (int k = 0; k < block.count; ++k) {
            const int some = block.first[k] != kNoTriangle;
            block.open[block.opened] = k;
            block.opened += some & (block.found[k] < 0);
            tested += some;
        }
    }
    return tested;
}
#else
inline std::int64_t first_places(const GeomMesh &mesh, Block &block, std::int64_t *where,
                                 const double *) noexcept {
    std::int64_t tested = 0;
    block.opened = 0;
    for (int k = 0; k < block.count; ++k) {
        const std::uint32_t first = block.first[k];
        const int some = first != kNoTriangle;
        where[k] = opaque(edge_beyond(mesh.triangles[some ? first : 0], block.xy[2 * k],
                                      block.xy[2 * k + 1]));
        const int inside = (where[k] < 0) & some;
        block.found[k] = (static_cast<std::int64_t>(first) + 1) * inside - 1;
        block.open[block.opened] = k;
        block.opened += some - inside;
        tested += some;
    }
    return tested;
}
#endif

// The lowest index of a triangle of a cell that contains the point, or -1,
// for a point of the cell that is not strictly inside the cell's first
// triangle by its bounds (whose three tests are counted): the first, then
// the rest entries[rest .. end) in increasing order of index.  On a mesh
// that is not proven apart the first is the lowest index, so the scan
// stops at the first that contains the point.  On a mesh proven apart the
// first is a guess: a point that it contains (on or very near its
// boundary) may be in others too, and those of lower index come first.
std::int64_t scan_rest(const GeomMesh &mesh, std::uint32_t first, std::uint32_t rest,
                       std::uint32_t end, double px, double py, GeomSignTally &tally) noexcept {
    tally.tests -= 3;  // contains counts them again
    const bool held = contains(mesh.triangles[first], mesh.xy, px, py, tally);
    for (std::uint32_t r = rest; r < end; ++r) {
        const std::uint32_t u = mesh.entries[r];
        if (held && u > first) {
            break;  // none of the rest left is lower than the first
        }
        if (contains(mesh.triangles[u], mesh.xy, px, py, tally)) {
            return static_cast<std::int64_t>(u);
        }
    }
    return held ? static_cast<std::int64_t>(first) : -1;
}

// Step 4: found[k] = the lowest index of a triangle containing point k, or
// -1.  A point strictly inside its cell's first triangle by its bounds is
// answered by it: on a mesh not proven apart it is the lowest index in the
// cell, and on a mesh proven apart a point strictly inside one triangle is
// in no other.  That is seven in ten random points of a Delaunay
// triangulation.  On a mesh proven apart, the others try the neighbour
// across the edge of the first triangle they are beyond (nearly all of the
// rest are in it), then the rest of their cell, each without a branch on
// the outcome.  A point that no triangle holds strictly (on or very near an
// edge, or in no triangle), and any open point of a mesh not proven apart,
// is scanned.
void block_test(const GeomMesh &mesh, Block &block, const double *heights,
                GeomSignTally &tally) noexcept {
    std::int64_t where[kBlock + kLanes - 1];  // room for a last group of lanes
    tally.tests += 3 * first_places(mesh, block, where, heights);
    int open[kBlock];
    int opened = block.opened;
    std::memcpy(open, block.open, sizeof open);
    if (mesh.apart) {
        // The neighbours first fetched together, then tested.
        std::int64_t across[kBlock];
        for (int j = 0; j < opened; ++j) {
            const int k = open[j];
            const std::int64_t first = block.first[k];
            across[j] = where[k] < 3 ? mesh.neighbors[3 * first + where[k]] : -1;
            MESH_PREFETCH(mesh.triangles + (across[j] >= 0 ? across[j] : 0));
        }
        int left = 0;
        for (int j = 0; j < opened; ++j) {
            const int k = open[j];
            const std::int64_t next = across[j];
            const std::int64_t inside =
                opaque(strictly_inside(mesh.triangles[next >= 0 ? next : 0], block.xy[2 * k],
                                       block.xy[2 * k + 1]) &
                       (next >= 0));
            block.found[k] += (next + 1) * inside;
            open[left] = k;
            left += 1 - static_cast<int>(inside);
        }
        tally.tests += 3 * opened;
        opened = left;
    }
    for (int j = 0; j < opened; ++j) {
        const int k = open[j];
        const double px = block.xy[2 * k], py = block.xy[2 * k + 1];
        const std::uint32_t rest = mesh.cells[block.cell[k]].rest;
        const std::uint32_t end = mesh.cells[block.cell[k] + 1].rest;
        std::int64_t answer = -1;
        if (mesh.apart) {
            for (std::uint32_t r = rest; r < end; ++r) {
                const std::uint32_t u = mesh.entries[r];
                const std::int64_t inside = opaque(strictly_inside(mesh.triangles[u], px, py));
                answer += (static_cast<std::int64_t>(u) - answer) * inside;
            }
            tally.tests += 3 * static_cast<std::int64_t>(end - rest);
        }
        block.found[k] = answer >= 0
                             ? answer
                             : scan_rest(mesh, block.first[k], rest, end, px, py, tally);
    }
}

// Step 5 (heights): the heights of the vertices of the triangles found
// (whose records the tests have read).
void block_heights(const GeomMesh &mesh, const Block &block, const double *heights,
                   std::int64_t k) noexcept {
    // A vertex's row of k fields; its first and last fields' lines (two
    // lines for a row of 8 that does not start on a line's boundary).
    const std::int64_t last = k - 1;
    for (int b = 0; b < block.count; ++b) {
        if (block.found[b] >= 0) {
            const Triangle &v = mesh.triangles[block.found[b]];
            const double *z1 = heights + static_cast<std::int64_t>(v.v1) * k;
            const double *z2 = heights + static_cast<std::int64_t>(v.v2) * k;
            const double *z3 = heights + static_cast<std::int64_t>(v.v3) * k;
            MESH_PREFETCH(z1);
            MESH_PREFETCH(z2);
            MESH_PREFETCH(z3);
            if (last > 0) {
                MESH_PREFETCH(z1 + last);
                MESH_PREFETCH(z2 + last);
                MESH_PREFETCH(z3 + last);
            }
        }
    }
}

// Step 6 (heights): the heights of the points, into their rows of out.
// Each is geom_triangle's: its numerators from the record (numerators),
// then its divisions and blend, the same operations on the same doubles.
void block_interpolate(const GeomMesh &mesh, const Run &run, Block &block,
                       const double *heights, std::int64_t k, double *out) noexcept {
    const double none = std::numeric_limits<double>::quiet_NaN();
    int b = 0;
#if GEOM_VECTOR_SCAN
    if (k == 1) {
        // One field: the points answered by their cell's first triangle
        // have their heights in z (first_places); the others are computed
        // here, side by side in the lanes of a vector (a point in no
        // triangle takes triangle 0 and is then given NaN).
        for (int j = 0; j < block.opened; j += kLanes) {
            int at[kLanes];
            const Triangle *t[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                at[l] = block.open[j + l < block.opened ? j + l : block.opened - 1];
                const std::int64_t found = block.found[at[l]];
                t[l] = mesh.triangles + (found >= 0 ? found : 0);
            }
            const GeomVector px = lanes_of([&](int l) { return block.xy[2 * at[l]]; });
            const GeomVector py = lanes_of([&](int l) { return block.xy[2 * at[l] + 1]; });
            GeomVector n1, n2, det, l1, l2, l3;
            numerators(px, py, lanes_of([&](int l) { return t[l]->x3; }),
                       lanes_of([&](int l) { return t[l]->y3; }),
                       lanes_of([&](int l) { return t[l]->y1; }),
                       lanes_of([&](int l) { return t[l]->a; }),
                       lanes_of([&](int l) { return t[l]->b; }),
                       lanes_of([&](int l) { return t[l]->d; }), n1, n2, det);
            geom_triangle_divide(n1, n2, det, l1, l2, l3);
            const GeomVector z =
                geom_triangle_blend(l1, l2, l3, lanes_of([&](int l) { return heights[t[l]->v1]; }),
                                    lanes_of([&](int l) { return heights[t[l]->v2]; }),
                                    lanes_of([&](int l) { return heights[t[l]->v3]; }));
            for (int l = 0; l < kLanes; ++l) {
                block.z[at[l]] = z[l];  // a repeated last lane writes the same value again
            }
        }
        // The heights, or NaN in no triangle, into out: in order for a
        // run in its own order, a vector at a time.
        const GeomVector nan = geom_splat(none);
        for (; b + kLanes <= block.count; b += kLanes) {
            GeomVector z;
            GeomVectorMask found;
            std::memcpy(&z, block.z + b, sizeof z);
            std::memcpy(&found, block.found + b, sizeof found);
            const GeomVector value = found >= 0 ? z : nan;
            if (run.order == nullptr) {
                std::memcpy(out + block.base + b, &value, sizeof value);
            } else {
                for (int l = 0; l < kLanes; ++l) {
                    out[run.order[block.base + b + l]] = value[l];
                }
            }
        }
        for (; b < block.count; ++b) {
            out[run.index(block.base + b)] = block.found[b] >= 0 ? block.z[b] : none;
        }
        return;
    }
#endif
    for (; b < block.count; ++b) {
        const double px = block.xy[2 * b], py = block.xy[2 * b + 1];
        double *row = out + run.index(block.base + b) * k;
        const std::int64_t found = block.found[b];
        if (found < 0) {
            for (std::int64_t j = 0; j < k; ++j) {
                row[j] = none;
            }
            continue;
        }
        const Triangle &t = mesh.triangles[found];
        const double *z1 = heights + static_cast<std::int64_t>(t.v1) * k;
        const double *z2 = heights + static_cast<std::int64_t>(t.v2) * k;
        const double *z3 = heights + static_cast<std::int64_t>(t.v3) * k;
        // The same triangle for every field: its weights once, then the
        // fields' blends, lanes at a time.
        double n1, n2, det, l1, l2, l3;
        numerators(px, py, t.x3, t.y3, t.y1, t.a, t.b, t.d, n1, n2, det);
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        std::int64_t j = 0;
#if GEOM_VECTOR_SCAN
        const GeomVector w1 = geom_splat(l1), w2 = geom_splat(l2), w3 = geom_splat(l3);
        for (; j + kGeomVectorLanes <= k; j += kGeomVectorLanes) {
            GeomVector h1, h2, h3;
            std::memcpy(&h1, z1 + j, sizeof h1);
            std::memcpy(&h2, z2 + j, sizeof h2);
            std::memcpy(&h3, z3 + j, sizeof h3);
            const GeomVector z = geom_triangle_blend(w1, w2, w3, h1, h2, h3);
            std::memcpy(row + j, &z, sizeof z);
        }
#endif
        for (; j < k; ++j) {
            row[j] = geom_triangle_blend(l1, l2, l3, z1[j], z2[j], z3[j]);
        }
    }
}

// Two schedules of these steps.  On an index that the caches hold, the
// steps of locating a block follow one another (a block of points is enough
// for their misses to overlap, and spreading the steps over several blocks
// holds more lines than the first-level cache keeps), and the heights of a
// block are computed a block later.  On an index larger than the caches
// (the calls given scratch, see geom_mesh_scratch_bytes) every step lags
// one block behind the step before it, so that each miss has a block's
// work to arrive in.
constexpr int kDepth = 8;  // blocks in flight, at most

void write_found(const Run &run, const Block &block, std::int64_t *out) noexcept {
    for (int b = 0; b < block.count; ++b) {
        out[run.index(block.base + b)] = block.found[b];
    }
}

void locate_run(const GeomMesh &mesh, const Run &run, bool spread, std::int64_t *out,
                GeomSignTally &tally) noexcept {
    const std::int64_t count = (run.size + kBlock - 1) / kBlock;
    Block blocks[kDepth];
    if (!spread) {
        for (std::int64_t round = 0; round < count; ++round) {
            block_cells(mesh, run, round * kBlock, blocks[0]);
            block_ranges(mesh, blocks[0]);
            block_test(mesh, blocks[0], nullptr, tally);
            write_found(run, blocks[0], out);
        }
        return;
    }
    for (std::int64_t round = 0; round < count + 3; ++round) {
        if (round < count) {
            block_cells(mesh, run, round * kBlock, blocks[round % kDepth]);
        }
        if (round >= 1 && round - 1 < count) {
            block_ranges(mesh, blocks[(round - 1) % kDepth]);
        }
        if (round >= 2 && round - 2 < count) {
            block_ahead(mesh, blocks[(round - 2) % kDepth]);
        }
        if (round >= 3 && round - 3 < count) {
            Block &block = blocks[(round - 3) % kDepth];
            block_test(mesh, block, nullptr, tally);
            write_found(run, block, out);
        }
    }
}

void interpolate_run(const GeomMesh &mesh, const Run &run, bool spread, const double *heights,
                     std::int64_t k, double *out, GeomSignTally &tally) noexcept {
    const std::int64_t count = (run.size + kBlock - 1) / kBlock;
    Block blocks[kDepth];
    // The round at which a block reaches each step.  On an index larger
    // than the caches, the heights' lines are fetched a block after it is
    // located (its triangles' records, which hold the vertex indices, are
    // then at hand) and used a block later; on a smaller one the fetch
    // gains nothing (measured on heights of up to 1.3 MB) and is left out.
    const int ranges = spread ? 1 : 0, ahead = spread ? 2 : 0, test = spread ? 3 : 0;
    const int fetch = spread ? test + 1 : test, interpolate = fetch + 1;
    for (std::int64_t round = 0; round < count + interpolate; ++round) {
        if (round < count) {
            block_cells(mesh, run, round * kBlock, blocks[round % kDepth]);
        }
        if (round >= ranges && round - ranges < count) {
            block_ranges(mesh, blocks[(round - ranges) % kDepth]);
        }
        if (spread && round >= ahead && round - ahead < count) {
            block_ahead(mesh, blocks[(round - ahead) % kDepth]);
        }
        if (round >= test && round - test < count) {
            block_test(mesh, blocks[(round - test) % kDepth], k == 1 ? heights : nullptr, tally);
        }
        if (spread && round >= fetch && round - fetch < count) {
            block_heights(mesh, blocks[(round - fetch) % kDepth], heights, k);
        }
        if (round >= interpolate && round - interpolate < count) {
            block_interpolate(mesh, run, blocks[(round - interpolate) % kDepth], heights, k, out);
        }
    }
}

// Runs `visit(run, offset)` over the n points of a call, chunk by chunk and
// sorted where that pays (see above); `outside(p)` answers a point that a
// sorted chunk leaves out (outside the box).  The mesh has usable
// triangles: the callers answer a mesh without them before.
template <class Visit, class Outside>
void by_chunks(const GeomMesh &mesh, const double *xy, std::int64_t n, void *scratch,
               Visit visit, Outside outside) noexcept {
    if (scratch == nullptr) {
        visit(Run{xy, nullptr, n}, 0);
        return;
    }
    const SortScratch s(scratch);
    const int shift = bucket_shift(mesh);
    for (std::int64_t i = 0; i < n; i += kSortChunk) {
        const std::int64_t m = n - i < kSortChunk ? n - i : kSortChunk;
        const double *chunk = xy + 2 * i;
        if (in_cell_order(mesh, chunk, m, shift)) {
            visit(Run{chunk, nullptr, m}, i);
            continue;
        }
        const std::int64_t sorted = sort_chunk(mesh, chunk, m, shift, s);
        for (std::int64_t k = 0; k < m; ++k) {
            if (s.keys[k] == kOutside) {
                outside(i + k);
            }
        }
        visit(Run{s.xy, s.order, sorted}, i);
    }
}

}  // namespace

std::size_t geom_mesh_scratch_bytes(const GeomMesh *mesh, std::int64_t n) noexcept {
    return n >= kSortMin && mesh->usable > 0 && mesh->bytes >= kSortIndexBytes
               ? kGeomMeshScratchBytes
               : 0;
}

void geom_mesh_locate(const GeomMesh *mesh, const double *xy, std::int64_t n, std::int64_t *out,
                      GeomExactCounts *counts, void *scratch) noexcept {
    if (mesh->usable == 0) {
        // No triangle can hold a point; the blocks below read triangle 0
        // for the points they ignore, which a mesh of no triangles lacks.
        for (std::int64_t i = 0; i < n; ++i) {
            out[i] = -1;
        }
        return;
    }
    GeomSignTally tally;
    by_chunks(
        *mesh, xy, n, scratch,
        [&](const Run &run, std::int64_t offset) {
            locate_run(*mesh, run, scratch != nullptr, out + offset, tally);
        },
        [&](std::int64_t p) { out[p] = -1; });
    tally.commit(counts);
}

void geom_mesh_interpolate(const GeomMesh *mesh, const double *xy, std::int64_t n,
                           const double *heights, std::int64_t k, double *out,
                           GeomExactCounts *counts, void *scratch) noexcept {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (mesh->usable == 0) {  // as in geom_mesh_locate
        for (std::int64_t i = 0; i < n * k; ++i) {
            out[i] = none;
        }
        return;
    }
    GeomSignTally tally;
    by_chunks(
        *mesh, xy, n, scratch,
        [&](const Run &run, std::int64_t offset) {
            interpolate_run(*mesh, run, scratch != nullptr, heights, k, out + offset * k, tally);
        },
        [&](std::int64_t p) {
            for (std::int64_t j = 0; j < k; ++j) {
                out[p * k + j] = none;
            }
        });
    tally.commit(counts);
}

void geom_mesh_stats(const GeomMesh *mesh, GeomMeshStats *stats) noexcept {
    stats->vertices = mesh->vertices;
    stats->triangles = mesh->count;
    stats->usable = mesh->usable;
    stats->columns = mesh->x.cells;
    stats->rows = mesh->y.cells;
    stats->references = mesh->references;
    stats->largest_cell = mesh->largest_cell;
    stats->coarsened = mesh->coarsened;
    stats->apart = mesh->apart ? 1 : 0;
    stats->bytes = static_cast<std::int64_t>(mesh->bytes);
}
