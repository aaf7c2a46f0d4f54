// The default test's fan route (polygon/rounded_fan.h) against the scan of every
// edge (geom_point_in_polygon_convex), bit for bit in the answers: points on
// edges, on the fan's diagonals, at vertices and a few ulps off them, at many
// scales; the polygons the certificate refuses keep the block scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "base/exact_sign.h"
#include "base/geom.h"
#include "native_support.h"
#include "polygon/block.h"
#include "polygon/polygon.h"
#include "polygon/rounded_fan.h"

namespace {

using native_support::kInf;
using native_support::kNaN;
using native_support::nudge;
constexpr double kPi = 3.141592653589793;

struct Ring {
    std::vector<double> xy;  // interleaved, as an (n, 2) array
    std::int64_t n() const { return static_cast<std::int64_t>(xy.size() / 2); }
    double x(std::int64_t i) const { return xy[static_cast<std::size_t>(2 * i)]; }
    double y(std::int64_t i) const { return xy[static_cast<std::size_t>(2 * i + 1)]; }
};

Ring regular(int n, double radius, double cx = 0.0, double cy = 0.0) {
    Ring r;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * kPi * k / n;
        r.xy.push_back(cx + radius * std::cos(t));
        r.xy.push_back(cy + radius * std::sin(t));
    }
    return r;
}

Ring closed(Ring r) {
    r.xy.push_back(r.xy[0]);
    r.xy.push_back(r.xy[1]);
    return r;
}

// The scan's own answers, on the ring as given.
struct Scan {
    std::vector<double> xs, ys;
    explicit Scan(const Ring &r) {
        for (std::int64_t i = 0; i < r.n(); ++i) {
            xs.push_back(r.x(i));
            ys.push_back(r.y(i));
        }
    }
    int operator()(double px, double py) const {
        return geom_point_in_polygon_convex(px, py, xs.data(), ys.data(),
                                            static_cast<std::int64_t>(xs.size()));
    }
};

struct Prepared {
    std::vector<double> storage;
    GeomPreparedPolygon polygon{};
    GeomExactCounts counts{0, 0};
};

// Prepared for a caller whose block routine tests `block` points at a time
// (16 unless a test says: the blocks of SSE2 and AVX2).
Prepared prepare(const Ring &r, int block = 16) {
    Prepared p;
    p.storage.resize(geom_polygon_scratch_doubles(r.n(), 16));
    const char *base = reinterpret_cast<const char *>(r.xy.data());
    geom_prepare_polygon(base, base + 8, 16, r.n(), 0, block, p.storage.data(), p.polygon,
                         p.counts);
    return p;
}

// Points where rounding decides: along every edge and every diagonal from
// vertex 0 (where the fan's signs are zero), at the vertices, nudged.
std::vector<std::pair<double, double>> probes(const Ring &r, std::int64_t stride) {
    std::vector<std::pair<double, double>> on;
    auto along = [&](std::int64_t i, std::int64_t j) {
        for (double t : {0.0, 0.25, 0.5, 1.0 / 3.0, 0.9, 1.0}) {
            on.emplace_back(r.x(i) + t * (r.x(j) - r.x(i)), r.y(i) + t * (r.y(j) - r.y(i)));
        }
    };
    for (std::int64_t i = 0; i < r.n(); i += stride) {
        along(i, (i + 1) % r.n());
        along(0, i);
    }
    std::vector<std::pair<double, double>> all;
    for (auto &q : on) {
        for (int dx = -2; dx <= 2; ++dx) {
            for (int dy = -2; dy <= 2; dy += 2) {
                all.emplace_back(nudge(q.first, dx), nudge(q.second, dy));
            }
        }
    }
    for (double s : {kNaN, kInf, -kInf}) {
        all.emplace_back(s, 0.0);
        all.emplace_back(r.x(1), s);
    }
    return all;
}

