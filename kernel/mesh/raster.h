// A raster of the mesh's heights at the pixel centres (x[j], y[i]), made
// triangle by triangle instead of by a search per pixel.
//
// The answer is geom_mesh_interpolate's at every centre, to the bit: the
// height over the lowest-index triangle that contains it (of the usable
// triangles kept by max_edge, weights.h), NaN where none does, or with a
// boundary the height at the nearest boundary point (geom_mesh_nearest).
//
// How.  x and y are strictly monotone, so each is searched as a sorted
// axis.  A triangle's centres lie in the rows and columns of its bounding
// box; in each of those rows, the centres inside are a run of columns (a
// triangle is convex and the containment exact), found from the rounded
// crossings of the row with the edges and confirmed by the exact test at
// both ends of the run and one past each (index.h, contains); where the
// rounded run misses, by the exact sign of each edge, which is monotone
// along a row, in a bisection.  Each centre of the run gets the
// triangle's weights and blend (base/formulas.h) on its own coordinates,
// the operations that geom_mesh_interpolate performs.  The rows are cut
// into blocks of a few hundred KiB of output; the triangles of a block are
// taken in decreasing order of index, each overwriting the centres it
// holds, so that the lowest index is the last written.
#ifndef TESSARINTH_KERNEL_MESH_RASTER_H
#define TESSARINTH_KERNEL_MESH_RASTER_H

#include <cstdint>

#include "base/exact_sign.h"
#include "base/stop.h"
#include "mesh/mesh.h"
#include "mesh/weights.h"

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
// j < w, as geom_mesh_interpolate gives it (with boundary null) or
// geom_mesh_interpolate_nearest (with the boundary of the same max_edge),
// over the usable triangles that max_edge keeps (HUGE_VAL: all).  x and y
// must be axes that geom_raster_axis accepts.  Blocks of rows run on up
// to `workers` threads, the caller's among them, which alone polls stop
// (null: never) every few thousand triangles.
int geom_mesh_rasterize(const GeomMesh *mesh, const double *x, std::int64_t w, const double *y,
                        std::int64_t h, const double *heights, std::int64_t k, double max_edge,
                        const GeomMeshBoundary *boundary, int workers, double *out,
                        const GeomStop *stop, GeomExactCounts *counts) noexcept;

#endif  // TESSARINTH_KERNEL_MESH_RASTER_H
