// Native tests of the geometry kernel, compared by bits: the sign of zero
// counts, and every NaN result must be the kernel's one NaN,
// 0x7ff8000000000000, whatever NaN the machine made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/formulas.h"
#include "base/geom.h"
#include "layouts.h"
#include "native_support.h"

namespace {

using native_support::kInf;
constexpr std::uint64_t kCanonicalNaN = 0x7ff8000000000000u;

std::uint64_t Bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double FromBits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The one NaN of every NaN result, and other NaNs to give as input: the one
// x86-64 makes, one with a payload, and signalling ones.
const double kNaN = FromBits(kCanonicalNaN);
const double kMinusNaN = FromBits(0xfff8000000000000u);
const double kPayloadNaN = FromBits(0x7ff80000deadbeefu);
const double kSignallingNaN = FromBits(0x7ff4000000000000u);
const double kMinusSignallingNaN = FromBits(0xfff0000000000001u);

std::string show(double v) {
    char text[96];
    std::snprintf(text, sizeof text, "%.17g (%a, bits %016llx)", v, v,
                  static_cast<unsigned long long>(Bits(v)));
    return text;
}

::testing::AssertionResult SameBits(double actual, double expected) {
    if (Bits(actual) == Bits(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << show(actual) << ", expected " << show(expected);
}

struct HalfPlaneCase {
    double x1, y1, x2, y2, px, py;
    int normalise;
    double expected;
};

struct TriangleCase {
    double px, py, x1, y1, z1, x2, y2, z2, x3, y3, z3;
    double expected;
};

struct PolygonCase {
    double px, py;
    int n;
    double xs[8], ys[8];
    int expected;
};

#include "golden_cases.inc"

// The Euclidean distance sqrt(dx*dx + dy*dy), unscaled (it overflows beyond
// about 1.34e154 and underflows below about 1.5e-162), and the dot product
// ax*bx + ay*by, from the kernel's formulas (base/formulas.h): the squared
// length, the correctly rounded square root, the offset of a point from a
// line through the origin and the one NaN.  The kernel's interface has no
// such functions; these check those formulas on their own.
double Distance(double ax, double ay, double bx, double by) {
    return geom_canonical_nan(geom_sqrt(geom_squared_length(ax - bx, ay - by)));
}

double Dot(double ax, double ay, double bx, double by) {
    return geom_offset(0.0, 0.0, ax, ay, bx, by);  // (ax - 0) is ax, -0 - 0 is -0
}

TEST(Distance, PythagoreanTriples) {
    EXPECT_TRUE(SameBits(Distance(0, 0, 3, 4), 5.0));
    EXPECT_TRUE(SameBits(Distance(3, 4, 0, 0), 5.0));
    EXPECT_TRUE(SameBits(Distance(-1, -1, 4, 11), 13.0));
    EXPECT_TRUE(SameBits(Distance(0.1, 0.2, 0.1, 0.2), 0.0));
}

TEST(Distance, SquaresAreCorrectlyRounded) {
    // 0.1 squared: the correctly rounded square is 0x1.47ae147ae147cp-7; the
    // sqrt of it is then 0.1 again.
    EXPECT_TRUE(SameBits(Distance(0.1, 0, 0, 0), 0.1));
    EXPECT_TRUE(SameBits(Distance(0, 0, 0, kNaN), kNaN));
    EXPECT_TRUE(SameBits(Distance(0, 0, kInf, 1), kInf));
}

TEST(Dot, ProductsThenSum) {
    EXPECT_TRUE(SameBits(Dot(1, 2, 3, 4), 11.0));
    EXPECT_TRUE(SameBits(Dot(-0.0, 1, 1, -0.0), -0.0));  // -0 + -0
    EXPECT_TRUE(SameBits(Dot(0.0, 1, 1, -0.0), 0.0));
    EXPECT_TRUE(SameBits(Dot(kInf, 0, 0, 1), kNaN));      // inf * 0
}

class HalfPlaneTable : public ::testing::TestWithParam<HalfPlaneCase> {};

TEST_P(HalfPlaneTable, Bits) {
    const HalfPlaneCase &c = GetParam();
    EXPECT_TRUE(SameBits(
        geom_half_plane_distance(c.x1, c.y1, c.x2, c.y2, c.px, c.py, c.normalise),
        c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HalfPlaneTable,
    ::testing::Values(
        // sign convention: right of the line is positive
        HalfPlaneCase{0, 0, 1, 0, 0, -1, 1, 1.0},
        HalfPlaneCase{0, 0, 1, 0, 0, 1, 1, -1.0},
        HalfPlaneCase{0, 0, 1, 0, 3, 0, 1, 0.0},     // on the span, past the end
        HalfPlaneCase{0, 0, 1, 0, -1, 0, 1, -0.0},   // both products -0
        // rounding residue of the normalised normal; exact without it
        HalfPlaneCase{0, 0, 3, 4, 6, 8, 1, 8.881784197001252e-16},
        HalfPlaneCase{0, 0, 3, 4, 6, 8, 0, 0.0},
        // unnormalised: scaled by the line's length
        HalfPlaneCase{0, 0, 2, 0, 0, -1, 0, 2.0},
        HalfPlaneCase{0, 0, 2, 0, 0, -1, 1, 1.0},
        HalfPlaneCase{0, 0, 3, 4, 4, -3, 1, 5.0},
        // coincident points: NaN normalised, signed zero without
        HalfPlaneCase{1, 1, 1, 1, 2, 2, 1, kNaN},
        HalfPlaneCase{1, 1, 1, 1, 2, 2, 0, 0.0},
        HalfPlaneCase{1, 1, 1, 1, 0, 0, 0, -0.0},
        // lengths whose squares overflow or underflow are still measured
        HalfPlaneCase{0, 0, 1e200, 0, 0, -1, 1, 1.0},
        HalfPlaneCase{0, 0, 1e-170, 0, 0, -1, 1, 1.0},
        HalfPlaneCase{0, 0, 0, 1e-170, 1, 0, 1, 1.0},
        HalfPlaneCase{0, 0, 1e308, 1e308, 1, 0, 1, 0.70710678118654746},
        HalfPlaneCase{0, 0, 1.5e308, 1.5e308, 1, 0, 1, 0.70710678118654757},  // hypot overflows
        HalfPlaneCase{0, 0, 1e200, 0, 0, -1, 0, 1e200},
        HalfPlaneCase{0, 0, 1e-170, 0, 0, -1, 0, 1e-170},
        HalfPlaneCase{0, 0, 5e-324, 0, 0, -1, 1, 1.0},
        // non-finite lines and points
        HalfPlaneCase{0, 0, kInf, 0, 0, -1, 1, kNaN},
        HalfPlaneCase{0, 0, 1, 0, 0, -kInf, 1, kInf},
        HalfPlaneCase{0, 0, 1, 0, kNaN, 0, 1, kNaN}));

TEST(HalfPlane, FarOverflowingLineIsAccurate) {
    // 5 within a relative 1e-12: the scaled hypot need not be the exact 5.
    const double d = geom_half_plane_distance(0, 0, 3e300, 4e300, 4, -3, 1);
    EXPECT_NEAR(d, 5.0, 5e-12);
    EXPECT_TRUE(SameBits(geom_half_plane_distance(0, 0, 3e300, 4e300, 4, -3, 0),
                         4e300 * 4.0 + -3e300 * -3.0));
}

TEST(HalfPlane, UnnormalisedIsTheEdgeValue) {
    const double xs[] = {0.0, 0.7, -1.0};
    const double ys[] = {0.0, 1.0, 0.7};
    EXPECT_TRUE(SameBits(geom_half_plane_distance(0, 0, 0.7, 1, 0.07, 0.1, 0),
                         1.3877787807814457e-17));
    EXPECT_EQ(geom_point_in_polygon_convex(0.07, 0.1, xs, ys, 3), 0);
}

INSTANTIATE_TEST_SUITE_P(Golden, HalfPlaneTable,
                         ::testing::ValuesIn(kHalfPlaneGolden));

class TriangleTable : public ::testing::TestWithParam<TriangleCase> {};

TEST_P(TriangleTable, Bits) {
    const TriangleCase &c = GetParam();
    EXPECT_TRUE(SameBits(geom_interpolate_triangle(c.px, c.py, c.x1, c.y1, c.z1,
                                                   c.x2, c.y2, c.z2, c.x3, c.y3,
                                                   c.z3),
                         c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TriangleTable,
    ::testing::Values(
        TriangleCase{0.25, 0.5, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0.5},
        TriangleCase{5, 3, 0, 0, 0, 1, 0, 0, 0, 1, 1, 3.0},  // extrapolated
        // collinear vertices: det = 0, no guard
        TriangleCase{0.5, 0.5, 0, 0, 0, 1, 1, 1, 2, 2, 2, kNaN},
        TriangleCase{0.5, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, kNaN}));

INSTANTIATE_TEST_SUITE_P(Golden, TriangleTable,
                         ::testing::ValuesIn(kTriangleGolden));

TEST(Triangle, VerticesGiveTheirHeights) {
    const double v[3][3] = {{-3.25, 7.5, 0.1}, {1e3, -2.75, -12.5}, {4.125, 1e-3, 7.0}};
    for (int k = 0; k < 3; ++k) {
        const double h = geom_interpolate_triangle(
            v[k][0], v[k][1], v[0][0], v[0][1], v[0][2], v[1][0], v[1][1],
            v[1][2], v[2][0], v[2][1], v[2][2]);
        EXPECT_TRUE(SameBits(h, v[k][2])) << "vertex " << k;
    }
}

TEST(Triangle, CollinearIsNotFinite) {
    EXPECT_FALSE(std::isfinite(geom_interpolate_triangle(3, -1, 0, 0, 0, 1, 1, 1, 2, 2, 2)));
}

struct Square {
    const char *name;
    std::vector<double> xs, ys;
};

const Square kCounterClockwise{"ccw", {0, 1, 1, 0}, {0, 0, 1, 1}};
const Square kClockwise{"cw", {0, 0, 1, 1}, {0, 1, 1, 0}};
const Square kCollinear{"collinear", {0, 1, 2}, {0, 0, 0}};

struct ContainmentCase {
    const Square *polygon;
    double px, py;
    int expected;
};

class ContainmentTable : public ::testing::TestWithParam<ContainmentCase> {};

TEST_P(ContainmentTable, Result) {
    const ContainmentCase &c = GetParam();
    const auto n = static_cast<std::int64_t>(c.polygon->xs.size());
    EXPECT_EQ(geom_point_in_polygon_convex(c.px, c.py, c.polygon->xs.data(),
                                           c.polygon->ys.data(), n),
              c.expected)
        << c.polygon->name << " (" << c.px << ", " << c.py << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainmentTable,
    ::testing::Values(
        ContainmentCase{&kCounterClockwise, 0.5, 0.5, 1},
        ContainmentCase{&kCounterClockwise, 1, 0.5, 1},      // on an edge
        ContainmentCase{&kCounterClockwise, 0, 0, 1},        // a vertex
        ContainmentCase{&kCounterClockwise, -0.0, -0.0, 1},
        ContainmentCase{&kCounterClockwise, 2, 2, 0},
        ContainmentCase{&kCounterClockwise, 0.5, -1e-300, 0},
        ContainmentCase{&kClockwise, 0.5, 0.5, 0},           // wrong orientation
        ContainmentCase{&kCollinear, 1, 0, 1},
        ContainmentCase{&kCollinear, 1, 1, 0},
        // a NaN edge value rejects: NaN and infinite points are never inside
        ContainmentCase{&kCounterClockwise, kNaN, 0.5, 0},
        ContainmentCase{&kCounterClockwise, 0.5, kNaN, 0},
        ContainmentCase{&kCounterClockwise, kInf, 0.5, 0},
        ContainmentCase{&kCounterClockwise, 0.5, -kInf, 0}));

TEST(Containment, EmptyPolygonContainsEverything) {
    EXPECT_EQ(geom_point_in_polygon_convex(5, 5, nullptr, nullptr, 0), 1);
    EXPECT_EQ(geom_point_in_polygon_convex(5, 5, nullptr, nullptr, -3), 1);
}

TEST(Containment, RotatingTheVertexListChangesNothing) {
    const std::vector<double> xs{0, 2, 3, 1, -1}, ys{0, 0, 2, 3, 1};
    for (double px : {-1.5, 0.0, 0.5, 1.0, 2.5, 3.0}) {
        for (double py : {-0.5, 0.0, 1.0, 2.0, 3.0}) {
            int first = -1;
            for (std::size_t r = 0; r < xs.size(); ++r) {
                std::vector<double> rx, ry;
                for (std::size_t k = 0; k < xs.size(); ++k) {
                    rx.push_back(xs[(k + r) % xs.size()]);
                    ry.push_back(ys[(k + r) % ys.size()]);
                }
                const int got = geom_point_in_polygon_convex(px, py, rx.data(), ry.data(), 5);
                if (first < 0) first = got;
                EXPECT_EQ(got, first) << px << ", " << py << " rotated " << r;
            }
        }
    }
}

class PolygonGolden : public ::testing::TestWithParam<PolygonCase> {};

TEST_P(PolygonGolden, PointOnSlantedEdge) {
    const PolygonCase &c = GetParam();
    EXPECT_EQ(geom_point_in_polygon_convex(c.px, c.py, c.xs, c.ys, c.n), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Golden, PolygonGolden, ::testing::ValuesIn(kPolygonGolden));

// --- the one NaN ------------------------------------------------------------------
TEST(OneNaN, TheInputNaNsDiffer) {
    EXPECT_EQ(Bits(kNaN), kCanonicalNaN);
    for (double v : {kMinusNaN, kPayloadNaN, kSignallingNaN, kMinusSignallingNaN}) {
        EXPECT_TRUE(std::isnan(v));
        EXPECT_NE(Bits(v), kCanonicalNaN);
    }
}

// Inputs that make a NaN, each compared with kNaN by SameBits.
INSTANTIATE_TEST_SUITE_P(
    NaN, HalfPlaneTable,
    ::testing::Values(
        // coinciding points: 0 / 0 normalised, 0 * inf unnormalised
        HalfPlaneCase{1, 1, 1, 1, 2, 2, 1, kNaN},
        HalfPlaneCase{0, 0, 0, 0, 0, 1, 1, kNaN},
        HalfPlaneCase{1, 1, 1, 1, kInf, 0, 0, kNaN},
        HalfPlaneCase{0, 0, 0, 0, 0, kNaN, 1, kNaN},
        // NaN coordinates of either sign, with a payload, signalling
        HalfPlaneCase{0, 0, 1, 0, kMinusNaN, 0, 1, kNaN},
        HalfPlaneCase{0, kMinusNaN, 1, 0, 0, -1, 0, kNaN},
        HalfPlaneCase{0, 0, 1, 0, kPayloadNaN, 0, 1, kNaN},
        HalfPlaneCase{0, 0, 1, 0, 0, kPayloadNaN, 0, kNaN},
        HalfPlaneCase{0, 0, kSignallingNaN, 1, 0, -1, 1, kNaN},
        HalfPlaneCase{0, 0, 1, kMinusSignallingNaN, 0, -1, 0, kNaN},
        HalfPlaneCase{0, 0, 1, 0, kMinusNaN, kPayloadNaN, 0, kNaN},
        // infinities: inf / inf, 0 * -inf, inf * 0, inf - inf
        HalfPlaneCase{0, 0, kInf, 0, 0, -1, 1, kNaN},
        HalfPlaneCase{0, 0, kInf, 0, 1, 0, 0, kNaN},
        HalfPlaneCase{0, 0, 1, 0, kInf, 0, 1, kNaN},
        HalfPlaneCase{kInf, 0, kInf, 1, kInf, 0, 0, kNaN},
        // differences that overflow: the normal is (0, -inf)
        HalfPlaneCase{-1e308, 0, 1e308, 0, 0, -1, 1, kNaN},
        HalfPlaneCase{-1e308, 0, 1e308, 0, 0, 0, 0, kNaN}));

INSTANTIATE_TEST_SUITE_P(
    NaN, TriangleTable,
    ::testing::Values(
        // collinear or coinciding vertices, det = 0 (also by underflow)
        TriangleCase{0.5, 0.5, 0, 0, 0, 1, 1, 1, 2, 2, 2, kNaN},
        TriangleCase{3, -1, 0, 0, 0, 1, 1, 1, 2, 2, 2, kNaN},
        TriangleCase{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 2, kNaN},
        TriangleCase{0, 0, 0, 0, 1, 1e-170, 0, 2, 0, 1e-170, 3, kNaN},
        // infinities: 0 * inf, inf - inf, an infinite point or vertex
        TriangleCase{0.5, 0.5, 0, 0, kInf, 1, 0, 0, 0, 1, 0, kNaN},
        TriangleCase{0.25, 0.25, 0, 0, kInf, 1, 0, -kInf, 0, 1, 0, kNaN},
        TriangleCase{kInf, 0.5, 0, 0, 0, 1, 0, 0, 0, 1, 1, kNaN},
        TriangleCase{0.25, 0.5, 0, 0, 0, kInf, 0, 0, 0, 1, 1, kNaN},
        // NaN coordinates and heights of either sign, with a payload, signalling
        TriangleCase{0.5, 0.5, 0, 0, kNaN, 1, 0, 0, 0, 1, 0, kNaN},
        TriangleCase{0.25, 0.5, 0, 0, 0, 1, 0, 0, 0, 1, kMinusNaN, kNaN},
        TriangleCase{0.25, kMinusNaN, 0, 0, 0, 1, 0, 0, 0, 1, 1, kNaN},
        TriangleCase{0.25, 0.5, 0, 0, 0, 1, kPayloadNaN, 0, 0, 1, 1, kNaN},
        TriangleCase{kSignallingNaN, 0.5, 0, 0, 0, 1, 0, 0, 0, 1, 1, kNaN},
        TriangleCase{0.25, 0.5, 0, 0, kMinusNaN, 1, 0, kPayloadNaN, 0, 1, 1, kNaN}));

TEST(OneNaN, DistanceAndDot) {
    EXPECT_TRUE(SameBits(Distance(0, 0, kInf, kMinusNaN), kNaN));
    EXPECT_TRUE(SameBits(Distance(kPayloadNaN, 0, 0, 0), kNaN));
    EXPECT_TRUE(SameBits(Dot(kInf, 1, 0, 0), kNaN));                  // inf * 0
    EXPECT_TRUE(SameBits(Dot(kInf, kInf, 1, -1), kNaN));              // inf - inf
    EXPECT_TRUE(SameBits(Dot(kMinusSignallingNaN, 0, 1, 0), kNaN));
}


// The array loops' vector bodies for packed arrays (array/layouts.h, built
// here for this compiler's default instruction set) against the kernel's
// out-of-line scalar functions, element by element by bits: every count up to and past two
// vectors of the widest set (every tail), and one rare line or triangle at
// every position (a line out of the plain range, which its lane redoes by
// the rescaled formula; coincident points; NaNs with payloads; a collinear
// triangle), read as doubles and as floats.
template <typename Real>
void ExpectPackedAsScalar(const std::vector<Real> &lines, const std::vector<Real> &points,
                          const std::vector<Real> &triangles, std::int64_t count,
                          const std::string &what) {
    std::vector<double> out(static_cast<std::size_t>(count) + 1, 0.0);
    auto at = [](const std::vector<Real> &v, std::int64_t i) {
        return static_cast<double>(v[static_cast<std::size_t>(i)]);
    };
    for (int normalise = 0; normalise <= 1; ++normalise) {
        tessarinth::half_plane_packed(lines.data(), points.data(), out.data(), count, normalise);
        for (std::int64_t i = 0; i < count; ++i) {
            const double expected = geom_half_plane_distance(
                at(lines, 4 * i), at(lines, 4 * i + 1), at(lines, 4 * i + 2),
                at(lines, 4 * i + 3), at(points, 2 * i), at(points, 2 * i + 1), normalise);
            EXPECT_EQ(Bits(out[static_cast<std::size_t>(i)]), Bits(expected))
                << what << ", distance " << i << " of " << count << ", normalise " << normalise;
        }
    }
    tessarinth::triangle_packed(points.data(), triangles.data(), out.data(), count);
    double first[9] = {};  // the first triangle, for all the points
    for (int k = 0; count > 0 && k < 9; ++k) {
        first[k] = at(triangles, k);
    }
    std::vector<double> one(out.size(), 0.0);
    tessarinth::triangle_one_packed(first, points.data(), one.data(), count);
    for (std::int64_t i = 0; i < count; ++i) {
        double t[9];
        for (int k = 0; k < 9; ++k) {
            t[k] = at(triangles, 9 * i + k);
        }
        const double px = at(points, 2 * i), py = at(points, 2 * i + 1);
        EXPECT_EQ(Bits(out[static_cast<std::size_t>(i)]),
                  Bits(geom_interpolate_triangle(px, py, t[0], t[1], t[2], t[3], t[4], t[5],
                                                 t[6], t[7], t[8])))
            << what << ", triangle " << i << " of " << count;
        EXPECT_EQ(Bits(one[static_cast<std::size_t>(i)]),
                  Bits(geom_interpolate_triangle(px, py, first[0], first[1], first[2],
                                                 first[3], first[4], first[5], first[6],
                                                 first[7], first[8])))
            << what << ", one triangle, point " << i << " of " << count;
    }
    EXPECT_EQ(Bits(out[static_cast<std::size_t>(count)]), Bits(0.0)) << what << ": past the end";
}

// Ordinary values for m pairs: lines, points and triangles, packed.
template <typename Real>
void OrdinaryPairs(std::int64_t m, std::vector<Real> &lines, std::vector<Real> &points,
                   std::vector<Real> &triangles) {
    const std::size_t n = static_cast<std::size_t>(m);
    lines.assign(4 * n, Real(0));
    points.assign(2 * n, Real(0));
    triangles.assign(9 * n, Real(0));
    for (std::size_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(i);
        const double line[4] = {0.25 * u - 1.5, 0.5 - 0.125 * u, 0.75 + 0.0625 * u, -u / 3.0};
        for (int k = 0; k < 4; ++k) lines[4 * i + static_cast<std::size_t>(k)] = Real(line[k]);
        points[2 * i] = Real(u / 7.0 - 0.5);
        points[2 * i + 1] = Real(0.3 - u / 11.0);
        const double tri[9] = {u / 5.0, -0.1, 1.0, u / 5.0 + 1.0, 0.2, -2.0, u / 5.0, 1.3, 0.5};
        for (int k = 0; k < 9; ++k) triangles[9 * i + static_cast<std::size_t>(k)] = Real(tri[k]);
    }
}

template <typename Real>
void CheckEveryTailAndLane(const std::string &type) {
    std::vector<Real> lines, points, triangles;
    for (std::int64_t m = 0; m <= 18; ++m) {
        OrdinaryPairs(m, lines, points, triangles);
        ExpectPackedAsScalar(lines, points, triangles, m, type + " ordinary");
    }
    const Real big = sizeof(Real) == sizeof(double) ? Real(1e200) : Real(1e30);
    const Real small = sizeof(Real) == sizeof(double) ? Real(1e-200) : Real(1e-40);
    const Real rare[][4] = {
        {-3 * big, big, 4 * big, -2 * big},                  // squared length overflows
        {small, -2 * small, 3 * small, small / 2},           // underflows
        {Real(0.5), Real(0.25), Real(0.5), Real(0.25)},      // coincident points
        {0, 0, Real(kInf), 1},                               // infinite
        {Real(FromBits(0xfff4000000000123u)), 0, 1, 1},      // a NaN with a payload
    };
    constexpr std::int64_t m = 17;
    for (std::int64_t position = 0; position < m; ++position) {
        for (const auto &line : rare) {
            OrdinaryPairs(m, lines, points, triangles);
            const std::size_t at = static_cast<std::size_t>(position);
            for (int k = 0; k < 4; ++k) lines[4 * at + static_cast<std::size_t>(k)] = line[k];
            points[2 * ((at + 1) % m) + 1] = Real(kMinusSignallingNaN);  // beside, not masking it
            triangles[9 * at + 3] = triangles[9 * at];      // collinear: det is 0
            triangles[9 * at + 4] = triangles[9 * at + 1];
            ExpectPackedAsScalar(lines, points, triangles, m,
                                 type + " rare at " + std::to_string(position));
        }
    }
}

TEST(PackedBodies, DoublesAsTheScalarKernel) { CheckEveryTailAndLane<double>("double"); }

TEST(PackedBodies, FloatsAsTheScalarKernel) { CheckEveryTailAndLane<float>("float"); }

}  // namespace