// Every probe through the block routine, 16 at a time (the last block padded
// with copies of its last point, as the array loops do).  Counts the points
// inside and outside.
void expect_scan_answers(const Ring &r, const Prepared &p, GeomExactCounts &counts,
                         const char *name, int &inside, int &outside) {
    const auto points = probes(r, r.n() > 2000 ? 1499 : 1);
    const Scan scan(r);
    for (std::size_t i = 0; i < points.size(); i += kGeomBlock) {
        const std::size_t valid = std::min<std::size_t>(kGeomBlock, points.size() - i);
        double px[kGeomBlock], py[kGeomBlock];
        unsigned char got[kGeomBlock];
        for (std::size_t k = 0; k < kGeomBlock; ++k) {
            const auto &q = points[i + (k < valid ? k : valid - 1)];
            px[k] = q.first;
            py[k] = q.second;
        }
        geom_block_in_prepared(p.polygon, px, py, static_cast<int>(valid), got, counts);
        for (std::size_t k = 0; k < valid; ++k) {
            const int want = scan(px[k], py[k]);
            ASSERT_EQ(got[k], want) << name << " (" << px[k] << ", " << py[k] << ")";
            (want ? inside : outside) += 1;
            // The per-point route agrees wherever it answers (on a polygon
            // prepared for it: the others lack the fan's arrays).
            if (p.polygon.route == GeomRoute::rounded_fan) {
                const int one = geom_rounded_fan_point(px[k], py[k], p.polygon, counts);
                if (one != 2) {
                    ASSERT_EQ(one, want) << name << " (" << px[k] << ", " << py[k] << ")";
                }
            }
        }
    }
}

struct FanCase {
    const char *name;
    Ring ring;
};

class RoundedFanTable : public ::testing::TestWithParam<FanCase> {};

TEST_P(RoundedFanTable, SameAnswersAsTheScan) {
    const FanCase &c = GetParam();
    const Prepared p = prepare(c.ring);
    ASSERT_EQ(p.polygon.route, GeomRoute::rounded_fan) << c.name;
    const bool closing =
        c.ring.x(0) == c.ring.x(c.ring.n() - 1) && c.ring.y(0) == c.ring.y(c.ring.n() - 1);
    EXPECT_EQ(p.polygon.ring, closing ? c.ring.n() - 1 : c.ring.n()) << c.name;
    GeomExactCounts counts{0, 0};
    int inside = 0, outside = 0;
    expect_scan_answers(c.ring, p, counts, c.name, inside, outside);
    EXPECT_GT(inside, 0) << c.name;
    EXPECT_GT(outside, 0) << c.name;
    // Some points took the scan (non-finite, or near the boundary outside),
    // most did not.
    EXPECT_GT(counts.scan_points, 0) << c.name;
    EXPECT_GT(counts.fan_points, 10 * counts.scan_points) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundedFanTable,
    ::testing::Values(FanCase{"65-gon", regular(65, 1)},
                      FanCase{"129-gon off centre", regular(129, 0.7, 0.3, 0.1)},
                      FanCase{"1000-gon at 1e-8", regular(1000, 1e-8, 3e-8, -2e-8)},
                      FanCase{"1000-gon at 1e8", regular(1000, 1e8, -5e8, 1e8)},
                      FanCase{"300-gon far from the origin", regular(300, 1, 1e6, 1e6)},
                      FanCase{"300-gon at 1e-140", regular(300, 1e-140)},
                      FanCase{"300-gon at 1e150", regular(300, 1e150, 1e150)},
                      FanCase{"closing vertex", closed(regular(200, 2, 1, 1))},
                      FanCase{"65536-gon", regular(65536, 1)}));

class RefusedTable : public ::testing::TestWithParam<FanCase> {};

TEST_P(RefusedTable, KeepsTheBlockScan) {
    const FanCase &c = GetParam();
    const Prepared p = prepare(c.ring);
    EXPECT_EQ(p.polygon.route, GeomRoute::rounded) << c.name;
    GeomExactCounts counts{0, 0};
    int inside = 0, outside = 0;
    expect_scan_answers(c.ring, p, counts, c.name, inside, outside);
    EXPECT_GT(outside, 0) << c.name;
    EXPECT_EQ(counts.fan_points, 0) << c.name;
}

// A regular polygon with a vertex pushed 3 ulps out of some edges'
// midpoints: strictly convex, but that vertex is within rounding of the
// line of the edge through its neighbours.
Ring nearly_collinear(int n) {
    const Ring r = regular(n, 1);
    Ring out;
    for (int i = 0; i < n; ++i) {
        out.xy.push_back(r.x(i));
        out.xy.push_back(r.y(i));
        if (i % 37 == 0) {
            const std::int64_t j = (i + 1) % n;
            const double mx = 0.5 * (r.x(i) + r.x(j)), my = 0.5 * (r.y(i) + r.y(j));
            out.xy.push_back(nudge(mx, mx > 0 ? 3 : -3));
            out.xy.push_back(nudge(my, my > 0 ? 3 : -3));
        }
    }
    return out;
}

