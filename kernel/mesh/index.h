// The mesh's index as its queries read it: the triangles' records, the
// grid's axes and cells, and the tests of a point against a triangle.
// Internal to the kernel: mesh_build/build.cpp builds the index (cells.h, apart.h),
// and the queries (query.h) are compiled once per instruction set, each
// copy in its own file (query.cpp, query_avx2.cpp); everything here that
// holds code has internal linkage, so that no copy built for a wider
// instruction set can stand in for another.  What a query answers is
// said, plainly, by query_reference.h.
//
// The index.  The bounding box of the usable triangles (finite, not
// collinear) is cut into a grid of C columns and R rows of equal cells,
// about three cells per usable triangle, shaped like the box (C/R close to
// its width/height).  A cell lists the triangles that meet the rectangle of
// the points it holds: one in its record, which its queries test first, the
// rest in increasing order of index.  A triangle that contains a point
// meets that point's cell, so the cell lists it: a query finds the point's
// cell (two multiplications) and tests the cell's triangles in that order
// (block_test, query_blocks.h).  The first is the lowest index, except on
// a mesh proven apart (apart.h), where it is the one that holds the middle
// of the cell.  A
// point strictly inside the first by its bounds is answered by it (seven in
// ten random points of a Delaunay triangulation), and reads no entry.  A
// point outside the box is in no triangle and is refused by four
// comparisons, as is a NaN or infinite one.
//
// The cell of a coordinate x (axis_cell below; cells.cpp) is
// floor((x*s - lo*s) * per_cell), clamped to the last cell; s is a power of two that brings the box to a magnitude
// near 1 (so that nothing overflows, not even for a box from -DBL_MAX to
// DBL_MAX, and the width is never zero, not even among the subnormals).
// Every step of that formula is a correctly rounded operation by a positive
// constant, so it never decreases as x grows: the doubles of one cell form
// an interval, found by bisection over the doubles, and the points of a
// cell a rectangle whose corners are doubles.  Whether a triangle meets
// that rectangle is decided exactly (MeetsCells, cells.h), so no point can
// miss its triangle by rounding, and the cells along a long edge do not
// list the triangle beside it for nothing.
//
// Memory: 64 bytes per triangle (Triangle: one cache line, which a query
// reads once for its test and its heights), and 12 more for its
// neighbours on a mesh proven apart; 16 bytes per vertex (the copy of the
// vertices that the exact signs read); 8 bytes per cell (about 3 T cells)
// and 4 bytes per entry besides a cell's first: about 122 bytes per
// triangle for a proven Delaunay triangulation (9.4 pairs of a cell and a
// triangle per triangle, 3 of them in the records, and about V = T / 2),
// never more than 76 T + 16 V + 8 (3 T + 3) + 4 (24 T + 65536) + 4 (16 T
// + 65536) bytes and a few hundred more (the header, each array rounded up
// to whole cache lines, the children's records): the grid's entries have a
// budget of 24 T + 65536, counted by bounding box, and the children 16 T +
// 65536 words.
//
// Crowded cells.  The grid is laid over the box of the whole mesh, so one
// far vertex, a dense cluster or a long strip of slivers would leave the
// triangles crowded in a few cells.  Each cell that lists more than 16 is
// split into a grid of its own (Child below; mesh_build/refine.h), laid
// over the vertices inside it, and so on down to 8 levels: in a
// triangulation a query then descends a few records and tests a few
// triangles, whatever the spread of the vertices.  The children hold at
// most 16 words per usable triangle (a cell two, an entry one), and 65536
// more.
//
// The worst case.  A large triangle meets many cells; many large or long
// overlapping triangles could need far more entries than the budget.  When
// the count pass finds that, the grid is halved in both directions and
// counted again, until the entries fit (a grid of one cell holds T
// entries, so this ends after at most about log2(T) / 2 rounds): memory
// stays within the bound above for any mesh, and building takes at most
// O(V + T log T).  What degrades instead is the time of a query among
// triangles that overlap: no grid divides the triangles that all hold one
// point, so a cell can keep up to all T of them, and a query in that cell
// costs up to T containment tests (a point in k triangles, about k).
// Nothing else grows: no recursion, no allocation after the build.
#ifndef TESSARINTH_KERNEL_MESH_INDEX_H
#define TESSARINTH_KERNEL_MESH_INDEX_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/exact_filter.h"
#include "base/exact_sign.h"
#include "base/formulas.h"
#include "base/vector.h"
#include "mesh/mesh.h"

