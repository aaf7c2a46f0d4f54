// The mesh's queries: the located blocks of query_blocks.h in a pipeline,
// the heights of the points located, and the order in which a call takes
// its points.  Included once by each file that builds the queries for an
// instruction set (query.cpp for the baseline, query_avx2.cpp for AVX2):
// everything here has internal linkage, so that no copy built for a wider
// instruction set can stand in for another.  The answers are those of the
// plain reference (query_reference.h), to the bit.
#ifndef TESSARINTH_KERNEL_MESH_QUERY_H
#define TESSARINTH_KERNEL_MESH_QUERY_H

#include "mesh/query_blocks.h"

namespace {

// Points in the order of where they are.  On an index larger than the
// caches, points in random order make each query's chain of misses (cell
// start, entries, triangles) start afresh; the same points taken place by
// place share cache lines with the points before them.  A call's points
// are taken kSortChunk at a time: the keys of a chunk (its cell of the
// sorting grid, at most kSortBuckets cells over the middle of the
// vertices: index.h) are counted, and the chunk is visited bucket by
// bucket, each bucket's points in their own order.  Only the order of the tests changes: each point's
// answer is its own, so the results are those of the points in their own
// order, to the bit.  A chunk whose first points already follow one
// another through the cells (at least half of kSortSample in the bucket of
// the point before, as in a raster scan) is taken in its order, since
// sorting it would gain nothing.
//
// Routing: geom_mesh_scratch_bytes asks for scratch only for calls of at
// least kSortMin points on an index of at least kSortIndexBytes (on a
// smaller one, which the caches hold, sorting costs more than it saves); a
// call given scratch sorts whatever the index.
constexpr std::int64_t kSortChunk = std::int64_t{1} << kGeomMeshSortChunkLog2;
constexpr std::int64_t kSortBuckets = 1 << 16;
constexpr std::int64_t kSortSample = 256;
constexpr std::int64_t kSortMin = 1024;
constexpr std::size_t kSortIndexBytes = std::size_t{32} << 20;
constexpr std::uint32_t kOutside = 0xffffffffu;  // the key of a point in no cell

static_assert(kGeomMeshScratchBytes == kSortChunk * (16 + 4 + 4) + (kSortBuckets + 1) * 4,
              "a point's coordinates, key and place, and a count per bucket");

// The scratch of one chunk: the points' coordinates in their sorted order,
// and for each its place in the chunk; a key per point; a count per bucket.
struct SortScratch {
    double *xy;
    std::uint32_t *order, *keys, *count;

