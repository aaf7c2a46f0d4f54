// A triangle's record for the queries, and the filter bound of its edges
// for every point of the mesh's box (records.cpp derives it), as the build
// (build.cpp) makes them once the box is known.
#ifndef TESSARINTH_KERNEL_MESH_BUILD_RECORDS_H
#define TESSARINTH_KERNEL_MESH_BUILD_RECORDS_H

#include "mesh/index.h"
#include "mesh_build/cells.h"

namespace mesh_index {

// The bound of a usable triangle's edges for every point of the box
// [x0, x1] x [y0, y1], with the sign bit of its side (records.cpp).
float signed_bound(const Corners &r, double x0, double x1, double y0, double y1) noexcept;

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

}  // namespace mesh_index

#endif  // TESSARINTH_KERNEL_MESH_BUILD_RECORDS_H
