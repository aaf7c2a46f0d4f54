// The split of the grid's crowded cells into grids of their own (Child,
// mesh/index.h): a step of the build, between its fill and its close, which keeps the cost of a query
// from depending on how the vertices are spread.
//
// The grid is laid over the box of the whole mesh, so one far vertex, a
// dense patch or a long strip decides every cell's size: the cells where
// the triangles are can then each list hundreds or all of them.  Each cell
// that lists more than kSplitAbove triangles gets a child grid: about two
// cells per triangle it lists (kCellsPerTriangle), laid over the box of the vertices that lie
// in the cell (the triangles' own region: a cluster 10^-6 wide in a cell
// 10^3 wide gets cells of its own size at once, not after ten halvings),
// its edge cells reaching out to the parent cell's edges.  A child's cells
// that are crowded still are split again, down to kMostDepth levels.
//
// A child is kept only when it divides the triangles: its fullest cell
// lists fewer than its parent did (first over the vertices' box, then, if
// that fails, over the whole parent cell).  Triangles that overlap, or
// that all cross one point, cannot be divided; their cell stays as it is
// and a query there tests them one by one, as before.  In a triangulation
// (no two triangles overlap) a cell lists few triangles that cross it
// wholly, and the split stops at cells of a few triangles each: a query
// then costs a descent of at most kMostDepth records and a few tests,
// whatever the spread of the vertices.
//
// Bounded: each child's entries are counted first by bounding box and its
// grid halved until they fit 24 n + 4096 for n triangles (as the grid's own
// budget), and the children together hold at most kSplitBudget words
// (a cell is two, an entry one) per usable triangle, and 65536 more: the
// grid's most crowded cells are split first, so that the budget goes where
// queries would test the most triangles.  Measured on the meshes of
// bench/mesh.py: a far vertex at 10 times the data's extent needs about 13
// words per triangle at 10^6 points (with 12, its queries took 2.2 times
// the plain mesh's), and a 10^4 : 1 strip would take 26 without the budget
// (1.8 times the bytes of the index without children, for queries 10%
// faster; 1.4 times with 16).
#ifndef TESSARINTH_KERNEL_MESH_BUILD_REFINE_H
#define TESSARINTH_KERNEL_MESH_BUILD_REFINE_H

#include <cstdint>

#include "base/stop.h"
#include "mesh/index.h"
#include "mesh_build/cells.h"

namespace mesh_index {

constexpr std::uint32_t kSplitAbove = 16;  // a cell that lists more is split
constexpr int kMostDepth = 8;              // levels of children below the grid
constexpr std::int64_t kSplitBudget = 16;  // words per usable triangle
constexpr double kCellsPerTriangle = 2.0;  // a child's cells per triangle it lists
// On a mesh that the proof examined and left unproven (its triangles may
// overlap), a query cannot try a neighbour and scans its cell: there cells
// that list more than 8 are split, into 8 cells per triangle listed.
// Measured on SciPy's Delaunay of points with one vertex 10^6 times as
// far (whose triangles overlap): 2.0-2.6x the plain mesh's time with the
// figures above, 1.4-1.8x with these.  A mesh too large for the proof keeps
// the figures above (on a Delaunay mesh of 10^6 points these would take
// 1.2x the memory and 1.5x the build).
constexpr std::uint32_t kSplitAboveUnproven = 8;
constexpr double kCellsPerTriangleUnproven = 8.0;

struct RefineState;  // refine.cpp's

// The children of the grid's crowded cells, found once the grid is filled
// (build.cpp) and written into the mesh's block as it is closed up.
class Refinement {
  public:
    Refinement() = default;
    Refinement(const Refinement &) = delete;
    Refinement &operator=(const Refinement &) = delete;
    ~Refinement();

    // Splits the crowded cells of the filled grid (the mesh's axes and
    // shape; cell c's triangles slots[start[c] .. filled[c].rest), in
    // increasing order of index; corners: the triangles, their bounds set).
    // False if memory ran out: the mesh is then closed up without children
    // (as correct, slower where its cells are crowded).
    // The pacer is asked between splits: stopped, the run is false.
    bool run(const GeomMesh &mesh, const Corners *corners, const Cell *filled,
             const std::uint32_t *start, const std::uint32_t *slots, GeomPacer &pacer) noexcept;

    void clear() noexcept;  // no children: what a failed run leaves
    std::int64_t children() const noexcept;
    std::int64_t cells() const noexcept;    // the children's cells
    std::int64_t entries() const noexcept;  // their entries, each cell's first aside
    // The child that splits grid cell c, or -1.
    std::int32_t split_of(std::int64_t c) const noexcept;
    // Writes the children's cells from cells[base] on (the end of the last
    // at cells[base + this->cells()]), their entries from entries[*written]
    // on (advancing it), and their records; sets the mesh's depth and
    // counts their cells into *largest and *references.
    void write(GeomMesh &mesh, std::int64_t base, std::uint32_t *written, Child *records,
               std::int64_t *largest, std::int64_t *references) const noexcept;

  private:
    RefineState *state_ = nullptr;
};

}  // namespace mesh_index

#endif  // TESSARINTH_KERNEL_MESH_BUILD_REFINE_H