Ring reversed(const Ring &r) {
    Ring out;
    for (std::int64_t i = r.n() - 1; i >= 0; --i) {
        out.xy.push_back(r.x(i));
        out.xy.push_back(r.y(i));
    }
    return out;
}

// The ring moved round by `by` vertices: vertex `by` first.
Ring rotated(const Ring &r, std::int64_t by) {
    Ring out;
    for (std::int64_t i = 0; i < r.n(); ++i) {
        out.xy.push_back(r.x((i + by) % r.n()));
        out.xy.push_back(r.y((i + by) % r.n()));
    }
    return out;
}

// n vertices on the unit circle at sorted random angles.
Ring random_angles(int n, std::uint64_t seed) {
    Ring r;
    for (double a : native_support::sorted_random_angles(n, seed)) {
        r.xy.push_back(std::cos(a));
        r.xy.push_back(std::sin(a));
    }
    return r;
}

// Points in and at the fan triangles the certificate leaves uncovered: at
// their outer vertices, a little way towards the apex, along the outer
// edge, each nudged by a few ulps.  The per-point route decides them by the
// edges near the triangle, which must be the scan's answers.
void expect_uncovered_answers(const Ring &r, const Prepared &p, const char *name) {
    const Scan scan(r);
    const GeomPreparedPolygon &g = p.polygon;
    GeomExactCounts counts{0, 0};
    int probed = 0;
    for (std::int64_t k = 1; k + 1 < g.ring; ++k) {
        if (g.uncovered[k] == 0) {
            continue;
        }
        const double ax = g.fan[0], ay = g.fan[1];
        std::vector<std::pair<double, double>> at;
        for (std::int64_t v : {k, k + 1}) {
            const double x = g.fan[2 * v], y = g.fan[2 * v + 1];
            for (double s : {0.0, 1e-13, 1e-10, 1e-6, 0.01}) {
                at.emplace_back(x + s * (ax - x), y + s * (ay - y));
            }
            const double nx = g.fan[2 * v + 2], ny = g.fan[2 * v + 3];
            at.emplace_back(x + 0.5 * (nx - x), y + 0.5 * (ny - y));
        }
        for (const auto &q : at) {
            for (int dx = -3; dx <= 3; ++dx) {
                for (int dy = -3; dy <= 3; ++dy) {
                    const double px = nudge(q.first, dx), py = nudge(q.second, dy);
                    const int one = geom_rounded_fan_point(px, py, g, counts);
                    const int want = scan(px, py);
                    if (one != 2) {
                        ASSERT_EQ(one, want) << name << " (" << px << ", " << py << ")";
                    }
                    double bx[kGeomBlock], by[kGeomBlock];
                    unsigned char got[kGeomBlock] = {};
                    for (int b = 0; b < kGeomBlock; ++b) {
                        bx[b] = px;
                        by[b] = py;
                    }
                    geom_block_in_prepared(g, bx, by, 1, got, counts);
                    ASSERT_EQ(got[0], want) << name << " (" << px << ", " << py << ")";
                    ++probed;
                }
            }
        }
    }
    EXPECT_GT(probed, 0) << name;
}

class UncoveredTable : public ::testing::TestWithParam<FanCase> {};

