// Refinement (refine.h): the children of the crowded cells.
//
// The crowded cells of the grid are each split (split_cell), and the
// crowded cells of each child in turn, breadth first; the close-up of the
// build then writes the children's cells, entries and records into the
// mesh's one block (Refinement::write), after the grid's.  A child's
// triangles are those of its parent cell that meet its cells, decided
// exactly as the grid's own (MeetsCells, cells.h): each child cell's
// points form a rectangle whose corners are doubles, the intersection of
// its parent's rectangle with the child's own ranges along each axis
// (cell_ranges over the parent's rectangle), so no point can miss its
// triangle there either.
//
// Every operation on doubles below is rounded to nearest in the order
// written: the build sets -ffp-contract=off, and excess precision is
// refused (index.h).
#include "mesh_build/refine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/exact_sign.h"
#include "mesh_build/apart.h"
#include "mesh_build/cells.h"

namespace {

using namespace mesh_index;

// An object on malloc, and its end: no operator new or delete, so that the
// module needs nothing of the C++ runtime's allocation (its sized delete
// is newer than the oldest runtimes a wheel serves).
template <typename T>
T *make_one() noexcept {
    void *const memory = std::malloc(sizeof(T));
    return memory != nullptr ? new (memory) T() : nullptr;
}

template <typename T>
void end_one(T *object) noexcept {
    if (object != nullptr) {
        object->~T();
        std::free(object);
    }
}

// A growable array of trivially copyable values, on malloc: a growth that
// fails is false and leaves the array as it was (no exceptions).
template <typename T>
class Grow {
  public:
    Grow() = default;
    Grow(const Grow &) = delete;
    Grow &operator=(const Grow &) = delete;
    ~Grow() { std::free(data_); }

    bool reserve(std::size_t n) noexcept {
        if (n <= capacity_) {
            return true;
        }
        T *const grown = static_cast<T *>(std::realloc(data_, n * sizeof(T)));
        if (grown == nullptr) {
            return false;
        }
        data_ = grown;
        capacity_ = n;
        return true;
    }
    bool resize(std::size_t n) noexcept {
        if (!reserve(n)) {
            return false;
        }
        size_ = n;
        return true;
    }
    bool push(T value) noexcept {
        if (size_ == capacity_ && !reserve(capacity_ > 0 ? 2 * capacity_ : 64)) {
            return false;
        }
        data_[size_++] = value;
        return true;
    }
    void clear() noexcept { size_ = 0; }
    T *data() noexcept { return data_; }
    const T *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    // Any integer index, in range by the caller's loop.
    template <typename I>
    T &operator[](I i) noexcept {
        return data_[static_cast<std::size_t>(i)];
    }
    template <typename I>
    const T &operator[](I i) const noexcept {
        return data_[static_cast<std::size_t>(i)];
    }

  private:
    T *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// The rectangle of the points of a cell: its first and last doubles along
// each axis.
struct Region {
    double x0, x1, y0, y1;
};

// A child grid while it is built: each cell's triangles in increasing
// order of index (lists[start[c] .. start[c + 1])), its first (the lowest,
// or on a mesh proven apart the lowest that holds the cell's middle, if
// any; kNoTriangle for an empty cell), the grid that splits it (-1 if
// none), and its cells' rectangles, kept for the children's regions.
struct Grid {
    Axis x, y;
    std::int64_t cells = 0;
    int depth = 0;
    Grow<std::uint32_t> start, lists, first;
    Grow<std::int32_t> split;
    RangesBlock block{nullptr, &std::free};
    CellRanges ranges;
    std::int64_t base = 0;  // its first cell's place in the mesh's cells
};

// The grids of the mesh's children, each its own allocation (a Grid holds
// owners, which cannot be moved by realloc), freed with the set.
class Grids {
  public:
    Grids() = default;
    Grids(const Grids &) = delete;
    Grids &operator=(const Grids &) = delete;
    ~Grids() {
        for (std::size_t g = 0; g < all_.size(); ++g) {
            end_one(all_[g]);
        }
    }
    // A new empty grid, owned by the set, or null.
    Grid *add() noexcept {
        if (!all_.reserve(all_.size() + 1)) {
            return nullptr;
        }
        Grid *const grid = make_one<Grid>();
        if (grid != nullptr) {
            all_.push(grid);  // room was reserved
        }
        return grid;
    }
    void drop_last() noexcept {
        end_one(all_[all_.size() - 1]);
        all_.resize(all_.size() - 1);
    }
    std::size_t size() const noexcept { return all_.size(); }
    Grid &operator[](std::size_t g) noexcept { return *all_[g]; }

