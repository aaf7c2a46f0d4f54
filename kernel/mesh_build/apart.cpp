// The proof of apart.h that the usable triangles do not overlap.  Take
// each usable triangle's edges in its counter-clockwise order.  Away from the edges'
// lines, the number of triangles that hold a point p is the sum of their
// boundaries' winding numbers about p, which is the winding number of the
// sum of their directed edges; an edge a -> b and its reverse b -> a cancel
// there.  So when no directed edge appears twice, that number is the
// winding number about p of the edges whose reverse does not appear (the
// boundary).  When these form a single simple closed polygon, its winding
// number is 0 or 1 (or 0 or -1) everywhere: no point off the lines is in
// two triangles, and as the interiors of two triangles would meet in an
// open set, which holds such points, no two interiors meet.  The mesh of a
// triangulation of a polygon without holes, such as a Delaunay
// triangulation, passes; any other is merely left unproven, which costs
// speed and never an answer.
//
// Edges are told apart by their vertex indices (the same index, the same
// point).  Two vertices at one point under different indices leave edges
// that do not cancel, and the boundary then meets itself: unproven.  The
// polygon's test is exact and errs towards "meets".  Time O(V + T d), d
// the most edges out of one vertex, and O(b log b + kBoundaryPairs) for b
// boundary edges; the proof gives up on a vertex of more than 32 edges out,
// a boundary of more than kBoundaryEdges edges, or when its sweep compares
// more than kBoundaryPairs pairs.
//
// The lists of the proof are indexed by vertex, so for vertices in no
// particular order (as a Delaunay triangulation of random points gives
// them) each step is a miss once they outgrow the caches: on a mesh of
// 2 million triangles the proof took a third as long as the rest of the
// build.  A mesh of more than kProofTriangles triangles is left unproven
// (its open points scan their cells, without the neighbours); below that
// the proof costs about an eighth of the build.
#include "mesh_build/apart.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/exact_sign.h"

namespace {

constexpr std::int64_t kBoundaryEdges = std::int64_t{1} << 16;
constexpr std::int64_t kBoundaryPairs = std::int64_t{1} << 20;

struct Point {
    double x, y;
};

// Whether the closed segments a -> b and c -> d may meet: they may unless
// their boxes are apart or the line of one has both ends of the other
// strictly on one side (exact signs).
bool may_meet(Point a, Point b, Point c, Point d, GeomSignTally &tally) noexcept {
    if (greater(a.x, b.x) < lesser(c.x, d.x) || greater(c.x, d.x) < lesser(a.x, b.x) ||
        greater(a.y, b.y) < lesser(c.y, d.y) || greater(c.y, d.y) < lesser(a.y, b.y)) {
        return false;
    }
    const int o1 = geom_edge_sign_filtered(a.x, a.y, b.x, b.y, c.x, c.y, tally);
    const int o2 = geom_edge_sign_filtered(a.x, a.y, b.x, b.y, d.x, d.y, tally);
    if (o1 * o2 > 0) {
        return false;
    }
    const int o3 = geom_edge_sign_filtered(c.x, c.y, d.x, d.y, a.x, a.y, tally);
    const int o4 = geom_edge_sign_filtered(c.x, c.y, d.x, d.y, b.x, b.y, tally);
    return o3 * o4 <= 0;
}

// Whether consecutive boundary edges u -> v -> w fold back on each other
// (w on the segment's line, on u's side of v): exact comparisons.
bool folds(Point u, Point v, Point w, GeomSignTally &tally) noexcept {
    if (geom_edge_sign_filtered(u.x, u.y, v.x, v.y, w.x, w.y, tally) != 0) {
        return false;
    }
    const bool x_same = (u.x > v.x && w.x > v.x) || (u.x < v.x && w.x < v.x);
    const bool y_same = (u.y > v.y && w.y > v.y) || (u.y < v.y && w.y < v.y);
    return x_same || y_same || (w.x == v.x && w.y == v.y);
}

// The proof's work, its arrays allocated by prove_apart.
struct ApartProof {
    const GeomMesh &mesh;
    const Corners *corners;          // the mesh's triangles, as read
    const double *xy;                // the mesh's vertices, as given
    std::int64_t *first = nullptr;   // V + 1: each vertex's directed edges
    std::int32_t *heads = nullptr;   // 3T: the heads of each vertex's edges out
    std::int32_t *tails = nullptr;   // 3T: the tails of its edges in
    // 3T: 3 t + e for edge e of triangle t; the edge in at the same place
    // is of the same triangle t.
    std::int32_t *out_edge = nullptr;
    std::int32_t *neighbors = nullptr; // 3T: the mesh's
    std::int32_t *tail = nullptr;    // B: the boundary's edges
    std::int32_t *tip = nullptr;
    std::int32_t *after = nullptr;   // V: the boundary edge out of a vertex, or -1
    std::int32_t *order = nullptr;   // B: the boundary edges by their least x
    GeomPacer *pacer = nullptr;      // every loop gives up once it says stop
    GeomSignTally tally{};

