// Native tests of a caller's stop (base/stop.h): the slicer's slices and
// polls, a mesh build stopped at each of its polls in turn (null and
// kGeomMeshStopped each time, nothing left allocated: the sanitizer
// builds' leak checks see every path), and the sliced queries
// (mesh/stoppable.h), whose answers are the plain queries' bits whatever
// the slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/stop.h"
#include "mesh/mesh.h"
#include "mesh/stoppable.h"

namespace {

inline std::size_t ix(std::int64_t i) { return static_cast<std::size_t>(i); }

// A stop polled at every chance (interval 0) that says stop at its
// `stop_at`-th poll (1 for the first; 0: never), counting its polls.
struct CountedStop {
    std::int64_t stop_at = 0;
    std::int64_t polls = 0;
    GeomStop stop{&CountedStop::poll, this, 0};

    static bool poll(void *context) {
        CountedStop *self = static_cast<CountedStop *>(context);
        ++self->polls;
        return self->polls == self->stop_at;
    }
};

struct Mesh {
    std::vector<double> xy;
    std::vector<std::int64_t> triangles;
    std::int64_t v() const { return static_cast<std::int64_t>(xy.size() / 2); }
    std::int64_t t() const { return static_cast<std::int64_t>(triangles.size() / 3); }
};

// A lattice of side x side vertices, two triangles a square, in shuffled
// order (as a Delaunay triangulation gives them): proven apart.
Mesh lattice(std::int64_t side, std::uint32_t seed) {
    Mesh m;
    for (std::int64_t y = 0; y < side; ++y) {
        for (std::int64_t x = 0; x < side; ++x) {
            m.xy.push_back(static_cast<double>(x));
            m.xy.push_back(static_cast<double>(y));
        }
    }
    std::vector<std::int64_t> squares;
    for (std::int64_t y = 0; y + 1 < side; ++y) {
        for (std::int64_t x = 0; x + 1 < side; ++x) {
            squares.push_back(y * side + x);
        }
    }
    std::shuffle(squares.begin(), squares.end(), std::mt19937(seed));
    for (const std::int64_t a : squares) {
        m.triangles.insert(m.triangles.end(), {a, a + 1, a + side + 1, a, a + side + 1, a + side});
    }
    return m;
}

// Random triangles over a box of integers: overlapping, never proven apart.
Mesh overlapping(std::int64_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coordinate(0, 200);
    Mesh m;
    for (std::int64_t i = 0; i < 3 * count; ++i) {
        m.xy.push_back(coordinate(rng));
        m.xy.push_back(coordinate(rng));
        m.triangles.push_back(i);
    }
    return m;
}

std::vector<double> queries(std::int64_t n, double high, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coordinate(-1, high);
    std::vector<double> q(ix(2 * n));
    for (double &c : q) c = coordinate(rng);
    return q;
}

std::vector<std::uint64_t> bits_of(const std::vector<double> &v) {
    std::vector<std::uint64_t> b(v.size());
    std::memcpy(b.data(), v.data(), v.size() * 8);
    return b;
}

TEST(Slicer, WithoutAStopOneSliceOfEverything) {
    GeomSlicer slicer(nullptr, 5, 4);
    EXPECT_FALSE(slicer.active());
    EXPECT_EQ(slicer.next(1000), 1000);
    EXPECT_TRUE(slicer.done(1000));
    EXPECT_FALSE(slicer.stopped());
}

// Slices of at most `most`, a multiple of the granule once at least that
// large, a poll after each (interval 0), and the stop's word final.
TEST(Slicer, SlicesWithinTheBoundAndPollsBetweenThem) {
    for (const std::int64_t most : {1, 3, 64, 1000, 5000}) {
        CountedStop counted;
        counted.stop_at = 40;
        GeomSlicer slicer(&counted.stop, most, 64);
        std::int64_t slices = 0, left = 1000000;
        while (left > 0) {
            const std::int64_t items = slicer.next(left);
            ASSERT_GE(items, 1);
            ASSERT_LE(items, most);
            if (items >= 64 && items != left) {
                EXPECT_EQ(items % 64, 0) << "slice " << slices << " of at most " << most;
            }
            left -= items;
            ++slices;
            if (!slicer.done(items)) {
                break;
            }
        }
        EXPECT_TRUE(slicer.stopped());
        EXPECT_EQ(counted.polls, 40);
        EXPECT_EQ(slices, 40);  // a poll after each slice
        EXPECT_FALSE(slicer.done(1));  // once stopped, stopped
        EXPECT_EQ(counted.polls, 40);  // and not polled again
    }
}

// Runs of a few items (as NumPy's inner loops may hand over) add up to one
// slice before the clock is read and the stop polled.
TEST(Slicer, ShortRunsMakeUpASlice) {
    CountedStop counted;
    GeomSlicer slicer(&counted.stop, 100, 1);
    for (int run = 0; run < 33; ++run) {
        ASSERT_EQ(slicer.next(3), 3);
        ASSERT_TRUE(slicer.done(3));
    }
    EXPECT_EQ(counted.polls, 0);  // 99 items
    ASSERT_EQ(slicer.next(3), 1);  // the slice's last item
    ASSERT_TRUE(slicer.done(1));
    EXPECT_EQ(counted.polls, 1);
    slicer.bound(10);  // a costlier item: slices of 10 at most from now on
    EXPECT_LE(slicer.next(1000), 10);
}

TEST(Slicer, TheMostItemsFitTheWorkBound) {
    EXPECT_EQ(geom_slice_most(0), kGeomSliceItems);
    EXPECT_EQ(geom_slice_most(1), kGeomSliceItems);
    EXPECT_EQ(geom_slice_most(kGeomSliceWork / kGeomSliceItems), kGeomSliceItems);
    EXPECT_EQ(geom_slice_most(1000), kGeomSliceWork / 1000);
    EXPECT_EQ(geom_slice_most(kGeomSliceWork), 1);
    EXPECT_EQ(geom_slice_most(kGeomSliceWork * 10), 1);
}

TEST(Pacer, PollsOnlyOnceTheIntervalHasPassed) {
    CountedStop counted;
    counted.stop.interval_ns = 1000;
    GeomPacer pacer(&counted.stop);
    EXPECT_FALSE(pacer.stop_at(5000));  // starts the interval
    EXPECT_FALSE(pacer.stop_at(5999));
    EXPECT_EQ(counted.polls, 0);
    EXPECT_FALSE(pacer.stop_at(6000));
    EXPECT_EQ(counted.polls, 1);
    EXPECT_FALSE(pacer.stop_at(6500));
    EXPECT_EQ(counted.polls, 1);
    GeomPacer none(nullptr);
    EXPECT_FALSE(none.stop_at_step(0));
}

struct BuildCase {
    const char *name;
    Mesh mesh;
    bool apart;
};

class StoppedBuild : public ::testing::TestWithParam<int> {};

BuildCase build_case(int which) {
    // More triangles than kGeomStopEvery, so that each pass polls more than
    // once: a mesh that the proof passes and one that it gives up on.
    return which == 0 ? BuildCase{"lattice", lattice(70, 3), true}
                      : BuildCase{"overlapping", overlapping(9000, 4), false};
}

// A build polled at every chance polls P times; stopped at poll k (each k
// up to P in turn) it returns null with kGeomMeshStopped and is polled no
// more.  The builds that run to the end with a stop give the mesh of a
// build without one.
TEST_P(StoppedBuild, StopsAtEachPollWithNothingLeft) {
    const BuildCase c = build_case(GetParam());
    const Mesh &m = c.mesh;
    int status = -1;
    std::int64_t bad = -2;
    GeomMesh *plain = geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
    ASSERT_NE(plain, nullptr);
    CountedStop never;
    GeomMesh *polled =
        geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad, &never.stop);
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(status, kGeomMeshOk);
    GeomMeshStats a, b;
    geom_mesh_stats(plain, &a);
    geom_mesh_stats(polled, &b);
    EXPECT_EQ(a.apart, c.apart ? 1 : 0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    const std::int64_t n = 5000;
    const std::vector<double> q = queries(n, 201, 5);
    std::vector<std::int64_t> found_plain(ix(n)), found_polled(ix(n));
    geom_mesh_locate(plain, q.data(), n, found_plain.data(), nullptr);
    geom_mesh_locate(polled, q.data(), n, found_polled.data(), nullptr);
    EXPECT_EQ(found_plain, found_polled);
    geom_mesh_free(plain);
    geom_mesh_free(polled);
    // Every pass over the triangles polls: read, the proof's (on the
    // lattice), each grid's count, count, fill.
    const std::int64_t passes = c.apart ? 7 : 4;
    const std::int64_t per_pass = (m.t() + kGeomStopEvery - 1) / kGeomStopEvery;
    EXPECT_GE(never.polls, passes * per_pass);
    for (std::int64_t k = 1; k <= never.polls; ++k) {
        CountedStop counted;
        counted.stop_at = k;
        status = -1;
        GeomMesh *stopped = geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status,
                                            &bad, &counted.stop);
        ASSERT_EQ(stopped, nullptr) << "stopped at poll " << k;
        EXPECT_EQ(status, kGeomMeshStopped) << "stopped at poll " << k;
        EXPECT_EQ(counted.polls, k);
    }
}