TEST_P(UncoveredTable, TakesTheFanWithTheScansAnswers) {
    const FanCase &c = GetParam();
    const Prepared p = prepare(c.ring);
    ASSERT_EQ(p.polygon.route, GeomRoute::rounded_fan) << c.name;
    ASSERT_NE(p.polygon.uncovered, nullptr) << c.name;
    GeomExactCounts counts{0, 0};
    int inside = 0, outside = 0;
    expect_scan_answers(c.ring, p, counts, c.name, inside, outside);
    EXPECT_GT(inside, 0) << c.name;
    EXPECT_GT(outside, 0) << c.name;
    expect_uncovered_answers(c.ring, p, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UncoveredTable,
    ::testing::Values(FanCase{"nearly collinear", nearly_collinear(400)},
                      FanCase{"nearly collinear, closed", closed(nearly_collinear(400))},
                      FanCase{"nearly collinear off centre", nearly_collinear(1000)}));

TEST(RoundedFan, ApexAwayFromANearlyCollinearVertex) {
    // Vertex 0 within rounding of the line of an edge not its own (the one
    // into the vertex pushed out before it): the fan takes its apex
    // elsewhere, and answers as the scan.
    const Ring r = rotated(nearly_collinear(400), 2);
    const Prepared p = prepare(r);
    ASSERT_EQ(p.polygon.route, GeomRoute::rounded_fan);
    EXPECT_FALSE(p.polygon.fan[0] == r.x(0) && p.polygon.fan[1] == r.y(0));
    GeomExactCounts counts{0, 0};
    int inside = 0, outside = 0;
    expect_scan_answers(r, p, counts, "apex", inside, outside);
    expect_uncovered_answers(r, p, "apex");
}

TEST(RoundedFan, RandomAnglesTakeTheFan) {
    // Of a dozen 65,536-gons at random angles, every one takes the fan, and
    // some need uncovered triangles (a vertex within rounding of an edge's
    // line that is not its own).
    int uncovered = 0;
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        const Ring r = random_angles(65536, seed);
        const Prepared p = prepare(r);
        ASSERT_EQ(p.polygon.route, GeomRoute::rounded_fan) << seed;
        if (p.polygon.uncovered != nullptr) {
            ++uncovered;
            expect_uncovered_answers(r, p, "random angles");
        }
    }
    EXPECT_GT(uncovered, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedTable,
                         ::testing::Values(FanCase{"clockwise", reversed(regular(300, 1))},
                                           FanCase{"beyond 2^500", regular(300, 1e151)},
                                           FanCase{"at 1e-300", regular(300, 1e-300)},
                                           FanCase{"64 vertices: the block scan is cheaper",
                                                   regular(64, 1)}));

// The fan takes a polygon only above the threshold for the caller's block,
// 64 vertices for 16-point blocks and 128 for 32-point ones (AVX-512's),
// with or without a closing vertex (counted among the vertices).
TEST(RoundedFan, ThresholdFollowsTheBlock) {
    EXPECT_EQ(geom_rounded_fan_vertices(16), 64);
    EXPECT_EQ(geom_rounded_fan_vertices(32), 128);
    EXPECT_EQ(geom_rounded_fan_vertices(kGeomBlock), kGeomBlock > 16 ? 128 : 64);
    for (int block : {16, 32}) {
        const int limit = static_cast<int>(geom_rounded_fan_vertices(block));
        EXPECT_EQ(prepare(regular(limit, 1), block).polygon.route, GeomRoute::rounded) << block;
        EXPECT_EQ(prepare(regular(limit + 1, 1), block).polygon.route, GeomRoute::rounded_fan)
            << block;
        EXPECT_EQ(prepare(closed(regular(limit, 1)), block).polygon.route,
                  GeomRoute::rounded_fan)
            << block;
        EXPECT_EQ(prepare(closed(regular(limit - 1, 1)), block).polygon.route,
                  GeomRoute::rounded)
            << block;
    }
}

TEST(RoundedFan, NearlyCollinearIsStrictlyConvex) {
    // The exact check accepts it (and the fan, leaving a few triangles uncovered).
    const Ring r = nearly_collinear(400);
    std::vector<double> storage(2 * static_cast<std::size_t>(r.n()));
    const char *base = reinterpret_cast<const char *>(r.xy.data());
    EXPECT_EQ(geom_polygon_is_convex_ccw(base, base + 8, 16, r.n(), storage.data(), nullptr), 1);
}

TEST(RoundedFan, RandomPointsOverTheBox) {
    for (int n : {100, 4096}) {
        const Ring r = regular(n, 0.7, 0.3, 0.1);
        const Prepared p = prepare(r);
        ASSERT_EQ(p.polygon.route, GeomRoute::rounded_fan);
        std::mt19937_64 rng(static_cast<std::uint64_t>(n));
        std::uniform_real_distribution<double> coordinate(-0.5, 1.1);
        GeomExactCounts counts{0, 0};
        const Scan scan(r);
        for (int i = 0; i < 4000; i += kGeomBlock) {
            double px[kGeomBlock], py[kGeomBlock];
            unsigned char got[kGeomBlock];
            for (int k = 0; k < kGeomBlock; ++k) {
                px[k] = coordinate(rng);
                py[k] = coordinate(rng) - 0.2;
            }
            geom_block_in_prepared(p.polygon, px, py, kGeomBlock, got, counts);
            for (int k = 0; k < kGeomBlock; ++k) {
                ASSERT_EQ(got[k], scan(px[k], py[k])) << n << " (" << px[k] << ", " << py[k] << ")";
            }
        }
        EXPECT_EQ(counts.scan_points, 0) << n;  // none close enough to the boundary
    }
}

}  // namespace
