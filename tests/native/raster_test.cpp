// Native tests of the mesh's raster and of the nearest boundary point: on
// every instruction set, each centre's height against the plain reference
// (mesh/query_reference.h) to the bit, on meshes that overlap (integers,
// with collinear and repeated triangles) and on slivers of doubles, for
// increasing and decreasing axes, irregular ones and centres on vertices
// and edges; max_edge against the mesh with those triangles made
// collinear; threads; the stop; the nearest point against a scan of the
// boundary written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "base/isa.h"
#include "mesh/mesh.h"
#include "mesh/query_reference.h"
#include "raster/raster.h"
#include "native_support.h"

namespace {

// Builds small meshes from fixed seeds, runs them through the mesh library and compares what comes
// back as bit patterns. A generator makes a Mesh, geom_mesh_build turns its arrays into a
// GeomMesh, axis and heights supply the centres and vertex values, and raster paints them. The
// expected values come from a slower route: reference_raster queries the centres one by one, and
// nearest scans the boundary edges. The chosen instruction set is state outside the tests, so the
// test that switches it puts the earlier one back. Meshes and boundaries from the library are
// freed by hand at the end of a test.
inline std::size_t ix(std::int64_t i) { return static_cast<std::size_t>(i); }

using native_support::kNaN;

// Vertices are interleaved x, y pairs and triangles are index triples, so v() and t() divide the
// lengths by 2 and 3. A generator must append whole pairs and triples, or the counts round down.
struct Mesh {
    std::vector<double> xy;
    std::vector<std::int64_t> triangles;
    std::int64_t v() const { return static_cast<std::int64_t>(xy.size() / 2); }
    std::int64_t t() const { return static_cast<std::int64_t>(triangles.size() / 3); }
};

// The 80 coordinates make 40 vertices, which is why the indices stop at 39. Small integers keep
// differences and products exact and make shared positions, collinear triples and overlaps likely.
// The result has 72 triangles: 70 drawn and two that repeat a vertex.
Mesh overlapping(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coordinate(-6, 6), index(0, 39);
    Mesh m;
    for (int i = 0; i < 80; ++i) m.xy.push_back(coordinate(rng));
    for (int i = 0; i < 3 * 70; ++i) m.triangles.push_back(index(rng));
    m.triangles.insert(m.triangles.end(), {0, 0, 1, 2, 2, 2});  // degenerate
    return m;
}

// A sliver is a base 6 long, centred on (cx, cy) at angle a, with its third vertex w off the
// middle. Since w is 10 to a power between -9 and -1, heights run from 1e-9 to 0.1. The slivers
// share no vertices, so they overlap without being neighbours.
Mesh slivers(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), angle(0.0, 3.14159), width(-9, -1);
    Mesh m;
    for (std::int64_t t = 0; t < 120; ++t) {
        const double cx = unit(rng) * 4, cy = unit(rng) * 4, a = angle(rng);
        const double w = std::pow(10.0, width(rng));
        m.xy.insert(m.xy.end(), {cx - 3 * std::cos(a), cy - 3 * std::sin(a), cx + 3 * std::cos(a),
                                 cy + 3 * std::sin(a), cx - w * std::sin(a), cy + w * std::cos(a)});
        m.triangles.insert(m.triangles.end(), {3 * t, 3 * t + 1, 3 * t + 2});
    }
    return m;
}

// Vertex (i, j) has index j * side + i. A cell is cut along its diagonal a-c into two
// counterclockwise triangles, so inner edges are shared by index. With side 8 that gives 64
// vertices and 98 triangles.
Mesh lattice(int side) {
    Mesh m;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) m.xy.insert(m.xy.end(), {double(i), double(j)});
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            const std::int64_t a = j * side + i, b = a + 1, c = a + side + 1, d = a + side;
            m.triangles.insert(m.triangles.end(), {a, b, c, c, d, a});
        }
    return m;
}

