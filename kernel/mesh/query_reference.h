// What a query of the mesh answers, said plainly: one point at a time, no
// lanes, no blocks, no index.  Read this first; the rest of the mesh only
// finds the same answer faster.
//
// The contract (mesh.h).  A triangle (v1, v2, v3) is usable when its six
// coordinates are finite and its vertices are not collinear, exactly; its
// side is the exact sign of the edge value (base/exact.h) of vertex 3 for
// the edge 1 -> 2.  It contains the point p, boundary included, when p is
// finite and none of the exact signs of p's edge values for its edges
// 1 -> 2, 2 -> 3 and 3 -> 1 is -side: the same for either orientation.
// geom_mesh_locate answers the lowest index of a triangle that contains
// p, or -1.  geom_mesh_interpolate answers, for field j, geom_triangle's
// height (base/geom_ops.h) over that triangle, its vertices in the order
// the triangle gives them: the weights l1, l2, l3 by
// geom_triangle_weights, then geom_triangle_blend with the vertices'
// heights of field j; the positive quiet NaN where no triangle contains p.
//
// The queries (query.h) find the same triangle by the same exact signs,
// and compute the same weights by the same operations on the same doubles
// (numerators, index.h), so they answer these functions to the bit, on
// every instruction set: tests/native/mesh_test.cpp holds them to it.
//
// Inline, with internal linkage, as the rest of the mesh's query code: a
// file that includes this keeps its own copy.  O(T) per point.
#ifndef TESSARINTH_KERNEL_MESH_QUERY_REFERENCE_H
#define TESSARINTH_KERNEL_MESH_QUERY_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/exact_filter.h"
#include "base/exact_sign.h"
#include "base/formulas.h"
#include "base/vector.h"

namespace {

// Whether the triangle of the vertices (x1, y1), (x2, y2), (x3, y3)
// contains (px, py), by the contract above.
inline bool reference_contains(double x1, double y1, double x2, double y2, double x3,
                               double y3, double px, double py) noexcept {
    const bool finite = std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) &&
                        std::isfinite(y2) && std::isfinite(x3) && std::isfinite(y3);
    if (!finite || !std::isfinite(px) || !std::isfinite(py)) {
        return false;
    }
    const int side = geom_edge_sign_exact(x1, y1, x2, y2, x3, y3);
    return side != 0 && geom_edge_sign_exact(x1, y1, x2, y2, px, py) != -side &&
           geom_edge_sign_exact(x2, y2, x3, y3, px, py) != -side &&
           geom_edge_sign_exact(x3, y3, x1, y1, px, py) != -side;
}

// The lowest index t < count of a triangle (triangles[3t], triangles[3t +
// 1], triangles[3t + 2], indices of the vertices (xy[2i], xy[2i + 1]))
// that contains (px, py), or -1: geom_mesh_locate's answer.
inline std::int64_t reference_locate(const double *xy, const std::int64_t *triangles,
                                     std::int64_t count, double px, double py) noexcept {
    for (std::int64_t t = 0; t < count; ++t) {
        const std::int64_t *v = triangles + 3 * t;
        if (reference_contains(xy[2 * v[0]], xy[2 * v[0] + 1], xy[2 * v[1]], xy[2 * v[1] + 1],
                               xy[2 * v[2]], xy[2 * v[2] + 1], px, py)) {
            return t;
        }
    }
    return -1;
}

// row[j], j < k: the height of field j (heights[vertex * k + j]) at
// (px, py) over the triangle reference_locate finds, or NaN:
// geom_mesh_interpolate's answer.
inline void reference_interpolate(const double *xy, const std::int64_t *triangles,
                                  std::int64_t count, double px, double py,
                                  const double *heights, std::int64_t k, double *row) noexcept {
    const std::int64_t t = reference_locate(xy, triangles, count, px, py);
    if (t < 0) {
        for (std::int64_t j = 0; j < k; ++j) {
            row[j] = std::numeric_limits<double>::quiet_NaN();
        }
        return;
    }
    const std::int64_t *v = triangles + 3 * t;
    double l1, l2, l3;  // once for every field, as the queries
    geom_triangle_weights(px, py, xy[2 * v[0]], xy[2 * v[0] + 1], xy[2 * v[1]], xy[2 * v[1] + 1],
                          xy[2 * v[2]], xy[2 * v[2] + 1], l1, l2, l3);
    for (std::int64_t j = 0; j < k; ++j) {
        row[j] = geom_triangle_blend(l1, l2, l3, heights[v[0] * k + j], heights[v[1] * k + j],
                                     heights[v[2] * k + j]);
    }
}

}  // namespace

#endif  // TESSARINTH_KERNEL_MESH_QUERY_REFERENCE_H
