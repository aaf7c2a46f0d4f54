// The steps that locate a block of points on the mesh's index (index.h):
// the block's cells, their first triangles, the fetch of their rests, and
// the tests.  query.h puts these steps in a pipeline and adds the heights.
// Included, through query.h, once by each file that builds the queries for
// an instruction set (query.cpp for the baseline, query_avx2.cpp for
// AVX2): everything here has internal linkage, and the vector lanes are as
// wide as that file's instruction set makes GeomVector.  Every lane takes
// the scalar operations in their order, so every copy gives the same bits
// as the plain reference (query_reference.h), which says what the answer
// is.
#ifndef TESSARINTH_KERNEL_MESH_QUERY_BLOCKS_H
#define TESSARINTH_KERNEL_MESH_QUERY_BLOCKS_H

#include "mesh/index.h"

namespace {

// The points of a run: xy[2p], xy[2p + 1] is point index(p) of the chunk,
// either the chunk in its order (order == nullptr) or its points sorted.
struct Run {
    const double *xy;
    const std::uint32_t *order;  // or nullptr
    std::int64_t size;

    std::int64_t index(std::int64_t p) const noexcept { return order != nullptr ? order[p] : p; }
};

// Points located in a pipeline.  A query's memory accesses depend on each
// other (its cell's record, then its first triangle, then perhaps that
// triangle's neighbour or the cell's entries and their triangles; for
// heights, the triangle's vertex indices, then their heights), and on a
// mesh larger than the caches each is a miss: one point at a time, the
// misses follow one another.  The points go through these steps in blocks,
// each step fetching what the next needs, so that the misses of a block
// overlap with each other (and, on an index larger than the caches, with
// the work on the blocks ahead of it).
//
// Within a step the points of a block are taken without a branch on where
// they fall, which for random points follows no pattern: the outcome of
// each test is a value that the next computation uses (a count, a product,
// a select), not a jump, and only the few points left open by a step take
// the loops of the next.
//
// A block holds up to kBlock points: 48 where the steps follow one another
// (an index that the caches hold), 16 where each lags a block behind the
// one before (kSpreadBlock: eight blocks in flight).  Measured on the
// Delaunay meshes of 2 * 10^4 and 10^6 points: blocks of 48 took grid
// order 6% (two lanes) and 12% (four) faster on the first, blocks of 16
// the second's grid order 15% faster than 48 (blocks of 24 or 32 were
// slower than either on the first).
constexpr int kBlock = 48;
constexpr int kSpreadBlock = 16;
#if GEOM_VECTOR_SCAN && defined(__SSE2__)
// The most cells along an axis for which a cell's column and row are
// taken in 32-bit lanes (block_cells).
constexpr std::int64_t kNarrowCells = std::int64_t{1} << 31;
#endif
constexpr std::uint32_t kAhead = 3;  // triangles of a cell's rest fetched ahead

#if GEOM_VECTOR_SCAN
// Two doubles side by side: a point's two coordinates, or one value of two
// points.  Each lane takes the scalar code's operations in its order, so
// the same values.
typedef double MeshPair __attribute__((vector_size(16)));
typedef std::int64_t MeshPairMask __attribute__((vector_size(16)));

// Points side by side in the lanes of a GeomVector (kLanes of them); each
// lane takes the scalar code's operations in its order, so the same values.
constexpr int kLanes = kGeomVectorLanes;

// The vector (of doubles, or V) of get(0), ..., get(kLanes - 1).
template <typename V = GeomVector, typename Get>
inline V lanes_of(Get get) noexcept {
    if constexpr (kLanes == 2) {
        return V{get(0), get(1)};
    } else if constexpr (kLanes == 4) {
        return V{get(0), get(1), get(2), get(3)};
    } else {
        return V{get(0), get(1), get(2), get(3), get(4), get(5), get(6), get(7)};
    }
}
#else
constexpr int kLanes = 1;
#endif

// A block's points, and what the steps find for them.  Arrays of a value
// per point have room for a last group of lanes past the block's count.
struct Block {
    int count = 0;
    std::int64_t base = 0;  // the run's position of its first point
    const double *xy = nullptr;
    std::int64_t cell[kBlock + kLanes - 1];
    std::uint32_t first[kBlock];
    std::int64_t found[kBlock + kLanes - 1];
    // The points not answered by their cell's first triangle (in no
    // triangle strictly, by its bounds), in order; with one field of
    // heights, each answered point's height at its place in z.
    int open[kBlock];
    int opened = 0;
    bool fused = false;  // whether z (or w) holds the heights (weights) from the tests
    double z[kBlock + kLanes - 1];
    // With several fields, each point's weights instead (l1, l2, l3).
    double w[3][kBlock + kLanes - 1];
};

// Step 1, in lanes: the cells of the block's points from the first on,
// in groups of lanes (four with AVX2, two with SSE2), for a grid whose
// cells along an axis fit 32-bit lanes; returns the points done.  The
// rest go one by one (cells_one_by_one).
inline int cells_in_lanes(const GeomMesh &mesh, Block &block, std::int64_t none) noexcept {
    int k = 0;
    (void)mesh;  // unused where there are no lanes
    (void)block;
    (void)none;
#if GEOM_VECTOR_SCAN && defined(__AVX2__)
    if (mesh.x.cells <= kNarrowCells && mesh.y.cells <= kNarrowCells) {
        // The same as the SSE2 lanes below, four points at a time.
        const __m256d scale_x = _mm256_set1_pd(mesh.x.scale), low_x = _mm256_set1_pd(mesh.x.low);
        const __m256d scale_y = _mm256_set1_pd(mesh.y.scale), low_y = _mm256_set1_pd(mesh.y.low);
        const __m256d per_x = _mm256_set1_pd(mesh.x.per_cell);
        const __m256d per_y = _mm256_set1_pd(mesh.y.per_cell);
        const __m256d last_x = _mm256_set1_pd(static_cast<double>(mesh.x.cells - 1));
        const __m256d last_y = _mm256_set1_pd(static_cast<double>(mesh.y.cells - 1));
        const __m256d xmin = _mm256_set1_pd(mesh.xmin), xmax = _mm256_set1_pd(mesh.xmax);
        const __m256d ymin = _mm256_set1_pd(mesh.ymin), ymax = _mm256_set1_pd(mesh.ymax);
        const __m256d zero = _mm256_setzero_pd();
        const __m256i columns = _mm256_set1_epi64x(mesh.x.cells);
        const __m256i outside = _mm256_set1_epi64x(none);
        for (; k + 4 <= block.count; k += 4) {
            const __m256d a = _mm256_loadu_pd(block.xy + 2 * k);
            const __m256d b = _mm256_loadu_pd(block.xy + 2 * k + 4);
            // (x0, x2, x1, x3) and (y0, y2, y1, y3), then in order.
            const __m256d x = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xd8);
            const __m256d y = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xd8);
            const __m256d in = _mm256_and_pd(
                _mm256_and_pd(_mm256_cmp_pd(x, xmin, _CMP_GE_OQ), _mm256_cmp_pd(x, xmax, _CMP_LE_OQ)),
                _mm256_and_pd(_mm256_cmp_pd(y, ymin, _CMP_GE_OQ), _mm256_cmp_pd(y, ymax, _CMP_LE_OQ)));
            const __m256d tx = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(x, scale_x), low_x), per_x);
            const __m256d ty = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(y, scale_y), low_y), per_y);
            const __m128i cx = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(tx, last_x), zero));
            const __m128i cy = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(ty, last_y), zero));
            const __m256i cell = _mm256_add_epi64(
                _mm256_mul_epu32(_mm256_cvtepu32_epi64(cy), columns), _mm256_cvtepu32_epi64(cx));
            const __m256i kept = _mm256_blendv_epi8(outside, cell, _mm256_castpd_si256(in));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(block.cell + k), kept);
            // The addresses from the register: loads of the lanes just
            // stored would wait for the store.
            const __m128i low = _mm256_castsi256_si128(kept);
            const __m128i high = _mm256_extracti128_si256(kept, 1);
            MESH_PREFETCH(mesh.cells + _mm_cvtsi128_si64(low));
            MESH_PREFETCH(mesh.cells + _mm_extract_epi64(low, 1));
            MESH_PREFETCH(mesh.cells + _mm_cvtsi128_si64(high));
            MESH_PREFETCH(mesh.cells + _mm_extract_epi64(high, 1));
        }
    }