static_assert(FLT_EVAL_METHOD == 0,
              "the exact signs need double operations without excess precision");

// The index's records: data only.
namespace mesh_index {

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
};
static_assert(sizeof(Triangle) == 64, "one cache line per triangle");

// One axis of the grid, whose cell of a coordinate in [lo, hi] is
// axis_cell (cells.cpp describes the formula).
struct Axis {
    double scale = 1.0;     // a power of two
    double low = 0.0;       // lo * scale
    double per_cell = 0.0;  // cells / (hi*scale - lo*scale)
    std::int64_t cells = 0;
};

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

// A cell that lists too many triangles is split into a grid of its own (a
// child): its record's first is then kChildMark | j for child j, and it
// lists nothing itself (its rest is where the next cell's start).  Child j
// lays a grid of x.cells * y.cells cells, cells[base ..], over the points
// of its parent cell: the cell of a point is its clamped_cell along each
// axis (below), so the cells along the child's edges reach out to the
// parent's.  A child's cells come after its parent in the cells, so that
// a descent always moves forward and ends.  A triangle index is below
// 2^31 (kGeomMeshMaxCount): no first triangle looks like a mark.
constexpr std::uint32_t kChildMark = 0x80000000u;

struct Child {
    Axis x, y;
    std::int64_t base;
};

inline bool is_child(std::uint32_t first) noexcept {
    return first >= kChildMark && first != kNoTriangle;
}

}  // namespace mesh_index

struct GeomMesh {
    std::int64_t vertices = 0, count = 0, usable = 0;
    void *storage = nullptr;            // one allocation for everything below
    std::size_t bytes = 0;
    mesh_index::Triangle *triangles = nullptr;  // count of them
    const double *xy = nullptr;                 // the vertices, (x, y) each: for the exact signs
    mesh_index::Cell *cells = nullptr;          // columns * rows + 2 of them
    std::uint32_t *entries = nullptr;           // the cells' other triangle indices
    double xmin = HUGE_VAL, xmax = -HUGE_VAL, ymin = HUGE_VAL, ymax = -HUGE_VAL;
    mesh_index::Axis x, y;
    std::int64_t references = 0, largest_cell = 0, coarsened = 0;
    // Whether the interiors of the usable triangles are proven pairwise
    // disjoint: a point strictly inside one is then in no other.
    bool apart = false;
    // With apart: the triangle across each edge e of triangle t (1 -> 2,
    // 2 -> 3, 3 -> 1) at neighbors[3t + e], -1 where none shares it; a
    // block of its own.
    std::int32_t *neighbors = nullptr;
    // The cells that the records hold: the grid's columns * rows, the
    // record of the points outside the box and one to end it, the
    // children's cells, and one more to end the last.
    std::int64_t cell_count = 0;
    // The children (Child above), in the one block, and the most levels of
    // them that a point descends through past its grid cell.
    mesh_index::Child *children = nullptr;
    std::int64_t child_count = 0, depth = 0;
    // The grid by which large queries sort their points (query.h): at most
    // 2^16 cells (clamped_cell along each axis), over the box of the middle
    // of the vertices (all but the lowest and highest 1/1024 along each
    // axis, of a sample of them), so that a far vertex does not put every
    // point in one bucket.
    mesh_index::Axis sort_x, sort_y;
};

// A hint to fetch the cache line of an address.  GCC counts
// __builtin_prefetch as free of side effects, so a step that only
// prefetches (block_ahead, query_blocks.h) is dropped as dead code; on x86-64 the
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

using namespace mesh_index;