  private:
    Grow<Grid *> all_;
};

// A child's cells of one triangle's bounding box, clamped to the child.
Span clamped_span(const Corners &t, const Axis &x, const Axis &y) noexcept {
    const double lx = lesser(lesser(t.x1, t.x2), t.x3);
    const double hx = greater(greater(t.x1, t.x2), t.x3);
    const double ly = lesser(lesser(t.y1, t.y2), t.y3);
    const double hy = greater(greater(t.y1, t.y2), t.y3);
    return {clamped_cell(x, lx), clamped_cell(x, hx), clamped_cell(y, ly), clamped_cell(y, hy)};
}

// The box of the vertices of the triangles that lie in the region, along
// each axis, or the region's own extent along an axis where they do not
// span a width: the box a child's grid is laid over.
Region vertex_box(const Corners *corners, const std::uint32_t *list, std::size_t n,
                  const Region &r) noexcept {
    Region b = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    for (std::size_t i = 0; i < n; ++i) {
        const Corners &t = corners[list[i]];
        const double v[3][2] = {{t.x1, t.y1}, {t.x2, t.y2}, {t.x3, t.y3}};
        for (int k = 0; k < 3; ++k) {
            const double x = v[k][0], y = v[k][1];
            if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) {
                b = {lesser(b.x0, x), greater(b.x1, x), lesser(b.y0, y), greater(b.y1, y)};
            }
        }
    }
    if (!(b.x1 > b.x0)) {
        b.x0 = r.x0;
        b.x1 = r.x1;
    }
    if (!(b.y1 > b.y0)) {
        b.y0 = r.y0;
        b.y1 = r.y1;
    }
    return b;
}

// The state of the split.
struct Splitter {
    const GeomMesh &mesh;
    const Corners *corners;
    std::uint32_t split_above;  // a cell that lists more is split
    double per_triangle;        // a child's cells per triangle listed
    std::int64_t budget;  // words the children may still take
    Grow<std::uint32_t> pairs_cell, pairs_triangle, count, middle;  // the fill's scratch
};

// The pairs (cell, triangle) of a child over `box`, columns x rows, of
// the n triangles of `list`: by bounding box, the count (stopping past
// `most`).
std::int64_t boxed_pairs(const Corners *corners, const std::uint32_t *list, std::size_t n,
                         const Axis &x, const Axis &y, std::int64_t most) noexcept {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < n && total <= most; ++i) {
        const Span s = clamped_span(corners[list[i]], x, y);
        total += (s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1);
    }
    return total;
}