#elif GEOM_VECTOR_SCAN && defined(__SSE2__)
    if (mesh.x.cells <= kNarrowCells && mesh.y.cells <= kNarrowCells) {
        // Two points at a time, their x in one vector and their y in
        // another: Axis::cell of each as below, converted to 32 bits (each
        // at most cells - 1 < 2^31), and the cell's index cy * columns + cx
        // in 64-bit lanes (an unsigned product of 32-bit numbers).
        const __m128d scale_x = _mm_set1_pd(mesh.x.scale), low_x = _mm_set1_pd(mesh.x.low);
        const __m128d scale_y = _mm_set1_pd(mesh.y.scale), low_y = _mm_set1_pd(mesh.y.low);
        const __m128d per_x = _mm_set1_pd(mesh.x.per_cell), per_y = _mm_set1_pd(mesh.y.per_cell);
        const __m128d last_x = _mm_set1_pd(static_cast<double>(mesh.x.cells - 1));
        const __m128d last_y = _mm_set1_pd(static_cast<double>(mesh.y.cells - 1));
        const __m128d xmin = _mm_set1_pd(mesh.xmin), xmax = _mm_set1_pd(mesh.xmax);
        const __m128d ymin = _mm_set1_pd(mesh.ymin), ymax = _mm_set1_pd(mesh.ymax);
        const __m128d zero = _mm_setzero_pd();
        const __m128i columns = _mm_set1_epi64x(mesh.x.cells), outside = _mm_set1_epi64x(none);
        for (; k + 2 <= block.count; k += 2) {
            const __m128d a = _mm_loadu_pd(block.xy + 2 * k), b = _mm_loadu_pd(block.xy + 2 * k + 2);
            const __m128d x = _mm_unpacklo_pd(a, b), y = _mm_unpackhi_pd(a, b);
            const __m128d in = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(x, xmin), _mm_cmple_pd(x, xmax)),
                                          _mm_and_pd(_mm_cmpge_pd(y, ymin), _mm_cmple_pd(y, ymax)));
            // min and max take their second operand where the first is NaN,
            // as the clamps below do.
            const __m128d tx = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(x, scale_x), low_x), per_x);
            const __m128d ty = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(y, scale_y), low_y), per_y);
            const __m128i cx = _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(tx, last_x), zero));
            const __m128i cy = _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(ty, last_y), zero));
            const __m128i wide_x = _mm_unpacklo_epi32(cx, _mm_setzero_si128());
            const __m128i wide_y = _mm_unpacklo_epi32(cy, _mm_setzero_si128());
            const __m128i cell = _mm_add_epi64(_mm_mul_epu32(wide_y, columns), wide_x);
            const __m128i mask = _mm_castpd_si128(in);
            const __m128i kept = _mm_or_si128(_mm_and_si128(mask, cell), _mm_andnot_si128(mask, outside));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block.cell + k), kept);
            MESH_PREFETCH(mesh.cells + _mm_cvtsi128_si64(kept));
            MESH_PREFETCH(mesh.cells + _mm_cvtsi128_si64(_mm_unpackhi_epi64(kept, kept)));
        }
    }
