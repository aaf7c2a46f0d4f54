// The located triangle's weights and slope, and the nearest boundary point
// (mesh.h).
//
// The points are located in chunks by geom_mesh_locate (the index's fast
// route, whose triangle is the reference's), and each located point's
// weights are then geom_triangle_weights on the triangle's own vertices:
// the operations that geom_mesh_interpolate performs on the same doubles
// (index.h), so that their blend is its height, to the bit.
//
// The boundary is found by sorting the kept triangles' edges by their
// vertex pair; an edge whose pair appears once is on it.  Its edges are
// kept in the order of (triangle, edge), and a query takes the first of
// the least squared distance: the lowest index on a tie.  A grid over the
// edges (nearest_in_grid) finds that edge among the few near the point.
#include "mesh/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/formulas.h"
#include "base/vector.h"
#include "mesh/index.h"

namespace {

struct BoundaryEdge {
    double x1, y1, x2, y2;  // from the triangle's vertex `first` to the next
    std::int64_t triangle;
    int first;              // 0: 1 -> 2, 1: 2 -> 3, 2: 3 -> 1
};

// An edge of a kept triangle while the boundary is sorted out.
struct EdgeKey {
    std::int64_t low, high;  // its vertex indices, the lower first
    std::int64_t triangle;
    int first;
};

constexpr std::int64_t kChunk = 1024;  // points located at once (40 KiB of stack)

double nan_value() noexcept { return std::numeric_limits<double>::quiet_NaN(); }

void corners(const GeomMesh &mesh, std::int64_t t, double *x, double *y,
             std::int64_t *v) noexcept {
    const Triangle &r = mesh.triangles[t];
    v[0] = r.v1;
    v[1] = r.v2;
    v[2] = r.v3;
    for (int i = 0; i < 3; ++i) {
        x[i] = mesh.xy[2 * v[i]];
        y[i] = mesh.xy[2 * v[i] + 1];
    }
}

}  // namespace

// The boundary's edges, and a grid over their box that lists each edge in
// the cells its box meets, so that a query looks at the edges near it: it
// visits rings of cells around its own until no edge beyond them can be
// as near as the nearest found (nearest_in_grid).
struct GeomMeshBoundary {
    BoundaryEdge *edges = nullptr;
    std::int64_t count = 0;
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;  // the edges' box
    double per_x = 0.0, per_y = 0.0;                // cells per unit (0: one column or row)
    std::int64_t nx = 1, ny = 1;
    std::uint32_t *cell_start = nullptr;  // nx * ny + 1 of them
    std::uint32_t *cell_edges = nullptr;  // the cells' edges, by increasing index
};

