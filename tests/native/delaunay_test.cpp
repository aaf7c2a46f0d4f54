// Native tests of the in-circle predicate and the Delaunay triangulation,
// against references exact by construction: 128-bit integers on integer
// coordinates (and on power-of-two multiples of them, whose sign is the
// integers' one), and a brute-force check of every triangle against every
// point.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "delaunay/incircle.h"
#include "delaunay/predicates.h"
#include "delaunay/triangulate.h"
#include "native_support.h"

namespace {

using native_support::nudge;
__extension__ typedef __int128 Int;  // GCC and Clang

int sign_of(Int v) { return (v > 0) - (v < 0); }

// I on integer coordinates, |v| < 2^28: differences below 2^29, terms below 2^118.
int incircle_reference(const std::int64_t (&v)[8]) {
    const Int adx = v[0] - v[6], ady = v[1] - v[7];
    const Int bdx = v[2] - v[6], bdy = v[3] - v[7];
    const Int cdx = v[4] - v[6], cdy = v[5] - v[7];
    const Int det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                    (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                    (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    return sign_of(det);
}

int orient_reference(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by,
                     std::int64_t cx, std::int64_t cy) {
    return sign_of(Int(bx - ax) * (cy - ay) - Int(by - ay) * (cx - ax));
}

int incircle_of(const double (&v)[8]) {
    GeomDelaunayTally tally;
    return geom_incircle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], tally);
}

// Points near one circle of integer coordinates, so that many tests are
// ties or nearly so, at every scale 2^e: the filter, the small-integer
// shortcut, the expansions (scaled in both directions) and the wide
// integers each see some of them.
class IncircleScales : public ::testing::TestWithParam<int> {};

TEST_P(IncircleScales, AgreesWithIntegers) {
    const int e = GetParam();
    std::mt19937_64 random(12345 + static_cast<unsigned>(e + 2000));
    std::uniform_int_distribution<std::int64_t> small(-5, 5);
    std::uniform_int_distribution<std::int64_t> wide(-(std::int64_t{1} << 27),
                                                     std::int64_t{1} << 27);
    // Pythagorean points on the circle of radius 5 (and 25), plus offsets.
    const std::int64_t circle[12][2] = {{5, 0}, {4, 3}, {3, 4}, {0, 5}, {-3, 4}, {-4, 3},
                                        {-5, 0}, {-4, -3}, {0, -5}, {3, -4}, {4, -3}, {-3, -4}};
    for (int trial = 0; trial < 4000; ++trial) {
        std::int64_t v[8];
        const std::int64_t scale = trial % 3 == 0 ? 1 : (trial % 3 == 1 ? 5 : 1 << 20);
        const std::int64_t shift = trial % 4 == 0 ? 0 : wide(random) / 4;
        for (int k = 0; k < 4; ++k) {
            const auto &p = circle[static_cast<std::size_t>(random() % 12)];
            v[2 * k] = p[0] * scale + shift + (trial % 5 == 0 ? small(random) : 0);
            v[2 * k + 1] = p[1] * scale - shift + (trial % 7 == 0 ? small(random) : 0);
        }
        if (trial % 11 == 0) {
            for (std::int64_t &c : v) c = wide(random);
        }
        double d[8];
        for (int k = 0; k < 8; ++k) d[k] = std::ldexp(static_cast<double>(v[k]), e);
        ASSERT_EQ(incircle_of(d), incircle_reference(v)) << "trial " << trial << " at 2^" << e;
        ASSERT_EQ(geom_incircle_sign_exact(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]),
                  incircle_reference(v))
            << "trial " << trial << " at 2^" << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, IncircleScales,
                         ::testing::Values(-1074 + 40, -1000, -600, -300, -100, 0, 20, 100, 300,
                                           600, 900, 1023 - 40));

// Coordinates that span the whole range in one test: a point at 2^-1074
// beside points near 2^1000.  The sign then follows from the large ones
// unless they are cocircular, where the tiny coordinate decides.
TEST(Incircle, WholeRangeInOneTest) {
    const double big = 0x1p1000, tiny = 0x1p-1074;
    // (0, -big), (big, 0), (0, big) and d = (-big + tiny, 0): d lies just inside.
    EXPECT_EQ(geom_incircle_sign_exact(0, -big, big, 0, 0, big, -big + tiny, 0), 0)
        << "-big + tiny rounds to -big: on the circle";
    EXPECT_EQ(geom_incircle_sign_exact(0, -big, big, 0, 0, big, tiny, 0), 1);
    // d moved by 2^-1074 along the circle's tangent at (-big, 0): outside
    // either way (the circle bends away from its tangent).
    EXPECT_EQ(geom_incircle_sign_exact(0, -big, big, 0, 0, big, -big, tiny), -1);
    EXPECT_EQ(geom_incircle_sign_exact(0, -big, big, 0, 0, big, -big, -tiny), -1);
    // a moved by 2^-1074 along its tangent: the new circle holds d, either way.
    EXPECT_EQ(geom_incircle_sign_exact(tiny, -big, big, 0, 0, big, -big, 0), 1);
    EXPECT_EQ(geom_incircle_sign_exact(-tiny, -big, big, 0, 0, big, -big, 0), 1);
    // d moved by 2^-1074 towards the centre: inside.
    EXPECT_EQ(geom_incircle_sign_exact(0, -big, big, 0, 0, big, nudge(-big, 1), 0), 1);
    // Largest doubles: the terms overflow any double, yet the sign is exact.
    const double top = 0x1.fffffffffffffp1023;
    EXPECT_EQ(geom_incircle_sign_exact(top, 0, 0, top, -top, 0, 0, -top), 0);
    EXPECT_EQ(geom_incircle_sign_exact(top, 0, 0, top, -top, 0, 0, nudge(-top, 1)), 1);
    EXPECT_EQ(geom_incircle_sign_exact(top, 0, 0, top, -top, 0, tiny, -top), -1);  // tangential
}

// Spans beyond the expansions' range whose lowest bits are not subnormal:
// 2^40 beside 2^600 (the integers are then counted in units of 2^40).
// The signs are the exact ones (rational arithmetic).
TEST(Incircle, WideWithNormalLowestBits) {
    const double s = 0x1p600, o = 0x1p40;
    const double p[4][2] = {{o, o}, {o, s}, {o, 2 * s}, {-s, o}};
    const int cases[5][5] = {{0, 1, 3, 2, -1}, {1, 2, 3, 0, -1}, {0, 3, 2, 1, -1},
                             {3, 0, 1, 2, -1}, {0, 1, 2, 3, 1}};
    for (const auto &c : cases) {
        const double *a = p[c[0]], *b = p[c[1]], *q = p[c[2]], *d = p[c[3]];
        EXPECT_EQ(geom_incircle_sign_exact(a[0], a[1], b[0], b[1], q[0], q[1], d[0], d[1]), c[4])
            << c[0] << c[1] << c[2] << c[3];
    }
}

TEST(Incircle, NonFiniteIsZero) {
    const double inf = native_support::kInf, nan = native_support::kNaN;
    EXPECT_EQ(geom_incircle_sign_exact(0, 0, 1, 0, 0, 1, nan, 0), 0);
    EXPECT_EQ(geom_incircle_sign_exact(0, 0, 1, 0, inf, 1, 0.5, 0.5), 0);
}

// ---------------------------------------------------------------------------
// The triangulation, checked by brute force on integer points.

struct Result {
    int status;
    std::vector<std::int64_t> triangles;
    GeomDelaunayCounts counts;
};

Result triangulate(const std::vector<double> &xy) {
    int status = -1;
    std::int64_t bad = -1;
    Result r;
    GeomDelaunay *d = geom_delaunay_build(xy.data(), static_cast<std::int64_t>(xy.size() / 2),
                                          nullptr, &status, &bad);
    r.status = status;
    if (d != nullptr) {
        r.triangles.resize(static_cast<std::size_t>(3 * geom_delaunay_count(d)));
        geom_delaunay_write(d, r.triangles.data());
        r.counts = geom_delaunay_counts(d);
        geom_delaunay_free(d);
    }
    return r;
}

// Every triangle counter-clockwise; no point strictly inside a circumcircle;
// areas sum to the hull's (twice the areas, in integers); every distinct
// point a vertex, by its lowest row.
void check_delaunay(const std::vector<std::int64_t> &ixy, const std::vector<std::int64_t> &t) {
    const std::size_t n = ixy.size() / 2;
    std::vector<int> used(n, 0);
    Int area = 0;
    for (std::size_t k = 0; k < t.size(); k += 3) {
        const std::size_t a = static_cast<std::size_t>(t[k]), b = static_cast<std::size_t>(t[k + 1]),
                          c = static_cast<std::size_t>(t[k + 2]);
        const int o = orient_reference(ixy[2 * a], ixy[2 * a + 1], ixy[2 * b], ixy[2 * b + 1],
                                       ixy[2 * c], ixy[2 * c + 1]);
        ASSERT_EQ(o, 1) << "triangle " << k / 3 << " is not counter-clockwise";
        area += Int(ixy[2 * b] - ixy[2 * a]) * (ixy[2 * c + 1] - ixy[2 * a + 1]) -
                Int(ixy[2 * b + 1] - ixy[2 * a + 1]) * (ixy[2 * c] - ixy[2 * a]);
        used[a] = used[b] = used[c] = 1;
        for (std::size_t p = 0; p < n; ++p) {
            const std::int64_t v[8] = {ixy[2 * a], ixy[2 * a + 1], ixy[2 * b], ixy[2 * b + 1],
                                       ixy[2 * c], ixy[2 * c + 1], ixy[2 * p], ixy[2 * p + 1]};
            ASSERT_LE(incircle_reference(v), 0) << "point " << p << " in circle " << k / 3;
        }
    }
    // The hull's doubled area, by Andrew's monotone chain in integers.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return ixy[2 * i] != ixy[2 * j] ? ixy[2 * i] < ixy[2 * j] : ixy[2 * i + 1] < ixy[2 * j + 1];
    });
    std::vector<std::size_t> hull;
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t base = hull.size();
        for (std::size_t q = 0; q < n; ++q) {
            const std::size_t i = order[pass == 0 ? q : n - 1 - q];
            while (hull.size() >= base + 2) {
                const std::size_t u = hull[hull.size() - 2], v = hull.back();
                if (orient_reference(ixy[2 * u], ixy[2 * u + 1], ixy[2 * v], ixy[2 * v + 1],
                                     ixy[2 * i], ixy[2 * i + 1]) > 0) {
                    break;
                }
                hull.pop_back();
            }
            hull.push_back(i);
        }
        hull.pop_back();
    }
    Int hull_area = 0;
    for (std::size_t k = 0; k < hull.size(); ++k) {
        const std::size_t i = hull[k], j = hull[(k + 1) % hull.size()];
        hull_area += Int(ixy[2 * i]) * ixy[2 * j + 1] - Int(ixy[2 * j]) * ixy[2 * i + 1];
    }
    ASSERT_TRUE(area == hull_area) << "the triangles do not tile the hull";
    for (std::size_t p = 0; p < n; ++p) {
        std::size_t first = p;
        for (std::size_t q = 0; q < p; ++q) {
            if (ixy[2 * q] == ixy[2 * p] && ixy[2 * q + 1] == ixy[2 * p + 1]) {
                first = q;
                break;
            }
        }
        ASSERT_EQ(used[p], first == p ? 1 : 0) << "point " << p;
    }
}