// Fills the grid (its axes, cells and ranges set) with the triangles of
// `list` that meet each cell, in increasing order of index; `most`: the
// pairs counted by bounding box, at least those kept.  False if memory
// runs out.
bool fill_grid(Splitter &s, Grid &g, const std::uint32_t *list, std::size_t n,
               std::int64_t most) noexcept {
    const GeomMesh &mesh = s.mesh;
    const std::size_t cells = static_cast<std::size_t>(g.cells);
    if (!g.first.resize(cells) || !g.split.resize(cells) || !g.start.resize(cells + 1) ||
        !s.middle.resize(cells) || !s.count.resize(cells) ||
        !s.pairs_cell.resize(static_cast<std::size_t>(most)) ||
        !s.pairs_triangle.resize(static_cast<std::size_t>(most))) {
        return false;
    }
    for (std::size_t c = 0; c < cells; ++c) {
        g.first[c] = s.middle[c] = kNoTriangle;
        g.split[c] = -1;
    }
    std::uint32_t *const pair_cell = s.pairs_cell.data();
    std::uint32_t *const pair_triangle = s.pairs_triangle.data();
    std::size_t pairs = 0;
    GeomSignTally tally;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t t = list[i];
        const Corners &corners = s.corners[t];
        const Span span = clamped_span(corners, g.x, g.y);
        MeetsCells meets(corners, g.ranges);
        for (std::int64_t cy = span.y0; cy <= span.y1; ++cy) {
            if (!meets.row(g.ranges, cy)) {
                continue;  // a row without doubles
            }
            for (std::int64_t cx = span.x0; cx <= span.x1; ++cx) {
                // The rounded values first, the exact signs where they
                // leave it open (as the grid's fill).
                const int bits = meets.sure(g.ranges, cx);
                if ((bits & 1) == 0 && ((bits & 2) == 0 || !meets(g.ranges, cx, tally))) {
                    continue;
                }
                const std::uint32_t c = static_cast<std::uint32_t>(cy * g.x.cells + cx);
                pair_cell[pairs] = c;
                pair_triangle[pairs] = t;
                ++pairs;
                // The first: the lowest index, or on a mesh proven apart
                // the lowest that holds the middle of the cell, if one does
                // (a guess, which decides no answer: see scan_rest).
                g.first[c] = g.first[c] == kNoTriangle ? t : g.first[c];
                if (mesh.apart && s.middle[c] == kNoTriangle && meets.holds_middle(g.ranges, cx)) {
                    s.middle[c] = t;
                }
            }
        }
    }
    for (std::size_t c = 0; c < cells && mesh.apart; ++c) {
        g.first[c] = s.middle[c] != kNoTriangle ? s.middle[c] : g.first[c];
    }
    // A counting sort by cell, stable: each cell's triangles stay in
    // increasing order of index.
    if (!g.lists.resize(pairs)) {
        return false;
    }
    std::memset(g.start.data(), 0, (cells + 1) * sizeof(std::uint32_t));
    for (std::size_t p = 0; p < pairs; ++p) {
        ++g.start[pair_cell[p] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) {
        g.start[c + 1] += g.start[c];
    }
    std::memcpy(s.count.data(), g.start.data(), cells * sizeof(std::uint32_t));
    for (std::size_t p = 0; p < pairs; ++p) {
        g.lists[s.count[pair_cell[p]]++] = pair_triangle[p];
    }
    return true;
}

// The grid of the n triangles of `list` (increasing index) over the cell
// of region r, laid over `box`, shaped as the grid is (fewest_entries,
// cells.h): true with the grid filled if it divides them (its fullest cell
// lists fewer than n) within the budgets; false, with *failed set where
// memory ran out, otherwise.
bool try_grid(Splitter &s, Grid &g, const std::uint32_t *list, std::size_t n, const Region &r,
              const Region &box, bool *failed) noexcept {
    // Two cells per triangle listed (some are the parent's neighbours,
    // which reach in only partly; refine.h: eight on a mesh left
    // unproven), and below 2^31.  Measured on the meshes of bench/mesh.py:
    // three per triangle (as the grid) took 1.1x the bytes and gained
    // 5-10% in the queries of a far vertex or a cluster.
    const double wanted = std::fmin(s.per_triangle * static_cast<double>(n), 0x1p30);
    const std::int64_t limit = 24 * static_cast<std::int64_t>(n) + 4096;
    const auto count = [&](std::int64_t c, std::int64_t rows, std::int64_t most) {
        g.x = make_axis(box.x0, box.x1, c);
        g.y = make_axis(box.y0, box.y1, rows);
        return boxed_pairs(s.corners, list, n, g.x, g.y, most < limit ? most : limit);
    };
    std::int64_t columns =
        static_cast<std::int64_t>(grid_columns(box.x0, box.x1, box.y0, box.y1, wanted));
    std::int64_t rows = 0, total = 0;
    fewest_entries(wanted, static_cast<std::int64_t>(n), columns, rows, total, count);
    for (;;) {
        g.x = make_axis(box.x0, box.x1, columns);
        g.y = make_axis(box.y0, box.y1, rows);
        if (columns * rows > 1 && total <= limit) {
            break;
        }
        if (columns == 1 && rows == 1) {
            return false;  // a grid of one cell divides nothing
        }
        columns = columns > 1 ? columns / 2 : 1;
        rows = rows > 1 ? rows / 2 : 1;
        total = count(columns, rows, limit);
    }
    g.cells = columns * rows;
    if (!cell_ranges(g.x, r.x0, r.x1, g.y, r.y0, r.y1, g.block, g.ranges) ||
        !fill_grid(s, g, list, n, total)) {
        *failed = true;
        return false;
    }
    std::uint32_t largest = 0;
    for (std::int64_t c = 0; c < g.cells; ++c) {
        const std::uint32_t size = g.start[c + 1] - g.start[c];
        largest = size > largest ? size : largest;
    }
    const std::int64_t words = 2 * g.cells + static_cast<std::int64_t>(g.lists.size());
    return largest < n && words <= s.budget;
}