namespace {

// The cell of x along an axis of n cells from lo at `per` cells per unit:
// non-decreasing in x, clamped at both ends.
inline std::int64_t grid_cell(double x, double lo, double per, std::int64_t n) noexcept {
    const double t = (x - lo) * per;
    return t > 0.0 ? (t < static_cast<double>(n) ? static_cast<std::int64_t>(t) : n - 1) : 0;
}

// The grid of the boundary's edges (GeomMeshBoundary): about one cell per
// edge, made coarser while the cells' entries would be far more than the
// edges (long edges across many cells).  False when memory runs out.
bool build_grid(GeomMeshBoundary &b) noexcept {
    if (b.count == 0) {
        return true;
    }
    b.x0 = b.y0 = HUGE_VAL;
    b.x1 = b.y1 = -HUGE_VAL;
    for (std::int64_t i = 0; i < b.count; ++i) {
        const BoundaryEdge &e = b.edges[i];
        b.x0 = std::fmin(b.x0, std::fmin(e.x1, e.x2));
        b.x1 = std::fmax(b.x1, std::fmax(e.x1, e.x2));
        b.y0 = std::fmin(b.y0, std::fmin(e.y1, e.y2));
        b.y1 = std::fmax(b.y1, std::fmax(e.y1, e.y2));
    }
    std::int64_t side = 1;
    while (side * side < b.count && side < 1024) {
        side *= 2;
    }
    for (;; side /= 2) {
        b.nx = b.ny = side;
        b.per_x = static_cast<double>(side) / (b.x1 - b.x0);
        b.per_y = static_cast<double>(side) / (b.y1 - b.y0);
        if (!(std::isfinite(b.per_x) && b.per_x > 0.0)) {
            b.per_x = 0.0;
            b.nx = 1;
        }
        if (!(std::isfinite(b.per_y) && b.per_y > 0.0)) {
            b.per_y = 0.0;
            b.ny = 1;
        }
        std::int64_t total = 0;
        for (std::int64_t i = 0; i < b.count; ++i) {
            const BoundaryEdge &e = b.edges[i];
            const std::int64_t cx = grid_cell(std::fmax(e.x1, e.x2), b.x0, b.per_x, b.nx) -
                                    grid_cell(std::fmin(e.x1, e.x2), b.x0, b.per_x, b.nx) + 1;
            const std::int64_t cy = grid_cell(std::fmax(e.y1, e.y2), b.y0, b.per_y, b.ny) -
                                    grid_cell(std::fmin(e.y1, e.y2), b.y0, b.per_y, b.ny) + 1;
            total += cx * cy;
        }
        if (side > 1 && total > 8 * b.count + 65536) {
            continue;
        }
        const std::int64_t cells = b.nx * b.ny;
        b.cell_start = static_cast<std::uint32_t *>(
            std::calloc(static_cast<std::size_t>(cells + 1), sizeof(std::uint32_t)));
        b.cell_edges = static_cast<std::uint32_t *>(
            std::malloc(static_cast<std::size_t>(total) * sizeof(std::uint32_t)));
        if (b.cell_start == nullptr || b.cell_edges == nullptr) {
            return false;
        }
        for (int pass = 0; pass < 2; ++pass) {  // count, then fill in increasing index
            for (std::int64_t i = 0; i < b.count; ++i) {
                const BoundaryEdge &e = b.edges[i];
                const std::int64_t i0 = grid_cell(std::fmin(e.x1, e.x2), b.x0, b.per_x, b.nx);
                const std::int64_t i1 = grid_cell(std::fmax(e.x1, e.x2), b.x0, b.per_x, b.nx);
                const std::int64_t j0 = grid_cell(std::fmin(e.y1, e.y2), b.y0, b.per_y, b.ny);
                const std::int64_t j1 = grid_cell(std::fmax(e.y1, e.y2), b.y0, b.per_y, b.ny);
                for (std::int64_t j = j0; j <= j1; ++j) {
                    for (std::int64_t c = j * b.nx + i0; c <= j * b.nx + i1; ++c) {
                        if (pass == 0) {
                            ++b.cell_start[c + 1];
                        } else {
                            b.cell_edges[b.cell_start[c]++] = static_cast<std::uint32_t>(i);
                        }
                    }
                }
            }
            if (pass == 0) {
                for (std::int64_t c = 0; c < cells; ++c) {
                    b.cell_start[c + 1] += b.cell_start[c];
                }
            }
        }
        for (std::int64_t c = cells; c > 0; --c) {  // the fill moved each start to the next's
            b.cell_start[c] = b.cell_start[c - 1];
        }
        b.cell_start[0] = 0;
        return true;
    }
}

// The nearest edge of the boundary to (px, py), finite: the least squared
// distance by geom_nearest_on_edge, the lowest index among equal ones,
// which is the scan's answer over all edges in order.  The rings of cells
// around the point's cell are visited until every cell left is farther
// than the nearest found: farther by a margin (2^-30 of the distance and
// 2^-40 of the square of the coordinates' reach) far above the rounding of
// the distances and of the cells' sides, so that no edge left could have
// given a distance as small.  -1 when no edge gives a distance (all NaN).
std::int64_t nearest_in_grid(const GeomMeshBoundary &b, double px, double py,
                             double &best_s) noexcept {
    const std::int64_t ci = grid_cell(px, b.x0, b.per_x, b.nx);
    const std::int64_t cj = grid_cell(py, b.y0, b.per_y, b.ny);
    const double reach = (b.x1 - b.x0) + (b.y1 - b.y0) + std::fabs(px - b.x0) +
                         std::fabs(py - b.y0);
    double best = HUGE_VAL;
    std::int64_t found = -1;
    const std::int64_t most = b.nx > b.ny ? b.nx : b.ny;
    for (std::int64_t r = 0; r < most; ++r) {
        for (std::int64_t j = cj - r; j <= cj + r; ++j) {
            if (j < 0 || j >= b.ny) {
                continue;
            }
            const bool edge_row = j == cj - r || j == cj + r;
            for (std::int64_t i = ci - r; i <= ci + r; i += edge_row ? 1 : 2 * r) {
                if (i >= 0 && i < b.nx) {
                    const std::int64_t c = j * b.nx + i;
                    for (std::uint32_t k = b.cell_start[c]; k < b.cell_start[c + 1]; ++k) {
                        const std::int64_t index = b.cell_edges[k];
                        const BoundaryEdge &e = b.edges[index];
                        double s;
                        const double d = geom_nearest_on_edge(e.x1, e.y1, e.x2, e.y2, px, py, s);
                        if (d < best || (d == best && index < found)) {
                            best = d;
                            found = index;
                            best_s = s;
                        }
                    }
                }
                if (r == 0) {
                    break;
                }
            }
        }
        // The distance from the point to the cells beyond ring r: to the
        // nearest side of the square of rings 0 .. r that has cells beyond.
        double gap = HUGE_VAL;
        if (ci - r > 0) {
            gap = std::fmin(gap, px - (b.x0 + static_cast<double>(ci - r) / b.per_x));
        }
        if (ci + r + 1 < b.nx) {
            gap = std::fmin(gap, (b.x0 + static_cast<double>(ci + r + 1) / b.per_x) - px);
        }
        if (cj - r > 0) {
            gap = std::fmin(gap, py - (b.y0 + static_cast<double>(cj - r) / b.per_y));
        }
        if (cj + r + 1 < b.ny) {
            gap = std::fmin(gap, (b.y0 + static_cast<double>(cj + r + 1) / b.per_y) - py);
        }
        if (gap == HUGE_VAL) {
            break;  // every cell visited
        }
        if (found >= 0 && gap > 0.0 &&
            gap * gap > best + best * 0x1p-30 + reach * reach * 0x1p-40) {
            break;
        }
    }
    return found;
}

}  // namespace