    Point at(std::int32_t v) const noexcept { return {xy[2 * v], xy[2 * v + 1]}; }

    bool run(std::int64_t &boundary) noexcept;
    bool edge_lists() noexcept;
    bool boundary_edges(std::int64_t &boundary) noexcept;
    bool simple(std::int64_t boundary) noexcept;
};

// Whether no directed edge appears twice and the boundary edges form one
// simple closed polygon; boundary: the boundary's edges found.
bool ApartProof::run(std::int64_t &boundary) noexcept {
    return edge_lists() && boundary_edges(boundary) && boundary >= 3 && simple(boundary);
}

// Each vertex's directed edges out and in (a counting sort), each
// triangle taken counter-clockwise.  A vertex has as many of each.
bool ApartProof::edge_lists() noexcept {
    const std::int64_t v = mesh.vertices, t = mesh.count;
    for (std::int64_t i = 0; i <= v; ++i) {
        first[i] = 0;
    }
    for (std::int64_t i = 0; i < t; ++i) {
        if (pacer->stop_at_step(i)) {
            return false;
        }
        if (corners[i].side() != 0) {
            const Corners &c = corners[i];
            ++first[c.v1 + 1];
            ++first[c.v2 + 1];
            ++first[c.v3 + 1];
        }
    }
    for (std::int64_t i = 0; i < v; ++i) {
        first[i + 1] += first[i];
    }
    for (std::int64_t i = 0; i < t; ++i) {
        if (pacer->stop_at_step(i)) {
            return false;
        }
        const int side = corners[i].side();
        if (side != 0) {
            const Corners &c = corners[i];
            // side -1: counter-clockwise as given.
            const std::int32_t a = c.v1, b = side < 0 ? c.v2 : c.v3, d = side < 0 ? c.v3 : c.v2;
            const std::int64_t ka = first[a]++, kb = first[b]++, kd = first[d]++;
            // The edges' places in the triangle's own order (1 -> 2 is 0,
            // 2 -> 3 is 1, 3 -> 1 is 2), whichever way it runs.
            const std::int32_t base = static_cast<std::int32_t>(i) * 3;
            const std::int32_t ab = base + (side < 0 ? 0 : 2), bd = base + 1,
                               da = base + (side < 0 ? 2 : 0);
            heads[ka] = b;
            tails[ka] = d;
            out_edge[ka] = ab;
            heads[kb] = d;
            tails[kb] = a;
            out_edge[kb] = bd;
            heads[kd] = a;
            tails[kd] = b;
            out_edge[kd] = da;
        }
    }
    for (std::int64_t i = v; i > 0; --i) {
        first[i] = first[i - 1];
    }
    first[0] = 0;
    return true;
}

// No directed edge twice, and each edge's neighbour across it; the
// boundary: the edges a -> b out of a without b -> a into a, found by
// merging the two lists of each vertex.  False where the proof gives up.
bool ApartProof::boundary_edges(std::int64_t &boundary) noexcept {
    const std::int64_t v = mesh.vertices;
    boundary = 0;
    for (std::int64_t a = 0; a < v; ++a) {
        after[a] = -1;
    }
    for (std::int64_t a = 0; a < v; ++a) {
        if (pacer->stop_at_step(a)) {
            return false;
        }
        std::int32_t *out = heads + first[a], *in = tails + first[a];
        const std::int64_t d = first[a + 1] - first[a];
        if (d > 32) {
            return false;  // a wide fan: left unproven
        }
        const std::int32_t *out_at = out_edge + first[a];
        for (std::int64_t i = 0; i < d; ++i) {
            const std::int32_t b = out[i];
            int twice = 0, back = 0;  // edges a -> b after this one; edges b -> a
            std::int64_t where = 0;
            for (std::int64_t k = 0; k < d; ++k) {
                twice += (k > i) & (out[k] == b);
                back += in[k] == b;
                where = in[k] == b ? k : where;
            }
            if (twice != 0 || back > 1) {
                return false;  // a directed edge twice
            }
            // The triangles on either side of the edge a -> b: b -> a is
            // the edge in at where, of the triangle of the edge out there.
            neighbors[out_at[i]] = back != 0 ? out_at[where] / 3 : -1;
            if (back == 0) {
                if (boundary == kBoundaryEdges || after[a] >= 0) {
                    return false;  // too long, or two boundary edges leave a
                }
                tail[boundary] = static_cast<std::int32_t>(a);
                tip[boundary] = b;
                after[a] = static_cast<std::int32_t>(boundary);
                ++boundary;
            }
        }
    }
    return true;
}

// Whether the boundary edges form one simple closed polygon.
bool ApartProof::simple(std::int64_t boundary) noexcept {
    // One cycle through every edge (one edge leaves each of its vertices,
    // so one enters each).
    std::int64_t steps = 0;
    std::int32_t e = 0;
    do {
        e = after[tip[e]];
        ++steps;
    } while (e > 0 && steps <= boundary);
    if (e != 0 || steps != boundary) {
        return false;
    }
    for (std::int64_t k = 0; k < boundary; ++k) {
        const std::int32_t next = after[tip[k]];
        if (folds(at(tail[k]), at(tip[k]), at(tip[next]), tally)) {
            return false;
        }
        order[k] = static_cast<std::int32_t>(k);
    }
    // Other pairs: a sweep in x over the edges' boxes.
    const auto low = [&](std::int32_t k) { return lesser(at(tail[k]).x, at(tip[k]).x); };
    std::sort(order, order + boundary,
              [&](std::int32_t i, std::int32_t j) { return low(i) < low(j); });
    std::int64_t pairs = 0;
    for (std::int64_t i = 0; i < boundary; ++i) {
        if (pacer->stop_at_step(i)) {
            return false;
        }
        const std::int32_t p = order[i];
        const double reach = greater(at(tail[p]).x, at(tip[p]).x);
        for (std::int64_t j = i + 1; j < boundary && low(order[j]) <= reach; ++j) {
            const std::int32_t q = order[j];
            if (tip[p] == tail[q] || tip[q] == tail[p]) {
                continue;  // consecutive: they meet at their shared end only
            }
            if (++pairs > kBoundaryPairs ||
                may_meet(at(tail[p]), at(tip[p]), at(tail[q]), at(tip[q]), tally)) {
                return false;
            }
        }
    }
    return true;
}


}  // namespace