    explicit SortScratch(void *scratch) noexcept
        : xy(static_cast<double *>(scratch)),
          order(reinterpret_cast<std::uint32_t *>(xy + 2 * kSortChunk)),
          keys(order + kSortChunk),
          count(keys + kSortChunk) {}
};

// A point's bucket: its cell of the sorting grid (mesh.sort_x, sort_y,
// index.h), computed from its coordinates alone (reading the cells' records
// would cost a miss per point on an index larger than the caches).
inline std::uint32_t bucket_of(const GeomMesh &mesh, const double *point) noexcept {
    if (!in_box(mesh, point[0], point[1])) {
        return kOutside;
    }
    return static_cast<std::uint32_t>(clamped_cell(mesh.sort_y, point[1]) * mesh.sort_x.cells +
                                      clamped_cell(mesh.sort_x, point[0]));
}

// Whether the chunk's first points follow one another through the cells.
bool in_cell_order(const GeomMesh &mesh, const double *xy, std::int64_t m) noexcept {
    const std::int64_t sample = m < kSortSample ? m : kSortSample;
    std::int64_t inside = 0, repeated = 0;
    std::uint32_t previous = kOutside;
    for (std::int64_t k = 0; k < sample; ++k) {
        const std::uint32_t key = bucket_of(mesh, xy + 2 * k);
        inside += key != kOutside;
        repeated += key != kOutside && key == previous;
        previous = key;
    }
    return 2 * repeated >= inside;
}

// Sorts the m <= kSortChunk points xy[0 .. 2m) by bucket: the scratch's
// xy[0 .. 2 return) holds the points inside the box, bucket by bucket, each
// bucket's points in their own order, and order[p] the place in the chunk
// of its p-th; keys[k] is kOutside for the points outside the box.
std::int64_t sort_chunk(const GeomMesh &mesh, const double *xy, std::int64_t m,
                        const SortScratch &s) noexcept {
    const std::int64_t buckets = mesh.sort_x.cells * mesh.sort_y.cells;
    std::memset(s.count, 0, static_cast<std::size_t>(buckets + 1) * 4);
    std::int64_t inside = 0;
    for (std::int64_t k = 0; k < m; ++k) {
        const std::uint32_t key = bucket_of(mesh, xy + 2 * k);
        s.keys[k] = key;
        if (key != kOutside) {
            ++s.count[key + 1];
            ++inside;
        }
    }
    for (std::int64_t b = 0; b < buckets; ++b) {
        s.count[b + 1] += s.count[b];
    }
    for (std::int64_t k = 0; k < m; ++k) {
        if (s.keys[k] != kOutside) {
            const std::uint32_t place = s.count[s.keys[k]]++;
            s.xy[2 * place] = xy[2 * k];
            s.xy[2 * place + 1] = xy[2 * k + 1];
            s.order[place] = static_cast<std::uint32_t>(k);
        }
    }
    return inside;
}

// Step 5 (heights): the heights of the vertices of the triangles found
// (whose records the tests have read).
void block_heights(const GeomMesh &mesh, const Block &block, const double *heights,
                   std::int64_t k) noexcept {
    // A vertex's row of k fields; its first and last fields' lines (two
    // lines for a row of 8 that does not start on a line's boundary).
    const std::int64_t last = k - 1;
    for (int b = 0; b < block.count; ++b) {
        if (block.found[b] >= 0) {
            const Triangle &v = mesh.triangles[block.found[b]];
            const double *z1 = heights + static_cast<std::int64_t>(v.v1) * k;
            const double *z2 = heights + static_cast<std::int64_t>(v.v2) * k;
            const double *z3 = heights + static_cast<std::int64_t>(v.v3) * k;
            MESH_PREFETCH(z1);
            MESH_PREFETCH(z2);
            MESH_PREFETCH(z3);
            if (last > 0) {
                MESH_PREFETCH(z1 + last);
                MESH_PREFETCH(z2 + last);
                MESH_PREFETCH(z3 + last);
            }
        }
    }
}

// row[j] = geom_triangle_blend of the weights and z1[j], z2[j], z3[j], j <
// k: the fields of one point, lanes of fields at a time.
inline void blend_rows(const double *z1, const double *z2, const double *z3, std::int64_t k,
                       double l1, double l2, double l3, double *row) noexcept {
    std::int64_t j = 0;
#if GEOM_VECTOR_SCAN
    const GeomVector w1 = geom_splat(l1), w2 = geom_splat(l2), w3 = geom_splat(l3);
    for (; j + kGeomVectorLanes <= k; j += kGeomVectorLanes) {
        GeomVector h1, h2, h3;
        std::memcpy(&h1, z1 + j, sizeof h1);
        std::memcpy(&h2, z2 + j, sizeof h2);
        std::memcpy(&h3, z3 + j, sizeof h3);
        const GeomVector z = geom_triangle_blend(w1, w2, w3, h1, h2, h3);
        std::memcpy(row + j, &z, sizeof z);
    }
#endif
    for (; j < k; ++j) {
        row[j] = geom_triangle_blend(l1, l2, l3, z1[j], z2[j], z3[j]);
    }
}

// Each point's row of k fields in out from its weights in block.w: NaN in
// no triangle.
inline void write_rows(const GeomMesh &mesh, const Run &run, const Block &block,
                       const double *heights, std::int64_t k, double *out) noexcept {
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (int b = 0; b < block.count; ++b) {
        double *row = out + run.index(block.base + b) * k;
        const std::int64_t found = block.found[b];
        if (found < 0) {
            for (std::int64_t j = 0; j < k; ++j) {
                row[j] = none;
            }
            continue;
        }
        const Triangle &t = mesh.triangles[found];
        blend_rows(heights + static_cast<std::int64_t>(t.v1) * k,
                   heights + static_cast<std::int64_t>(t.v2) * k,
                   heights + static_cast<std::int64_t>(t.v3) * k, k, block.w[0][b],
                   block.w[1][b], block.w[2][b], row);
    }
}

// Point b's weights, which write_rows reads: the one place they are
// written, for the lanes' path and the plain one alike.
inline void set_weights(Block &block, int b, double l1, double l2, double l3) noexcept {
    block.w[0][b] = l1;
    block.w[1][b] = l2;
    block.w[2][b] = l3;
}

#if GEOM_VECTOR_SCAN
// Step 6, in lanes: for the points that the tests left without heights
// (block.fused: the points answered by their cell's first triangle have
// theirs in z, or their weights in w for several fields, from
// first_places), or else for every point, their weights side by side in
// the lanes of a vector (a point in no triangle takes triangle 0, and is
// given NaN when its row is written); then with one field each point's
// height in z, with several its weights in w.
void lane_heights(const GeomMesh &mesh, Block &block, const double *heights,
                  std::int64_t k) noexcept {
    int every[kBlock];
    const int *list = block.open;
    int listed = block.opened;
    if (!block.fused) {  // no heights from the tests: every point's here
        for (int j = 0; j < block.count; ++j) {
            every[j] = j;
        }
        list = every;
        listed = block.count;
    }
    for (int j = 0; j < listed; j += kLanes) {
        int at[kLanes];
        const Triangle *t[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            at[l] = list[j + l < listed ? j + l : listed - 1];
            const std::int64_t found = block.found[at[l]];
            t[l] = mesh.triangles + (found >= 0 ? found : 0);
        }
        const GeomVector px = lanes_of([&](int l) { return block.xy[2 * at[l]]; });
        const GeomVector py = lanes_of([&](int l) { return block.xy[2 * at[l] + 1]; });
        Lanes r;
        load_lanes(t, k == 1 ? heights : nullptr, r);
        GeomVector n1, n2, det, l1, l2, l3;
        numerators(px, py, r.x3, r.y3, r.y1, r.a, r.b, r.d, n1, n2, det);
        geom_triangle_divide(n1, n2, det, l1, l2, l3);
        if (k > 1) {
            for (int l = 0; l < kLanes; ++l) {
                set_weights(block, at[l], l1[l], l2[l], l3[l]);
            }
            continue;
        }
        const GeomVector z = geom_triangle_blend(l1, l2, l3, r.z1, r.z2, r.z3);
        for (int l = 0; l < kLanes; ++l) {
            block.z[at[l]] = z[l];  // a repeated last lane writes the same value again
        }
    }
}

// One field: the heights in z, or NaN in no triangle, into out, in order
// for a run in its own order, a vector at a time.
void write_heights(const Run &run, const Block &block, double *out) noexcept {
    const double none = std::numeric_limits<double>::quiet_NaN();
    const GeomVector nan = geom_splat(none);
    int b = 0;
    for (; b + kLanes <= block.count; b += kLanes) {
        GeomVector z;
        GeomVectorMask found;
        std::memcpy(&z, block.z + b, sizeof z);
        std::memcpy(&found, block.found + b, sizeof found);
        const GeomVector value = found >= 0 ? z : nan;
        if (run.order == nullptr) {
            std::memcpy(out + block.base + b, &value, sizeof value);
        } else {
            for (int l = 0; l < kLanes; ++l) {
                out[run.order[block.base + b + l]] = value[l];
            }
        }
    }
    for (; b < block.count; ++b) {
        out[run.index(block.base + b)] = block.found[b] >= 0 ? block.z[b] : none;
    }
}
#endif

// Step 6 (heights): the heights of the points, into their rows of out.
// Each is geom_triangle's: its numerators from the record (numerators),
// then its divisions and blend, the same operations on the same doubles
// (query_reference.h).
void block_interpolate(const GeomMesh &mesh, const Run &run, Block &block,
                       const double *heights, std::int64_t k, double *out) noexcept {
#if GEOM_VECTOR_SCAN
    lane_heights(mesh, block, heights, k);
    if (k == 1) {
        write_heights(run, block, out);
        return;
    }
#else
    // One point at a time: its weights (once for all its fields).
    for (int b = 0; b < block.count; ++b) {
        const std::int64_t found = block.found[b];
        if (found >= 0) {
            const Triangle &t = mesh.triangles[found];
            double n1, n2, det, l1, l2, l3;
            numerators(block.xy[2 * b], block.xy[2 * b + 1], t.x3, t.y3, t.y1, t.a, t.b, t.d, n1,
                       n2, det);
            geom_triangle_divide(n1, n2, det, l1, l2, l3);
            set_weights(block, b, l1, l2, l3);
        }
    }
#endif
    write_rows(mesh, run, block, heights, k, out);
}

// Two schedules of these steps.  On an index that the caches hold, the
// steps of locating a block follow one another (a block of points is enough
// for their misses to overlap, and spreading the steps over several blocks
// holds more lines than the first-level cache keeps), and the heights of a
// block are computed a block later.  On an index larger than the caches
// (the calls given scratch, see geom_mesh_scratch_bytes) every step lags
// one block behind the step before it, so that each miss has a block's
// work to arrive in.
constexpr int kDepth = 8;  // blocks in flight, at most

void write_found(const Run &run, const Block &block, std::int64_t *out) noexcept {
    for (int b = 0; b < block.count; ++b) {
        out[run.index(block.base + b)] = block.found[b];
    }
}

void locate_run(const GeomMesh &mesh, const Run &run, bool spread, std::int64_t *out,
                GeomSignTally &tally) noexcept {
    const int size = spread ? kSpreadBlock : kBlock;
    const std::int64_t count = (run.size + size - 1) / size;
    Block blocks[kDepth];
    if (!spread) {
        for (std::int64_t round = 0; round < count; ++round) {
            block_cells(mesh, run, round * size, size, blocks[0]);
            block_ranges(mesh, blocks[0]);
            block_test(mesh, blocks[0], nullptr, 1, tally);
            write_found(run, blocks[0], out);
        }
        return;
    }
    for (std::int64_t round = 0; round < count + 3; ++round) {
        if (round < count) {
            block_cells(mesh, run, round * size, size, blocks[round % kDepth]);
        }
        if (round >= 1 && round - 1 < count) {
            block_ranges(mesh, blocks[(round - 1) % kDepth]);
        }
        if (round >= 2 && round - 2 < count) {
            block_ahead(mesh, blocks[(round - 2) % kDepth]);
        }
        if (round >= 3 && round - 3 < count) {
            Block &block = blocks[(round - 3) % kDepth];
            block_test(mesh, block, nullptr, 1, tally);
            write_found(run, block, out);
        }
    }
}

void interpolate_run(const GeomMesh &mesh, const Run &run, bool spread, const double *heights,
                     std::int64_t k, double *out, GeomSignTally &tally) noexcept {
    const int size = spread ? kSpreadBlock : kBlock;
    const std::int64_t count = (run.size + size - 1) / size;
    Block blocks[kDepth];
    // The round at which a block reaches each step.  On an index larger
    // than the caches, the heights' lines are fetched a block after it is
    // located (its triangles' records, which hold the vertex indices, are
    // then at hand) and used a block later; on a smaller one the fetch
    // gains nothing (measured on heights of up to 1.3 MB) and is left out.
    const int ranges = spread ? 1 : 0, ahead = spread ? 2 : 0, test = spread ? 3 : 0;
    const int fetch = spread ? test + 1 : test, interpolate = fetch + 1;
    for (std::int64_t round = 0; round < count + interpolate; ++round) {
        if (round < count) {
            block_cells(mesh, run, round * size, size, blocks[round % kDepth]);
        }
        if (round >= ranges && round - ranges < count) {
            block_ranges(mesh, blocks[(round - ranges) % kDepth]);
        }
        if (spread && round >= ahead && round - ahead < count) {
            block_ahead(mesh, blocks[(round - ahead) % kDepth]);
        }
        if (round >= test && round - test < count) {
            // The tests give the heights (or weights, for several fields)
            // of the points their first triangles answer where the heights
            // are at hand; on a spread schedule they are fetched after the
            // tests (block_heights), and the tests would wait for them.
            block_test(mesh, blocks[(round - test) % kDepth], spread ? nullptr : heights, k,
                       tally);
        }
        if (spread && round >= fetch && round - fetch < count) {
            block_heights(mesh, blocks[(round - fetch) % kDepth], heights, k);
        }
        if (round >= interpolate && round - interpolate < count) {
            block_interpolate(mesh, run, blocks[(round - interpolate) % kDepth], heights, k, out);
        }
    }
}

// Runs `visit(run, offset)` over the n points of a call, chunk by chunk and
// sorted where that pays (see above); `outside(p)` answers a point that a
// sorted chunk leaves out (outside the box).  The mesh has usable
// triangles: the callers answer a mesh without them before.
template <class Visit, class Outside>
void by_chunks(const GeomMesh &mesh, const double *xy, std::int64_t n, void *scratch,
               Visit visit, Outside outside) noexcept {
    if (scratch == nullptr) {
        visit(Run{xy, nullptr, n}, 0);
        return;
    }
    const SortScratch s(scratch);
    for (std::int64_t i = 0; i < n; i += kSortChunk) {
        const std::int64_t m = n - i < kSortChunk ? n - i : kSortChunk;
        const double *chunk = xy + 2 * i;
        if (in_cell_order(mesh, chunk, m)) {
            visit(Run{chunk, nullptr, m}, i);
            continue;
        }
        const std::int64_t sorted = sort_chunk(mesh, chunk, m, s);
        for (std::int64_t k = 0; k < m; ++k) {
            if (s.keys[k] == kOutside) {
                outside(i + k);
            }
        }
        visit(Run{s.xy, s.order, sorted}, i);
    }
}

// geom_mesh_locate and geom_mesh_interpolate on a mesh with usable
// triangles.
void query_locate(const GeomMesh *mesh, const double *xy, std::int64_t n, std::int64_t *out,
                  GeomExactCounts *counts, void *scratch) noexcept {
    GeomSignTally tally;
    by_chunks(
        *mesh, xy, n, scratch,
        [&](const Run &run, std::int64_t offset) {
            locate_run(*mesh, run, scratch != nullptr, out + offset, tally);
        },
        [&](std::int64_t p) { out[p] = -1; });
    tally.commit(counts);
}

void query_interpolate(const GeomMesh *mesh, const double *xy, std::int64_t n,
                       const double *heights, std::int64_t k, double *out,
                       GeomExactCounts *counts, void *scratch) noexcept {
    const double none = std::numeric_limits<double>::quiet_NaN();
    GeomSignTally tally;
    by_chunks(
        *mesh, xy, n, scratch,
        [&](const Run &run, std::int64_t offset) {
            interpolate_run(*mesh, run, scratch != nullptr, heights, k, out + offset * k, tally);
        },
        [&](std::int64_t p) {
            for (std::int64_t j = 0; j < k; ++j) {
                out[p * k + j] = none;
            }
        });
    tally.commit(counts);
}

}  // namespace