bool geom_mesh_kept(const GeomMesh *mesh, std::int64_t t, double max_edge) noexcept {
    const Triangle &r = mesh->triangles[t];
    if (std::isnan(r.signed_bound)) {
        return false;  // unusable: collinear or not finite
    }
    if (max_edge == HUGE_VAL) {
        return true;
    }
    double x[3], y[3];
    std::int64_t v[3];
    corners(*mesh, t, x, y, v);
    const double limit = max_edge * max_edge;
    return !(geom_edge_longer(x[0], y[0], x[1], y[1], limit) ||
             geom_edge_longer(x[1], y[1], x[2], y[2], limit) ||
             geom_edge_longer(x[2], y[2], x[0], y[0], limit));
}

GeomMeshBoundary *geom_mesh_boundary(const GeomMesh *mesh, double max_edge) noexcept {
    GeomMeshBoundary *boundary =
        static_cast<GeomMeshBoundary *>(std::calloc(1, sizeof(GeomMeshBoundary)));
    if (boundary == nullptr) {
        return nullptr;
    }
    std::int64_t kept = 0;
    for (std::int64_t t = 0; t < mesh->count; ++t) {
        kept += geom_mesh_kept(mesh, t, max_edge);
    }
    if (kept == 0) {
        return boundary;
    }
    EdgeKey *keys = static_cast<EdgeKey *>(std::malloc(static_cast<std::size_t>(3 * kept) *
                                                       sizeof(EdgeKey)));
    if (keys == nullptr) {
        std::free(boundary);
        return nullptr;
    }
    std::int64_t n = 0;
    for (std::int64_t t = 0; t < mesh->count; ++t) {
        if (!geom_mesh_kept(mesh, t, max_edge)) {
            continue;
        }
        double x[3], y[3];
        std::int64_t v[3];
        corners(*mesh, t, x, y, v);
        for (int e = 0; e < 3; ++e) {
            const std::int64_t a = v[e], b = v[(e + 1) % 3];
            keys[n++] = EdgeKey{a < b ? a : b, a < b ? b : a, t, e};
        }
    }
    std::sort(keys, keys + n, [](const EdgeKey &p, const EdgeKey &q) {
        return p.low != q.low ? p.low < q.low : p.high < q.high;
    });
    // The edges named once, moved to the front in place.
    std::int64_t lone = 0;
    for (std::int64_t i = 0; i < n;) {
        std::int64_t j = i + 1;
        while (j < n && keys[j].low == keys[i].low && keys[j].high == keys[i].high) {
            ++j;
        }
        if (j == i + 1) {
            keys[lone++] = keys[i];
        }
        i = j;
    }
    std::sort(keys, keys + lone, [](const EdgeKey &p, const EdgeKey &q) {
        return p.triangle != q.triangle ? p.triangle < q.triangle : p.first < q.first;
    });
    boundary->edges = static_cast<BoundaryEdge *>(
        std::malloc(static_cast<std::size_t>(lone > 0 ? lone : 1) * sizeof(BoundaryEdge)));
    if (boundary->edges == nullptr) {
        std::free(keys);
        std::free(boundary);
        return nullptr;
    }
    for (std::int64_t i = 0; i < lone; ++i) {
        double x[3], y[3];
        std::int64_t v[3];
        corners(*mesh, keys[i].triangle, x, y, v);
        const int e = keys[i].first, f = (e + 1) % 3;
        boundary->edges[i] = BoundaryEdge{x[e], y[e], x[f], y[f], keys[i].triangle, e};
    }
    boundary->count = lone;
    std::free(keys);
    if (!build_grid(*boundary)) {
        geom_mesh_boundary_free(boundary);
        return nullptr;
    }
    return boundary;
}