#endif
    return k;
}

// Step 1, one point at a time: the cells of the block's points from k on.
inline void cells_one_by_one(const GeomMesh &mesh, Block &block, int k,
                             std::int64_t none) noexcept {
#if GEOM_VECTOR_SCAN
    // Axis::cell of both coordinates at once.  The clamp to the last cell
    // comes before the conversion: the integer part of the smaller of t and
    // cells - 1 is what Axis::cell gives.  The clamp at 0 changes no point
    // of the box (t >= 0 there) and makes the conversion defined for any
    // point, even NaN (whose cell is then ignored).
    const MeshPair scale = {mesh.x.scale, mesh.y.scale}, low = {mesh.x.low, mesh.y.low};
    const MeshPair per_cell = {mesh.x.per_cell, mesh.y.per_cell};
    const MeshPair last = {static_cast<double>(mesh.x.cells - 1),
                           static_cast<double>(mesh.y.cells - 1)};
    const MeshPair box_low = {mesh.xmin, mesh.ymin}, box_high = {mesh.xmax, mesh.ymax};
    for (; k < block.count; ++k) {
        MeshPair point;
        std::memcpy(&point, block.xy + 2 * k, sizeof point);
        const MeshPairMask in = (point >= box_low) & (point <= box_high);  // NaN: outside
        const MeshPair t = (point * scale - low) * per_cell;
        const MeshPair below = t < last ? t : last;
        const MeshPair clamped = below > 0.0 ? below : 0.0;
        const std::int64_t cx = static_cast<std::int64_t>(clamped[0]);
        const std::int64_t cy = static_cast<std::int64_t>(clamped[1]);
        const std::int64_t inside = -(in[0] & in[1]);  // 1 in the box, else 0
        block.cell[k] = (cy * mesh.x.cells + cx - none) * inside + none;
        MESH_PREFETCH(mesh.cells + block.cell[k]);
    }
#else
    for (; k < block.count; ++k) {
        const std::int64_t cell = cell_of(mesh, block.xy[2 * k], block.xy[2 * k + 1]);
        block.cell[k] = cell >= 0 ? cell : none;
        MESH_PREFETCH(mesh.cells + block.cell[k]);
    }
#endif
}

