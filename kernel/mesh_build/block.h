// The mesh's one block (GeomMesh::storage), as the build lays it out
// (build.cpp) and the load lays it out again (store.cpp): from its first
// address on a multiple of kAlign (the block is allocated kAlign bytes
// larger), the triangles' records, a copy of the vertices, the cells, the
// entries kept and the children's records, each part starting on a
// multiple of kAlign.  One layout for both, so that a loaded mesh holds
// the memory the built one holds, which routes the queries
// (geom_mesh_scratch_bytes).
#ifndef TESSARINTH_KERNEL_MESH_BUILD_BLOCK_H
#define TESSARINTH_KERNEL_MESH_BUILD_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "mesh/index.h"

namespace mesh_index {

constexpr std::size_t kAlign = 64;

inline std::size_t round_up(std::size_t n) noexcept {
    return (n + kAlign - 1) / kAlign * kAlign;
}

// The first address of a block (allocated kAlign bytes larger) on a
// multiple of kAlign.
inline char *aligned(void *block) noexcept {
    return reinterpret_cast<char *>(
        (reinterpret_cast<std::uintptr_t>(block) + kAlign - 1) / kAlign * kAlign);
}

// Where the parts of the block start, from its aligned start: the
// triangles' records at 0, then the vertices, the cells, the entries and
// the children; and the bytes kept.
struct Layout {
    std::size_t vertices, cells, entries, children, kept;  // offsets, and the bytes kept
};

// The layout of a block for `triangles` records, `vertices` vertices,
// `cells` cells, `entries` entries and `children` children's records.
inline Layout block_layout(std::size_t triangles, std::size_t vertices, std::size_t cells,
                           std::size_t entries, std::size_t children) noexcept {
    Layout at;
    at.vertices = round_up(triangles * sizeof(Triangle));
    at.cells = at.vertices + round_up(vertices * 2 * sizeof(double));
    at.entries = at.cells + round_up(cells * sizeof(Cell));
    at.children = at.entries + round_up(entries * 4);
    at.kept = at.children + round_up(children * sizeof(Child));
    return at;
}

// The mesh's pointers into its block, from its aligned start.
inline void place(GeomMesh &mesh, char *base, const Layout &at) noexcept {
    mesh.triangles = reinterpret_cast<Triangle *>(base);
    mesh.xy = reinterpret_cast<const double *>(base + at.vertices);
    mesh.cells = reinterpret_cast<Cell *>(base + at.cells);
    mesh.entries = reinterpret_cast<std::uint32_t *>(base + at.entries);
    mesh.children = reinterpret_cast<Child *>(base + at.children);
}

}  // namespace mesh_index

#endif  // TESSARINTH_KERNEL_MESH_BUILD_BLOCK_H