// n positions from low towards high. A regular axis needs n of at least 2, because it divides by n
// - 1; the seed has no effect on it.
std::vector<double> axis(double low, double high, int n, bool decreasing, bool irregular,
                         std::uint32_t seed) {
    std::vector<double> v(ix(n));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> step(0.2, 1.8);
    double at = 0.0;
    for (int i = 0; i < n; ++i) {
        v[ix(i)] = at;
        at += irregular ? step(rng) : 1.0;
    }
    // After the loop `at` is one step past the last position. The regular case takes that step
    // back, so the last centre lands on high: 37 centres from -1 to 8 are 9 / 36 = 0.25 apart. The
    // irregular case keeps it, so its last centre falls short of high.
    for (double &x : v) x = low + (high - low) * x / (at - (irregular ? 0.0 : 1.0));
    if (decreasing) std::vector<double>(v.rbegin(), v.rend()).swap(v);
    return v;
}

// Comparing bits is stricter than == on doubles: -0.0 differs from 0.0, and a NaN matches a NaN
// with the same bits, where == would fail on it.
std::vector<std::uint64_t> bits_of(const std::vector<double> &v) {
    std::vector<std::uint64_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
    return out;
}

// The raster of the reference: each centre queried alone.
std::vector<double> reference_raster(const Mesh &m, const std::vector<double> &x,
                                     const std::vector<double> &y, const std::vector<double> &z,
                                     std::int64_t k) {
    std::vector<double> out(x.size() * y.size() * ix(k));
    for (std::size_t i = 0; i < y.size(); ++i)
        for (std::size_t j = 0; j < x.size(); ++j)
            reference_interpolate(m.xy.data(), m.triangles.data(), m.t(), x[j], y[i], z.data(), k,
                                  &out[(i * x.size() + j) * ix(k)]);
    return out;
}

// Paints with the library under whatever instruction set is current. By default there is no edge
// limit, one worker and no boundary.
std::vector<double> raster(const GeomMesh *mesh, const std::vector<double> &x,
                           const std::vector<double> &y, const std::vector<double> &z,
                           std::int64_t k, double max_edge = HUGE_VAL, int workers = 1,
                           const GeomMeshBoundary *boundary = nullptr) {
    // The filler value makes a centre that was never written show up as a mismatch.
    std::vector<double> out(x.size() * y.size() * ix(k), 12345.0);
    const int status = geom_mesh_rasterize(mesh, x.data(), std::int64_t(x.size()), y.data(),
                                           std::int64_t(y.size()), z.data(), k, max_edge,
                                           boundary, workers, out.data(), nullptr, nullptr);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(status, kGeomRasterOk);
    return out;
}

// k values for each vertex. The fixed seed gives the same heights for the same mesh size and k,
// and the negative zero put first lets the bit comparison notice a lost sign.
std::vector<double> heights(const Mesh &m, std::int64_t k) {
    std::vector<double> z(ix(m.v() * k));
    std::mt19937 rng(4);
    std::normal_distribution<double> normal;
    for (double &h : z) h = normal(rng);
    z[0] = -0.0;
    return z;
}

// The mesh is held as a function, so it is built when the test runs and not when the table is set
// up. low and high bound both axes.
struct RasterCase {
    const char *name;
    Mesh (*make)();
    double low, high;
};

// GoogleTest calls this to print a parameter; without it the struct would be shown as raw bytes.
void PrintTo(const RasterCase &c, std::ostream *os) { *os << c.name; }

class Rasters : public ::testing::TestWithParam<RasterCase> {};

