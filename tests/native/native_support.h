// What the native tests share: the special doubles, values nudged by units
// in the last place, and test names made from the names of table cases.
#ifndef TESSARINTH_TESTS_NATIVE_SUPPORT_H
#define TESSARINTH_TESTS_NATIVE_SUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace native_support {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// v moved by `ulps` units in the last place: up for positive, down for negative.
inline double nudge(double v, int ulps) {
    for (; ulps > 0; --ulps) v = std::nextafter(v, kInf);
    for (; ulps < 0; ++ulps) v = std::nextafter(v, -kInf);
    return v;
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
