// Native tests of the triangle mesh: the queries of every instruction set
// against the plain reference (mesh/query_reference.h), index and height
// bits; location against a brute-force scan that is exact by construction
// (small integer coordinates, integer products, scaled by powers of two,
// which keeps every sign), the grid's budget, failures reported by status,
// and heights against geom_interpolate_triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/geom.h"
#include "base/isa.h"
#include "mesh/mesh.h"
#include "mesh/query_reference.h"
#include "mesh_build/store.h"
#include "native_support.h"

namespace {

// TESSARINTH_ISA=baseline (CMakeLists.txt's second run of these tests)
// runs every test on the baseline's queries (the kernel reads it, base/isa.h);
// otherwise the widest set this CPU has, as in the Python package.

// A vector index from a signed count (the mesh API counts in int64).
inline std::size_t ix(std::int64_t i) { return static_cast<std::size_t>(i); }

using native_support::kInf;
using native_support::kNaN;

struct Mesh {
    std::vector<double> xy;           // integer coordinates
    std::vector<std::int64_t> triangles;
    std::int64_t v() const { return static_cast<std::int64_t>(xy.size() / 2); }
    std::int64_t t() const { return static_cast<std::int64_t>(triangles.size() / 3); }
};

using Wide = std::int64_t;  // the coordinates are small integers: the products are exact

// Sign of the edge value of (xi, yi) -> (xj, yj) at p, on integers.
int integer_sign(Wide xi, Wide yi, Wide xj, Wide yj, Wide px, Wide py) {
    const Wide e = (xi - xj) * (py - yi) + (yj - yi) * (px - xi);
    return (e > 0) - (e < 0);
}

// The lowest triangle containing the integer point (px, py), or -1.
std::int64_t brute_force(const Mesh &m, double px, double py) {
    for (std::int64_t t = 0; t < m.t(); ++t) {
        const std::int64_t *v = &m.triangles[ix(3 * t)];
        const Wide x1 = static_cast<Wide>(m.xy[ix(2 * v[0])]), y1 = static_cast<Wide>(m.xy[ix(2 * v[0] + 1)]);
        const Wide x2 = static_cast<Wide>(m.xy[ix(2 * v[1])]), y2 = static_cast<Wide>(m.xy[ix(2 * v[1] + 1)]);
        const Wide x3 = static_cast<Wide>(m.xy[ix(2 * v[2])]), y3 = static_cast<Wide>(m.xy[ix(2 * v[2] + 1)]);
        const int side = integer_sign(x1, y1, x2, y2, x3, y3);
        if (side == 0) {
            continue;
        }
        const Wide x = static_cast<Wide>(px), y = static_cast<Wide>(py);
        if (integer_sign(x1, y1, x2, y2, x, y) != -side && integer_sign(x2, y2, x3, y3, x, y) != -side &&
            integer_sign(x3, y3, x1, y1, x, y) != -side) {
            return t;
        }
    }
    return -1;
}

Mesh random_mesh(std::uint32_t seed, int points, int triangles, int range) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coordinate(-range, range);
    std::uniform_int_distribution<int> index(0, points - 1);
    Mesh m;
    for (int i = 0; i < 2 * points; ++i) {
        m.xy.push_back(coordinate(rng));
    }
    for (int i = 0; i < 3 * triangles; ++i) {
        m.triangles.push_back(index(rng));
    }
    return m;
}

GeomMesh *build(const Mesh &m, const std::vector<double> &xy) {
    int status = -1;
    std::int64_t bad = -2;
    GeomMesh *mesh = geom_mesh_build(xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
    EXPECT_EQ(status, kGeomMeshOk);
    EXPECT_EQ(bad, -1);
    return mesh;
}

class ScaledMesh : public ::testing::TestWithParam<int> {};

// Overlapping random triangles of both orientations, degenerate ones among
// them, queried at every integer point of their box and beyond: vertices,
// points on edges, shared by many triangles.
TEST_P(ScaledMesh, LocatesAsTheExactBruteForce) {
    const double scale = std::ldexp(1.0, GetParam());
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const Mesh m = random_mesh(seed, 40, 150, 12);
        std::vector<double> xy = m.xy;
        for (double &c : xy) c *= scale;
        GeomMesh *mesh = build(m, xy);
        ASSERT_NE(mesh, nullptr);
        std::vector<double> query;
        std::vector<std::int64_t> expected;
        for (int x = -14; x <= 14; ++x) {
            for (int y = -14; y <= 14; ++y) {
                query.push_back(x * scale);
                query.push_back(y * scale);
                expected.push_back(brute_force(m, x, y));
            }
        }
        std::vector<std::int64_t> found(expected.size(), -7);
        GeomExactCounts counts{0, 0};
        geom_mesh_locate(mesh, query.data(), static_cast<std::int64_t>(expected.size()), found.data(),
                         &counts);
        EXPECT_EQ(found, expected) << "seed " << seed;
        EXPECT_GT(counts.fallbacks, 0);  // integer points on edges reach the exact evaluation
        geom_mesh_free(mesh);
    }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, ScaledMesh, ::testing::Values(0, -1060, -600, 600, 1000));