TEST_P(Rasters, EveryInstructionSetPaintsTheReference) {
    const RasterCase &c = GetParam();
    const Mesh m = c.make();
    int status = 0;
    std::int64_t bad = -1;
    GeomMesh *mesh = geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
    ASSERT_NE(mesh, nullptr);
    // The instruction set chosen below outlives this test, so the current one is kept for
    // restoring at the end.
    const int before = geom_isa_current();
    for (std::int64_t k : {std::int64_t{1}, std::int64_t{3}}) {
        const std::vector<double> z = heights(m, k);
        for (int shape = 0; shape < 6; ++shape) {
            // Shapes 0 to 2 are regular and 3 to 5 irregular. x decreases in 1, 3 and 5, y in 2
            // and 5, so both decrease together just in shape 5.
            const bool down_x = shape & 1, down_y = shape == 2 || shape == 5, odd = shape >= 3;
            const std::vector<double> x = axis(c.low, c.high, 37, down_x, odd, 1);  // lattice: steps of 1/4
            const std::vector<double> y = axis(c.low, c.high, 37, down_y, odd, 2);
            // Computed once per shape, so all the sets are held to the same bits and therefore
            // agree with one another too.
            const std::vector<std::uint64_t> expected = bits_of(reference_raster(m, x, y, z, k));
            for (int isa = 0; isa < kGeomIsaCount; ++isa) {
                if (!geom_isa_available(isa)) continue;
                ASSERT_GE(geom_isa_use(isa), 0);
                ASSERT_EQ(bits_of(raster(mesh, x, y, z, k)), expected)
                    << "set " << isa << ", shape " << shape << ", " << k << " fields";
            }
        }
    }
    ASSERT_GE(geom_isa_use(before), 0);
    geom_mesh_free(mesh);
}

// The table's function pointer takes no arguments, so these wrappers fix the size or the seed.
Mesh lattice8() { return lattice(8); }
Mesh overlapping1() { return overlapping(1); }
Mesh slivers1() { return slivers(3); }

INSTANTIATE_TEST_SUITE_P(Meshes, Rasters,
                         ::testing::Values(RasterCase{"lattice, centres on its vertices", lattice8,
                                                      -1.0, 8.0},
                                           RasterCase{"overlapping integers", overlapping1, -7.0,
                                                      7.0},
                                           RasterCase{"slivers", slivers1, -6.0, 6.0}),
                         native_support::param_name<RasterCase>);

TEST(Raster, MaxEdgeLeavesOutTheLongTriangles) {
    const Mesh m = overlapping(5);
    const double limit = 5.0;
    // The reference takes no edge limit, so the limit is put into its mesh instead. Long triangles
    // are collapsed and not erased, which keeps the numbering and order of the rest where
    // triangles overlap.
    Mesh kept = m;  // the long ones collinear: usable by none
    for (std::int64_t t = 0; t < m.t(); ++t) {
        bool long_edge = false;
        for (int e = 0; e < 3; ++e) {
            const std::int64_t a = m.triangles[ix(3 * t + e)], b = m.triangles[ix(3 * t + (e + 1) % 3)];
            const double dx = m.xy[ix(2 * b)] - m.xy[ix(2 * a)], dy = m.xy[ix(2 * b + 1)] - m.xy[ix(2 * a + 1)];
            // The comparison is strict and exact on integer coordinates: an edge of (3, 4) has 25
            // > 25 false and stays, while (4, 4) has 32 and goes.
            long_edge = long_edge || dx * dx + dy * dy > limit * limit;
        }
        if (long_edge) {
            for (int e = 0; e < 3; ++e) kept.triangles[ix(3 * t + e)] = m.triangles[ix(3 * t)];
        }
    }
    int status = 0;
    std::int64_t bad = -1;
    GeomMesh *mesh = geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
    const std::vector<double> x = axis(-7, 7, 61, false, false, 0), y = axis(-7, 7, 45, true, true, 1);
    const std::vector<double> z = heights(m, 1);
    EXPECT_EQ(bits_of(raster(mesh, x, y, z, 1, limit)), bits_of(reference_raster(kept, x, y, z, 1)));
    geom_mesh_free(mesh);
}

// The one-worker raster is the yardstick here, not the reference. The counts include one that
// divides the 400 rows unevenly, 300.
TEST(Raster, WorkersGiveTheSameBits) {
    const Mesh m = overlapping(7);
    int status = 0;
    std::int64_t bad = -1;
    GeomMesh *mesh = geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
    const std::vector<double> x = axis(-7, 7, 301, false, false, 0), y = axis(-7, 7, 400, false, false, 1);
    const std::vector<double> z = heights(m, 1);
    const std::vector<std::uint64_t> one = bits_of(raster(mesh, x, y, z, 1));
    for (int workers : {2, 5, 300}) EXPECT_EQ(bits_of(raster(mesh, x, y, z, 1, HUGE_VAL, workers)), one);
    geom_mesh_free(mesh);
}

