// Native tests of the triangle mesh: location against a brute-force scan
// that is exact by construction (small integer coordinates, integer products,
// scaled by powers of two, which keeps every sign), the grid's budget,
// failures reported by status, and heights against geom_interpolate_triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "geom.h"
#include "mesh.h"
#include "native_support.h"

namespace {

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
    EXPECT_LE(stats.bytes, 76 * count + 4 * (3 * count + 1) + 4 * (24 * count + 65536) + 4096);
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