// Step 1: the block of the run's points from p on, and their cells (for a
// point outside the box, the empty record past the last cell).
void block_cells(const GeomMesh &mesh, const Run &run, std::int64_t p, int size,
                 Block &block) noexcept {
    block.count = run.size - p < size ? static_cast<int>(run.size - p) : size;
    block.base = p;
    block.xy = run.xy + 2 * p;
    const std::int64_t none = mesh.x.cells * mesh.y.cells;
    cells_one_by_one(mesh, block, cells_in_lanes(mesh, block, none), none);
}

// Step 2: each cell's first triangle (and so its record; the range of its
// rest is read by the points that need it, step 4).  A point outside the
// box reads the record past the last cell, which holds no triangle and an
// empty rest.
// A point whose cell is split descends through the children to the cell
// that lists its triangles (leaf_cell), in a pass of its own over the
// block, so that a mesh without children runs the loop above as it was.
void block_descend(const GeomMesh &mesh, Block &block) noexcept {
    for (int k = 0; k < block.count; ++k) {
        if (is_child(block.first[k])) {
            const std::int64_t leaf = leaf_cell(mesh, block.cell[k], block.first[k],
                                                block.xy[2 * k], block.xy[2 * k + 1]);
            const std::uint32_t first = mesh.cells[leaf].first;
            block.cell[k] = leaf;
            block.first[k] = first;
            MESH_PREFETCH(mesh.triangles + (first != kNoTriangle ? first : 0));
        }
    }
}

void block_ranges(const GeomMesh &mesh, Block &block) noexcept {
    std::uint32_t marked = 0;  // whether some point's cell is split: no jump per point
    for (int k = 0; k < block.count; ++k) {
        const std::uint32_t first = mesh.cells[block.cell[k]].first;
        block.first[k] = first;
        marked |= static_cast<std::uint32_t>(is_child(first));
        // (A child's mark fetches a line it will not use: a hint, never a
        // read.)
        MESH_PREFETCH(mesh.triangles + (first != kNoTriangle ? first : 0));
    }
    if (marked != 0) {
        block_descend(mesh, block);
    }
}

// Step 3, on an index larger than the caches only: each cell's rest, and
// the first triangles of it.
void block_ahead(const GeomMesh &mesh, const Block &block) noexcept {
    for (int k = 0; k < block.count; ++k) {
        const std::int64_t c = block.cell[k];
        const std::uint32_t first = mesh.cells[c].rest, last = mesh.cells[c + 1].rest;
        const std::uint32_t ahead = last - first < kAhead ? last : first + kAhead;
        for (std::uint32_t r = first; r < ahead; ++r) {
            MESH_PREFETCH(mesh.triangles + mesh.entries[r]);
        }
    }
}

#if GEOM_VECTOR_SCAN
// The records of kLanes triangles side by side, a field per vector: the
// values numerators() and the tests read, the bound's sign and magnitude
// as doubles (inward, bound), and the heights of the vertices (one field)
// where asked for (zero where not).
struct Lanes {
    GeomVector x3, y3, y1, a, b, d, sign, bound, z1, z2, z3;
};

