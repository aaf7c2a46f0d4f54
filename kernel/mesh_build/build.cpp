// geom_mesh_build (mesh.h): the index of index.h, built in steps.
//
//   read    one pass over the triangles: their coordinates, exact
//           orientation, and the box of the usable ones;
//   apart   the proof that they do not overlap (apart.h), which decides
//           the order of each cell's triangles;
//   grid    the grid's shape, halved until the entries that the triangles'
//           bounding boxes would need fit the budget (index.h, the worst
//           case);
//   count   a second pass gives each usable triangle its filter bound and
//           counts each cell's entries by bounding box (an upper bound); a
//           prefix sum gives each cell its slots;
//   fill    a third puts in the slots the triangles that meet the cell
//           (MeetsCells, cells.h), in increasing order of index, noting in
//           each cell the first that holds its middle (two cells tested at
//           a time, and no jump on whether a cell keeps the triangle: which
//           do follows no pattern);
//   close   the mesh's one block: the triangles' records and the vertices
//           copied into it, the cells closed up into its entries, each
//           cell's first triangle moved to its record.
//
// A caller's stop (base/stop.h) is looked at every kGeomStopEvery steps of
// each pass over the triangles or the cells: when it says stop, the pass
// fails and the build returns kGeomMeshStopped, freed as on any failure.
//
// O(V + T) when the triangles are of similar size, as in a Delaunay
// triangulation of points of similar density: each then meets a few cells.
//
// While it is built, the triangles, the cells and the fill's slots (4 bytes
// per entry counted by bounding box) are blocks of their own, each owned
// by the build (Owned) and freed when it is done with them or fails: no
// exceptions are used, an allocation that fails is a null owner, and the
// build returns kGeomMeshNoMemory with nothing left allocated.  The mesh's
// one block is allocated once the entries kept are known, so that the
// pages it touches are the ones it keeps, and the allocator can hand back
// the same memory for the same mesh.
//
// Every operation on doubles below is rounded to nearest in the order
// written: the build sets -ffp-contract=off, and excess precision is
// refused (index.h).
#include "mesh/mesh.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "base/exact_filter.h"
#include "base/exact_sign.h"
#include "base/formulas.h"
#include "base/vector.h"
#include "mesh_build/apart.h"
#include "mesh_build/block.h"
#include "mesh_build/cells.h"
#include "mesh_build/records.h"
#include "mesh_build/refine.h"
#include "mesh/index.h"