void geom_mesh_boundary_free(GeomMeshBoundary *boundary) noexcept {
    if (boundary != nullptr) {
        std::free(boundary->edges);
        std::free(boundary->cell_start);
        std::free(boundary->cell_edges);
        std::free(boundary);
    }
}

std::int64_t geom_mesh_boundary_edges(const GeomMeshBoundary *boundary) noexcept {
    return boundary->count;
}

std::int64_t geom_mesh_nearest(const GeomMeshBoundary *boundary, double px, double py,
                               double *w) noexcept {
    if (!(std::isfinite(px) && std::isfinite(py))) {
        return -1;
    }
    double best_s = 0.0;
    const std::int64_t found =
        boundary->count == 0 ? -1 : nearest_in_grid(*boundary, px, py, best_s);
    if (found < 0) {
        return -1;
    }
    const int first = boundary->edges[found].first;
    w[0] = w[1] = w[2] = 0.0;
    w[first] = 1.0 - best_s;
    w[(first + 1) % 3] = best_s;
    return boundary->edges[found].triangle;
}

namespace {

// The triangle and weights of each point of a chunk (geom_mesh_barycentric).
void chunk_weights(const GeomMesh &mesh, const GeomMeshBoundary *boundary, const double *xy,
                   std::int64_t n, std::int64_t *index, double *weights) noexcept {
    for (std::int64_t i = 0; i < n; ++i) {
        double *w = weights + 3 * i;
        const double px = xy[2 * i], py = xy[2 * i + 1];
        if (index[i] >= 0) {
            double x[3], y[3];
            std::int64_t v[3];
            corners(mesh, index[i], x, y, v);
            geom_triangle_weights(px, py, x[0], y[0], x[1], y[1], x[2], y[2], w[0], w[1], w[2]);
        } else if (boundary != nullptr) {
            index[i] = geom_mesh_nearest(boundary, px, py, w);
        }
        if (index[i] < 0) {
            w[0] = w[1] = w[2] = nan_value();
        }
        for (int j = 0; j < 3; ++j) {
            w[j] = geom_canonical_nan(w[j]);
        }
    }
}

}  // namespace

