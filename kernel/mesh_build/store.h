// A built mesh's index as bytes, and back (store.cpp): so that a mesh sent
// to another process, or kept on disk, need not be built again there.
//
// What the bytes hold.  The index's own arrays and scalars (index.h), in a
// table of named fields: the grid's axes and box, the cells, the entries,
// each triangle's signed filter bound, a proven mesh's neighbours, and the
// counts.  The triangles' records and the copy of the vertices are not
// stored: loading takes the points and triangles the mesh was built from
// and makes them again by the build's own operations (the records' values
// are differences of the vertices' coordinates, and the bound, which took
// the build its exact orientations, is in the bytes), which costs less
// than the 64 bytes per triangle would to copy, twice, and takes each
// vertex index from the triangles, checked, instead of from the bytes.
//
// The format's tag.  The bytes start with a tag: a magic word, the
// format's version, the byte order of the machine that wrote them and the
// sizes of the types they hold.  Bytes of another version, byte order or
// layout are not read (kGeomMeshStoreOtherFormat): the caller builds the
// index again from the points and triangles, which gives the same index.
//
// Damaged bytes.  Every field's place and size is checked against the
// bytes given, and the loaded index against what its queries read
// (check_index, store.cpp): every cell's triangle and entry range, every
// entry and neighbour, the axes and the box.  Bytes that fail a check are
// refused (kGeomMeshStoreDamaged, with the check that failed named);
// damaged bytes that pass every check give an index whose queries read
// only within its arrays and end, and answer something (not necessarily
// what the undamaged bytes would).  The bytes are no format for data from
// an untrusted source: they are checked so that a damaged file or
// message fails cleanly, not authenticated.
#ifndef TESSARINTH_KERNEL_MESH_BUILD_STORE_H
#define TESSARINTH_KERNEL_MESH_BUILD_STORE_H

#include <cstddef>
#include <cstdint>

#include "mesh/mesh.h"

// What geom_mesh_load reports.
enum GeomMeshStoreStatus : int {
    kGeomMeshStoreOk = 0,
    kGeomMeshStoreOtherFormat = 1,  // another version, byte order or layout: build instead
    kGeomMeshStoreDamaged = 2,      // *reason names the check that failed
    kGeomMeshStoreNoMemory = 3,     // nothing is left allocated
    kGeomMeshStoreBadIndex = 4,     // a vertex index outside [0, V), as geom_mesh_build reports
    kGeomMeshStoreTooLarge = 5,     // V or T above kGeomMeshMaxCount
};

// The number of bytes geom_mesh_store writes for the mesh.
std::size_t geom_mesh_stored_size(const GeomMesh *mesh) noexcept;

// Writes the mesh's index to out, geom_mesh_stored_size(mesh) bytes.
void geom_mesh_store(const GeomMesh *mesh, unsigned char *out) noexcept;

// The mesh of the vertices xy (v of them) and the triangles (count of
// them), as geom_mesh_build gives it, from the bytes that geom_mesh_store
// wrote for it: the same index, whose queries give the same bits.  Returns
// null with *status set on failure (*reason, a static string, for damaged
// bytes; *bad_triangle for a bad index).  The bytes need no alignment.
GeomMesh *geom_mesh_load(const unsigned char *bytes, std::size_t size, const double *xy,
                         std::int64_t v, const std::int64_t *triangles, std::int64_t count,
                         int *status, const char **reason, std::int64_t *bad_triangle) noexcept;

#endif  // TESSARINTH_KERNEL_MESH_BUILD_STORE_H