#if defined(__AVX2__) && !defined(__AVX512F__)
// With AVX2: by whole halves of records and shuffles, which four lanes
// make worth their while (measured; with two lanes, the fields one by one
// are faster).
inline void load_lanes(const Triangle *const *t, const double *heights, Lanes &r) noexcept {
    // Four records, each two 32-byte halves, turned into fields by the
    // shuffles of a 4 x 4 transpose; the float bounds (in the second half's
    // third lane, beside v1) picked out as 32-bit lanes.
    static_assert(kLanes == 4 && offsetof(Triangle, b) == 32 &&
                      offsetof(Triangle, signed_bound) == 48 && offsetof(Triangle, v1) == 52,
                  "the records' halves as the shuffles take them");
    const double *p0 = &t[0]->x3, *p1 = &t[1]->x3, *p2 = &t[2]->x3, *p3 = &t[3]->x3;
    const __m256d a0 = _mm256_loadu_pd(p0), a1 = _mm256_loadu_pd(p1);
    const __m256d a2 = _mm256_loadu_pd(p2), a3 = _mm256_loadu_pd(p3);
    const __m256d b0 = _mm256_loadu_pd(p0 + 4), b1 = _mm256_loadu_pd(p1 + 4);
    const __m256d b2 = _mm256_loadu_pd(p2 + 4), b3 = _mm256_loadu_pd(p3 + 4);
    const __m256d s0 = _mm256_unpacklo_pd(a0, a1), s1 = _mm256_unpackhi_pd(a0, a1);
    const __m256d s2 = _mm256_unpacklo_pd(a2, a3), s3 = _mm256_unpackhi_pd(a2, a3);
    r.x3 = _mm256_permute2f128_pd(s0, s2, 0x20);
    r.y1 = _mm256_permute2f128_pd(s0, s2, 0x31);
    r.y3 = _mm256_permute2f128_pd(s1, s3, 0x20);
    r.a = _mm256_permute2f128_pd(s1, s3, 0x31);
    const __m256d u0 = _mm256_unpacklo_pd(b0, b1), u1 = _mm256_unpackhi_pd(b0, b1);
    const __m256d u2 = _mm256_unpacklo_pd(b2, b3), u3 = _mm256_unpackhi_pd(b2, b3);
    r.b = _mm256_permute2f128_pd(u0, u2, 0x20);
    r.d = _mm256_permute2f128_pd(u1, u3, 0x20);
    // The lanes of (bound, v1) pairs: the bounds are the even 32-bit lanes.
    const __m256i w1 = _mm256_castpd_si256(_mm256_permute2f128_pd(u0, u2, 0x31));
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256d wide = _mm256_cvtps_pd(
        _mm256_castps256_ps128(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(w1, even))));
    const __m256d sign_bit = _mm256_set1_pd(-0.0);
    r.sign = _mm256_or_pd(_mm256_and_pd(wide, sign_bit), _mm256_set1_pd(1.0));  // copysign
    r.bound = _mm256_andnot_pd(sign_bit, wide);                                  // fabs
    // The heights one by one: AVX2's gathers, measured, were slower.
    r.z1 = r.z2 = r.z3 = _mm256_setzero_pd();
    if (heights != nullptr) {
        r.z1 = lanes_of([&](int l) { return heights[t[l]->v1]; });
        r.z2 = lanes_of([&](int l) { return heights[t[l]->v2]; });
        r.z3 = lanes_of([&](int l) { return heights[t[l]->v3]; });
    }
}
#else
// The fields one by one.
inline void load_lanes(const Triangle *const *t, const double *heights, Lanes &r) noexcept {
    r.x3 = lanes_of([&](int l) { return t[l]->x3; });
    r.y3 = lanes_of([&](int l) { return t[l]->y3; });
    r.y1 = lanes_of([&](int l) { return t[l]->y1; });
    r.a = lanes_of([&](int l) { return t[l]->a; });
    r.b = lanes_of([&](int l) { return t[l]->b; });
    r.d = lanes_of([&](int l) { return t[l]->d; });
    r.sign = lanes_of([&](int l) { return inward(*t[l]); });
    r.bound = lanes_of([&](int l) { return bound(*t[l]); });
    r.z1 = r.z2 = r.z3 = geom_splat(0.0);
    if (heights != nullptr) {
        r.z1 = lanes_of([&](int l) { return heights[t[l]->v1]; });
        r.z2 = lanes_of([&](int l) { return heights[t[l]->v2]; });
        r.z3 = lanes_of([&](int l) { return heights[t[l]->v3]; });
    }
}
#endif
#endif