TEST(Mesh, NonFiniteQueriesAndEmptyMeshes) {
    const Mesh m = random_mesh(5, 10, 20, 5);
    GeomMesh *mesh = build(m, m.xy);
    const double query[] = {kNaN, 0, 0, kNaN, kInf, 0, 0, -kInf, kNaN, kNaN};
    std::int64_t found[5];
    geom_mesh_locate(mesh, query, 5, found, nullptr);
    for (std::int64_t f : found) EXPECT_EQ(f, -1);
    geom_mesh_free(mesh);

    Mesh empty;
    empty.xy = {0, 0, 1, 0, 0, 1};
    GeomMesh *none = build(empty, empty.xy);
    ASSERT_NE(none, nullptr);
    const double inside[] = {0.1, 0.1};
    double height = 0;
    const double heights[] = {1, 2, 3};
    geom_mesh_locate(none, inside, 1, found, nullptr);
    EXPECT_EQ(found[0], -1);
    geom_mesh_interpolate(none, inside, 1, heights, 1, &height, nullptr);
    std::uint64_t bits;
    std::memcpy(&bits, &height, sizeof bits);
    EXPECT_EQ(bits, 0x7ff8000000000000u);  // the positive quiet NaN
    geom_mesh_free(none);
}

// A stored index reads back to the same bytes and the same answers; every
// prefix of its bytes, and every byte of its header and table flipped, is
// refused or loads, never read past (the sanitizer builds check that).
TEST(Mesh, StoredIndexReadsBackAndRefusesItsPrefixes) {
    const Mesh m = random_mesh(9, 40, 60, 7);
    GeomMesh *mesh = build(m, m.xy);
    std::vector<unsigned char> bytes(geom_mesh_stored_size(mesh));
    geom_mesh_store(mesh, bytes.data());
    int status = -1;
    const char *reason = nullptr;
    std::int64_t bad = -1;
    GeomMesh *loaded = geom_mesh_load(bytes.data(), bytes.size(), m.xy.data(), m.v(),
                                      m.triangles.data(), m.t(), &status, &reason, &bad);
    ASSERT_NE(loaded, nullptr) << reason;
    std::vector<unsigned char> again(geom_mesh_stored_size(loaded));
    geom_mesh_store(loaded, again.data());
    EXPECT_EQ(again, bytes);
    std::vector<double> query;
    for (int i = 0; i < 400; ++i) {
        query.push_back(-8.0 + 0.8 * (i % 20));
        query.push_back(-8.0 + 0.8 * (i / 20));
    }
    std::vector<std::int64_t> want(200), got(200);
    geom_mesh_locate(mesh, query.data(), 200, want.data(), nullptr);
    geom_mesh_locate(loaded, query.data(), 200, got.data(), nullptr);
    EXPECT_EQ(got, want);
    geom_mesh_free(loaded);
    for (std::size_t keep = 0; keep < bytes.size(); keep += keep < 1200 ? 1 : 97) {
        std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        EXPECT_EQ(geom_mesh_load(cut.data(), cut.size(), m.xy.data(), m.v(), m.triangles.data(),
                                 m.t(), &status, &reason, &bad),
                  nullptr);
        EXPECT_EQ(status, kGeomMeshStoreDamaged) << keep;
    }
    for (std::size_t at = 0; at < 1200 && at < bytes.size(); ++at) {
        std::vector<unsigned char> flipped = bytes;
        flipped[at] ^= 0x40;
        GeomMesh *some = geom_mesh_load(flipped.data(), flipped.size(), m.xy.data(), m.v(),
                                        m.triangles.data(), m.t(), &status, &reason, &bad);
        if (some != nullptr) {
            geom_mesh_locate(some, query.data(), 200, got.data(), nullptr);
            for (std::int64_t f : got) EXPECT_TRUE(f >= -1 && f < m.t()) << at;
            geom_mesh_free(some);
        }
    }
    geom_mesh_free(mesh);
}

TEST(Mesh, BadIndicesAndSizesAreReported) {
    const double xy[] = {0, 0, 1, 0, 0, 1};
    const std::int64_t triangles[] = {0, 1, 2, 0, 1, 2, 2, 3, 0, 0, -1, 1};
    int status = -1;
    std::int64_t bad = -1;
    EXPECT_EQ(geom_mesh_build(xy, 3, triangles, 4, &status, &bad), nullptr);
    EXPECT_EQ(status, kGeomMeshBadIndex);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(geom_mesh_build(xy, kGeomMeshMaxCount + 1, triangles, 1, &status, &bad), nullptr);
    EXPECT_EQ(status, kGeomMeshTooLarge);
}