namespace {

using namespace mesh_index;

// A block of malloc's that frees itself.
template <typename T>
using Owned = std::unique_ptr<T[], decltype(&std::free)>;

template <typename T>
Owned<T> allocate(std::size_t count) noexcept {
    return Owned<T>(static_cast<T *>(std::malloc(count * sizeof(T))), &std::free);
}

// Twice the entries that closing up copies for a cell of at most half
// that many: the room it needs past the entries and the slots.
constexpr std::uint32_t kCloseRun = 16;

// The build's blocks.

// What the steps hand on to each other.  On a failure the owners free
// what is left; on success the build frees each block once it is done
// with it, in the order of the steps.
struct Work {
    Owned<char> corner_block{nullptr, &std::free};
    Corners *corners = nullptr;  // count of them, on a multiple of kAlign
    std::int64_t columns = 0, rows = 0, cells = 0;  // the grid's
    std::int64_t total = 0;  // entries counted by bounding box
    // The cells while they are filled: each cell's first triangle (on a
    // mesh proven apart, the slot of the first that holds the middle of
    // the cell, kNoTriangle until one does) and its next slot.
    Owned<Cell> filled{nullptr, &std::free};
    Owned<std::uint32_t> start{nullptr, &std::free};  // each cell's first slot
    // The slots, kCloseRun more than the count (read by the closing up).
    Owned<std::uint32_t> slots{nullptr, &std::free};
    Refinement refinement;       // the children of the crowded cells
    GeomPacer *pacer = nullptr;  // each pass fails once it says stop
};

// Step read: the triangles' corners, sides and box.

// The corners in a block of their own while the grid is built.  The
// side alone until the bound is known (count).
bool read_triangles(GeomMesh &mesh, const double *xy, const std::int64_t *triangles,
                    Work &work) noexcept {
    const std::size_t corner_bytes =
        round_up(static_cast<std::size_t>(mesh.count) * sizeof(Corners));
    work.corner_block = allocate<char>(corner_bytes + kAlign);
    if (work.corner_block == nullptr) {
        return false;
    }
    Corners *const records = reinterpret_cast<Corners *>(aligned(work.corner_block.get()));
    work.corners = records;
    GeomSignTally tally;
    for (std::int64_t t = 0; t < mesh.count; ++t) {
        if (work.pacer->stop_at_step(t)) {
            return false;
        }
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
        r.signed_bound =
            side == 0 ? std::numeric_limits<float>::quiet_NaN() : (side < 0 ? 1.0f : -1.0f);
        if (side != 0) {
            ++mesh.usable;
            mesh.xmin = lesser(mesh.xmin, lesser(lesser(r.x1, r.x2), r.x3));
            mesh.xmax = greater(mesh.xmax, greater(greater(r.x1, r.x2), r.x3));
            mesh.ymin = lesser(mesh.ymin, lesser(lesser(r.y1, r.y2), r.y3));
            mesh.ymax = greater(mesh.ymax, greater(greater(r.y1, r.y2), r.y3));
        }
    }
    return true;
}

// Step grid: the grid's shape within the entries' budget.

// Entries that a grid would need, stopping once past the budget.
std::int64_t count_entries(const GeomMesh &mesh, const Corners *corners,
                           std::int64_t budget, GeomPacer &pacer) noexcept {
    std::int64_t total = 0;
    for (std::int64_t t = 0; t < mesh.count && total <= budget; ++t) {
        if (pacer.stop_at_step(t)) {
            return 0;  // the build stops after choose_grid
        }
        const Corners &triangle = corners[t];
        if (triangle.side() != 0) {
            const Span s = span_of(triangle, mesh.x, mesh.y);
            total += (s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1);
        }
    }
    return total;
}

// About three cells per usable triangle, shaped like the box or like its
// triangles (fewest_entries, cells.h), halved in both directions until the entries counted by bounding box fit the
// budget (a grid of one cell holds T entries: at most about log2(T) / 2
// rounds).  No usable triangle: a grid of no cells.
void choose_grid(GeomMesh &mesh, Work &work) noexcept {
    std::int64_t columns = 0, rows = 0, total = 0;
    if (mesh.usable > 0) {
        const double cells = 3.0 * static_cast<double>(mesh.usable);
        const std::int64_t budget_wide = 24 * mesh.usable + 65536;
        const std::int64_t budget = budget_wide < 0xffffffffLL ? budget_wide : 0xffffffffLL;
        // The shapes are compared by counts that stop well past the budget
        // (a count cut at the budget would hide what a shape gains).
        const std::int64_t ceiling = 64 * budget;
        const auto count = [&](std::int64_t c, std::int64_t r, std::int64_t most) {
            mesh.x = make_axis(mesh.xmin, mesh.xmax, c);
            mesh.y = make_axis(mesh.ymin, mesh.ymax, r);
            return count_entries(mesh, work.corners, most < ceiling ? most : ceiling, *work.pacer);
        };
        columns = static_cast<std::int64_t>(grid_columns(mesh, cells));
        fewest_entries(cells, mesh.usable, columns, rows, total, count);
        for (;;) {
            mesh.x = make_axis(mesh.xmin, mesh.xmax, columns);  // the last count may be another shape's
            mesh.y = make_axis(mesh.ymin, mesh.ymax, rows);
            if (total <= budget || (columns == 1 && rows == 1)) {
                break;
            }
            columns = columns > 1 ? columns / 2 : 1;
            rows = rows > 1 ? rows / 2 : 1;
            ++mesh.coarsened;
            total = count(columns, rows, budget);
        }
    }
    work.columns = columns;
    work.rows = rows;
    work.cells = columns * rows;
    work.total = total;
}

// Step count: the bounds, and each cell's slots.

// Count and prefix sum, in increasing order of triangle index: the counts
// and then each cell's first slot in start, and each cell's next slot in
// its record's rest for the fill.  The triangles come in no order of place
// (a Delaunay triangulation's are scattered), so each step of these passes
// touches a line of its own.  The count also gives each usable triangle
// its edges' bound, now that the box is known (the proof and the grid read
// only its side).
bool count_cells(const GeomMesh &mesh, Work &work) noexcept {
    const std::size_t cells = static_cast<std::size_t>(work.cells);
    work.filled = allocate<Cell>(cells + 2);
    if (work.filled == nullptr) {
        return false;
    }
    work.start = allocate<std::uint32_t>(cells + 1);
    if (work.start == nullptr) {
        return false;
    }
    std::uint32_t *const start = work.start.get();
    std::memset(start, 0, (cells + 1) * 4);
    const double x0 = mesh.xmin, x1 = mesh.xmax, y0 = mesh.ymin, y1 = mesh.ymax;
    for (std::int64_t t = 0; t < mesh.count; ++t) {
        if (work.pacer->stop_at_step(t)) {
            return false;
        }
        Corners &r = work.corners[t];
        if (r.side() == 0) {
            continue;
        }
        r.signed_bound = signed_bound(r, x0, x1, y0, y1);
        const Span s = span_of(r, mesh.x, mesh.y);
        for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
            std::uint32_t *row = start + cy * work.columns + 1;
            for (std::int64_t cx = s.x0; cx <= s.x1; ++cx) {
                ++row[cx];
            }
        }
    }
    Cell *const filled = work.filled.get();
    for (std::int64_t c = 0; c < work.cells; ++c) {
        start[c + 1] += start[c];
        filled[c] = {kNoTriangle, start[c]};
    }
    return true;
}