// The triangles as a sorted list of rows, each row from its lowest vertex
// on (the same cyclic order): equal for the same triangulation.
std::vector<std::int64_t> canonical(const std::vector<std::int64_t> &t) {
    std::vector<std::array<std::int64_t, 3>> rows;
    for (std::size_t k = 0; k < t.size(); k += 3) {
        std::array<std::int64_t, 3> r{t[k], t[k + 1], t[k + 2]};
        while (r[0] > r[1] || r[0] > r[2]) r = {r[1], r[2], r[0]};
        rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::int64_t> out;
    for (const auto &r : rows) out.insert(out.end(), r.begin(), r.end());
    return out;
}

struct SetCase {
    const char *name;
    std::vector<std::int64_t> (*make)(std::mt19937_64 &);
};

std::vector<std::int64_t> random_set(std::mt19937_64 &r) {
    std::vector<std::int64_t> v;
    for (int i = 0; i < 400; ++i) v.push_back(static_cast<std::int64_t>(r() % 1000));
    return v;
}

std::vector<std::int64_t> grid_set(std::mt19937_64 &) {
    std::vector<std::int64_t> v;
    for (int j = 0; j < 15; ++j) {
        for (int i = 0; i < 13; ++i) {
            v.push_back(i);
            v.push_back(j);
        }
    }
    return v;
}

std::vector<std::int64_t> duplicates_set(std::mt19937_64 &r) {
    std::vector<std::int64_t> v;
    for (int i = 0; i < 300; ++i) v.push_back(static_cast<std::int64_t>(r() % 6));
    return v;
}

std::vector<std::int64_t> circle_set(std::mt19937_64 &r) {
    // The twelve lattice points on the circle of radius 5, and on radius 25, shuffled.
    std::vector<std::int64_t> v;
    for (int x = -25; x <= 25; ++x) {
        for (int y = -25; y <= 25; ++y) {
            if (x * x + y * y == 25 || x * x + y * y == 625) {
                v.push_back(x);
                v.push_back(y);
            }
        }
    }
    for (std::size_t i = v.size() / 2 - 1; i > 0; --i) {
        const std::size_t j = r() % (i + 1);
        std::swap(v[2 * i], v[2 * j]);
        std::swap(v[2 * i + 1], v[2 * j + 1]);
    }
    return v;
}

std::vector<std::int64_t> hull_runs_set(std::mt19937_64 &r) {
    // Collinear runs on every side of a square, and points inside.
    std::vector<std::int64_t> v;
    for (int i = 0; i <= 20; ++i) {
        const std::int64_t side[4][2] = {{i, 0}, {20, i}, {20 - i, 20}, {0, 20 - i}};
        for (const auto &p : side) {
            v.push_back(p[0] * 3);
            v.push_back(p[1] * 3);
        }
    }
    for (int i = 0; i < 40; ++i) v.push_back(1 + static_cast<std::int64_t>(r() % 58));
    return v;
}

class DelaunaySets : public ::testing::TestWithParam<SetCase> {};

TEST_P(DelaunaySets, IsDelaunay) {
    std::mt19937_64 random(2027);
    const std::vector<std::int64_t> ixy = GetParam().make(random);
    std::vector<double> xy(ixy.begin(), ixy.end());
    const Result r = triangulate(xy);
    ASSERT_EQ(r.status, kGeomDelaunayOk);
    check_delaunay(ixy, r.triangles);
    // The same triangles from the same points scaled by a power of two,
    // which are inserted in another order (the rounds hash the bits): the
    // rule that breaks ties makes the triangulation one, whatever the order.
    for (double &c : xy) c = std::ldexp(c, -700);
    const Result scaled = triangulate(xy);
    EXPECT_NE(scaled.triangles, r.triangles) << "the same order: the check below shows nothing";
    EXPECT_EQ(canonical(scaled.triangles), canonical(r.triangles));
}

INSTANTIATE_TEST_SUITE_P(Sets, DelaunaySets,
                         ::testing::Values(SetCase{"random", random_set}, SetCase{"grid", grid_set},
                                           SetCase{"duplicates", duplicates_set},
                                           SetCase{"circle", circle_set},
                                           SetCase{"hull_runs", hull_runs_set}),
                         native_support::param_name<SetCase>);

struct BadCase {
    const char *name;
    std::vector<double> xy;
    int status;
};

class DelaunayBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(DelaunayBad, Refused) {
    EXPECT_EQ(triangulate(GetParam().xy).status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Bad, DelaunayBad,
    ::testing::Values(
        BadCase{"two_points", {0, 0, 1, 1}, kGeomDelaunayTooFew},
        BadCase{"two_distinct", {0, 0, 1, 1, 0, 0, -0.0, 0, 1, 1}, kGeomDelaunayTooFew},
        BadCase{"collinear", {0, 0, 1, 1, 2, 2, 0, 0, 3, 3}, kGeomDelaunayCollinear},
        BadCase{"nan", {0, 0, 1, 0, 0, native_support::kNaN}, kGeomDelaunayNotFinite},
        BadCase{"inf", {0, 0, native_support::kInf, 0, 0, 1}, kGeomDelaunayNotFinite}),
    native_support::param_name<BadCase>);

// The triangles' rows, pinned by their FNV-1a digest: the same on every
// machine, compiler and instruction set (CI runs this under qemu on
// AArch64, where fused multiply-adds are base ISA).  The points come from
// a fixed 64-bit generator, as exact doubles: random in [0, 1), a grid
// (every cell a tie), and the grid nudged by one ulp here and there.
std::uint64_t digest(const std::vector<std::int64_t> &t) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::int64_t v : t) {
        for (int k = 0; k < 8; ++k) {
            h ^= (static_cast<std::uint64_t>(v) >> (8 * k)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

std::vector<double> pinned_points(int kind) {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;  // 53 bits
    };
    std::vector<double> xy;
    for (int k = 0; k < 10000; ++k) {
        if (kind == 0) {
            xy.push_back(std::ldexp(static_cast<double>(next()), -53));
            xy.push_back(std::ldexp(static_cast<double>(next()), -53));
            continue;
        }
        double v[2] = {static_cast<double>(k % 100), static_cast<double>(k / 100)};
        for (double &c : v) {
            if (kind == 2 && next() % 3 == 0) c = nudge(c, (next() & 1) ? 1 : -1);
            xy.push_back(c);
        }
    }
    return xy;
}

TEST(Delaunay, PinnedRows) {
    const std::uint64_t expected[3] = {9124307978231534837ull, 6204172797731931637ull,
                                       4391219494639123072ull};
    for (int kind = 0; kind < 3; ++kind) {
        const Result r = triangulate(pinned_points(kind));
        ASSERT_EQ(r.status, kGeomDelaunayOk);
        EXPECT_EQ(digest(r.triangles), expected[kind]) << "set " << kind;
    }
}

TEST(Delaunay, StopIsPolled) {
    std::vector<double> xy;
    std::mt19937_64 random(7);
    for (int i = 0; i < 40000; ++i) xy.push_back(static_cast<double>(random() % 100000));
    int polls = 0;
    GeomStop stop{[](void *c) { return ++*static_cast<int *>(c) >= 2; }, &polls, 0};
    int status = -1;
    std::int64_t bad = -1;
    EXPECT_EQ(geom_delaunay_build(xy.data(), 20000, &stop, &status, &bad), nullptr);
    EXPECT_EQ(status, kGeomDelaunayStopped);
    EXPECT_EQ(polls, 2);
}

}  // namespace