std::string build_name(const ::testing::TestParamInfo<int> &param) {
    return build_case(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(Meshes, StoppedBuild, ::testing::Values(0, 1), build_name);

// The sliced queries answer as the plain ones, to the bit, on a mesh large
// enough that slices of 2^16 points take the scratch (sorted), and on
// overlapping triangles, where the slices are a few hundred points; with
// a stop that says stop, they say so (false) and are polled no more.
TEST(StoppableQueries, AnswerAsThePlainQueries) {
    struct Case {
        Mesh mesh;
        double high;
        std::int64_t n;
    };
    const Case cases[] = {{lattice(420, 6), 420, 300000}, {overlapping(3000, 7), 201, 20000}};
    for (const Case &c : cases) {
        const Mesh &m = c.mesh;
        int status = -1;
        std::int64_t bad = -2;
        GeomMesh *mesh =
            geom_mesh_build(m.xy.data(), m.v(), m.triangles.data(), m.t(), &status, &bad);
        ASSERT_NE(mesh, nullptr);
        const std::int64_t n = c.n;
        const std::vector<double> q = queries(n, c.high, 8);
        std::vector<char> scratch_block(kGeomMeshScratchBytes + 16);
        void *scratch = geom_mesh_scratch_bytes(mesh, n) > 0 ? scratch_block.data() : nullptr;
        ASSERT_TRUE(scratch != nullptr || &c != &cases[0])
            << "the lattice's large queries are sorted";
        std::vector<std::int64_t> expected(ix(n)), found(ix(n), -7);
        geom_mesh_locate(mesh, q.data(), n, expected.data(), nullptr, scratch);
        CountedStop never;
        ASSERT_TRUE(geom_mesh_locate_stoppable(mesh, q.data(), n, found.data(), nullptr, scratch,
                                               &never.stop));
        EXPECT_EQ(found, expected);
        EXPECT_GE(never.polls, 1);
        const std::int64_t k = 2;
        std::vector<double> heights(ix(m.v() * k));
        for (std::int64_t i = 0; i < m.v() * k; ++i) heights[ix(i)] = 0.1 * static_cast<double>(i);
        std::vector<double> z_expected(ix(n * k)), z(ix(n * k), 7.0);
        geom_mesh_interpolate(mesh, q.data(), n, heights.data(), k, z_expected.data(), nullptr,
                              scratch);
        ASSERT_TRUE(geom_mesh_interpolate_stoppable(mesh, q.data(), n, heights.data(), k, z.data(),
                                                    nullptr, scratch, &never.stop));
        EXPECT_EQ(bits_of(z), bits_of(z_expected));
        ASSERT_TRUE(geom_mesh_locate_stoppable(mesh, q.data(), n, found.data(), nullptr, scratch,
                                               nullptr));
        EXPECT_EQ(found, expected);
        CountedStop once, again;
        once.stop_at = again.stop_at = 1;
        EXPECT_FALSE(geom_mesh_locate_stoppable(mesh, q.data(), n, found.data(), nullptr, scratch,
                                                &once.stop));
        EXPECT_FALSE(geom_mesh_interpolate_stoppable(mesh, q.data(), n, heights.data(), k, z.data(),
                                                     nullptr, scratch, &again.stop));
        EXPECT_EQ(once.polls, 1);
        EXPECT_EQ(again.polls, 1);
        geom_mesh_free(mesh);
    }
}

}  // namespace