// Step fill: the triangles that meet each cell.

// Each cell's slots are its bounding-box count; a cell keeps only the
// triangles that meet the doubles of its range (MeetsCells), in
// increasing order of index.  On a mesh proven apart, the record's first
// holds meanwhile the slot of the first triangle that holds the middle of
// the cell.  Each visited cell's slot at its rest is written whether the
// triangle is kept or not, and rest advances by 0 or 1: that slot is the
// cell's (the triangles of lower index that covered the cell took at most
// the slots before it, and this one is counted too), and a triangle not
// kept leaves it to be written again.
struct Fill {
    Cell *cells;
    std::uint32_t *slots;
    std::int64_t columns;
    bool guess;  // whether to note the first triangle that holds each middle
    // The record and the slot of the cell past a row's last, which keeps
    // nothing (see meeting).
    Cell spare = {kNoTriangle, 0};
    std::uint32_t spare_entry = 0;
};

// Without the cells' ranges (no memory for them): every cell of the
// triangle's bounding box keeps it.
void fill_box(Fill &fill, const Span &s, std::uint32_t index) noexcept {
    for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
        for (std::int64_t cx = s.x0; cx <= s.x1; ++cx) {
            fill.slots[fill.cells[cy * fill.columns + cx].rest++] = index;
        }
    }
}