// Asks to stop at the first poll and counts the polls. The counter is a plain int, so polls must
// not come from two threads at once.
bool stop_now(void *polls) {
    ++*static_cast<int *>(polls);
    return true;
}

// Calls the library directly because raster passes no stop and expects success. Of a million
// centres and two workers, one poll must be enough: once the answer is true, it is not asked for
// again.
TEST(Raster, AStopEndsTheWork) {
    const Mesh m = lattice(40);
    int status = 0;
    std::int64_t bad = -1;
    GeomMesh *mesh = geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
    const std::vector<double> x = axis(0, 39, 500, false, false, 0), y = axis(0, 39, 2000, false, false, 1);
    const std::vector<double> z = heights(m, 1);
    std::vector<double> out(x.size() * y.size());
    int polls = 0;
    const GeomStop stop{stop_now, &polls, 0};
    EXPECT_EQ(geom_mesh_rasterize(mesh, x.data(), 500, y.data(), 2000, z.data(), 1, HUGE_VAL,
                                  nullptr, 2, out.data(), &stop, nullptr),
              kGeomRasterStopped);
    EXPECT_EQ(polls, 1);
    geom_mesh_free(mesh);
}

TEST(Raster, AxesAreCheckedForOrderAndFiniteness) {
    std::int64_t bad = -1;
    // `bad` is the index of the later value of the failing pair: 2 for both flat and zigzag. The
    // two zeros compare equal, so they do not increase, and a lone NaN is refused although it has
    // no neighbour to compare with.
    const double up[] = {0.0, 1.0, 2.5}, down[] = {3.0, 1.0, -2.0}, flat[] = {0.0, 1.0, 1.0},
                 zigzag[] = {0.0, 2.0, 1.0}, zeros[] = {-0.0, 0.0}, nan[] = {0.0, kNaN},
                 one[] = {kNaN};
    EXPECT_EQ(geom_raster_axis(up, 3, &bad), kGeomAxisIncreasing);
    EXPECT_EQ(geom_raster_axis(down, 3, &bad), kGeomAxisDecreasing);
    EXPECT_EQ(geom_raster_axis(up, 0, &bad), kGeomAxisIncreasing);
    EXPECT_EQ(geom_raster_axis(flat, 3, &bad), kGeomAxisNotMonotone);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(geom_raster_axis(zigzag, 3, &bad), kGeomAxisNotMonotone);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(geom_raster_axis(zeros, 2, &bad), kGeomAxisNotMonotone);
    EXPECT_EQ(geom_raster_axis(nan, 2, &bad), kGeomAxisNotFinite);
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(geom_raster_axis(one, 1, &bad), kGeomAxisNotFinite);
}