// Splits the cell of region r whose triangles are `list` (n of them, in
// increasing order of index) at the given depth: the new grid's index in
// the set, -1 if no grid divides them, -2 if memory ran out.
std::int64_t split_cell(Splitter &s, Grids &grids, const std::uint32_t *list, std::size_t n,
                        const Region &r, int depth) noexcept {
    if (!(r.x0 <= r.x1 && r.y0 <= r.y1)) {
        return -1;  // a cell without doubles holds no point
    }
    Grid *const g = grids.add();
    if (g == nullptr) {
        return -2;
    }
    g->depth = depth;
    bool failed = false;
    const Region box = vertex_box(s.corners, list, n, r);
    const bool own = box.x0 != r.x0 || box.x1 != r.x1 || box.y0 != r.y0 || box.y1 != r.y1;
    if ((own && try_grid(s, *g, list, n, r, box, &failed)) ||
        (!failed && try_grid(s, *g, list, n, r, r, &failed))) {
        s.budget -= 2 * g->cells + static_cast<std::int64_t>(g->lists.size());
        return static_cast<std::int64_t>(grids.size()) - 1;
    }
    grids.drop_last();
    return failed ? -2 : -1;
}

Region region_of(const CellRanges &r, std::int64_t columns, std::int64_t c) noexcept {
    const std::int64_t cx = c % columns, cy = c / columns;
    return {r.xs[cx], r.xe[cx], r.ys[cy], r.ye[cy]};
}

}  // namespace

