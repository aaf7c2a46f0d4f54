// The exact sign of an edge value: the floating-point filter's proof, then
// error-free transformations, expansions and, beyond their range, a sum in
// wide integers.  The polygon routines (polygon/exact.cpp, polygon.cpp), the
// block routines (polygon/exact_block.h) and the mesh filter with the bounds
// derived here and call geom_edge_sign_exact for what the filter leaves.
//
// Every operation below is one IEEE 754 double operation rounded to nearest,
// in the order written.  The error-free transformations depend on exactly
// that: a compiler that contracted a*b - c into a fused multiply-add, or kept
// intermediates in wider registers, would silently break them (the build
// sets -ffp-contract=off; excess precision is refused below).
#include "base/exact_sign.h"

#include <cfloat>
#include <cmath>
#include <cstring>

static_assert(FLT_EVAL_METHOD == 0,
              "the exact arithmetic needs double operations without excess precision");

namespace {

// ---------------------------------------------------------------------------
// The filter.
//
// For one test let A = xi - xj, B = py - yi, C = yj - yi, D = px - xi exactly,
// E = A*B + C*D, and let a, b, c, d be the rounded differences, t1 = fl(a*b),
// t2 = fl(c*d), e = fl(t1 + t2): the default test's edge value, bit for bit.
// eps = 2^-53 is the unit roundoff and eta = 2^-1075 half the smallest
// subnormal.  Round to nearest gives, for every operation x -> fl(x) that
// does not overflow:
//   |fl(x) - x| <= eps*|fl(x)|  when fl(x) is normal, and <= eta otherwise;
//   a sum or difference of two doubles that lands among the subnormals is
//   exact, so x = fl(x)*(1 + d) with |d| <= eps for every sum.
// Suppose T' = fl(|t1| + |t2|) is finite.  Then no operation overflowed (an
// overflow gives an infinity, and inf*0 a NaN, which would reach T').
//   Products: A = a(1 + da), B = b(1 + db), |ab - t1| <= eps|t1| + eta, so
//     |AB - t1| <= |ab|(2eps + eps^2) + eps|t1| + eta
//               <= (3eps + 3eps^2 + eps^3)|t1| + (1 + eps)^2 eta,
//   and the same for CD and t2.  With T = |t1| + |t2| (exact) and s = t1 + t2
//   (exact): |E - s| <= (3eps + 3eps^2 + eps^3) T + 2(1 + eps)^2 eta.
//   The sum: s = e(1 + ds), so |s| >= (1 - eps)|e|.
//   The bound as computed: bound = fl(k * T') with k = (3 + 16eps)eps, which
//     is exactly 3*2^-53 + 2^-102 (51 bits apart: a double).  If T' >= 2^-968
//     then k*T' is normal, so T' >= (1 - eps)T and bound >= (1 - eps)^2 k T.
// If |e| > bound and T' >= 2^-968 then
//   |s| >= (1 - eps)|e| > (1 - eps)^3 k T >= (3eps + 7eps^2 - 39eps^3) T,
// which exceeds the error above by at least 3eps^2 T (eps < 1/40); and
// 3eps^2 T >= 2(1 + eps)^2 eta because T >= T'/(1 + eps) >= 2^-968/(1 + eps)
// and 3 >= (1 + eps)^3.  So |s| > |E - s|: E is not zero, has the sign of s,
// and s has the sign of e (rounding keeps the sign of a non-zero sum).
// The filter therefore decides exactly when |e| > bound and T' >= 2^-968; a
// NaN or infinite T' fails one of the two comparisons.  Any NaN or infinite
// coordinate makes one of a, b, c, d non-finite and with it t1 or t2 and T',
// so such tests always reach the exact evaluation, which rejects them.
// Near-boundary points and polygons so small (below about 1e-146) or so
// large (products beyond DBL_MAX) that the floor or the overflow refuses
// them are decided exactly, only more slowly.
// kGeomFilterBound and kGeomFilterFloor (exact_sign.h) are k and 2^-968.
static_assert(kGeomFilterBound == 0x1.8p-52 + 0x1p-102, "the bound's constant is exact");
//
// The remainder.  A triangle's third edge value for a point is taken from
// the other two and twice the signed area, n3 = fl(fl(det - n1) - n2)
// (geom_triangle_numerators: n1 = fl(fl(dx a) + fl(dy b)), n2 = fl(fl(c dx)
// + fl(dy d)), det = fl(fl(e b) + fl(a d)), each factor a rounded difference
// of two coordinates), against the exact N3 = DET - N1 - N2.  Each of n1,
// n2, det is a sum of two products of rounded differences, as an edge value
// is: with M the sum of the magnitudes of its two rounded products, the
// products above are off by at most (3eps + 3eps^2 + eps^3) M + 2(1 + eps)^2
// eta and the sum by eps (1 + eps) M, so |n1 - N1| <= 4.0001 eps M1 + 3 eta,
// and the same for n2 (M2) and det (Md).  The two subtractions round once
// each: eps |fl(det - n1)| <= eps (1 + eps)(|det| + |n1|) and
// eps (|fl(det - n1)| + |n2|), where |det| <= (1 + eps) Md and so on.  In
// all, in units of eps times the sum of the magnitudes,
//   |n3 - N3| <= (4 + 2 + 0.001) eps Md + (4 + 2 + 0.001) eps M1
//                + (4 + 1 + 0.001) eps M2 + 9 eta
//            <= 6.001 eps (Md + M1 + M2) + 9 eta.
// kGeomRemainderBound = 7 eps leaves 0.999 eps of it for the roundings with
// which a caller forms its bound (fl(7 eps fl(fl(Md + M1) + M2)) loses at
// most a factor (1 - eps)^3, and bounding each M from the coordinates' box
// a few more: far less than 1/7 of it).  The caller floors its bound at
// kGeomFilterFloor, which covers 9 eta: where 7 eps (Md + M1 + M2) is above
// the floor, the slack 0.999 eps (Md + M1 + M2) exceeds 2^-972, far above
// 9 eta = 9 * 2^-1075, and where the floor is the bound it exceeds 6.001/7
// of itself by 2^-971, again far above 9 eta.  7 eps is a double.
static_assert(kGeomRemainderBound == 0x1.cp-51, "the remainder's constant is exact");

// ---------------------------------------------------------------------------
// Error-free transformations.  Each gives x = fl(result) and the exact
// rounding error y, so that x + y is the exact result, provided no operation
// overflows and every value involved is a multiple of 2^-1074 that a double
// holds exactly (then bounded exponents change nothing: see exact_sign).

// x + y = a + b exactly (Knuth; any order of magnitudes).
inline void two_sum(double a, double b, double &x, double &y) noexcept {
    x = a + b;
    const double b_virtual = x - a;
    const double a_virtual = x - b_virtual;
    const double b_round = b - b_virtual;
    const double a_round = a - a_virtual;
    y = a_round + b_round;
}

// x + y = a - b exactly.
inline void two_diff(double a, double b, double &x, double &y) noexcept {
    x = a - b;
    const double b_virtual = a - x;
    const double a_virtual = x + b_virtual;
    const double b_round = b_virtual - b;
    const double a_round = a - a_virtual;
    y = a_round + b_round;
}

// hi + lo = a with hi and lo of at most 26 significant bits each (Dekker's
// split by 2^27 + 1), so that the products of halves below are exact.
inline void split(double a, double &hi, double &lo) noexcept {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double a_big = c - a;
    hi = c - a_big;
    lo = a - hi;
}

// x + y = a * b exactly (Dekker), without a fused multiply-add.
inline void two_product(double a, double b, double &x, double &y) noexcept {
    x = a * b;
    double a_hi, a_lo, b_hi, b_lo;
    split(a, a_hi, a_lo);
    split(b, b_hi, b_lo);
    const double err1 = x - a_hi * b_hi;
    const double err2 = err1 - a_lo * b_hi;
    const double err3 = err2 - a_hi * b_lo;
    y = a_lo * b_lo - err3;
}

// A sum of doubles kept as a non-overlapping expansion: components in order
// of increasing magnitude, the lowest set bit of each above the highest set
// bit of the one before, zeros dropped.  Adding a double by a chain of
// two_sums keeps that form (Shewchuk's Grow-Expansion).  Non-overlapping
// components below the largest sum to less than its lowest set bit, so the
// largest component alone gives the sign of the whole.
struct Expansion {
    double component[16];  // one per double added, at most
    int count = 0;