// Step 4, first part: where[k] = edge_beyond of point k of a block for its
// cell's first triangle (for a point outside the box or in an empty cell,
// triangle 0, whose answer is then ignored); found[k] = that triangle if
// the point is strictly inside it by its bounds, else -1; the others
// with a first triangle listed in open.  Returns the points tested.  With
// GCC and Clang kLanes points at a time, in the lanes of a vector: each
// lane takes edge_beyond's operations in the same order, so the same
// values and the same answers; with heights (one field), also each
// point's height over that triangle, into z (used where found[k] is that
// triangle).
#if GEOM_VECTOR_SCAN
inline std::int64_t first_places(const GeomMesh &mesh, Block &block, std::int64_t *where,
                                 const double *heights, std::int64_t fields) noexcept {
    typedef GeomVectorMask Integers;
    std::int64_t tested = 0;
    block.opened = 0;
    for (int k = 0; k < block.count; k += kLanes) {
        // Lanes past the block's last point take its last point again.
        int at[kLanes];
        const Triangle *t[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            at[l] = k + l < block.count ? k + l : block.count - 1;
            const std::uint32_t first = block.first[at[l]];
            t[l] = mesh.triangles + (first != kNoTriangle ? first : 0);
        }
        const Integers first = lanes_of<Integers>(
            [&](int l) { return static_cast<std::int64_t>(block.first[at[l]]); });
        const GeomVector px = lanes_of([&](int l) { return block.xy[2 * at[l]]; });
        const GeomVector py = lanes_of([&](int l) { return block.xy[2 * at[l] + 1]; });
        GeomVector n1, n2, det;
        Lanes r;
        load_lanes(t, fields == 1 ? heights : nullptr, r);
        numerators(px, py, r.x3, r.y3, r.y1, r.a, r.b, r.d, n1, n2, det);
        const GeomVector sign = r.sign, s = r.bound;
        // edge_numbers from the numerators.
        const GeomVector g1 = ((det - n1) - n2) * sign, g2 = n1 * sign, g3 = n2 * sign;
        const GeomVector low = -s;
        // The lanes of a comparison are 0 or -1.  edge_beyond's place is the
        // count of the edges from the first on up to one that the point is
        // beyond (n1 + n12 + n123, each 0 or 1), or -1 inside, where every
        // edge is not beyond: the count 3 or'ed with -1.
        const Integers some = first != static_cast<std::int64_t>(kNoTriangle);
        const Integers inside = (g1 > s) & (g2 > s) & (g3 > s) & some;
        const Integers not1 = ~(g1 < low), not12 = not1 & ~(g2 < low);
        const Integers not123 = not12 & ~(g3 < low);
        const Integers place = -(not1 + not12 + not123) | inside;
        const Integers found = (first & inside) | ~inside;
        std::memcpy(where + k, &place, sizeof place);  // past the last: ignored
        std::memcpy(block.found + k, &found, sizeof found);
        if (heights != nullptr && fields > 1) {
            GeomVector l1, l2, l3;
            geom_triangle_divide(n1, n2, det, l1, l2, l3);
            std::memcpy(block.w[0] + k, &l1, sizeof l1);
            std::memcpy(block.w[1] + k, &l2, sizeof l2);
            std::memcpy(block.w[2] + k, &l3, sizeof l3);
        } else if (heights != nullptr) {
            GeomVector l1, l2, l3;
            geom_triangle_divide(n1, n2, det, l1, l2, l3);
            const GeomVector z = geom_triangle_blend(l1, l2, l3, r.z1, r.z2, r.z3);
            std::memcpy(block.z + k, &z, sizeof z);
        }
        if constexpr (kLanes <= 2) {
            // Two lanes: read from the vectors (cheaper than from memory).
            const int lanes = block.count - k < kLanes ? block.count - k : kLanes;
            for (int l = 0; l < lanes; ++l) {
                const int with = static_cast<int>(some[l] & 1);
                block.open[block.opened] = k + l;
                block.opened += with & static_cast<int>(~inside[l] & 1);
                tested += with;
            }
        }
    }
    if constexpr (kLanes > 2) {
        // More lanes: from memory, which is cheaper than taking each lane
        // out of its vector.
        for (int k = 0; k < block.count; ++k) {
            const int some = block.first[k] != kNoTriangle;
            block.open[block.opened] = k;
            block.opened += some & (block.found[k] < 0);
            tested += some;
        }
    }
    return tested;
}
#else
inline std::int64_t first_places(const GeomMesh &mesh, Block &block, std::int64_t *where,
                                 const double *, std::int64_t) noexcept {
    std::int64_t tested = 0;
    block.opened = 0;
    for (int k = 0; k < block.count; ++k) {
        const std::uint32_t first = block.first[k];
        const int some = first != kNoTriangle;
        where[k] = opaque(edge_beyond(mesh.triangles[some ? first : 0], block.xy[2 * k],
                                      block.xy[2 * k + 1]));
        const int inside = (where[k] < 0) & some;
        block.found[k] = (static_cast<std::int64_t>(first) + 1) * inside - 1;
        block.open[block.opened] = k;
        block.opened += some - inside;
        tested += some;
    }
    return tested;
}
#endif