// The cells of the box that the triangle meets keep it.  The cells of the
// triangle's vertices need no shortcut: each vertex is a point of its
// cell's rectangle (cell_starts), so the exact test finds that the
// triangle meets it.
void fill_meeting(Fill &fill, const CellRanges &ranges, const Corners &r, const Span &s,
                  std::uint32_t index, GeomSignTally &tally) noexcept {
    MeetsCells meets(r, ranges);
    for (std::int64_t cy = s.y0; cy <= s.y1; ++cy) {
        // A row without doubles keeps nothing.
        const int filled = meets.row(ranges, cy) ? 0x3f : 0x30;
        Cell *row = fill.cells + cy * fill.columns;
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
            Cell &cell = *(real ? row + cx : &fill.spare);
            std::uint32_t *const list = real ? fill.slots : &fill.spare_entry;
            const std::uint32_t slot = cell.rest;
            list[slot] = index;
            cell.rest = slot + static_cast<std::uint32_t>(opaque(keep));
            if (fill.guess) {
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

bool fill_cells(const GeomMesh &mesh, Work &work) noexcept {
    RangesBlock block(nullptr, &std::free);  // freed on return, before the mesh's block
    CellRanges found;
    const bool pruned = cell_ranges(mesh, block, found);
    // A copy that nothing else sees, which the fill's loop can keep in
    // registers: read from the object that cell_ranges wrote (out of
    // line), MeetsCells' setup of each triangle made the build 8% slower
    // (measured).
    const CellRanges ranges = found;
    work.slots = allocate<std::uint32_t>(static_cast<std::size_t>(work.total) + kCloseRun);
    if (work.slots == nullptr) {
        return false;
    }
    std::memset(work.slots.get() + work.total, 0, kCloseRun * 4);
    Fill fill{work.filled.get(), work.slots.get(), work.columns, mesh.apart && pruned};
    const Axis x_axis = mesh.x, y_axis = mesh.y;
    GeomSignTally tally;
    for (std::int64_t t = 0; t < mesh.count; ++t) {
        if (work.pacer->stop_at_step(t)) {
            return false;
        }
        const Corners &r = work.corners[t];
        if (r.side() == 0) {
            continue;
        }
        const Span s = span_of(r, x_axis, y_axis);
        const std::uint32_t index = static_cast<std::uint32_t>(t);
        if (pruned) {
            fill_meeting(fill, ranges, r, s, index, tally);
        } else {
            fill_box(fill, s, index);
        }
    }
    return true;
}

// Step close: the mesh's one block.

// The cells: the grid's, the record of the points outside the box and one
// to end it, the children's, and one to end the last of them.
std::int64_t cell_count(const Work &work) noexcept {
    return work.cells + 2 + work.refinement.cells() + 1;
}

// The mesh's block (block.h), for the entries the cells keep: all but
// each cell's first, which moves to its record, and the children's.
Layout layout_of(const GeomMesh &mesh, const Work &work) noexcept {
    const Cell *const filled = work.filled.get();
    const std::uint32_t *const start = work.start.get();
    std::size_t kept_entries = static_cast<std::size_t>(work.refinement.entries());
    for (std::int64_t c = 0; c < work.cells && !work.pacer->stop_at_step(c); ++c) {
        const std::uint32_t size = filled[c].rest - start[c];
        const bool split = work.refinement.split_of(c) >= 0;
        kept_entries += split ? 0u : size - (size != 0 ? 1u : 0u);
    }
    // What the close-up writes past the grid's last entry (close_cells) lands
    // among the children's entries or records, which are written after it,
    // or in the room past the block's end, which shrink drops.
    return block_layout(static_cast<std::size_t>(mesh.count),
                        static_cast<std::size_t>(mesh.vertices),
                        static_cast<std::size_t>(cell_count(work)), kept_entries,
                        static_cast<std::size_t>(work.refinement.children()));
}

// Closing up, each cell's first triangle goes to its record: the lowest
// index, or on a mesh proven apart the first that holds the middle of
// the cell (if any does); the rest stay in increasing order of index.
bool close_cells(GeomMesh &mesh, const Work &work) noexcept {
    Cell *const kept_cells = mesh.cells;
    std::uint32_t *const entries = mesh.entries;
    const Cell *const filled = work.filled.get();
    const std::uint32_t *const start = work.start.get(), *const slots = work.slots.get();
    std::uint32_t written = 0;
    std::int64_t nonempty = 0;
    std::uint32_t largest = 0;
    const bool split = work.refinement.children() > 0;
    for (std::int64_t c = 0; c < work.cells; ++c) {
        if (work.pacer->stop_at_step(c)) {
            return false;
        }
        const Cell cell = filled[c];
        const std::uint32_t from = start[c], size = cell.rest - from;
        if (split && work.refinement.split_of(c) >= 0) {
            kept_cells[c] = {kChildMark | static_cast<std::uint32_t>(work.refinement.split_of(c)),
                             written};
            continue;
        }
        largest = size > largest ? size : largest;
        const std::uint32_t pick = cell.first == kNoTriangle ? 0 : cell.first - from;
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
    // The end of the last cell's rest, and an empty cell past it for the
    // points outside the box (block_ranges, query_blocks.h); then the
    // children's cells, and the end of the last.
    kept_cells[work.cells] = {kNoTriangle, written};
    kept_cells[work.cells + 1] = {kNoTriangle, written};
    std::int64_t most = largest, references = written + nonempty;
    work.refinement.write(mesh, work.cells + 2, &written, mesh.children, &most, &references);
    mesh.child_count = work.refinement.children();
    mesh.cell_count = cell_count(work);
    mesh.largest_cell = most;
    mesh.references = references;
    return true;
}

// The mesh's block, now that the entries kept are known, with room for
// kCloseRun more entries, which the closing up may write past the last
// and shrink then drops: the triangles' records and the vertices copied
// into it (the corners are then freed), and the cells closed up into it.
// The bytes the mesh holds with a block of `block` bytes: the mesh itself,
// the block, and a proven mesh's neighbours (a block of their own, 3 T
// entries).
std::size_t held_bytes(const GeomMesh &mesh, std::size_t block) noexcept {
    const std::size_t neighbors =
        mesh.neighbors != nullptr ? static_cast<std::size_t>(mesh.count) * 3 * sizeof(std::int32_t) : 0;
    return sizeof(GeomMesh) + block + neighbors;
}

bool close_up(GeomMesh &mesh, const double *xy, Work &work, Layout &at) noexcept {
    at = layout_of(mesh, work);
    const std::size_t bytes = at.kept + kCloseRun * 4 + kAlign;
    void *const block = work.pacer->stopped() ? nullptr : std::malloc(bytes);
    if (block == nullptr) {
        return false;
    }
    mesh.storage = block;  // the mesh's own from here: geom_mesh_free frees it
    mesh.bytes = held_bytes(mesh, bytes);
    char *const base = aligned(block);
    Triangle *const queried = reinterpret_cast<Triangle *>(base);
    for (std::int64_t t = 0; t < mesh.count; ++t) {
        if (work.pacer->stop_at_step(t)) {
            return false;  // the mesh's block is freed with the mesh
        }
        queried[t] = query_record(work.corners[t]);
    }
    if (mesh.vertices > 0) {
        std::memcpy(base + at.vertices, xy, static_cast<std::size_t>(mesh.vertices) * 2 * sizeof(double));
    }
    work.corner_block.reset();
    work.corners = nullptr;
    place(mesh, base, at);
    return close_cells(mesh, work);
}

// Gives the mesh's block room for the bytes kept after its aligned start,
// dropping the room past the entries.  realloc may move the block and
// with it the alignment of its start: the kept bytes are then moved to the
// new aligned start.  On failure the block is as it was (and keeps the
// room).
void shrink(GeomMesh &mesh, const Layout &at) noexcept {
    // The offset of the aligned start, taken as numbers before the call.
    const std::ptrdiff_t old_offset =
        static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(mesh.triangles) -
                                    reinterpret_cast<std::uintptr_t>(mesh.storage));
    void *const grown = std::realloc(mesh.storage, at.kept + kAlign);
    if (grown == nullptr) {
        return;
    }
    char *const block = static_cast<char *>(grown);
    char *const base = aligned(block);
    if (base - block != old_offset) {
        std::memmove(base, block + old_offset, at.kept);
    }
    mesh.storage = grown;
    mesh.bytes = held_bytes(mesh, at.kept + kAlign);
    place(mesh, base, at);
}

// A mesh of no triangles yet, owned: geom_mesh_free frees it and whatever
// blocks it holds.
using MeshOwner = std::unique_ptr<GeomMesh, decltype(&geom_mesh_free)>;

MeshOwner new_mesh(std::int64_t v, std::int64_t count) noexcept {
    void *const memory = std::malloc(sizeof(GeomMesh));
    MeshOwner mesh(memory != nullptr ? new (memory) GeomMesh() : nullptr, &geom_mesh_free);
    if (mesh != nullptr) {
        mesh->vertices = v;
        mesh->count = count;
    }
    return mesh;
}

}  // namespace

GeomMesh *geom_mesh_build(const double *xy, std::int64_t v, const std::int64_t *triangles,
                          std::int64_t count, int *status, std::int64_t *bad_triangle,
                          const GeomStop *stop) noexcept {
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
    *status = kGeomMeshNoMemory;  // until the mesh is built
    MeshOwner mesh = new_mesh(v, count);
    GeomPacer pacer(stop);
    Work work;
    work.pacer = &pacer;
    // A step that fails leaves a stop's status if the stop said stop.
    const auto failed = [&]() -> GeomMesh * {
        *status = pacer.stopped() ? kGeomMeshStopped : kGeomMeshNoMemory;
        return nullptr;
    };
    if (mesh == nullptr || !read_triangles(*mesh, xy, triangles, work)) {
        return failed();
    }
    // The proof reads the triangles' vertex indices and sides alone, and
    // its work is freed before the grid is built.
    prove_apart(*mesh, work.corners, xy, pacer);
    if (pacer.stopped()) {
        return failed();
    }
    choose_grid(*mesh, work);
    sorting_grid(*mesh, xy, v);
    Layout at;
    if (pacer.stopped() || !count_cells(*mesh, work) || !fill_cells(*mesh, work)) {
        return failed();
    }
    // Without the memory to split its crowded cells the mesh is closed up
    // without children: slower where they are, as correct.  Stopped, it
    // fails in the close-up.
    if (!work.refinement.run(*mesh, work.corners, work.filled.get(), work.start.get(),
                             work.slots.get(), pacer)) {
        work.refinement.clear();
    }
    if (!close_up(*mesh, xy, work, at)) {
        return failed();
    }
    work.slots.reset();
    work.start.reset();
    work.filled.reset();
    shrink(*mesh, at);
    *status = kGeomMeshOk;
    return mesh.release();
}

void geom_mesh_free(GeomMesh *mesh) noexcept {
    if (mesh != nullptr) {
        std::free(mesh->storage);
        std::free(mesh->neighbors);
        mesh->~GeomMesh();
        std::free(mesh);
    }
}

void geom_mesh_stats(const GeomMesh *mesh, GeomMeshStats *stats) noexcept {
    stats->vertices = mesh->vertices;
    stats->triangles = mesh->count;
    stats->usable = mesh->usable;
    stats->columns = mesh->x.cells;
    stats->rows = mesh->y.cells;
    stats->references = mesh->references;
    stats->largest_cell = mesh->largest_cell;
    stats->children = mesh->child_count;
    stats->depth = mesh->depth;
    stats->coarsened = mesh->coarsened;
    stats->apart = mesh->apart ? 1 : 0;
    stats->bytes = static_cast<std::int64_t>(mesh->bytes);
}
