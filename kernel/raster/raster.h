// The raster of a mesh (raster.cpp, which plans it; painted by paint.h):
// the heights at the pixel centres (x[j], y[i]), triangle by triangle
// instead of by a search per centre, and the same bits as a query of each
// centre (mesh/mesh.h).
#ifndef TESSARINTH_KERNEL_RASTER_RASTER_H
#define TESSARINTH_KERNEL_RASTER_RASTER_H

#include <cstdint>

#include "mesh/mesh.h"

// What geom_raster_axis finds of an axis of pixel centres.
enum GeomAxisOrder : int {
    kGeomAxisIncreasing = 1,
    kGeomAxisDecreasing = -1,
    kGeomAxisNotFinite = -2,    // *bad: the first NaN or infinite value
    kGeomAxisNotMonotone = -3,  // *bad: the first value that breaks the order
};

// Whether v[0 .. n) is strictly increasing or strictly decreasing (an axis
// of fewer than two values counts as increasing).
int geom_raster_axis(const double *v, std::int64_t n, std::int64_t *bad) noexcept;

enum GeomRasterStatus : int {
    kGeomRasterOk = 0,
    kGeomRasterNoMemory = 3,  // an allocation failed; nothing is left allocated
    kGeomRasterStopped = 4,   // stop's poll said stop; out is partly written
};

// out[(i*w + j)*k + f] = the height of field f at (x[j], y[i]), i < h,
// j < w: geom_mesh_interpolate's (boundary null) or
// geom_mesh_interpolate_nearest's (the boundary of the same max_edge),
// over the usable triangles that max_edge keeps (HUGE_VAL: all).  x and y
// must be axes that geom_raster_axis accepts.  Blocks of rows run on up to
// `workers` threads, the caller's among them, which alone polls stop
// (null: never) between blocks and every few thousand triangles.
// O(T + h + w + painted centres) for a mesh of triangles of similar size.
int geom_mesh_rasterize(const GeomMesh *mesh, const double *x, std::int64_t w, const double *y,
                        std::int64_t h, const double *heights, std::int64_t k, double max_edge,
                        const GeomMeshBoundary *boundary, int workers, double *out,
                        const GeomStop *stop, GeomExactCounts *counts) noexcept;

#endif  // TESSARINTH_KERNEL_RASTER_RASTER_H