// The lowest index of a triangle of a cell that contains the point, or -1,
// for a point of the cell that is not strictly inside the cell's first
// triangle by its bounds (whose three tests are counted): the first, then
// the rest entries[rest .. end) in increasing order of index.  On a mesh
// that is not proven apart the first is the lowest index, so the scan
// stops at the first that contains the point.  On a mesh proven apart the
// first is a guess: a point that it contains (on or very near its
// boundary) may be in others too, and those of lower index come first.
std::int64_t scan_rest(const GeomMesh &mesh, std::uint32_t first, std::uint32_t rest,
                       std::uint32_t end, double px, double py, GeomSignTally &tally) noexcept {
    tally.tests -= 3;  // contains counts them again
    const bool held = contains(mesh.triangles[first], mesh.xy, px, py, tally);
    for (std::uint32_t r = rest; r < end; ++r) {
        const std::uint32_t u = mesh.entries[r];
        if (held && u > first) {
            break;  // none of the rest left is lower than the first
        }
        if (contains(mesh.triangles[u], mesh.xy, px, py, tally)) {
            return static_cast<std::int64_t>(u);
        }
    }
    return held ? static_cast<std::int64_t>(first) : -1;
}

// The same on a mesh not proven apart, whose cells list their lowest
// index first and the rest in increasing order: every triangle's bounds
// are taken first, 64 at a time, without a jump on each outcome (which
// triangles a point is beyond follows no pattern, and a jump on it is
// mispredicted about as often as taken); then, in increasing order of
// index, only those the bounds leave possible: the first strictly inside
// by its bounds is the answer, and one within its bound is decided by the
// exact signs (contains).  The cell's first has been tested (its three
// tests counted) by first_places.
//
// For an index that the caches hold (below kBoundsFirstBytes): on a larger
// one each record is a miss, and scan_rest, which stops at the first
// triangle that holds the point, reads fewer.  Measured: SciPy's Delaunay
// of points with a vertex 10^6 times as far (overlapping triangles, 0.3
// MB) 16.8 against 20 ns a point; the Delaunay mesh of 10^6 points (not
// examined by the proof, 240 MB) 86 against 76 ns in random order.
constexpr std::size_t kBoundsFirstBytes = std::size_t{32} << 20;