// Triangles that all span the box: a fine grid would need T entries per
// cell.  The grid is coarsened to its budget and stays exact.
TEST(Mesh, LargeOverlappingTrianglesStayWithinTheBudget) {
    Mesh m;
    m.xy = {-1000, -1000, 0, 1000};
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        m.xy.push_back(1000 + i % 7);
        m.xy.push_back(i % 11 - 5);
        m.triangles.insert(m.triangles.end(), {0, 1, 2 + i});
    }
    GeomMesh *mesh = build(m, m.xy);
    ASSERT_NE(mesh, nullptr);
    GeomMeshStats stats;
    geom_mesh_stats(mesh, &stats);
    EXPECT_GT(stats.coarsened, 0);
    EXPECT_LE(stats.references, 24 * count + 65536);
    EXPECT_LE(stats.bytes, 64 * count + 8 * (3 * count + 1) + 4 * (24 * count + 65536) + 4096);
    for (int x = -1000; x <= 1010; x += 101) {
        for (int y = -1000; y <= 1000; y += 97) {
            const double p[] = {static_cast<double>(x), static_cast<double>(y)};
            std::int64_t found;
            geom_mesh_locate(mesh, p, 1, &found, nullptr);
            EXPECT_EQ(found, brute_force(m, x, y)) << x << ", " << y;
        }
    }
    geom_mesh_free(mesh);
}

TEST(Mesh, HeightsAreTheKernelsFormulaOverTheLocatedTriangle) {
    const Mesh m = random_mesh(9, 30, 60, 8);
    GeomMesh *mesh = build(m, m.xy);
    const int k = 3;
    std::vector<double> heights(static_cast<std::size_t>(m.v() * k));
    std::mt19937 rng(4);
    std::normal_distribution<double> normal;
    for (double &h : heights) h = normal(rng);
    heights[4] = kInf;
    std::vector<double> query;
    for (int i = 0; i < 400; ++i) {
        query.push_back(normal(rng) * 6);
        query.push_back(normal(rng) * 6);
    }
    const std::int64_t n = 400;
    std::vector<std::int64_t> found(n);
    std::vector<double> out(static_cast<std::size_t>(n * k));
    geom_mesh_locate(mesh, query.data(), n, found.data(), nullptr);
    geom_mesh_interpolate(mesh, query.data(), n, heights.data(), k, out.data(), nullptr);
    int located = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        for (int j = 0; j < k; ++j) {
            double expected = kNaN;
            if (found[ix(i)] >= 0) {
                const std::int64_t *v = &m.triangles[ix(3 * found[ix(i)])];
                expected = geom_interpolate_triangle(
                    query[ix(2 * i)], query[ix(2 * i + 1)], m.xy[ix(2 * v[0])], m.xy[ix(2 * v[0] + 1)], heights[ix(v[0] * k + j)],
                    m.xy[ix(2 * v[1])], m.xy[ix(2 * v[1] + 1)], heights[ix(v[1] * k + j)], m.xy[ix(2 * v[2])],
                    m.xy[ix(2 * v[2] + 1)], heights[ix(v[2] * k + j)]);
            }
            std::uint64_t a, b;
            std::memcpy(&a, &out[ix(i * k + j)], 8);
            std::memcpy(&b, &expected, 8);
            EXPECT_EQ(a, b) << i << ", " << j;
        }
        located += found[ix(i)] >= 0;
    }
    EXPECT_GT(located, 50);
    EXPECT_LT(located, 390);
    geom_mesh_free(mesh);
}

}  // namespace

// A square lattice of side x side vertices, two triangles per square, of
// alternating orientation and diagonal: more cells than one sorting chunk
// has buckets once side is above about 110.
Mesh lattice(int side) {
    Mesh m;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            m.xy.push_back(x);
            m.xy.push_back(y);
        }
    }
    for (int y = 0; y + 1 < side; ++y) {
        for (int x = 0; x + 1 < side; ++x) {
            const std::int64_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            if ((x + y) % 2 == 0) {
                m.triangles.insert(m.triangles.end(), {a, b, d, a, c, d});  // second one clockwise
            } else {
                m.triangles.insert(m.triangles.end(), {b, d, c, c, a, b});
            }
        }
    }
    return m;
}

// Queries on integer and half-integer points (vertices, edges, diagonals),
// some outside the mesh and some NaN or infinite, shuffled, so that each
// chunk is sorted; the first `raster` of them in raster order, so that a
// chunk that starts in order is taken in its order.
std::vector<double> shuffled_queries(std::int64_t n, int range, std::int64_t raster, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> half(-4, 2 * range + 4);
    std::uniform_int_distribution<int> odd(0, 99);
    std::vector<double> q;
    for (std::int64_t i = 0; i < n; ++i) {
        if (i < raster) {
            q.push_back(static_cast<double>(i % (2 * range)) / 2);
            q.push_back(static_cast<double>(i / (2 * range) % (2 * range)) / 2);
            continue;
        }
        const int which = odd(rng);
        q.push_back(which == 0 ? kNaN : (which == 1 ? -kInf : half(rng) / 2.0));
        q.push_back(which == 2 ? kNaN : half(rng) / 2.0);
    }
    return q;
}

struct SortCase {
    std::int64_t n;       // points in one call
    std::int64_t raster;  // of them first in raster order
};

void PrintTo(const SortCase &c, std::ostream *os) {
    *os << c.n << " points, " << c.raster << " first in raster order";
}

class SortedQueries : public ::testing::TestWithParam<SortCase> {};

std::vector<std::uint64_t> bits_of(const std::vector<double> &v) {
    std::vector<std::uint64_t> b(v.size());
    std::memcpy(b.data(), v.data(), v.size() * 8);
    return b;
}