namespace mesh_index {

void prove_apart(GeomMesh &mesh, const Corners *corners, const double *xy,
                 GeomPacer &pacer) noexcept {
    mesh.apart = false;
    if (mesh.usable == 0 || mesh.count > kProofTriangles) {
        return;
    }
    const std::size_t v = static_cast<std::size_t>(mesh.vertices);
    const std::size_t edges = 3 * static_cast<std::size_t>(mesh.count);
    const std::size_t most = edges < kBoundaryEdges ? edges : kBoundaryEdges;
    // One block for the work, freed on return: first, then the 32-bit
    // arrays.  The neighbours in a block of their own, which the mesh
    // keeps if the proof holds.
    const std::size_t words = 3 * edges + 3 * most + v;
    const std::unique_ptr<void, decltype(&std::free)> block(
        std::malloc((v + 1) * 8 + words * 4), &std::free);
    std::unique_ptr<std::int32_t[], decltype(&std::free)> neighbors(
        static_cast<std::int32_t *>(std::malloc(edges * 4)), &std::free);
    if (block == nullptr || neighbors == nullptr) {
        return;
    }
    ApartProof proof{mesh, corners, xy};
    proof.pacer = &pacer;
    proof.first = static_cast<std::int64_t *>(block.get());
    std::int32_t *next = reinterpret_cast<std::int32_t *>(proof.first + v + 1);
    const auto take = [&next](std::size_t n) {
        std::int32_t *taken = next;
        next += n;
        return taken;
    };
    proof.heads = take(edges);
    proof.tails = take(edges);
    proof.out_edge = take(edges);
    proof.tail = take(most);
    proof.tip = take(most);
    proof.order = take(most);
    proof.after = take(v);
    proof.neighbors = neighbors.get();
    for (std::size_t e = 0; e < edges; ++e) {
        neighbors[e] = -1;
    }
    std::int64_t boundary = 0;
    mesh.apart = proof.run(boundary);
    if (mesh.apart) {
        mesh.neighbors = neighbors.release();  // counted in mesh.bytes by the build
    }
}

}  // namespace mesh_index