// The nearest boundary point by the contract (mesh.h), scanned here: the
// usable triangles' edges named once by vertex indices, in the order of
// (triangle, edge), the first of the least squared distance.
std::int64_t nearest(const Mesh &m, double px, double py, double *w) {
    // Counts how many usable triangles name an edge. Neighbours may run along it in opposite
    // directions, so minmax gives both the same key; a count of 1 marks the boundary.
    std::map<std::pair<std::int64_t, std::int64_t>, int> named;
    std::vector<bool> usable(ix(m.t()));
    for (std::int64_t t = 0; t < m.t(); ++t) {
        const std::int64_t *v = &m.triangles[ix(3 * t)];
        // An exact sign of zero means collinear. Such triangles add no count, so an edge shared
        // with one of them still belongs to the boundary.
        usable[ix(t)] = geom_edge_sign_exact(m.xy[ix(2 * v[0])], m.xy[ix(2 * v[0] + 1)],
                                             m.xy[ix(2 * v[1])], m.xy[ix(2 * v[1] + 1)],
                                             m.xy[ix(2 * v[2])], m.xy[ix(2 * v[2] + 1)]) != 0;
        for (int e = 0; usable[ix(t)] && e < 3; ++e)
            ++named[std::minmax(v[e], v[(e + 1) % 3])];
    }
    double best = HUGE_VAL, s_best = 0.0;
    std::int64_t found = -1;
    int first = 0;
    for (std::int64_t t = 0; t < m.t(); ++t) {
        const std::int64_t *v = &m.triangles[ix(3 * t)];
        for (int e = 0; usable[ix(t)] && e < 3; ++e) {
            if (named[std::minmax(v[e], v[(e + 1) % 3])] != 1) continue;
            double s;
            const double d = geom_nearest_on_edge(m.xy[ix(2 * v[e])], m.xy[ix(2 * v[e] + 1)],
                                                  m.xy[ix(2 * v[(e + 1) % 3])],
                                                  m.xy[ix(2 * v[(e + 1) % 3] + 1)], px, py, s);
            // Strictly less keeps the first of equal distances, and a NaN or infinite distance
            // never wins, which leaves found at -1.
            if (d < best) {
                best = d;
                found = t;
                first = e;
                s_best = s;
            }
        }
    }
    // s runs from the edge's start to its end. For edge 2 with s = 0.25, w[2] is 0.75, w[0] is
    // 0.25 and w[1] stays 0. With no edge found, w is left untouched.
    if (found >= 0) {
        w[0] = w[1] = w[2] = 0.0;
        w[first] = 1.0 - s_best;
        w[(first + 1) % 3] = s_best;
    }
    return found;
}

TEST(Nearest, TheBoundarysNearestPointAsScanned) {
    const Mesh m = overlapping(9);
    int status = 0;
    std::int64_t bad = -1;
    GeomMesh *mesh = geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
    GeomMeshBoundary *boundary = geom_mesh_boundary(mesh, HUGE_VAL);
    ASSERT_NE(boundary, nullptr);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> coordinate(-12, 12);
    for (int i = 0; i < 400; ++i) {
        // The range reaches past the mesh's -6 to 6, so points fall both within and outside it.
        // Every fifth point gets an integer y, level with possible vertices, and skips one draw
        // from the generator.
        const double px = coordinate(rng), py = i % 5 == 0 ? std::round(px) : coordinate(rng);
        double w[3], expected[3];
        const std::int64_t t = geom_mesh_nearest(boundary, px, py, w);
        ASSERT_EQ(t, nearest(m, px, py, expected)) << px << ", " << py;
        ASSERT_EQ(bits_of({w[0], w[1], w[2]}), bits_of({expected[0], expected[1], expected[2]}));
    }
    double w[3];
    EXPECT_EQ(geom_mesh_nearest(boundary, kNaN, 0.0, w), -1);
    EXPECT_EQ(geom_mesh_nearest(boundary, HUGE_VAL, 0.0, w), -1);
    geom_mesh_boundary_free(boundary);
    geom_mesh_free(mesh);
}

TEST(Nearest, RasterOutsideIsTheNearestInterpolation) {
    const Mesh m = overlapping(11);
    int status = 0;
    std::int64_t bad = -1;
    GeomMesh *mesh = geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
    GeomMeshBoundary *boundary = geom_mesh_boundary(mesh, HUGE_VAL);
    const std::vector<double> x = axis(-9, 9, 41, true, false, 0), y = axis(-9, 9, 33, false, true, 1);
    const std::vector<double> z = heights(m, 2);
    std::vector<double> centres;
    // y is the outer loop so that the centres follow the raster's row order, and the two outputs
    // can be compared as whole arrays.
    for (double yi : y)
        for (double xj : x) centres.insert(centres.end(), {xj, yi});
    // Starts at zero while raster starts at 12345, so a centre that both routes left unwritten
    // would still differ.
    std::vector<double> expected(x.size() * y.size() * 2);
    geom_mesh_interpolate_nearest(mesh, boundary, centres.data(), std::int64_t(x.size() * y.size()),
                                  z.data(), 2, expected.data(), nullptr);
    EXPECT_EQ(bits_of(raster(mesh, x, y, z, 2, HUGE_VAL, 3, boundary)), bits_of(expected));
    geom_mesh_boundary_free(boundary);
    geom_mesh_free(mesh);
}

}  // namespace
