// Native tests of exact containment: the filter's bound, both sides of the
// filter's floor and of the expansion's range, the convexity check and the
// fan search, against references that are exact by construction (128-bit
// integers on integer coordinates, and lines whose edge value factors).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/exact_sign.h"
#include "native_support.h"
#include "polygon/block.h"
#include "polygon/exact.h"
#include "polygon/polygon.h"

namespace {

using native_support::kInf;
using native_support::kNaN;
using native_support::nudge;
using native_support::param_name;
constexpr double kFilterBound = kGeomFilterBound;  // the kernel's own constant

struct Polygon {
    std::vector<double> xs, ys;
    std::int64_t n() const { return static_cast<std::int64_t>(xs.size()); }
    const char *x() const { return reinterpret_cast<const char *>(xs.data()); }
    const char *y() const { return reinterpret_cast<const char *>(ys.data()); }
};

Polygon scaled(const Polygon &p, double factor) {
    Polygon q = p;
    for (double &v : q.xs) v *= factor;
    for (double &v : q.ys) v *= factor;
    return q;
}

int scan(double px, double py, const Polygon &p, GeomExactCounts *counts = nullptr) {
    return geom_point_in_polygon_exact(px, py, p.x(), p.y(), sizeof(double), p.n(), counts);
}

int fan(double px, double py, const Polygon &p, GeomExactCounts *counts = nullptr) {
    return geom_point_in_convex_fan(px, py, p.x(), p.y(), sizeof(double), p.n(), counts);
}

int convex(const Polygon &p, GeomExactCounts *counts = nullptr) {
    return geom_polygon_is_strictly_convex_ccw(p.x(), p.y(), sizeof(double), p.n(), counts);
}

// The edge value rounded, in the default test's order.
double rounded_edge(double xi, double yi, double xj, double yj, double px, double py) {
    return (xi - xj) * (py - yi) + (yj - yi) * (px - xi);
}

// The polygon (Vi, Vj, P) with the point P as its last vertex: its other two
// edges give exactly 0 for P, so the answer is 1 iff the edge value of
// Vi -> Vj for P is <= 0.  That reads one sign through the scan.
Polygon with_point(double xi, double yi, double xj, double yj, double px, double py) {
    return Polygon{{xi, xj, px}, {yi, yj, py}};
}

// ---------------------------------------------------------------------------
// Fixed cases: exact answers worked out by rational arithmetic.

struct Case {
    const char *name;
    Polygon polygon;
    double px, py;
    int exact;     // the answer with unbounded precision
    int fallback;  // 1: some sign must reach the exact evaluation; 0: none may
};

const Polygon kSquare{{0, 1, 1, 0}, {0, 0, 1, 1}};
const Polygon kSquareCw{{0, 0, 1, 1}, {0, 1, 1, 0}};
const Polygon kSlanted{{0, 0.7, -1}, {0, 1, 0.7}};
const Polygon kNear{{0.7515959820665623, -1.686542885291131, -1}, {0.9762417009973317, 1.440527383133956, -1.5}};

class ExactTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExactTable, Answer) {
    const Case &c = GetParam();
    GeomExactCounts counts{0, 0};
    EXPECT_EQ(scan(c.px, c.py, c.polygon, &counts), c.exact) << c.name;
    EXPECT_EQ(counts.fallbacks > 0, c.fallback != 0) << c.name << ": " << counts.fallbacks;
    EXPECT_GT(counts.filtered + counts.fallbacks, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactTable,
    ::testing::Values(
        Case{"square centre", kSquare, 0.5, 0.5, 1, 0},
        Case{"square far", kSquare, 2, 2, 0, 0},
        Case{"square edge", kSquare, 1, 0.5, 1, 1},  // edge value 0: both products 0
        Case{"square vertex", kSquare, 0, 0, 1, 1},
        Case{"square signed zeros", kSquare, -0.0, -0.0, 1, 1},
        // 1e-300 below the bottom edge: the product underflows the filter's floor
        Case{"square tiny below", kSquare, 0.5, -1e-300, 0, 1},
        Case{"clockwise", kSquareCw, 0.5, 0.5, 0, 0},
        // the rounded value 1.39e-17 and the exact 7.2e-18 agree: outside
        Case{"slanted right", kSlanted, 0.07, 0.1, 0, 1},
        // rounded 0 (inside), exactly 3.3e-19 right of the edge: outside
        Case{"slanted rounded to zero", kSlanted, 0.049, 0.07, 0, 1},
        Case{"slanted exactly on", kSlanted, 0.35, 0.5, 1, 1},
        // rounded 2.8e-17 right of the edge, exactly 1.4e-17 left: inside
        Case{"rounded out, exactly in", kNear, 0.33604749743260937, 1.0553730475470073, 1, 1},
        Case{"collinear on", Polygon{{0, 1, 2}, {0, 0, 0}}, 1, 0, 1, 1},
        Case{"collinear off", Polygon{{0, 1, 2}, {0, 0, 0}}, 1, 1, 0, 0},
        Case{"repeated vertices", Polygon{{0, 1, 1, 1, 0, 0}, {0, 0, 0, 1, 1, 0}}, 0.5, 0.5, 1, 1},
        Case{"one vertex", Polygon{{3}, {4}}, -7, 9, 1, 1},
        // non-finite points and vertices reject
        Case{"nan x", kSquare, kNaN, 0.5, 0, 1},
        Case{"nan y", kSquare, 0.5, kNaN, 0, 1},
        Case{"inf x", kSquare, kInf, 0.5, 0, 1},
        Case{"-inf y", kSquare, 0.5, -kInf, 0, 1},
        Case{"nan vertex", Polygon{{0, 1, kNaN, 0}, {0, 0, 1, 1}}, 0.5, 0.5, 0, 1},
        Case{"inf vertex", Polygon{{0, 1, 1, 0}, {0, 0, kInf, 1}}, 0.5, 0.5, 0, 1},
        // far scales: products below the floor or beyond DBL_MAX
        Case{"1e-170 edge", scaled(kSlanted, 1e-170), 0.7 * 1e-170 * 0.5, 1e-170 * 0.5, 1, 1},
        Case{"1e-170 off", scaled(kSlanted, 1e-170), nudge(0.7 * 1e-170 * 0.5, 1), 1e-170 * 0.5, 0, 1},
        Case{"1e300 inside", scaled(kSquare, 1e300), 0.5e300, 0.25e300, 1, 1},
        Case{"1e300 just out", scaled(kSquare, 1e300), nudge(1e300, 1), 0.5e300, 0, 1},
        Case{"1e300 and a unit point", scaled(kSquare, 1e300), 1, 1, 1, 1},
        Case{"subnormal", scaled(kSquare, 0x1p-1072), 0x1p-1074, 0x1p-1073, 1, 1},
        Case{"subnormal out", scaled(kSquare, 0x1p-1072), -0x1p-1074, 0x1p-1073, 0, 1},
        Case{"near DBL_MAX", Polygon{{-1.7e308, 1.7e308, 0}, {-1.7e308, -1.7e308, 1.7e308}},
             0.5, -1.7e308, 1, 1}));

TEST(Exact, EmptyPolygonContainsEverything) {
    GeomExactCounts counts{0, 0};
    EXPECT_EQ(geom_point_in_polygon_exact(kNaN, 1, nullptr, nullptr, 8, 0, &counts), 1);
    EXPECT_EQ(geom_point_in_polygon_exact(1, 1, nullptr, nullptr, 8, -2, nullptr), 1);
    EXPECT_EQ(counts.filtered + counts.fallbacks, 0);
}

TEST(Exact, CountsAddUpAndStopAtTheFirstRejection) {
    GeomExactCounts counts{5, 7};  // the routines add to what is there
    EXPECT_EQ(scan(5, 0.5, kSquare, &counts), 0);  // rejected by edge 1 of 4
    EXPECT_EQ(counts.filtered, 5 + 2);
    EXPECT_EQ(counts.fallbacks, 7);
}

TEST(Exact, InterleavedVerticesReadInPlace) {
    // An (n, 2) array: x at offset 0, y at 8, step 16.
    const std::vector<double> xy{0, 0, 0.7, 1, -1, 0.7};
    const char *base = reinterpret_cast<const char *>(xy.data());
    EXPECT_EQ(geom_point_in_polygon_exact(0.35, 0.5, base, base + 8, 16, 3, nullptr), 1);
    EXPECT_EQ(geom_point_in_polygon_exact(0.049, 0.07, base, base + 8, 16, 3, nullptr), 0);
    EXPECT_EQ(geom_polygon_is_strictly_convex_ccw(base, base + 8, 16, 3, nullptr), 1);
    EXPECT_EQ(geom_point_in_convex_fan(0.35, 0.5, base, base + 8, 16, 3, nullptr), 1);
    EXPECT_EQ(geom_point_in_convex_fan(0.049, 0.07, base, base + 8, 16, 3, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Integer coordinates: the edge value is an integer, exact in 128 bits.

__extension__ typedef __int128 Wide;  // GCC and Clang

struct IntPolygon {
    std::vector<std::int64_t> xs, ys;
};

Wide int_edge(std::int64_t xi, std::int64_t yi, std::int64_t xj, std::int64_t yj,
              std::int64_t px, std::int64_t py) {
    return Wide(xi - xj) * Wide(py - yi) + Wide(yj - yi) * Wide(px - xi);
}

int int_inside(const IntPolygon &p, std::int64_t px, std::int64_t py) {
    const std::size_t n = p.xs.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        if (int_edge(p.xs[i], p.ys[i], p.xs[j], p.ys[j], px, py) > 0) return 0;
    }
    return 1;
}

// A convex counter-clockwise polygon of integers near a circle of radius r:
// the hull of random lattice points on it, in angle order.
IntPolygon random_convex(std::mt19937_64 &rng, int points, double r) {
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    std::vector<std::pair<std::int64_t, std::int64_t>> pts;
    for (int k = 0; k < points; ++k) {
        const double a = angle(rng);
        pts.emplace_back(std::llround(r * std::cos(a)), std::llround(r * std::sin(a)));
    }
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    // Andrew's monotone chain, keeping only strict left turns.
    std::vector<std::pair<std::int64_t, std::int64_t>> hull(2 * pts.size());
    std::size_t k = 0;
    auto turn = [](auto o, auto a, auto b) {
        return Wide(a.first - o.first) * Wide(b.second - o.second) -
               Wide(a.second - o.second) * Wide(b.first - o.first);
    };
    for (std::size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    for (std::size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    hull.resize(k - 1);
    IntPolygon p;
    for (auto &v : hull) {
        p.xs.push_back(v.first);
        p.ys.push_back(v.second);
    }
    return p;
}

Polygon to_doubles(const IntPolygon &p, int exponent) {
    Polygon q;
    for (std::size_t i = 0; i < p.xs.size(); ++i) {
        q.xs.push_back(std::ldexp(static_cast<double>(p.xs[i]), exponent));
        q.ys.push_back(std::ldexp(static_cast<double>(p.ys[i]), exponent));
    }
    return q;
}

// (g, s, t) with s*a + t*b = g = gcd(a, b) >= 0.
void extended_gcd(std::int64_t a, std::int64_t b, std::int64_t &g, std::int64_t &s, std::int64_t &t) {
    std::int64_t r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const std::int64_t q = r0 / r1;
        std::int64_t tmp = r0 - q * r1; r0 = r1; r1 = tmp;
        tmp = s0 - q * s1; s0 = s1; s1 = tmp;
        tmp = t0 - q * t1; t0 = t1; t1 = tmp;
    }
    if (r0 < 0) { r0 = -r0; s0 = -s0; t0 = -t0; }
    g = r0; s = s0; t = t0;
}

// A lattice point beside the segment (x1, y1) -> (x2, y2) whose edge value
// is exactly m * gcd(dx, dy): as close to the line as lattice points get,
// where the rounded products err by far more than the value.
std::pair<std::int64_t, std::int64_t> near_line(std::int64_t x1, std::int64_t y1, std::int64_t x2,
                                                std::int64_t y2, std::int64_t m, double where) {
    const std::int64_t dx = x2 - x1, dy = y2 - y1;
    std::int64_t g, s, t;
    extended_gcd(dy, dx, g, s, t);  // s*dy + t*dx = g
    std::int64_t u = s * m, v = -t * m;  // u*dy - v*dx = m*g
    // slide along the line to the chosen fraction of the segment
    const double along = (double(u) * double(dx) + double(v) * double(dy)) /
                         (double(dx) * double(dx) + double(dy) * double(dy));
    const std::int64_t j = std::llround((where - along) * double(g));
    u += j * (dx / g);
    v += j * (dy / g);
    return {x1 + u, y1 + v};
}

// Points on and next to the boundary: vertices, lattice points of edges and
// of the diagonals from vertex 0 (and lattice neighbours), points behind
// vertex 0, and the lattice points nearest each edge's line.
std::vector<std::pair<std::int64_t, std::int64_t>> probes(const IntPolygon &p, std::mt19937_64 &rng) {
    std::vector<std::pair<std::int64_t, std::int64_t>> on;
    const std::size_t n = p.xs.size();
    auto lattice = [&](std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
        std::int64_t dx = x2 - x1, dy = y2 - y1;
        const std::int64_t g = std::gcd(std::llabs(dx), std::llabs(dy));
        if (g == 0) return;
        dx /= g;
        dy /= g;
        std::uniform_int_distribution<std::int64_t> step(0, g);
        for (int k = 0; k < 3; ++k) {
            const std::int64_t s = step(rng);
            on.emplace_back(x1 + s * dx, y1 + s * dy);
        }
        on.emplace_back(x1 - dx, y1 - dy);      // on the line, just before
        on.emplace_back(x2 + dx, y2 + dy);      // just after
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        on.emplace_back(p.xs[i], p.ys[i]);
        lattice(p.xs[i], p.ys[i], p.xs[j], p.ys[j]);
        if (i >= 2 && i + 1 < n) lattice(p.xs[0], p.ys[0], p.xs[i], p.ys[i]);
    }
    // behind vertex 0: outside its wedge
    on.emplace_back(2 * p.xs[0] - p.xs[1], 2 * p.ys[0] - p.ys[1]);
    on.emplace_back(2 * p.xs[0] - p.xs[n - 1], 2 * p.ys[0] - p.ys[n - 1]);
    on.emplace_back(3 * p.xs[0] - p.xs[1] - p.xs[n - 1], 3 * p.ys[0] - p.ys[1] - p.ys[n - 1]);
    std::vector<std::pair<std::int64_t, std::int64_t>> all;
    for (auto &q : on) {
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                all.emplace_back(q.first + dx, q.second + dy);
            }
        }
    }
    std::uniform_real_distribution<double> where(0.05, 0.95);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        for (std::int64_t m : {-2, -1, 1, 2}) {
            all.push_back(near_line(p.xs[i], p.ys[i], p.xs[j], p.ys[j], m, where(rng)));
        }
    }
    return all;
}

struct ScaleCase {
    const char *name;
    double radius;  // of the integer polygon
    int exponent;   // doubles are the integers times 2^exponent
    bool filters;   // products in the filter's range (else every sign is exact-evaluated)
};

class IntegerPolygons : public ::testing::TestWithParam<ScaleCase> {};

// Scan and fan give the 128-bit answer at every scale, where the rounded
// test does not; near-boundary points reach the exact evaluation.
TEST_P(IntegerPolygons, ScanAndFanAreExact) {
    const ScaleCase &c = GetParam();
    std::mt19937_64 rng(12345);
    GeomExactCounts scan_counts{0, 0}, fan_counts{0, 0};
    int disagreements_with_rounding = 0;
    for (int round = 0; round < 40; ++round) {
        const IntPolygon ip = random_convex(rng, 4 + round % 12, c.radius);
        if (ip.xs.size() < 3) continue;
        const Polygon p = to_doubles(ip, c.exponent);
        ASSERT_EQ(convex(p), 1) << c.name << " polygon " << round;
        for (auto &q : probes(ip, rng)) {
            const double px = std::ldexp(static_cast<double>(q.first), c.exponent);
            const double py = std::ldexp(static_cast<double>(q.second), c.exponent);
            const int expected = int_inside(ip, q.first, q.second);
            ASSERT_EQ(scan(px, py, p, &scan_counts), expected)
                << c.name << " polygon " << round << " point " << q.first << ", " << q.second;
            ASSERT_EQ(fan(px, py, p, &fan_counts), expected)
                << c.name << " polygon " << round << " point " << q.first << ", " << q.second;
            int rounded = 1;
            for (std::int64_t i = 0; i < p.n(); ++i) {
                const std::int64_t j = (i + 1) % p.n();
                if (!(rounded_edge(p.xs[static_cast<std::size_t>(i)], p.ys[static_cast<std::size_t>(i)], p.xs[static_cast<std::size_t>(j)], p.ys[static_cast<std::size_t>(j)], px, py) <= 0)) rounded = 0;
            }
            disagreements_with_rounding += rounded != expected;
        }
    }
    EXPECT_GT(scan_counts.fallbacks, 0);
    EXPECT_GT(fan_counts.fallbacks, 0);
    EXPECT_EQ(scan_counts.filtered > 0, c.filters) << c.name;
    EXPECT_EQ(fan_counts.filtered > 0, c.filters) << c.name;
    if (c.radius > 0x1p30) {
        // products beyond 2^53 are rounded: the plain test errs next to edges
        EXPECT_GT(disagreements_with_rounding, 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, IntegerPolygons,
    ::testing::Values(ScaleCase{"small integers", 1000, 0, true},
                      ScaleCase{"2^40 integers", 0x1p40, 0, true},
                      ScaleCase{"fractions of 2^-20", 0x1p40, -60, true},
                      ScaleCase{"subnormal", 0x1p40, -1074, false},
                      ScaleCase{"below the floor", 0x1p40, -530, false},
                      ScaleCase{"2^979", 0x1p40, 979, false}),
    param_name<ScaleCase>);

// The derivation's product bound: with s = t1 + t2 exactly and T = |t1| +
// |t2|, |E - s| <= (3eps + 3eps^2 + eps^3) T, and wherever the filter decides
// (|e| > bound, T' >= floor) the sign of e is the sign of E.  Coordinates are
// integer-valued doubles up to 2^58, so that the differences round too (the
// three roundings of a product are what the 3 counts) and every value is an
// integer that 128 bits hold: E, s and T exactly.  Points on the edge's line
// up to rounding, and a few units or ulps off it.
TEST(Filter, BoundHoldsAndDecidesOnlyRightSigns) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> exponent(0, 58);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), along(-0.5, 1.5);
    std::uniform_int_distribution<int> off(-2, 2);
    auto coordinate = [&] { return std::nearbyint(std::ldexp(unit(rng), exponent(rng))); };
    auto moved = [&](double v) {
        const int k = off(rng);
        return std::fabs(v) >= 0x1p53 ? nudge(v, k) : v + k;  // stays an integer
    };
    auto wide = [](double v) { return static_cast<Wide>(v); };  // exact: integer-valued
    int decided = 0, undecided = 0, wrong_rounded_sign = 0;
    double worst = 0.0;  // largest |E - s| / (eps T) seen
    for (int k = 0; k < 300000; ++k) {
        const double xi = coordinate(), yi = coordinate();
        const double xj = coordinate(), yj = coordinate();
        const double t = along(rng);
        const double px = moved(std::nearbyint(xi + t * (xj - xi)));
        const double py = moved(std::nearbyint(yi + t * (yj - yi)));
        const double t1 = (xi - xj) * (py - yi);
        const double t2 = (yj - yi) * (px - xi);
        const double e = t1 + t2;
        const double magnitude = std::fabs(t1) + std::fabs(t2);
        const Wide exact = (wide(xi) - wide(xj)) * (wide(py) - wide(yi)) +
                           (wide(yj) - wide(yi)) * (wide(px) - wide(xi));
        const Wide s = wide(t1) + wide(t2);
        const Wide total = wide(std::fabs(t1)) + wide(std::fabs(t2));
        const Wide error = exact > s ? exact - s : s - exact;
        // 2^53 |E - s| <= (3 + 3eps + eps^2) T <= 3T + T/2^51
        ASSERT_LE(error << 53, 3 * total + (total >> 51) + 1) << k;
        if (total > 0) worst = std::fmax(worst, double(error << 53) / double(total));
        const int exact_sign = (exact > 0) - (exact < 0);
        const int rounded_sign = (e > 0) - (e < 0);
        wrong_rounded_sign += rounded_sign != exact_sign;
        if (std::fabs(e) > kFilterBound * magnitude && magnitude >= kGeomFilterFloor) {
            ++decided;
            ASSERT_EQ(rounded_sign, exact_sign) << k;
        } else {
            ++undecided;
        }
        // and the routine agrees
        ASSERT_EQ(scan(px, py, with_point(xi, yi, xj, yj, px, py)), exact <= 0 ? 1 : 0) << k;
    }
    EXPECT_GT(decided, 0);
    EXPECT_GT(undecided, 0);
    EXPECT_GT(wrong_rounded_sign, 0);  // the cases the filter exists for
    // The differences' roundings are exercised (products alone err by at
    // most 1 eps T).
    EXPECT_GT(worst, 1.5) << worst;
    std::printf("largest |E - s| seen: %.3f eps T\n", worst);
}

// The floor: T' = 2^-968 is decided by the filter, the double below it is not.
TEST(Filter, FloorIsWhereItIsDerived) {
    struct Side {
        double s;
        int fallbacks;
    };
    for (const Side side : {Side{0x1p-484, 0}, Side{std::nextafter(0x1p-484, 0.0), 1}}) {
        // edge (0, 0) -> (s, 0) and the point (0, -s): t1 = s^2, t2 = 0
        const double s = side.s;
        const Polygon edge{{0, s, 0}, {0, 0, 0}};
        GeomExactCounts counts{0, 0};
        // the first edge rejects the point (it lies right of it)
        EXPECT_EQ(scan(0, -s, edge, &counts), 0);
        EXPECT_EQ(counts.filtered + counts.fallbacks, 1);
        EXPECT_EQ(counts.fallbacks, side.fallbacks) << s;
    }
}

// ---------------------------------------------------------------------------
// Lines whose edge value factors: on the line y = m x (m = 1, -1, 2), the
// edge from (s, m s) to (w, m w) gives E = (w - s)(m px - py) exactly, so its
// sign is known for doubles of any magnitudes, on both sides of the
// expansion's range (a test spanning more than 1036 bits goes to integers).

struct LineCase {
    const char *name;
    int low_exponent, high_exponent;  // magnitudes drawn from 2^low .. 2^high
};

class FactoredLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(FactoredLines, SignIsExact) {
    const LineCase &c = GetParam();
    std::mt19937_64 rng(99);
    std::uniform_int_distribution<int> exponent(c.low_exponent, c.high_exponent);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> ulps(-3, 3);
    auto draw = [&] {
        const double v = std::ldexp(mantissa(rng), exponent(rng));
        return coin(rng) ? -v : v;
    };
    GeomExactCounts counts{0, 0};
    for (int k = 0; k < 20000; ++k) {
        const int m = (k % 3 == 0) ? 1 : (k % 3 == 1 ? -1 : 2);
        const double s = draw(), w = draw();
        const double px = draw();
        // py close to m px, so that the two products nearly cancel
        const double py = nudge(m * px, ulps(rng));
        const Polygon two{{s, w}, {m * s, m * w}};
        if (!std::isfinite(m * s) || !std::isfinite(m * w) || !std::isfinite(m * px)) continue;
        // sign(E) = sign(w - s) * sign(m px - py); both factors' signs are exact
        const int sw = (w > s) - (w < s);
        const double mp = m * px;
        const int sp = (mp > py) - (mp < py);
        const int expected_inside = sw * sp == 0 ? 1 : 0;  // two opposite edges
        ASSERT_EQ(scan(px, py, two, &counts), expected_inside)
            << c.name << " " << k << ": " << s << " " << w << " " << px << " " << py;
        // and the sign itself
        ASSERT_EQ(scan(px, py, with_point(s, m * s, w, m * w, px, py)), sw * sp <= 0 ? 1 : 0)
            << c.name << " " << k;
    }
    EXPECT_GT(counts.fallbacks, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FactoredLines,
    ::testing::Values(LineCase{"within a few bits", -2, 2},
                      LineCase{"one scale", -60, 60},
                      LineCase{"within the range", -400, 500},
                      LineCase{"across the range edge", -600, 600},
                      LineCase{"every magnitude", -1074, 1020}),
    param_name<LineCase>);

// Exact differences whose rounded products cancel while their rounding
// errors need not.  For the edge from (0, 0) to (xj, yj) and the point
// (px, py), E = -xj py + yj px.  With a = 2^27 + 1, a^2 = 2^54 + 2^28 + 1
// rounds to 2^54 + 2^28 = 2^27 (2^27 + 2), a product that is exact: so
// a^2 - 2^27 (2^27 + 2) = 1 comes from the rounding errors alone.  At
// several scales, so that the working scale's shift comes into play too.
TEST(ExactSign, CancellingRoundedProducts) {
    const double a = 0x1p27 + 1, b = 0x1p27, c = 0x1p27 + 2;
    struct Cancelling {
        double xj, yj, px, py;
        int sign;
    };
    const Cancelling cases[] = {
        {-a, b, -c, a, 1},   // E = a^2 - b c = 1
        {-a, b, c, -a, -1},  // E = -a^2 + b c = -1
        {-a, a, -a, a, 0},   // E = a^2 - a^2: the errors cancel too
    };
    for (const Cancelling &k : cases) {
        for (int e : {-1000, -600, 0, 400, 900}) {
            EXPECT_EQ(geom_edge_sign_exact(0.0, 0.0, std::ldexp(k.xj, e), std::ldexp(k.yj, e),
                                           std::ldexp(k.px, e), std::ldexp(k.py, e)),
                      k.sign)
                << k.xj << " " << k.yj << " " << k.px << " " << k.py << " at 2^" << e;
        }
    }
}

// The range's edge itself: the point (u + d, u) against the diagonal edge
// from (0, 0) to (2^1000, 2^1000), E = 2^1000 d.  With d = +-2^-36 the
// coordinates span 1036 bits (expansions), with +-2^-37 1037 bits (integers).
TEST(Range, BothSidesOfTheEdge) {
    const double big = 0x1p1000, u = 0x1p-30;
    for (double d : {0x1p-36, -0x1p-36, 0x1p-37, -0x1p-37, 0x1p-60, -0x1p-60}) {
        const Polygon diagonal{{0, big, -big}, {0, big, big}};
        EXPECT_EQ(scan(u + d, u, diagonal), d > 0 ? 0 : 1) << d;
        EXPECT_EQ(convex(diagonal), 1);
        EXPECT_EQ(fan(u + d, u, diagonal), d > 0 ? 0 : 1) << d;
    }
    // a tiny distance below an enormous edge, spread far beyond the range
    const Polygon wide{{0, 0x1p1000, -0x1p1000}, {0, 0x1p1000, 0x1p1000}};
    EXPECT_EQ(scan(0x1p-100 + 0x1p-152, 0x1p-100, wide), 0);
    EXPECT_EQ(scan(0x1p-100, 0x1p-100 + 0x1p-152, wide), 1);
    EXPECT_EQ(scan(0x1p-1074, 0.0, wide), 0);
    EXPECT_EQ(scan(0.0, 0x1p-1074, wide), 1);
    // Edge (0, 0) -> (3, 2^1000), point (x, 3): E = 2^1000 x - 9, spanning
    // 2000 bits, with the two products cancelling: zero for x = 9 * 2^-1000,
    // and either sign an ulp away.  (At any common scale that keeps 2^1000
    // finite, x * 2^s would be lost below the subnormals.)
    const double x = 9 * 0x1p-1000;
    for (int ulps : {-1, 0, 1}) {
        const double px = nudge(x, ulps);
        EXPECT_EQ(scan(px, 3, with_point(0, 0, 3, 0x1p1000, px, 3)), ulps <= 0 ? 1 : 0) << ulps;
        EXPECT_EQ(scan(px, 3, Polygon{{0, 3}, {0, 0x1p1000}}), ulps == 0 ? 1 : 0) << ulps;
    }
}

// ---------------------------------------------------------------------------
// The convexity check.

Polygon regular(int n, double radius, double cx = 0, double cy = 0) {
    Polygon p;
    for (int k = 0; k < n; ++k) {
        const double a = 6.283185307179586 * k / n;
        p.xs.push_back(cx + radius * std::cos(a));
        p.ys.push_back(cy + radius * std::sin(a));
    }
    return p;
}

Polygon reversed(Polygon p) {
    std::reverse(p.xs.begin(), p.xs.end());
    std::reverse(p.ys.begin(), p.ys.end());
    return p;
}

struct ConvexCase {
    const char *name;
    Polygon polygon;
    int expected;
};

class ConvexTable : public ::testing::TestWithParam<ConvexCase> {};

TEST_P(ConvexTable, Decision) {
    const ConvexCase &c = GetParam();
    EXPECT_EQ(convex(c.polygon), c.expected) << c.name;
    // rotating the vertex list changes nothing
    Polygon r = c.polygon;
    if (r.n() > 1) {
        std::rotate(r.xs.begin(), r.xs.begin() + 1, r.xs.end());
        std::rotate(r.ys.begin(), r.ys.begin() + 1, r.ys.end());
    }
    EXPECT_EQ(convex(r), c.expected) << c.name << " rotated";
}

const Polygon kPentagon = regular(5, 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvexTable,
    ::testing::Values(
        ConvexCase{"square", kSquare, 1},
        ConvexCase{"clockwise square", kSquareCw, 0},
        ConvexCase{"triangle", kSlanted, 1},
        ConvexCase{"pentagon", kPentagon, 1},
        // every second vertex: all turns left, but it winds twice
        ConvexCase{"pentagram",
                   Polygon{{kPentagon.xs[0], kPentagon.xs[2], kPentagon.xs[4], kPentagon.xs[1], kPentagon.xs[3]},
                           {kPentagon.ys[0], kPentagon.ys[2], kPentagon.ys[4], kPentagon.ys[1], kPentagon.ys[3]}},
                   0},
        ConvexCase{"collinear vertex", Polygon{{0, 1, 2, 2, 0}, {0, 0, 0, 1, 1}}, 0},
        ConvexCase{"repeated vertex", Polygon{{0, 1, 1, 1, 0}, {0, 0, 1, 1, 1}}, 0},
        ConvexCase{"reflex vertex", Polygon{{0, 2, 1, 2, 0}, {0, 0, 1, 2, 2}}, 0},
        // a vertex on the chord from (0, 0) to (0.7, 1) (the default test's
        // edge value is 0 for all three), exactly on, 3.3e-19 right of it
        // (a left turn: convex) and 5.6e-20 left of it (a reflex vertex)
        ConvexCase{"vertex exactly on the chord", Polygon{{0, 0.35, 0.7, -1}, {0, 0.5, 1, 0.7}}, 0},
        ConvexCase{"vertex just right of the chord", Polygon{{0, 0.049, 0.7, -1}, {0, 0.07, 1, 0.7}}, 1},
        ConvexCase{"vertex just left of the chord",
                   Polygon{{0, 0.020999999999999998, 0.7, -1}, {0, 0.03, 1, 0.7}}, 0},
        ConvexCase{"two vertices", Polygon{{0, 1}, {0, 0}}, 0},
        ConvexCase{"nan vertex", Polygon{{0, 1, kNaN}, {0, 0, 1}}, 0},
        ConvexCase{"inf vertex", Polygon{{0, 1, 0}, {0, 0, kInf}}, 0},
        ConvexCase{"square at 1e300", scaled(kSquare, 1e300), 1},
        ConvexCase{"square at 1e-300", scaled(kSquare, 1e-300), 1},
        ConvexCase{"1024-gon far from the origin", regular(1024, 10, 1e6, -1e6), 1},
        ConvexCase{"1024-gon clockwise", reversed(regular(1024, 10)), 0}));

// ---------------------------------------------------------------------------
// The fan search against the scan.

std::vector<std::pair<double, double>> double_probes(const Polygon &p) {
    std::vector<std::pair<double, double>> on;
    const std::int64_t n = p.n();
    auto along = [&](double x1, double y1, double x2, double y2) {
        for (double t : {0.0, 0.25, 0.5, 1.0 / 3.0, 1.0, 1.5, -0.5}) {
            on.emplace_back(x1 + t * (x2 - x1), y1 + t * (y2 - y1));
        }
    };
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t j = (i + 1) % n;
        along(p.xs[static_cast<std::size_t>(i)], p.ys[static_cast<std::size_t>(i)], p.xs[static_cast<std::size_t>(j)], p.ys[static_cast<std::size_t>(j)]);
        along(p.xs[0], p.ys[0], p.xs[static_cast<std::size_t>(i)], p.ys[static_cast<std::size_t>(i)]);  // the fan's diagonals
    }
    const double bx = 3 * p.xs[0] - p.xs[1] - p.xs[static_cast<std::size_t>(n - 1)];
    const double by = 3 * p.ys[0] - p.ys[1] - p.ys[static_cast<std::size_t>(n - 1)];
    on.emplace_back(bx, by);  // behind vertex 0
    std::vector<std::pair<double, double>> all;
    for (auto &q : on) {
        for (int dx = -3; dx <= 3; ++dx) {
            for (int dy = -3; dy <= 3; dy += 3) {
                all.emplace_back(nudge(q.first, dx), nudge(q.second, dy));
            }
        }
    }
    return all;
}

struct FanCase {
    const char *name;
    Polygon polygon;
};

class FanTable : public ::testing::TestWithParam<FanCase> {};

TEST_P(FanTable, SameAnswersAsTheScan) {
    const FanCase &c = GetParam();
    ASSERT_EQ(convex(c.polygon), 1) << c.name;
    GeomExactCounts counts{0, 0};
    int inside = 0, outside = 0;
    for (auto &q : double_probes(c.polygon)) {
        const int expected = scan(q.first, q.second, c.polygon);
        ASSERT_EQ(fan(q.first, q.second, c.polygon, &counts), expected)
            << c.name << " (" << q.first << ", " << q.second << ")";
        (expected ? inside : outside) += 1;
    }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
    EXPECT_GT(counts.fallbacks, 0);  // the exact orientations were needed
    EXPECT_EQ(fan(kNaN, 0, c.polygon), 0);
    EXPECT_EQ(fan(0, kInf, c.polygon), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FanTable,
    ::testing::Values(FanCase{"triangle", kSlanted},
                      FanCase{"square", kSquare},
                      FanCase{"heptagon", regular(7, 1)},
                      FanCase{"64-gon far away", regular(64, 1e-3, 1e6, -1e6)},
                      FanCase{"12-gon at 1e12", regular(12, 1, 1e12, 1e12)},
                      FanCase{"100-gon at 1e-170", regular(100, 1e-170)},
                      FanCase{"33-gon at 1e300", regular(33, 1e300)}));

// O(log n): per point at most ceil(log2(n - 2)) + 3 orientation tests.
TEST(Fan, LogarithmicWork) {
    for (int n : {1024, 65536}) {
        const Polygon p = regular(n, 1);
        ASSERT_EQ(convex(p), 1) << n;
        const std::int64_t limit = static_cast<std::int64_t>(std::ceil(std::log2(n - 2))) + 3;
        std::mt19937_64 rng(static_cast<std::uint64_t>(n));
        std::uniform_real_distribution<double> coordinate(-1.1, 1.1);
        for (int k = 0; k < 2000; ++k) {
            const double px = coordinate(rng), py = coordinate(rng);
            GeomExactCounts counts{0, 0};
            const int got = fan(px, py, p, &counts);
            ASSERT_LE(counts.filtered + counts.fallbacks, limit) << n;
            ASSERT_EQ(got, scan(px, py, p)) << n << " (" << px << ", " << py << ")";
        }
    }
}


// --- the prepared polygon ------------------------------------------------------

struct Prepared {
    std::vector<double> storage;
    GeomPreparedPolygon polygon{};
    GeomExactCounts counts{0, 0};
};

// The polygon interleaved as an (n, 2) array, prepared for the exact routes
// (or the default one), read with the given vertex stride in bytes.
Prepared prepare(const std::vector<double> &xy, int exact, std::ptrdiff_t step = 16) {
    Prepared p;
    const std::int64_t n = static_cast<std::int64_t>(xy.size() / 2);
    p.storage.resize(geom_polygon_scratch_doubles(n, step));
    const char *base = reinterpret_cast<const char *>(xy.data());
    geom_prepare_polygon(base, base + 8, step, n, exact, 16, p.storage.data(), p.polygon,
                         p.counts);
    return p;
}

struct CanonicalCase {
    const char *name;
    std::vector<double> xy;
    std::int64_t vertices;  // left in the canonical form
    bool convex_ccw;
};

class CanonicalTable : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalTable, VerticesAndConvexity) {
    const CanonicalCase &c = GetParam();
    const Prepared p = prepare(c.xy, 1);
    EXPECT_EQ(p.polygon.n, c.vertices) << c.name;
    EXPECT_EQ(p.polygon.convex_ccw, c.convex_ccw) << c.name;
    EXPECT_EQ(p.counts.prepared, 1) << c.name;
    std::vector<double> storage(c.xy.size() + 2);
    const char *base = reinterpret_cast<const char *>(c.xy.data());
    EXPECT_EQ(geom_polygon_is_convex_ccw(base, base + 8, 16,
                                         static_cast<std::int64_t>(c.xy.size() / 2),
                                         storage.data(), nullptr),
              c.convex_ccw ? 1 : 0)
        << c.name;
    // The default route keeps every vertex.
    EXPECT_EQ(prepare(c.xy, 0).polygon.n, static_cast<std::int64_t>(c.xy.size() / 2)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rings, CanonicalTable,
    ::testing::Values(
        CanonicalCase{"square", {0, 0, 1, 0, 1, 1, 0, 1}, 4, true},
        CanonicalCase{"closing vertex", {0, 0, 1, 0, 1, 1, 0, 1, 0, 0}, 4, true},
        CanonicalCase{"closing vertex twice", {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0}, 4, true},
        CanonicalCase{"collinear run", {0, 0, 1, 0, 2, 0, 3, 0, 3, 3, 0, 3}, 4, true},
        CanonicalCase{"collinear across the joint", {2, 0, 3, 0, 3, 3, 0, 3, 0, 0, 1, 0}, 4, true},
        CanonicalCase{"spike", {0, 0, 2, 0, 1, 0, 1, 1}, 4, false},
        CanonicalCase{"clockwise", {0, 0, 0, 1, 1, 1, 1, 0}, 4, false},
        CanonicalCase{"all on a line", {0, 0, 1, 1, 2, 2, 3, 3}, 2, false},
        CanonicalCase{"one point", {1, 2, 1, 2, 1, 2}, 1, false}));

TEST(Prepared, RoutesAndStorage) {
    // A polygon of one vertex repeated (vertex stride 0) is held as that vertex.
    const std::vector<double> one = {1.0, 2.0};
    Prepared p;
    p.storage.resize(geom_polygon_scratch_doubles(100000000, 0));
    EXPECT_EQ(p.storage.size(), 4u);
    const char *base = reinterpret_cast<const char *>(one.data());
    geom_prepare_polygon(base, base + 8, 0, 100000000, 1, 16, p.storage.data(), p.polygon,
                         p.counts);
    EXPECT_EQ(p.polygon.n, 1);
    EXPECT_EQ(p.polygon.route, GeomRoute::exact_scan);
    EXPECT_EQ(prepare({0, 0, 1, 0, kNaN, 1}, 1).polygon.route, GeomRoute::none_inside);
    EXPECT_EQ(prepare({0, 0, 1, 0, kNaN, 1}, 0).polygon.route, GeomRoute::rounded);
    EXPECT_EQ(prepare({}, 1).polygon.route, GeomRoute::all_inside);
    // The fan beyond kGeomFanVertices vertices of a strictly convex ring,
    // with or without its closing vertex.
    for (std::int64_t n : {kGeomFanVertices, kGeomFanVertices + 1}) {
        std::vector<double> ring;
        for (std::int64_t k = 0; k <= n; ++k) {  // k == n: the closing vertex
            const double t = 2 * 3.141592653589793 * static_cast<double>(k % n) / static_cast<double>(n);
            ring.push_back(std::cos(t));
            ring.push_back(std::sin(t));
        }
        const Prepared q = prepare(ring, 1);
        EXPECT_EQ(q.polygon.n, n);
        EXPECT_EQ(q.polygon.route,
                  n > kGeomFanVertices ? GeomRoute::exact_fan : GeomRoute::exact_scan);
        // and every exact answer is the original ring's
        std::mt19937_64 rng(static_cast<std::uint64_t>(n));
        std::uniform_real_distribution<double> coordinate(-1.1, 1.1);
        Polygon original;
        for (std::size_t k = 0; k < ring.size(); k += 2) {
            original.xs.push_back(ring[k]);
            original.ys.push_back(ring[k + 1]);
        }
        GeomExactCounts counts{0, 0};
        for (int i = 0; i < 2000; ++i) {
            const double px = coordinate(rng), py = coordinate(rng);
            ASSERT_EQ(geom_prepared_scan_exact(px, py, q.polygon, counts), scan(px, py, original))
                << px << " " << py;
        }
    }
}

// The exact fan for a block at a time (the prepared exact_fan route, its
// points certified lane by lane and the rest by the exact fan search)
// against the exact scan, on the probes where rounding decides: edges, the
// fan's diagonals, vertices, nudged; and on polygons whose vertices are at
// random angles (short edges, nearly collinear vertices).
Polygon random_angles(int n, std::uint64_t seed, double radius, double cx, double cy) {
    Polygon p;
    for (double a : native_support::sorted_random_angles(n, seed)) {
        p.xs.push_back(cx + radius * std::cos(a));
        p.ys.push_back(cy + radius * std::sin(a));
    }
    return p;
}

class FanBlockTable : public ::testing::TestWithParam<FanCase> {};

TEST_P(FanBlockTable, SameAnswersAsTheScan) {
    const FanCase &c = GetParam();
    std::vector<double> xy;
    for (std::int64_t i = 0; i < c.polygon.n(); ++i) {
        xy.push_back(c.polygon.xs[static_cast<std::size_t>(i)]);
        xy.push_back(c.polygon.ys[static_cast<std::size_t>(i)]);
    }
    const Prepared p = prepare(xy, 1);
    ASSERT_EQ(p.polygon.route, GeomRoute::exact_fan) << c.name;
    auto points = double_probes(c.polygon);
    points.emplace_back(kNaN, 0.0);
    points.emplace_back(0.0, kInf);
    points.emplace_back(1e300, -1e300);
    GeomExactCounts counts{0, 0};
    int inside = 0, outside = 0;
    for (std::size_t i = 0; i < points.size(); i += kGeomBlock) {
        const std::size_t valid = std::min<std::size_t>(kGeomBlock, points.size() - i);
        double px[kGeomBlock], py[kGeomBlock];
        unsigned char got[kGeomBlock] = {};
        for (std::size_t k = 0; k < kGeomBlock; ++k) {
            const auto &q = points[i + (k < valid ? k : valid - 1)];
            px[k] = q.first;
            py[k] = q.second;
        }
        geom_block_in_prepared(p.polygon, px, py, static_cast<int>(valid), got, counts);
        for (std::size_t k = 0; k < valid; ++k) {
            const int want = scan(px[k], py[k], c.polygon);
            ASSERT_EQ(got[k], want) << c.name << " (" << px[k] << ", " << py[k] << ")";
            (want ? inside : outside) += 1;
        }
    }
    EXPECT_GT(inside, 0) << c.name;
    EXPECT_GT(outside, 0) << c.name;
    EXPECT_GT(counts.fallbacks, 0) << c.name;  // some signs needed the exact evaluation
    EXPECT_EQ(counts.fan_points, static_cast<std::int64_t>(points.size())) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FanBlockTable,
    ::testing::Values(FanCase{"1024-gon", regular(1024, 1)},
                      FanCase{"300-gon far away", regular(300, 1e-3, 1e6, -1e6)},
                      FanCase{"200-gon at 1e-170", regular(200, 1e-170)},
                      FanCase{"200-gon at 1e300", regular(200, 1e300)},
                      FanCase{"random angles", random_angles(3000, 1, 1, 0, 0)},
                      FanCase{"random angles off centre", random_angles(5000, 2, 0.7, 0.3, 0.1)}));

}  // namespace
