// What the native tests share: the special doubles, values nudged by units
// in the last place, random angles for polygons, and test names made from
// the names of table cases.
#ifndef TESSARINTH_TESTS_NATIVE_SUPPORT_H
#define TESSARINTH_TESTS_NATIVE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace native_support {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// v moved by `ulps` units in the last place: up for positive, down for negative.
inline double nudge(double v, int ulps) {
    for (; ulps > 0; --ulps) v = std::nextafter(v, kInf);
    for (; ulps < 0; ++ulps) v = std::nextafter(v, -kInf);
    return v;
}

// n angles drawn from [0, 2 pi) by mt19937_64 with the seed, sorted, and
// repeats dropped: the vertices of a convex polygon at random angles
// (short edges, nearly collinear vertices).
inline std::vector<double> sorted_random_angles(int n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    std::vector<double> t(static_cast<std::size_t>(n));
    for (double &a : t) {
        a = angle(rng);
    }
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

// A test name from a case's name: its letters and digits, '_' for the rest.
template <class Case>
std::string param_name(const ::testing::TestParamInfo<Case> &info) {
    std::string name = info.param.name;
    for (char &ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

}  // namespace native_support

#endif  // TESSARINTH_TESTS_NATIVE_SUPPORT_H