// Given scratch, a call takes its points in the order of their cells (by
// chunks of 2^16): the answers and heights are those of the points in
// their order, by bits, and the exact brute force on the small mesh.
TEST_P(SortedQueries, GiveTheAnswersOfThePointsInTheirOrder) {
    const SortCase c = GetParam();
    std::vector<std::uint32_t> scratch(kGeomMeshScratchBytes / 4, 0xdeadbeefu);
    const Mesh meshes[] = {random_mesh(11, 40, 150, 12), lattice(130)};
    for (const Mesh &m : meshes) {
        GeomMesh *mesh = build(m, m.xy);
        ASSERT_NE(mesh, nullptr);
        const bool small = m.t() < 1000;
        const std::vector<double> q = shuffled_queries(c.n, small ? 14 : 130, c.raster, 3);
        std::vector<std::int64_t> in_order(ix(c.n), -7), sorted(ix(c.n), -7);
        geom_mesh_locate(mesh, q.data(), c.n, in_order.data(), nullptr);
        geom_mesh_locate(mesh, q.data(), c.n, sorted.data(), nullptr, scratch.data());
        EXPECT_EQ(sorted, in_order);
        if (small) {
            for (std::int64_t i = 0; i < c.n; i += 7) {
                const double px = q[ix(2 * i)], py = q[ix(2 * i + 1)];
                const bool whole = std::isfinite(px) && std::isfinite(py) && px == std::floor(px) &&
                                   py == std::floor(py);
                if (whole) {
                    EXPECT_EQ(sorted[ix(i)], brute_force(m, px, py)) << px << ", " << py;
                } else if (!std::isfinite(px) || !std::isfinite(py)) {
                    EXPECT_EQ(sorted[ix(i)], -1);
                }
            }
        }
        for (const std::int64_t k : {1, 3}) {
            std::vector<double> heights(ix(m.v() * k));
            for (std::size_t j = 0; j < heights.size(); ++j) heights[j] = std::sin(static_cast<double>(j));
            std::vector<double> a(ix(c.n * k), -7.0), b(ix(c.n * k), -7.0);
            geom_mesh_interpolate(mesh, q.data(), c.n, heights.data(), k, a.data(), nullptr);
            geom_mesh_interpolate(mesh, q.data(), c.n, heights.data(), k, b.data(), nullptr, scratch.data());
            EXPECT_EQ(bits_of(b), bits_of(a)) << "k = " << k;
        }
        geom_mesh_free(mesh);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheChunks, SortedQueries,
    ::testing::Values(SortCase{1, 0}, SortCase{255, 0}, SortCase{256, 0}, SortCase{1023, 0},
                      SortCase{1024, 0}, SortCase{65535, 0}, SortCase{65536, 0},
                      SortCase{65537, 0}, SortCase{140000, 0}, SortCase{140000, 70000},
                      SortCase{70000, 65536 + 200}));

// The order of the points changes no answer.  The lattice scaled by 4 has
// its vertices, edges and diagonals on integer points: a raster of every
// integer point, and the same points shuffled, get the brute force's
// answers; off every edge's line too, the two orders answer alike.
// The same lattice laid twice, the second copy a quarter of a square off,
// is left unproven and answers the same as the brute force too.
TEST(Mesh, AnswersDoNotDependOnTheOrderOfThePoints) {
    for (const bool overlap : {false, true}) {
        Mesh m = lattice(9);
        for (double &c : m.xy) c *= 4;
        if (overlap) {
            const std::int64_t v = m.v(), t = m.t();
            for (std::int64_t i = 0; i < 2 * v; ++i) m.xy.push_back(m.xy[ix(i)] + 1);
            for (std::int64_t i = 0; i < 3 * t; ++i) m.triangles.push_back(m.triangles[ix(i)] + v);
        }
        GeomMesh *mesh = build(m, m.xy);
        ASSERT_NE(mesh, nullptr);
        GeomMeshStats stats;
        geom_mesh_stats(mesh, &stats);
        EXPECT_EQ(stats.apart, overlap ? 0 : 1);
        std::vector<double> raster, shuffled;
        std::vector<std::int64_t> expected;
        for (int y = -2; y <= 38; ++y) {
            for (int x = -2; x <= 38; ++x) {
                raster.insert(raster.end(), {static_cast<double>(x), static_cast<double>(y)});
                expected.push_back(brute_force(m, x, y));
            }
        }
        const std::int64_t n = static_cast<std::int64_t>(expected.size());
        std::vector<std::int64_t> order(ix(n));
        for (std::int64_t i = 0; i < n; ++i) order[ix(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(4));
        for (std::int64_t i : order) shuffled.insert(shuffled.end(), {raster[ix(2 * i)], raster[ix(2 * i + 1)]});
        std::vector<std::int64_t> in_order(ix(n), -7), shuffled_found(ix(n), -7);
        geom_mesh_locate(mesh, raster.data(), n, in_order.data(), nullptr);
        geom_mesh_locate(mesh, shuffled.data(), n, shuffled_found.data(), nullptr);
        EXPECT_EQ(in_order, expected) << (overlap ? "overlapping" : "apart");
        for (std::int64_t i = 0; i < n; ++i) {
            EXPECT_EQ(shuffled_found[ix(i)], expected[ix(order[ix(i)])]);
        }
        // Off every edge's line: the same answers in both orders.
        for (std::int64_t i = 0; i < n; ++i) {
            raster[ix(2 * i)] += 0.375;
            raster[ix(2 * i + 1)] += 0.125;
        }
        for (std::int64_t i = 0; i < n; ++i) {
            shuffled[ix(2 * i)] = raster[ix(2 * order[ix(i)])];
            shuffled[ix(2 * i + 1)] = raster[ix(2 * order[ix(i)] + 1)];
        }
        geom_mesh_locate(mesh, raster.data(), n, in_order.data(), nullptr);
        geom_mesh_locate(mesh, shuffled.data(), n, shuffled_found.data(), nullptr);
        for (std::int64_t i = 0; i < n; ++i) {
            EXPECT_EQ(shuffled_found[ix(i)], in_order[ix(order[ix(i)])]);
        }
        geom_mesh_free(mesh);
    }
}

// On a mesh proven apart, a point strictly inside a triangle is answered by
// the first triangle of its cell, the neighbour across an edge, or the rest
// of the cell, whichever holds it; the others are shuffled_found in order.  The
// answers must be those of the same triangles left unproven, which scan in
// order only: the lattice with one triangle's corner given as a copy of
// its vertex under a new index (the same point, so the same triangles, but
// edges that no longer pair up) is unproven.  Compared at every integer
// point (vertices, edges, diagonals) and at points a quarter off them.
TEST(Mesh, ProvenApartAnswersAsTheSameTrianglesUnproven) {
    Mesh proven = lattice(9);
    for (double &c : proven.xy) c *= 4;
    Mesh unproven = proven;
    const std::int64_t corner = unproven.triangles[ix(3 * 40)];
    unproven.xy.insert(unproven.xy.end(), {proven.xy[ix(2 * corner)], proven.xy[ix(2 * corner + 1)]});
    unproven.triangles[ix(3 * 40)] = unproven.v() - 1;
    GeomMesh *a = build(proven, proven.xy);
    GeomMesh *b = build(unproven, unproven.xy);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    GeomMeshStats sa, sb;
    geom_mesh_stats(a, &sa);
    geom_mesh_stats(b, &sb);
    ASSERT_EQ(sa.apart, 1);
    ASSERT_EQ(sb.apart, 0);
    std::vector<double> points;
    for (int y = -2; y <= 34; ++y) {
        for (int x = -2; x <= 34; ++x) {
            for (const double d : {0.0, 0.25, -0.25}) {
                points.insert(points.end(), {x + d, y - d});
            }
        }
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<double> anywhere(-1.0, 33.0);
    for (int i = 0; i < 20000; ++i) points.insert(points.end(), {anywhere(random), anywhere(random)});
    const std::int64_t n = static_cast<std::int64_t>(points.size() / 2);
    std::vector<std::int64_t> ra(ix(n), -7), rb(ix(n), -7);
    geom_mesh_locate(a, points.data(), n, ra.data(), nullptr);
    geom_mesh_locate(b, points.data(), n, rb.data(), nullptr);
    for (std::int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(ra[ix(i)], rb[ix(i)]) << points[ix(2 * i)] << ", " << points[ix(2 * i + 1)];
    }
    geom_mesh_free(a);
    geom_mesh_free(b);
}

// The binding asks for scratch only where sorting pays: many points on an
// index larger than the caches.
TEST(Mesh, ScratchOnlyForLargeQueriesOnLargeIndices) {
    const Mesh small = random_mesh(3, 40, 150, 12);
    GeomMesh *mesh = build(small, small.xy);
    EXPECT_EQ(geom_mesh_scratch_bytes(mesh, 1 << 20), 0u);
    geom_mesh_free(mesh);
    const Mesh large = lattice(420);  // 350,000 triangles, an index of about 44 MB
    mesh = build(large, large.xy);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(geom_mesh_scratch_bytes(mesh, 1023), 0u);
    EXPECT_EQ(geom_mesh_scratch_bytes(mesh, 1024), kGeomMeshScratchBytes);
    geom_mesh_free(mesh);
}

// Every instruction set's queries give the same answers and the same
// height bits: a Delaunay-like mesh of random triangles that overlap,
// degenerate ones among them, and a lattice proven apart, at points in
// random order, on a raster, on vertices and edges and an ulp off them,
// in calls of lengths around a block and its groups of lanes.
TEST(Mesh, EveryInstructionSetGivesTheSameBits) {
    ASSERT_TRUE(geom_isa_available(kGeomIsaBaseline));
    const int before = geom_isa_current();
    Mesh lattice_mesh = lattice(9);
    for (double &c : lattice_mesh.xy) c *= 4;
    for (const Mesh &m : {random_mesh(11, 40, 60, 12), lattice_mesh}) {
        GeomMesh *mesh = build(m, m.xy);
        ASSERT_NE(mesh, nullptr);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> coordinate(-14.0, 40.0);
        std::vector<double> query, heights;
        for (int i = 0; i < 3000; ++i) query.push_back(coordinate(rng));
        for (int y = -1; y <= 37; ++y) {
            for (int x = -1; x <= 37; ++x) {
                query.insert(query.end(), {static_cast<double>(x), static_cast<double>(y)});
                query.insert(query.end(), {std::nextafter(x + 0.5, 99.0), static_cast<double>(y)});
            }
        }
        for (std::int64_t v = 0; v < m.v(); ++v) heights.push_back(std::ldexp(1.0, static_cast<int>(v % 7)) - 1.5);
        const std::int64_t n = static_cast<std::int64_t>(query.size() / 2);
        std::vector<std::int64_t> found_base(ix(n)), found(ix(n));
        std::vector<double> z_base(ix(n)), z(ix(n));
        for (std::int64_t count : {n, std::int64_t{1}, std::int64_t{5}, std::int64_t{17}, std::int64_t{47},
                                   std::int64_t{49}, std::int64_t{101}}) {
            ASSERT_GE(geom_isa_use(kGeomIsaBaseline), 0);
            geom_mesh_locate(mesh, query.data(), count, found_base.data(), nullptr);
            geom_mesh_interpolate(mesh, query.data(), count, heights.data(), 1, z_base.data(), nullptr);
            for (int isa = 0; isa < kGeomIsaCount; ++isa) {
                if (!geom_isa_available(isa)) continue;
                ASSERT_GE(geom_isa_use(isa), 0);
                std::fill(found.begin(), found.end(), -7);
                std::fill(z.begin(), z.end(), 7.0);
                geom_mesh_locate(mesh, query.data(), count, found.data(), nullptr);
                geom_mesh_interpolate(mesh, query.data(), count, heights.data(), 1, z.data(), nullptr);
                for (std::int64_t i = 0; i < count; ++i) {
                    ASSERT_EQ(found[ix(i)], found_base[ix(i)]) << "set " << isa << ", point " << i;
                    std::uint64_t a, b;
                    std::memcpy(&a, &z[ix(i)], 8);
                    std::memcpy(&b, &z_base[ix(i)], 8);
                    ASSERT_EQ(a, b) << "set " << isa << ", point " << i;
                }
            }
        }
        geom_mesh_free(mesh);
    }
    ASSERT_GE(geom_isa_use(before), 0);
}

// Heights of no fields (k = 0) write nothing: the results have no element,
// and the memory after them is not the call's.  On every instruction set,
// for calls shorter and longer than a block.
TEST(Mesh, NoFieldsWriteNothing) {
    const int before = geom_isa_current();
    Mesh m = lattice(9);
    GeomMesh *mesh = build(m, m.xy);
    ASSERT_NE(mesh, nullptr);
    std::vector<double> query;
    for (int i = 0; i < 200; ++i) query.insert(query.end(), {0.25 + i % 9, 0.5 + i / 25});
    const std::vector<double> heights;  // V rows of no field
    for (int isa = 0; isa < kGeomIsaCount; ++isa) {
        if (!geom_isa_available(isa)) continue;
        ASSERT_GE(geom_isa_use(isa), 0);
        for (std::int64_t n : {std::int64_t{1}, std::int64_t{7}, std::int64_t{100}}) {
            std::vector<double> out(ix(n), 7.0);
            geom_mesh_interpolate(mesh, query.data(), n, heights.data(), 0, out.data(), nullptr);
            for (double v : out) ASSERT_EQ(v, 7.0) << "set " << isa << ", " << n << " points";
        }
    }
    geom_mesh_free(mesh);
    ASSERT_GE(geom_isa_use(before), 0);
}

// The queries against the plain reference (mesh/query_reference.h): on
// every instruction set, the same triangle index and the same height bits
// for every point, whatever the length of the call (around a block of 48,
// a spread block of 16 and the groups of lanes) and with scratch (points
// taken in the order of their cells).  The meshes: random triangles that
// overlap, with collinear ones and repeated vertices among them, on
// integers and on doubles of no pattern (with a NaN and an infinite vertex
// and nearly collinear triangles); lattices proven apart.  The points:
// random ones in and beyond the box, every vertex and every edge's
// midpoint and each of them an ulp off in x and in y, NaN and infinities.
struct ReferenceCase {
    const char *name;
    Mesh (*make)();
    int apart;  // the proof's expected verdict: 1, 0, or -1 for either
};

void PrintTo(const ReferenceCase &c, std::ostream *os) { *os << c.name; }

Mesh integer_overlaps() { return random_mesh(21, 40, 150, 12); }

Mesh real_overlaps() {
    std::mt19937 rng(22);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    std::uniform_int_distribution<int> index(0, 59);
    Mesh m;
    for (int i = 0; i < 120; ++i) m.xy.push_back(coordinate(rng));
    for (int i = 0; i < 3 * 120; ++i) m.triangles.push_back(index(rng));
    // Nearly collinear: a vertex at the rounded midpoint of two others.
    for (std::int64_t a = 0; a < 10; ++a) {
        const std::int64_t b = a + 20;
        m.xy.insert(m.xy.end(), {(m.xy[ix(2 * a)] + m.xy[ix(2 * b)]) / 2,
                                 (m.xy[ix(2 * a + 1)] + m.xy[ix(2 * b + 1)]) / 2});
        m.triangles.insert(m.triangles.end(), {a, b, m.v() - 1});
    }
    // Vertices that no usable triangle may use.
    m.xy.insert(m.xy.end(), {kNaN, 0.5, 0.25, kInf});
    m.triangles.insert(m.triangles.end(), {0, 1, m.v() - 2, 2, m.v() - 1, 3});
    return m;
}

Mesh lattice_by_4() {
    Mesh m = lattice(9);
    for (double &c : m.xy) c *= 4;
    return m;
}

Mesh lattice_by_tenths() {
    Mesh m = lattice(14);
    for (double &c : m.xy) c *= 0.1;
    return m;
}

// A lattice and one vertex far beyond its corner, joined to each edge of
// its top and right sides: a triangulation whose box is 10^5 times the
// lattice's, whose triangles crowd one cell of the grid (split: index.h).
Mesh lattice_and_a_far_vertex() {
    const int side = 12;
    Mesh m = lattice(side);
    m.xy.insert(m.xy.end(), {1e6, 1e6});
    const std::int64_t far = m.v() - 1, last = side - 1;
    for (std::int64_t i = 0; i < last; ++i) {
        m.triangles.insert(m.triangles.end(), {last * side + i, last * side + i + 1, far});  // top
        m.triangles.insert(m.triangles.end(), {i * side + last, (i + 1) * side + last, far});  // right
    }
    return m;
}

// A lattice with a copy of itself 10^-6 as large laid over the middle of
// one of its squares: the copy's triangles crowd a cell, and overlap the
// square's.
Mesh lattice_and_a_cluster() {
    const int side = 10;
    Mesh m = lattice(side), small = lattice(side);
    const std::int64_t base = m.v();
    for (std::size_t i = 0; i < small.xy.size(); ++i) {
        m.xy.push_back(4.5 + (small.xy[i] - 4.5) * 1e-6);
    }
    for (const std::int64_t t : small.triangles) m.triangles.push_back(t + base);
    return m;
}

class ReferenceQueries : public ::testing::TestWithParam<ReferenceCase> {};

std::vector<double> reference_points(const Mesh &m) {
    double lo = kInf, hi = -kInf;
    for (double c : m.xy) {
        if (std::isfinite(c)) {
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
    }
    const double margin = (hi - lo) / 8;
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> anywhere(lo - margin, hi + margin);
    std::vector<double> q;
    for (int i = 0; i < 1500; ++i) q.push_back(anywhere(rng));
    // Over the box of the first half of the vertices too, where a mesh of
    // a far vertex or a cluster has its other triangles.
    double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
    for (std::int64_t v = 0; v < m.v() / 2; ++v) {
        const double x = m.xy[ix(2 * v)], y = m.xy[ix(2 * v + 1)];
        if (std::isfinite(x) && std::isfinite(y)) {
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    std::uniform_real_distribution<double> across(x0, x1), up(y0, y1);
    for (int i = 0; i < 500 && x0 <= x1; ++i) q.insert(q.end(), {across(rng), up(rng)});
    const auto with_neighbours = [&q](double x, double y) {
        q.insert(q.end(), {x, y, std::nextafter(x, kInf), y, std::nextafter(x, -kInf), y, x,
                           std::nextafter(y, kInf), x, std::nextafter(y, -kInf)});
    };
    for (std::int64_t v = 0; v < m.v(); ++v) with_neighbours(m.xy[ix(2 * v)], m.xy[ix(2 * v + 1)]);
    for (std::int64_t t = 0; t < m.t(); ++t) {
        for (int e = 0; e < 3; ++e) {
            const std::int64_t a = m.triangles[ix(3 * t + e)];
            const std::int64_t b = m.triangles[ix(3 * t + (e + 1) % 3)];
            with_neighbours((m.xy[ix(2 * a)] + m.xy[ix(2 * b)]) / 2,
                            (m.xy[ix(2 * a + 1)] + m.xy[ix(2 * b + 1)]) / 2);
        }
    }
    q.insert(q.end(), {kNaN, 0.0, 0.0, kNaN, kInf, 0.0, 0.0, -kInf, kNaN, kNaN});
    return q;
}

TEST_P(ReferenceQueries, EveryInstructionSetAnswersAsTheReference) {
    const ReferenceCase c = GetParam();
    const Mesh m = c.make();
    GeomMesh *mesh = build(m, m.xy);
    ASSERT_NE(mesh, nullptr);
    GeomMeshStats stats;
    geom_mesh_stats(mesh, &stats);
    if (c.apart >= 0) {
        ASSERT_EQ(stats.apart, c.apart);
    }
    if (std::string(c.name).find("far") != std::string::npos ||
        std::string(c.name).find("cluster") != std::string::npos) {
        ASSERT_GT(stats.children, 0);  // the queries descend through split cells
    }
    const std::vector<double> q = reference_points(m);
    const std::int64_t n = static_cast<std::int64_t>(q.size() / 2);
    std::vector<double> heights(ix(m.v() * 8));
    std::mt19937 rng(24);
    std::normal_distribution<double> normal;
    for (double &h : heights) h = normal(rng);
    heights[3] = kInf;  // NaN over some triangles: every NaN comes out as the positive quiet one
    heights[17] = 1e300;
    // The reference's answers, once.
    std::vector<std::int64_t> expected(ix(n));
    std::vector<double> expected_z[9];
    for (const std::int64_t k : {1, 3, 8}) {
        expected_z[k].resize(ix(n * k));
        std::vector<double> field(ix(m.v() * k));
        for (std::int64_t i = 0; i < m.v() * k; ++i) field[ix(i)] = heights[ix(i)];
        for (std::int64_t i = 0; i < n; ++i) {
            const double px = q[ix(2 * i)], py = q[ix(2 * i + 1)];
            expected[ix(i)] = reference_locate(m.xy.data(), m.triangles.data(), m.t(), px, py);
            reference_interpolate(m.xy.data(), m.triangles.data(), m.t(), px, py, field.data(), k,
                                  expected_z[k].data() + i * k);
        }
    }
    std::int64_t located = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        located += expected[ix(i)] >= 0;
        const double px = q[ix(2 * i)], py = q[ix(2 * i + 1)];
        // The reference itself: the exact brute force on integers, and the
        // kernel's formula for the heights.
        if (std::isfinite(px) && std::isfinite(py) && px == std::floor(px) && py == std::floor(py) &&
            std::string(c.name) == "integer overlaps") {
            ASSERT_EQ(expected[ix(i)], brute_force(m, px, py)) << px << ", " << py;
        }
        if (expected[ix(i)] >= 0) {
            const std::int64_t *v = &m.triangles[ix(3 * expected[ix(i)])];
            const double z = geom_interpolate_triangle(
                px, py, m.xy[ix(2 * v[0])], m.xy[ix(2 * v[0] + 1)], heights[ix(v[0])],
                m.xy[ix(2 * v[1])], m.xy[ix(2 * v[1] + 1)], heights[ix(v[1])], m.xy[ix(2 * v[2])],
                m.xy[ix(2 * v[2] + 1)], heights[ix(v[2])]);
            ASSERT_EQ(bits_of({z}), bits_of({expected_z[1][ix(i)]})) << "point " << i;
        }
    }
    EXPECT_GT(located, n / 5);
    EXPECT_LT(located, n - 5);  // the NaN and infinite points at least are in none
    std::vector<std::uint32_t> scratch(kGeomMeshScratchBytes / 4, 0xdeadbeefu);
    const int before = geom_isa_current();
    for (int isa = 0; isa < kGeomIsaCount; ++isa) {
        if (!geom_isa_available(isa)) continue;
        ASSERT_GE(geom_isa_use(isa), 0);
        for (const std::int64_t length : {std::int64_t{1}, std::int64_t{2}, std::int64_t{3},
                                          std::int64_t{5}, std::int64_t{15}, std::int64_t{16},
                                          std::int64_t{17}, std::int64_t{47}, std::int64_t{48},
                                          std::int64_t{49}, std::int64_t{97}, n}) {
            for (const bool sorted : {false, true}) {
                if (sorted && length != n && length != 97) continue;
                void *with = sorted ? scratch.data() : nullptr;
                std::vector<std::int64_t> found(ix(n), -7);
                for (std::int64_t at = 0; at < n; at += length) {
                    geom_mesh_locate(mesh, q.data() + 2 * at, std::min(length, n - at),
                                     found.data() + at, nullptr, with);
                }
                for (std::int64_t i = 0; i < n; ++i) {
                    ASSERT_EQ(found[ix(i)], expected[ix(i)])
                        << "set " << isa << ", calls of " << length << ", point " << i << " ("
                        << q[ix(2 * i)] << ", " << q[ix(2 * i + 1)] << ")";
                }
                for (const std::int64_t k : {1, 3, 8}) {
                    std::vector<double> field(ix(m.v() * k)), z(ix(n * k), 7.0);
                    for (std::int64_t i = 0; i < m.v() * k; ++i) field[ix(i)] = heights[ix(i)];
                    for (std::int64_t at = 0; at < n; at += length) {
                        geom_mesh_interpolate(mesh, q.data() + 2 * at, std::min(length, n - at),
                                              field.data(), k, z.data() + at * k, nullptr, with);
                    }
                    const std::vector<std::uint64_t> got = bits_of(z), want = bits_of(expected_z[k]);
                    for (std::int64_t i = 0; i < n * k; ++i) {
                        ASSERT_EQ(got[ix(i)], want[ix(i)]) << "set " << isa << ", calls of " << length
                                                           << ", " << k << " fields, value " << i;
                    }
                }
            }
        }
    }
    ASSERT_GE(geom_isa_use(before), 0);
    geom_mesh_free(mesh);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, ReferenceQueries,
    ::testing::Values(ReferenceCase{"integer overlaps", integer_overlaps, 0},
                      ReferenceCase{"real overlaps", real_overlaps, 0},
                      ReferenceCase{"lattice by 4", lattice_by_4, 1},
                      ReferenceCase{"lattice by tenths", lattice_by_tenths, -1},
                      ReferenceCase{"lattice and a far vertex", lattice_and_a_far_vertex, -1},
                      ReferenceCase{"lattice and a cluster", lattice_and_a_cluster, 0}),
    native_support::param_name<ReferenceCase>);