    void add(double b) noexcept {
        if (b == 0.0) {
            return;
        }
        double q = b;
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            double sum, error;
            two_sum(q, component[i], sum, error);
            if (error != 0.0) {
                component[kept++] = error;
            }
            q = sum;
        }
        if (q != 0.0) {
            component[kept++] = q;
        }
        count = kept;
    }

    // Adds a*b exactly.
    void add_product(double a, double b) noexcept {
        if (a == 0.0 || b == 0.0) {
            return;
        }
        double x, y;
        two_product(a, b, x, y);
        add(y);
        add(x);
    }

    int sign() const noexcept {
        if (count == 0) {
            return 0;
        }
        return component[count - 1] > 0.0 ? 1 : -1;
    }
};

// ---------------------------------------------------------------------------
// Binary exponents, read from the representation.

inline std::uint64_t bits_of(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// 2^k for -1022 <= k <= 1023.
inline double power_of_two(int k) noexcept {
    const std::uint64_t b = static_cast<std::uint64_t>(k + 1023) << 52;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

inline int highest_bit(std::uint64_t m) noexcept {  // m != 0
#if defined(__GNUC__)
    return 63 - __builtin_clzll(m);
#else
    int k = 63;
    while (!(m >> k)) --k;
    return k;
#endif
}

inline int lowest_bit(std::uint64_t m) noexcept {  // m != 0
#if defined(__GNUC__)
    return __builtin_ctzll(m);
#else
    int k = 0;
    while (!((m >> k) & 1u)) ++k;
    return k;
#endif
}

constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;

// For finite v != 0: floor(log2 |v|).
inline int exponent_of(double v) noexcept {
    const std::uint64_t b = bits_of(v);
    const int biased = static_cast<int>((b >> 52) & 0x7ff);
    if (biased == 0) {
        return highest_bit(b & kFraction) - 1074;
    }
    return biased - 1023;
}

// For finite v != 0: the exponent of its lowest set bit (v is an odd
// multiple of 2^lowest_exponent_of(v)).
inline int lowest_exponent_of(double v) noexcept {
    const std::uint64_t b = bits_of(v);
    const int biased = static_cast<int>((b >> 52) & 0x7ff);
    if (biased == 0) {
        return lowest_bit(b & kFraction) - 1074;
    }
    return lowest_bit((b & kFraction) | (std::uint64_t{1} << 52)) + biased - 1075;
}

inline int sign_of(double v) noexcept {
    return (v > 0.0) - (v < 0.0);
}

// ---------------------------------------------------------------------------
// Beyond the expansion's range: integers.
//
// Each double is m * 2^k with an integer m < 2^53 and -1074 <= k <= 971, so
// each of the six products of coordinates in
//     E = xi*py - xj*py + xj*yi + yj*px - yj*xi - yi*px
// (the edge value multiplied out; the two xi*yi cancel) is an integer
// multiple of 2^-2148 below 2^2048.  The positive and the negative products
// are added into two fixed-point integers of 32-bit limbs, whose unit is
// 2^-2148, and compared from the top.  Exact for every finite double, and
// slow (some hundreds of limb operations): it serves only the tests that the
// expansion cannot take.
constexpr int kUnitExponent = -2148;
constexpr int kLimbs = 136;  // 4352 bits: the sum of six products stays below 2^2051

struct WideSum {
    std::uint32_t limb[kLimbs] = {};

    // Adds value * 2^bit.
    void add(std::uint64_t value, int bit) noexcept {
        int k = bit / 32;
        const int r = bit % 32;
        const std::uint64_t low = value << r;
        const std::uint64_t high = r == 0 ? 0 : value >> (64 - r);
        const std::uint64_t pieces[3] = {low & 0xffffffffu, low >> 32, high};
        std::uint64_t carry = 0;
        for (int p = 0; p < 3 || carry != 0; ++p, ++k) {
            const std::uint64_t t = limb[k] + carry + (p < 3 ? pieces[p] : 0);
            limb[k] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    }

    // Adds |u * v| (u, v finite and non-zero), from their 53-bit integer
    // significands in 32-bit halves, so that no product needs more than 64 bits.
    void add_product(double u, double v) noexcept {
        std::uint64_t mu, mv;
        const int bit = significand(u, mu) + significand(v, mv) - kUnitExponent;
        const std::uint64_t lu = mu & 0xffffffffu, hu = mu >> 32;
        const std::uint64_t lv = mv & 0xffffffffu, hv = mv >> 32;
        add(lu * lv, bit);
        add(lu * hv, bit + 32);
        add(hu * lv, bit + 32);
        add(hu * hv, bit + 64);
    }

    // |v| = m * 2^(returned exponent).
    static int significand(double v, std::uint64_t &m) noexcept {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        const int biased = static_cast<int>((b >> 52) & 0x7ff);
        m = b & ((std::uint64_t{1} << 52) - 1);
        if (biased == 0) {
            return -1074;
        }
        m |= std::uint64_t{1} << 52;
        return biased - 1075;
    }
};

int wide_sign(const double (&v)[6]) noexcept {
    const double xi = v[0], yi = v[1], xj = v[2], yj = v[3], px = v[4], py = v[5];
    const double terms[6][3] = {
        {1.0, xi, py}, {-1.0, xj, py}, {1.0, xj, yi},
        {1.0, yj, px}, {-1.0, yj, xi}, {-1.0, yi, px},
    };
    WideSum positive, negative;
    for (const auto &t : terms) {
        if (t[1] == 0.0 || t[2] == 0.0) {
            continue;
        }
        const bool minus = (t[0] < 0.0) != ((t[1] < 0.0) != (t[2] < 0.0));
        (minus ? negative : positive).add_product(t[1], t[2]);
    }
    for (int k = kLimbs - 1; k >= 0; --k) {
        if (positive.limb[k] != negative.limb[k]) {
            return positive.limb[k] > negative.limb[k] ? 1 : -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The exact evaluation.
//
// Working scale.  The six coordinates are multiplied by 2^s, s = 499 - H,
// where 2^H <= M < 2^(H+1) for their largest magnitude M, so that they lie
// below 2^500.  Then the differences lie below 2^501, the splitter's
// products below 2^529, the products below 2^1002, and every partial sum of
// the at most 16 product parts below 2^1006: nothing overflows.
// If every coordinate is a multiple of 2^L with H - L <= 1036, the scaled
// ones are multiples of 2^(L+s) >= 2^-537, so the scaling itself is exact;
// every value the transformations form is then a multiple of 2^-537 (the
// differences and their split halves) or of 2^-1074 (products and sums of
// products), and a double holds each of them exactly, since the same
// computation with unbounded exponents yields values with at most 53
// significant bits on those grids.  Bounded exponents thus change nothing
// and the expansion is exactly E * 2^(2s), whose sign is E's.
// Every non-zero coordinate of magnitude >= 2^(H-984) has its lowest bit at
// or above 2^(H-1036): so coordinates within a factor 2^984 of each other
// (zeros aside) are always in range, from the subnormals up to DBL_MAX.
//
// Beyond the range.  A sign that follows from the signs of A*B and C*D
// alone (one is zero, or both agree) is exact whatever the magnitudes, and
// is taken first.  The few tests left that span more than 1036 bits go to
// the integer sum above, also exact.
//
// NaN or infinite coordinates give 1: the edge rejects the point.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
int exact_sign(double xi, double yi, double xj, double yj, double px,
               double py) noexcept {
    double v[6] = {xi, yi, xj, yj, px, py};
    for (double c : v) {
        if (!std::isfinite(c)) {
            return 1;
        }
    }
    // Rounding keeps the sign of a difference (and an overflow to infinity
    // keeps it too), so these signs are exact.
    const int sign_ab = sign_of(xi - xj) * sign_of(py - yi);
    const int sign_cd = sign_of(yj - yi) * sign_of(px - xi);
    if (sign_ab == 0) {
        return sign_cd;
    }
    if (sign_cd == 0 || sign_cd == sign_ab) {
        return sign_ab;
    }

    double largest = 0.0;
    double smallest = DBL_MAX;  // of the non-zero magnitudes
    for (double c : v) {
        const double m = std::fabs(c);
        largest = m > largest ? m : largest;
        smallest = (m != 0.0 && m < smallest) ? m : smallest;
    }
    // Within [2^-480, 2^498] every lowest bit is at or above 2^-532 and the
    // working scale 2^0 satisfies both conditions above: no scaling.
    if (!(largest <= 0x1p498 && smallest >= 0x1p-480)) {
        const int high = exponent_of(largest);  // largest > 0: the signs above are not zero
        int low = high;
        for (double c : v) {
            if (c != 0.0) {
                const int l = lowest_exponent_of(c);
                low = l < low ? l : low;
            }
        }
        if (high - low > 1036) {
            return wide_sign(v);
        }
        int shift = 499 - high;  // -524 .. 1573
        if (shift > 1023) {
            for (double &c : v) {
                c *= 0x1p1023;  // scaling up: exact, and below 2^500 still
            }
            shift -= 1023;
        }
        const double scale = power_of_two(shift);
        for (double &c : v) {
            c *= scale;
        }
    }

    double a1, a0, b1, b0, c1, c0, d1, d0;
    two_diff(v[0], v[2], a1, a0);  // xi - xj
    two_diff(v[5], v[1], b1, b0);  // py - yi
    two_diff(v[3], v[1], c1, c0);  // yj - yi
    two_diff(v[4], v[0], d1, d0);  // px - xi
    double p1, p0, q1, q0;
    two_product(a1, b1, p1, p0);
    two_product(c1, d1, q1, q0);

    // Exact differences (integer or grid coordinates, a vertex on a segment
    // between two others): then E = (p1 + p0) + (q1 + q0) exactly.  When the
    // rounded products cancel, p1 = -q1, E = p0 + q0, and the rounded sum of
    // two doubles has the sign of their exact sum (zero only when it is
    // zero): exactly collinear points are decided here, without the
    // expansion below.
    if (a0 == 0.0 && b0 == 0.0 && c0 == 0.0 && d0 == 0.0 && p1 == -q1) {
        return sign_of(p0 + q0);
    }

    // Second stage: the exact products of the rounded differences, plus the
    // first-order terms of the differences' tails in doubles.  With
    // P = p1 + p0 + q1 + q0 = a1*b1 + c1*d1 exactly, the tails' terms
    // tau = a1*b0 + a0*b1 + c1*d0 + c0*d1 + a0*b0 + c0*d0, and S = |p1| + |q1|:
    // |a0| <= eps|a1| (and alike), |a1*b1| <= (1 + eps)|p1|, so the four
    // first-order terms sum in magnitude to at most 2eps(1 + eps)S and the
    // two second-order ones to eps^2(1 + eps)S.  At the working scale every
    // product is a multiple of 2^-1074, so a subnormal one is exact and each
    // operation errs by at most eps times its result.  Then
    //   kappa (the first-order sum, four products and three sums) is within
    //     6eps^2 S of its exact value, so |tau - kappa| <= 7eps^2 S, and
    //     |kappa| <= 2eps S, both up to factors 1 + O(eps);
    //   w = fl(fl(p0 + q0) + kappa) is within 4eps^2 S of p0 + q0 + kappa,
    //     and |w| <= 3eps S;
    //   m = fl(p1 + q1) is within eps|m| of p1 + q1, C = fl(m + w) within
    //     eps|C| of m + w, and |m| <= (1 + eps)|C| + 3eps S;
    // so |E - C| <= (2eps + eps^2)|C| + 14eps^2 S (1 + O(eps)).  When
    // |C| > 2^-102 * fl(S) >= 16eps^2 (1 - eps) S, that is below 0.88|C|:
    // E has the sign of C.  fl(S) >= 2^-900 keeps the product 2^-102 * fl(S)
    // exact.  This decides every test whose value is not far below the
    // rounding error of its differences; only (nearly) zero values go on.
    const double w = (p0 + q0) + ((a1 * b0 + a0 * b1) + (c1 * d0 + c0 * d1));
    const double m = p1 + q1;
    const double corrected = m + w;
    const double size = std::fabs(p1) + std::fabs(q1);
    if (size >= 0x1p-900 && std::fabs(corrected) > 0x1p-102 * size) {
        return corrected > 0.0 ? 1 : -1;
    }

    Expansion sum;
    sum.add_product(a0, b0);
    sum.add_product(a0, b1);
    sum.add_product(a1, b0);
    sum.add_product(c0, d0);
    sum.add_product(c0, d1);
    sum.add_product(c1, d0);
    sum.add(p0);
    sum.add(q0);
    sum.add(p1);
    sum.add(q1);
    return sum.sign();
}

}  // namespace

int geom_edge_sign_exact(double xi, double yi, double xj, double yj, double px,
                         double py) noexcept {
    return exact_sign(xi, yi, xj, yj, px, py);
}