void geom_mesh_barycentric(const GeomMesh *mesh, const GeomMeshBoundary *boundary,
                           const double *xy, std::int64_t n, std::int64_t *index,
                           double *weights, GeomExactCounts *counts, void *scratch) noexcept {
    geom_mesh_locate(mesh, xy, n, index, counts, scratch);
    chunk_weights(*mesh, boundary, xy, n, index, weights);
}

namespace {

// The points in chunks of kChunk, each located and weighed
// (chunk_weights), then visit(i, index, weights) for each point i of all
// n, its triangle (-1: none) and its three weights.
template <typename Visit>
void each_weighed(const GeomMesh &mesh, const GeomMeshBoundary *boundary, const double *xy,
                  std::int64_t n, GeomExactCounts *counts, void *scratch, Visit visit) noexcept {
    std::int64_t index[kChunk];
    double weights[3 * kChunk];
    for (std::int64_t start = 0; start < n; start += kChunk) {
        const std::int64_t m = n - start < kChunk ? n - start : kChunk;
        const double *p = xy + 2 * start;
        geom_mesh_locate(&mesh, p, m, index, counts, scratch);
        chunk_weights(mesh, boundary, p, m, index, weights);
        for (std::int64_t i = 0; i < m; ++i) {
            visit(start + i, index[i], weights + 3 * i);
        }
    }
}

}  // namespace

void geom_mesh_gradient(const GeomMesh *mesh, const GeomMeshBoundary *boundary,
                        const double *xy, std::int64_t n, const double *heights, std::int64_t k,
                        double *out, GeomExactCounts *counts, void *scratch) noexcept {
    each_weighed(*mesh, boundary, xy, n, counts, scratch,
                 [&](std::int64_t i, std::int64_t t, const double *) {
                     double *row = out + i * k * 2;
                     if (t < 0) {
                         for (std::int64_t j = 0; j < 2 * k; ++j) {
                             row[j] = nan_value();
                         }
                         return;
                     }
                     double x[3], y[3];
                     std::int64_t v[3];
                     corners(*mesh, t, x, y, v);
                     for (std::int64_t j = 0; j < k; ++j) {
                         geom_triangle_gradient(x[0], y[0], heights[v[0] * k + j], x[1], y[1],
                                                heights[v[1] * k + j], x[2], y[2],
                                                heights[v[2] * k + j], row[2 * j],
                                                row[2 * j + 1]);
                     }
                 });
}

void geom_mesh_interpolate_nearest(const GeomMesh *mesh, const GeomMeshBoundary *boundary,
                                   const double *xy, std::int64_t n, const double *heights,
                                   std::int64_t k, double *out, GeomExactCounts *counts,
                                   void *scratch) noexcept {
    each_weighed(*mesh, boundary, xy, n, counts, scratch,
                 [&](std::int64_t i, std::int64_t t, const double *w) {
                     double *row = out + i * k;
                     if (t < 0) {
                         for (std::int64_t j = 0; j < k; ++j) {
                             row[j] = nan_value();
                         }
                         return;
                     }
                     const Triangle &r = mesh->triangles[t];
                     for (std::int64_t j = 0; j < k; ++j) {
                         row[j] = geom_triangle_blend(w[0], w[1], w[2], heights[r.v1 * k + j],
                                                      heights[r.v2 * k + j],
                                                      heights[r.v3 * k + j]);
                     }
                 });
}