// Each instruction set's copy of the queries, the work of geom_mesh_locate
// and geom_mesh_interpolate on a mesh with usable triangles: defined by the
// file that compiles this header for that set, by
// GEOM_MESH_DEFINE_QUERIES(set) (query.cpp for the baseline, query_avx2.cpp
// for AVX2, where the build has it), and chosen by query.cpp's dispatch.
#define GEOM_MESH_DECLARE_QUERIES(set)                                                        \
    void geom_mesh_locate_##set(const GeomMesh *mesh, const double *xy, std::int64_t n,      \
                                std::int64_t *out, GeomExactCounts *counts,                  \
                                void *scratch) noexcept;                                     \
    void geom_mesh_interpolate_##set(const GeomMesh *mesh, const double *xy, std::int64_t n, \
                                     const double *heights, std::int64_t k, double *out,     \
                                     GeomExactCounts *counts, void *scratch) noexcept
#define GEOM_MESH_DEFINE_QUERIES(set)                                                        \
    void geom_mesh_locate_##set(const GeomMesh *mesh, const double *xy, std::int64_t n,      \
                                std::int64_t *out, GeomExactCounts *counts,                  \
                                void *scratch) noexcept {                                    \
        query_locate(mesh, xy, n, out, counts, scratch);                                     \
    }                                                                                        \
    void geom_mesh_interpolate_##set(const GeomMesh *mesh, const double *xy, std::int64_t n, \
                                     const double *heights, std::int64_t k, double *out,     \
                                     GeomExactCounts *counts, void *scratch) noexcept {      \
        query_interpolate(mesh, xy, n, heights, k, out, counts, scratch);                    \
    }

GEOM_MESH_DECLARE_QUERIES(baseline);
#if GEOM_WIDER_ISAS
GEOM_MESH_DECLARE_QUERIES(avx2);
#endif

#endif  // TESSARINTH_KERNEL_MESH_QUERY_H