std::int64_t scan_unproven(const GeomMesh &mesh, std::uint32_t first, std::uint32_t rest,
                           std::uint32_t end, double px, double py,
                           GeomSignTally &tally) noexcept {
    const std::uint32_t count = 1 + (end - rest);
    const auto index_at = [&](std::uint32_t j) {
        return j == 0 ? first : mesh.entries[rest + j - 1];
    };
    tally.tests -= 3;
    for (std::uint32_t base = 0; base < count; base += 64) {
        const std::uint32_t m = count - base < 64 ? count - base : 64;
        std::uint64_t open = 0, sure = 0;
        for (std::uint32_t j = 0; j < m; ++j) {
            double g1, g2, g3;
            const Triangle &t = mesh.triangles[index_at(base + j)];
            edge_numbers(t, px, py, g1, g2, g3);
            const double b = bound(t);
            const std::uint64_t out = static_cast<std::uint64_t>((g1 < -b) | (g2 < -b) | (g3 < -b));
            const std::uint64_t in = static_cast<std::uint64_t>((g1 > b) & (g2 > b) & (g3 > b));
            open |= (out ^ 1u) << j;
            sure |= in << j;
        }
        tally.tests += 3 * static_cast<std::int64_t>(m);
        while (open != 0) {
            const int j = __builtin_ctzll(open);
            open &= open - 1;
            const std::uint32_t u = index_at(base + static_cast<std::uint32_t>(j));
            if ((sure >> j) & 1u) {
                return static_cast<std::int64_t>(u);
            }
            tally.tests -= 3;  // contains counts them again
            if (contains(mesh.triangles[u], mesh.xy, px, py, tally)) {
                return static_cast<std::int64_t>(u);
            }
        }
    }
    return -1;
}

// Step 4: found[k] = the lowest index of a triangle containing point k, or
// -1.  A point strictly inside its cell's first triangle by its bounds is
// answered by it: on a mesh not proven apart it is the lowest index in the
// cell, and on a mesh proven apart a point strictly inside one triangle is
// in no other.  That is seven in ten random points of a Delaunay
// triangulation.  On a mesh proven apart, the others try the neighbour
// across the edge of the first triangle they are beyond (nearly all of the
// rest are in it), then the rest of their cell, each without a branch on
// the outcome.  A point that no triangle holds strictly (on or very near an
// edge, or in no triangle), and any open point of a mesh not proven apart,
// is scanned.
void block_test(const GeomMesh &mesh, Block &block, const double *heights, std::int64_t fields,
                GeomSignTally &tally) noexcept {
    std::int64_t where[kBlock + kLanes - 1];  // room for a last group of lanes
    tally.tests += 3 * first_places(mesh, block, where, heights, fields);
    block.fused = heights != nullptr;
    int open[kBlock];
    int opened = block.opened;
    std::memcpy(open, block.open, sizeof open);
    if (mesh.apart) {
        // The neighbours first fetched together, then tested.
        std::int64_t across[kBlock];
        for (int j = 0; j < opened; ++j) {
            const int k = open[j];
            const std::int64_t first = block.first[k];
            across[j] = where[k] < 3 ? mesh.neighbors[3 * first + where[k]] : -1;
            MESH_PREFETCH(mesh.triangles + (across[j] >= 0 ? across[j] : 0));
        }
        int left = 0;
        for (int j = 0; j < opened; ++j) {
            const int k = open[j];
            const std::int64_t next = across[j];
            const std::int64_t inside =
                opaque(strictly_inside(mesh.triangles[next >= 0 ? next : 0], block.xy[2 * k],
                                       block.xy[2 * k + 1]) &
                       (next >= 0));
            block.found[k] += (next + 1) * inside;
            open[left] = k;
            left += 1 - static_cast<int>(inside);
        }
        tally.tests += 3 * opened;
        opened = left;
    }
    const bool bounds_first = !mesh.apart && mesh.bytes < kBoundsFirstBytes;
    for (int j = 0; j < opened; ++j) {
        const int k = open[j];
        const double px = block.xy[2 * k], py = block.xy[2 * k + 1];
        const std::uint32_t rest = mesh.cells[block.cell[k]].rest;
        const std::uint32_t end = mesh.cells[block.cell[k] + 1].rest;
        std::int64_t answer = -1;
        if (mesh.apart) {
            for (std::uint32_t r = rest; r < end; ++r) {
                const std::uint32_t u = mesh.entries[r];
                const std::int64_t inside = opaque(strictly_inside(mesh.triangles[u], px, py));
                answer += (static_cast<std::int64_t>(u) - answer) * inside;
            }
            tally.tests += 3 * static_cast<std::int64_t>(end - rest);
        }
        block.found[k] = answer >= 0 ? answer
                         : bounds_first
                             ? scan_unproven(mesh, block.first[k], rest, end, px, py, tally)
                             : scan_rest(mesh, block.first[k], rest, end, px, py, tally);
    }
}

}  // namespace

#endif  // TESSARINTH_KERNEL_MESH_QUERY_BLOCKS_H