// The smaller and the larger of finite doubles (not std::fmin and fmax,
// which are calls where NaN rules must be kept).
inline double lesser(double a, double b) noexcept { return b < a ? b : a; }
inline double greater(double a, double b) noexcept { return b > a ? b : a; }

// The sign of a usable triangle's counter-clockwise orientation (1
// counter-clockwise, -1 clockwise), as a double: the sign that the edge
// numbers have inside.
inline double inward(const Triangle &t) noexcept {
    return std::copysign(1.0, static_cast<double>(t.signed_bound));
}
inline double bound(const Triangle &t) noexcept {
    return std::fabs(static_cast<double>(t.signed_bound));
}

// The cell of a coordinate x of the axis (see cells.cpp).
inline std::int64_t axis_cell(const Axis &axis, double x) noexcept {
    const double t = (x * axis.scale - axis.low) * axis.per_cell;  // >= 0 for x >= lo
    return t < static_cast<double>(axis.cells) ? static_cast<std::int64_t>(t) : axis.cells - 1;
}

// The cell of a coordinate x of a child's axis, any finite x of its parent
// cell: clamped at both ends, so that the child's first and last cells
// take the parent's points beyond the child's own box.  The formula is
// axis_cell's, and clamping keeps it non-decreasing in x.  A NaN t (which
// a finite x cannot give) would take the last cell.
inline std::int64_t clamped_cell(const Axis &axis, double x) noexcept {
    const double t = (x * axis.scale - axis.low) * axis.per_cell;
    return t < static_cast<double>(axis.cells) ? (t > 0.0 ? static_cast<std::int64_t>(t) : 0)
                                               : axis.cells - 1;
}

// Whether the point is in the mesh's box (a point outside it is in no
// triangle: the comparisons are false for NaN, and an infinite coordinate
// is outside the finite box), and its cell there, or -1 outside.
inline bool in_box(const GeomMesh &mesh, double px, double py) noexcept {
    return px >= mesh.xmin && px <= mesh.xmax && py >= mesh.ymin && py <= mesh.ymax;
}

inline std::int64_t cell_of(const GeomMesh &mesh, double px, double py) noexcept {
    return in_box(mesh, px, py) ? axis_cell(mesh.y, py) * mesh.x.cells + axis_cell(mesh.x, px)
                                : -1;
}

// The cell of a point of the cell c whose record's first is `first`: c
// itself, or the cell it falls in through the children.  Rare on a mesh
// of triangles of similar size (no cell is split), so one predicted jump.
inline std::int64_t leaf_cell(const GeomMesh &mesh, std::int64_t c, std::uint32_t first,
                              double px, double py) noexcept {
    while (is_child(first)) {
        const Child &child = mesh.children[first - kChildMark];
        c = child.base + clamped_cell(child.y, py) * child.x.cells + clamped_cell(child.x, px);
        first = mesh.cells[c].first;
    }
    return c;
}

// The cell that holds the point's triangles (through the children), or -1
// outside the box.
inline std::int64_t leaf_of(const GeomMesh &mesh, double px, double py) noexcept {
    const std::int64_t c = cell_of(mesh, px, py);
    return c < 0 ? c : leaf_cell(mesh, c, mesh.cells[c].first, px, py);
}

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
// remainder_bound for g1, build.cpp): a number beyond the bound has the
// exact sign.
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
    edge_numbers(px, py, t.x3, t.y3, t.y1, t.a, t.b, t.d, inward(t), g1, g2, g3);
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
    const double s = bound(t);  // one bound proves each edge's sign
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
    const int outside = inward(t) > 0.0 ? 1 : -1;  // the sign of an edge value outside: -side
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
    const double s = bound(t);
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
    const double s = bound(t);
    // Counts and products of the comparisons: no branch on where the point
    // is, which follows no pattern for random points (see opaque above).
    const int inside = (g1 > s) + (g2 > s) + (g3 > s) == 3;
    const int not1 = !(g1 < -s), not2 = !(g2 < -s), not3 = !(g3 < -s);
    return not1 * (1 + not2 * (1 + not3)) - 4 * inside;
}

}  // namespace

#endif  // TESSARINTH_KERNEL_MESH_INDEX_H