namespace mesh_index {

// The children found, and which grid cells they split.
struct RefineState {
    Grids grids;
    Grow<std::int32_t> top_split;
    std::int64_t cells = 0, entries = 0;
};

Refinement::~Refinement() { end_one(state_); }

void Refinement::clear() noexcept {
    end_one(state_);
    state_ = nullptr;
}

bool Refinement::run(const GeomMesh &mesh, const Corners *corners, const Cell *filled,
                     const std::uint32_t *start, const std::uint32_t *slots,
                     GeomPacer &pacer) noexcept {
    const std::int64_t top = mesh.x.cells * mesh.y.cells;
    const bool scanned = !mesh.apart && mesh.count <= kProofTriangles;
    const std::uint32_t above = scanned ? kSplitAboveUnproven : kSplitAbove;
    bool crowded = false;
    for (std::int64_t c = 0; c < top && !crowded; ++c) {
        crowded = filled[c].rest - start[c] > above;
    }
    if (!crowded) {
        return true;
    }
    state_ = make_one<RefineState>();
    RangesBlock block(nullptr, &std::free);
    CellRanges ranges;
    if (state_ == nullptr || !cell_ranges(mesh, block, ranges) ||
        !state_->top_split.resize(static_cast<std::size_t>(top))) {
        return false;
    }
    Grids &grids = state_->grids;
    Splitter s{mesh,
               corners,
               above,
               scanned ? kCellsPerTriangleUnproven : kCellsPerTriangle,
               kSplitBudget * mesh.usable + 65536,
               {},
               {},
               {},
               {}};
    // The crowded cells of the grid, the most crowded first, so that the
    // budget goes where a query would test the most triangles.
    Grow<std::uint64_t> crowd;  // size << 32 | cell, the cell below 2^32 (3 T cells)
    for (std::int64_t c = 0; c < top; ++c) {
        state_->top_split[c] = -1;
        const std::uint32_t size = filled[c].rest - start[c];
        if (size > above && !crowd.push(std::uint64_t{size} << 32 | static_cast<std::uint64_t>(c))) {
            return false;
        }
    }
    std::sort(crowd.data(), crowd.data() + crowd.size(),
              [](std::uint64_t a, std::uint64_t b) { return a > b; });
    // A split costs about as much as a few thousand steps of a pass: the
    // clock is read at every sixteenth.
    std::int64_t splits = 0;
    const auto stop = [&]() { return pacer.active() && (++splits & 15) == 0 && pacer.stop_at(geom_clock_ns()); };
    for (std::size_t k = 0; k < crowd.size() && s.budget > 0; ++k) {
        if (stop()) {
            return false;
        }
        const std::int64_t c = static_cast<std::int64_t>(crowd[k] & 0xffffffffu);
        const std::uint32_t size = static_cast<std::uint32_t>(crowd[k] >> 32);
        const std::int64_t g = split_cell(s, grids, slots + start[c], size,
                                          region_of(ranges, mesh.x.cells, c), 1);
        if (g == -2) {
            return false;
        }
        state_->top_split[c] = static_cast<std::int32_t>(g);
    }
    // The children's crowded cells, breadth first: grids grows as they are
    // split, and each new grid is visited in its turn.
    for (std::size_t g = 0; g < grids.size(); ++g) {
        Grid &grid = grids[g];  // adding grids moves none: each is its own allocation
        for (std::int64_t c = 0; c < grid.cells && grid.depth < kMostDepth; ++c) {
            const std::uint32_t size = grid.start[c + 1] - grid.start[c];
            if (size <= above) {
                continue;
            }
            if (stop()) {
                return false;
            }
            const std::int64_t child =
                split_cell(s, grids, grid.lists.data() + grid.start[c], size,
                           region_of(grid.ranges, grid.x.cells, c), grid.depth + 1);
            if (child == -2) {
                return false;
            }
            grid.split[c] = static_cast<std::int32_t>(child);
        }
    }
    for (std::size_t g = 0; g < grids.size(); ++g) {
        Grid &grid = grids[g];
        grid.block.reset();
        state_->cells += grid.cells;
        for (std::int64_t c = 0; c < grid.cells; ++c) {
            const std::uint32_t size = grid.start[c + 1] - grid.start[c];
            state_->entries += grid.split[c] < 0 && size > 0 ? size - 1 : 0;
        }
    }
    return true;
}

std::int64_t Refinement::children() const noexcept {
    return state_ != nullptr ? static_cast<std::int64_t>(state_->grids.size()) : 0;
}
std::int64_t Refinement::cells() const noexcept { return state_ != nullptr ? state_->cells : 0; }
std::int64_t Refinement::entries() const noexcept {
    return state_ != nullptr ? state_->entries : 0;
}
std::int32_t Refinement::split_of(std::int64_t c) const noexcept {
    return children() > 0 ? state_->top_split[static_cast<std::size_t>(c)] : -1;
}

void Refinement::write(GeomMesh &mesh, std::int64_t base, std::uint32_t *written,
                       Child *records, std::int64_t *largest, std::int64_t *references) const
    noexcept {
    if (children() == 0) {
        mesh.cells[base] = {kNoTriangle, *written};
        return;
    }
    Grids &grids = state_->grids;
    std::int64_t at = base;
    for (std::size_t g = 0; g < grids.size(); ++g) {
        grids[g].base = at;
        at += grids[g].cells;
    }
    int depth = 0;
    std::uint32_t w = *written;
    for (std::size_t g = 0; g < grids.size(); ++g) {
        const Grid &grid = grids[g];
        records[g] = {grid.x, grid.y, grid.base};
        depth = grid.depth > depth ? grid.depth : depth;
        for (std::int64_t c = 0; c < grid.cells; ++c) {
            Cell &cell = mesh.cells[grid.base + c];
            if (grid.split[c] >= 0) {
                cell = {kChildMark | static_cast<std::uint32_t>(grid.split[c]), w};
                continue;
            }
            const std::uint32_t first = grid.first[c];
            cell = {first, w};
            for (std::uint32_t k = grid.start[c]; k < grid.start[c + 1]; ++k) {
                const std::uint32_t t = grid.lists[k];
                if (t != first) {
                    mesh.entries[w++] = t;
                }
            }
            const std::int64_t listed = grid.start[c + 1] - grid.start[c];
            *largest = listed > *largest ? listed : *largest;
            *references += listed;
        }
    }
    mesh.cells[at] = {kNoTriangle, w};  // the end of the last child's last cell
    mesh.depth = depth;
    *written = w;
}

}  // namespace mesh_index
