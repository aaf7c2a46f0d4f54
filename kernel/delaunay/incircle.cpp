// The exact sign of the in-circle determinant: the filter's proof, then a
// shortcut for small integer coordinates, expansions of doubles at a
// working scale, and beyond their range a sum of wide integers.
//
// Every operation below is one IEEE 754 double operation rounded to nearest
// (ties to even), in the order written; the build sets -ffp-contract=off and
// excess precision is refused, as in exact_sign.cpp, whose error-free
// transformations these repeat.
#include "delaunay/incircle.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

static_assert(FLT_EVAL_METHOD == 0,
              "the exact arithmetic needs double operations without excess precision");

// ---------------------------------------------------------------------------
// The filter (its code is delaunay/predicates.h; the proof is here).
//
// eps = 2^-53, eta = 2^-1075.  Every rounding x -> fl(x) errs by at most
// eps |fl(x)| + eta, and a sum or difference by at most eps |fl(x)| (one
// that lands among the subnormals is exact).  Write each rounded difference
// u = U (1 + d), |d| <= eps.  Then, to first order in eps:
//   a product p = fl(u v) is U V within 3 eps |p| + eta;
//   a cross c = fl(p - q) is C = UV - WZ within 4 eps (|p| + |q|) + 2 eta;
//   a lift l = fl(fl(u u) + fl(v v)) is L within 4 eps l + 2 eta;
//   a term t = fl(l c) is L C within eps l |c| + l (4 eps (|p| + |q|) + 2 eta)
//     + |C| (4 eps l + 2 eta) + eta <= 9 eps l (|p| + |q|) + 2 eta (l + |p| + |q|) + eta;
//   the two sums of the three terms add 2 eps times the sum of their magnitudes.
// In all |I - fl(I)| <= 11 eps P + 2 eta (S + sum of |p| + |q|) + 3 eta, the
// second-order terms below 200 eps^2 P.  Each of the six differences appears
// in two of the six products, and |u v| <= (u^2 + v^2) / 2, so the sum of
// |p| + |q| is at most S (1 + 5 eps) + 6 eta, and the absolute part is below
// 5 eta S + 4 eta.  The bound as computed, fl(fl(12 eps P) + fl(fl(2^-1040 S)
// + 2^-1060)), loses at most a factor (1 - eps)^3 and 3 eta to its roundings:
// 12 eps P (1 - 3 eps) exceeds 11 eps P + 200 eps^2 P, and
// 2^-1040 S + 2^-1060 - 3 eta exceeds 5 eta S + 4 eta for every S >= 0.  So a
// rounded I beyond the bound has the exact sign.  An overflow anywhere
// makes P or I infinite or NaN, and the strict comparison fails; so does a
// NaN or infinite coordinate.
static_assert(kGeomIncircleBound == 0x1.8p-50, "the bound's constant is exact");

namespace {

// ---------------------------------------------------------------------------
// Error-free transformations (exact_sign.cpp derives them).

inline void two_sum(double a, double b, double &x, double &y) noexcept {
    x = a + b;
    const double b_virtual = x - a;
    const double a_virtual = x - b_virtual;
    y = (a - a_virtual) + (b - b_virtual);
}

inline void two_diff(double a, double b, double &x, double &y) noexcept {
    x = a - b;
    const double b_virtual = a - x;
    const double a_virtual = x + b_virtual;
    y = (a - a_virtual) + (b_virtual - b);
}

inline void split(double a, double &hi, double &lo) noexcept {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double a_big = c - a;
    hi = c - a_big;
    lo = a - hi;
}

// x + y = a * b, with b already split into b_hi + b_lo.
inline void two_product_split(double a, double b, double b_hi, double b_lo, double &x,
                              double &y) noexcept {
    x = a * b;
    double a_hi, a_lo;
    split(a, a_hi, a_lo);
    const double err1 = x - a_hi * b_hi;
    const double err2 = err1 - a_lo * b_hi;
    const double err3 = err2 - a_hi * b_lo;
    y = a_lo * b_lo - err3;
}

inline void two_product(double a, double b, double &x, double &y) noexcept {
    double b_hi, b_lo;
    split(b, b_hi, b_lo);
    two_product_split(a, b, b_hi, b_lo, x, y);
}

// ---------------------------------------------------------------------------
// Expansions: sums of doubles, non-overlapping, in order of increasing
// magnitude, zeros dropped (an empty one is zero); the last component has
// the sign of the whole.  Shewchuk's scaling and merging sums keep that
// form under round to nearest, ties to even.

template <int N>
struct Exp {
    double c[N];
    int n = 0;

    int sign() const noexcept { return n == 0 ? 0 : (c[n - 1] > 0.0 ? 1 : -1); }
};

// h = e * b; h holds 2 n components at most.
int scale_into(const double *e, int n, double b, double *h) noexcept {
    if (n == 0 || b == 0.0) {
        return 0;
    }
    double b_hi, b_lo;
    split(b, b_hi, b_lo);
    int k = 0;
    double q, low;
    two_product_split(e[0], b, b_hi, b_lo, q, low);
    if (low != 0.0) {
        h[k++] = low;
    }
    for (int i = 1; i < n; ++i) {
        double p1, p0, s, t;
        two_product_split(e[i], b, b_hi, b_lo, p1, p0);
        two_sum(q, p0, s, t);
        if (t != 0.0) {
            h[k++] = t;
        }
        two_sum(p1, s, q, t);
        if (t != 0.0) {
            h[k++] = t;
        }
    }
    if (q != 0.0) {
        h[k++] = q;
    }
    return k;
}

// h = e + f (f negated when `minus`), merged by magnitude then summed in
// that order; h holds m + n components at most.
int sum_into(const double *e, int m, const double *f, int n, bool minus, double *h) noexcept {
    const double fs = minus ? -1.0 : 1.0;
    int i = 0, j = 0, k = 0;
    auto next = [&]() {
        if (j >= n || (i < m && std::fabs(e[i]) < std::fabs(f[j]))) {
            return e[i++];
        }
        return fs * f[j++];
    };
    if (m + n == 0) {
        return 0;
    }
    double q = next();
    while (i + j < m + n) {
        const double g = next();
        double s, t;
        two_sum(q, g, s, t);
        if (t != 0.0) {
            h[k++] = t;
        }
        q = s;
    }
    if (q != 0.0) {
        h[k++] = q;
    }
    return k;
}

// out = e * f, by scaling e by each component of f and summing.
template <int M, int N, int R>
void product(const Exp<M> &e, const Exp<N> &f, Exp<R> &out) noexcept {
    static_assert(R >= 2 * M * N, "room for the product");
    double scaled[2 * M];
    double spare[R];
    out.n = 0;
    for (int j = 0; j < f.n; ++j) {
        const int s = scale_into(e.c, e.n, f.c[j], scaled);
        const int k = sum_into(out.c, out.n, scaled, s, false, spare);
        std::memcpy(out.c, spare, sizeof(double) * static_cast<std::size_t>(k));
        out.n = k;
    }
}

template <int M, int N, int R>
void sum(const Exp<M> &e, const Exp<N> &f, bool minus, Exp<R> &out) noexcept {
    static_assert(R >= M + N, "room for the sum");
    out.n = sum_into(e.c, e.n, f.c, f.n, minus, out.c);
}

// ---------------------------------------------------------------------------
// Binary exponents, read from the representation.

inline std::uint64_t bits_of(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double power_of_two(int k) noexcept {  // -1022 <= k <= 1023
    const std::uint64_t b = static_cast<std::uint64_t>(k + 1023) << 52;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

inline int highest_bit(std::uint64_t m) noexcept {  // m != 0
    int k = 63;
    while (!(m >> k)) --k;
    return k;
}

inline int lowest_bit(std::uint64_t m) noexcept {  // m != 0
    int k = 0;
    while (!((m >> k) & 1u)) ++k;
    return k;
}

constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;

// For finite v != 0: |v| = m 2^e with the integer m < 2^53 returned in *m.
inline int significand_of(double v, std::uint64_t &m) noexcept {
    const std::uint64_t b = bits_of(v);
    const int biased = static_cast<int>((b >> 52) & 0x7ff);
    m = b & kFraction;
    if (biased == 0) {
        return -1074;
    }
    m |= std::uint64_t{1} << 52;
    return biased - 1075;
}

// For finite v != 0: floor(log2 |v|), and the exponent of its lowest set bit.
inline int exponent_of(double v) noexcept {
    std::uint64_t m;
    const int e = significand_of(v, m);
    return e + highest_bit(m);
}

inline int lowest_exponent_of(double v) noexcept {
    std::uint64_t m;
    const int e = significand_of(v, m);
    return e + lowest_bit(m);
}

// ---------------------------------------------------------------------------
// Small integers.  When all eight coordinates are integers below 2^52 in
// magnitude, the differences are exact integers; when they are also below
// 2^25, each product of two is an integer below 2^50, each cross and lift
// below 2^51: all exact doubles.  Each term l c is then exactly a two_product
// x + y, and I the sum of the six doubles, whose sign an expansion gives.
// Integer grids, whose in-circle tests are mostly exact ties, take this path.
inline bool is_small_integer(double v) noexcept {
    return std::fabs(v) < 0x1p52 && static_cast<double>(static_cast<std::int64_t>(v)) == v;
}

int small_integer_sign(const double (&d)[6]) noexcept {
    const double adx = d[0], ady = d[1], bdx = d[2], bdy = d[3], cdx = d[4], cdy = d[5];
    const double lifts[3] = {adx * adx + ady * ady, bdx * bdx + bdy * bdy,
                             cdx * cdx + cdy * cdy};
    const double crosses[3] = {bdx * cdy - cdx * bdy, cdx * ady - adx * cdy,
                               adx * bdy - bdx * ady};
    Exp<6> total;
    for (int i = 0; i < 3; ++i) {
        double x, y;
        two_product(lifts[i], crosses[i], x, y);
        const double pair[2] = {y, x};  // |y| <= ulp(x) / 2: in order, non-overlapping
        const int n = (y != 0.0) ? 2 : (x != 0.0 ? 1 : 0);
        Exp<6> next;
        next.n = sum_into(total.c, total.n, n == 1 ? pair + 1 : pair, n, false, next.c);
        total = next;
    }
    return total.sign();
}

// ---------------------------------------------------------------------------
// Expansions at a working scale.
//
// Let 2^H <= M < 2^(H+1) for the largest coordinate magnitude M and let every
// coordinate be a multiple of 2^L.  The coordinates are multiplied by 2^s,
// s = 249 - H, so that they lie below 2^250; when H - L <= 517 they are then
// multiples of 2^(L + s) >= 2^-268 and the scaling is exact.  At that scale
// the differences (two components each, by two_diff) lie below 2^251 and are
// multiples of 2^-268; every component of a product of two is a multiple of
// 2^-536 below 2^503, of a cross or a lift below 2^504, and every component
// formed for a term (lift times cross) a multiple of 2^-1072 below 2^1010:
// the same computation with unbounded exponents would give values of at
// most 53 significant bits on those grids, which doubles hold, so bounded
// exponents change nothing and no operation overflows (the splitter's
// products stay below 2^531: only differences and products of two are
// split).  The expansion is then exactly I 2^(4s), whose sign is I's.
// Coordinates within 2^465 of each other (zeros aside) have their lowest
// bits at most 517 orders below the largest: always in range.
//
// Sizes: a difference has 2 components, a product of two at most 8, a cross
// or lift 16, a term 512, their sum 1536.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
int expansion_sign(const double (&v)[8]) noexcept {
    Exp<2> d[6];
    for (int i = 0; i < 3; ++i) {
        for (int axis = 0; axis < 2; ++axis) {
            double hi, lo;
            two_diff(v[2 * i + axis], v[6 + axis], hi, lo);
            Exp<2> &e = d[2 * i + axis];
            e.n = 0;
            if (lo != 0.0) e.c[e.n++] = lo;
            if (hi != 0.0) e.c[e.n++] = hi;
        }
    }
    // (lift index, cross factors): I = sum over i of lift_i (u_i v_i - w_i z_i).
    static const int kCross[3][4] = {{2, 5, 4, 3}, {4, 1, 0, 5}, {0, 3, 2, 1}};
    Exp<1536> total;
    for (int i = 0; i < 3; ++i) {
        Exp<8> p, q, xx, yy;
        product(d[kCross[i][0]], d[kCross[i][1]], p);
        product(d[kCross[i][2]], d[kCross[i][3]], q);
        product(d[2 * i], d[2 * i], xx);
        product(d[2 * i + 1], d[2 * i + 1], yy);
        Exp<16> cross, lift;
        sum(p, q, true, cross);
        sum(xx, yy, false, lift);
        Exp<512> term;
        product(lift, cross, term);
        Exp<1536> next;
        next.n = sum_into(total.c, total.n, term.c, term.n, false, next.c);
        std::memcpy(total.c, next.c, sizeof(double) * static_cast<std::size_t>(next.n));
        total.n = next.n;
    }
    return total.sign();
}

// ---------------------------------------------------------------------------
// Wide integers, for tests whose coordinates span more than 517 binary
// orders.  Each coordinate is m 2^e, m < 2^53, -1074 <= e <= 971; at the
// unit 2^L of the lowest set bit among them each is an integer below 2^2098,
// a difference below 2^2099, a product of two below 2^4198, a cross or a
// lift below 2^4199, a term below 2^8398 and I below 2^8400: 263 limbs of 32
// bits.  Schoolbook arithmetic, sign and magnitude; exact for every finite
// double and slow (tens of microseconds), for the few tests that need it.
constexpr int kWideLimbs = 272;

struct Wide {
    std::uint32_t limb[kWideLimbs];
    int size = 0;  // limbs in use; the top one is non-zero
    bool negative = false;

    void trim() noexcept {
        while (size > 0 && limb[size - 1] == 0) --size;
        if (size == 0) negative = false;
    }
};

// |a| compared with |b|: -1, 0 or 1.
int compare_magnitude(const Wide &a, const Wide &b) noexcept {
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    for (int k = a.size - 1; k >= 0; --k) {
        if (a.limb[k] != b.limb[k]) return a.limb[k] < b.limb[k] ? -1 : 1;
    }
    return 0;
}

// out = a + b (b negated when `minus`); out may not alias a or b.
void wide_add(const Wide &a, const Wide &b, bool minus, Wide &out) noexcept {
    const bool b_negative = minus ? !b.negative : b.negative;
    if (a.negative == b_negative) {
        const int n = a.size > b.size ? a.size : b.size;
        std::uint64_t carry = 0;
        for (int k = 0; k < n; ++k) {
            const std::uint64_t t = carry + (k < a.size ? a.limb[k] : 0u) +
                                    (k < b.size ? b.limb[k] : 0u);
            out.limb[k] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        out.size = n;
        if (carry != 0) out.limb[out.size++] = static_cast<std::uint32_t>(carry);
        out.negative = a.negative;
        out.trim();
        return;
    }
    const bool a_larger = compare_magnitude(a, b) >= 0;
    const Wide &big = a_larger ? a : b;
    const Wide &small = a_larger ? b : a;
    std::int64_t borrow = 0;
    for (int k = 0; k < big.size; ++k) {
        std::int64_t t = static_cast<std::int64_t>(big.limb[k]) - borrow -
                         (k < small.size ? static_cast<std::int64_t>(small.limb[k]) : 0);
        borrow = t < 0 ? 1 : 0;
        if (t < 0) t += std::int64_t{1} << 32;
        out.limb[k] = static_cast<std::uint32_t>(t);
    }
    out.size = big.size;
    out.negative = a_larger ? a.negative : b_negative;
    out.trim();
}

void wide_multiply(const Wide &a, const Wide &b, Wide &out) noexcept {
    out.size = a.size + b.size;
    for (int k = 0; k < out.size; ++k) out.limb[k] = 0;
    for (int i = 0; i < a.size; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < b.size; ++j) {
            const std::uint64_t t = static_cast<std::uint64_t>(a.limb[i]) * b.limb[j] +
                                    out.limb[i + j] + carry;
            out.limb[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        out.limb[i + b.size] = static_cast<std::uint32_t>(carry);
    }
    out.negative = a.negative != b.negative;
    out.trim();
}

// v / 2^unit as an integer (v a multiple of 2^unit).
void wide_of(double v, int unit, Wide &out) noexcept {
    out.size = 0;
    out.negative = false;
    if (v == 0.0) return;
    std::uint64_t m;
    int exponent = significand_of(v, m);
    const int zeros = lowest_bit(m);  // m odd from here: its exponent is v's lowest bit's
    m >>= zeros;
    exponent += zeros;
    const int shift = exponent - unit;  // >= 0: unit is the lowest bit of all
    const int whole = shift / 32, rest = shift % 32;
    for (int k = 0; k < whole + 3; ++k) out.limb[k] = 0;
    const std::uint64_t low = m << rest;
    const std::uint64_t high = rest == 0 ? 0 : m >> (64 - rest);
    out.limb[whole] = static_cast<std::uint32_t>(low);
    out.limb[whole + 1] = static_cast<std::uint32_t>(low >> 32);
    out.limb[whole + 2] = static_cast<std::uint32_t>(high);
    out.size = whole + 3;
    out.negative = v < 0.0;
    out.trim();
}

#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
int wide_sign(const double (&v)[8], int unit) noexcept {
    Wide c[8];
    for (int i = 0; i < 8; ++i) wide_of(v[i], unit, c[i]);
    Wide d[6];
    for (int i = 0; i < 6; ++i) wide_add(c[i], c[6 + (i & 1)], true, d[i]);
    static const int kCross[3][4] = {{2, 5, 4, 3}, {4, 1, 0, 5}, {0, 3, 2, 1}};
    Wide total, next, p, q, cross, lift, term;
    for (int i = 0; i < 3; ++i) {
        wide_multiply(d[kCross[i][0]], d[kCross[i][1]], p);
        wide_multiply(d[kCross[i][2]], d[kCross[i][3]], q);
        wide_add(p, q, true, cross);
        wide_multiply(d[2 * i], d[2 * i], p);
        wide_multiply(d[2 * i + 1], d[2 * i + 1], q);
        wide_add(p, q, false, lift);
        wide_multiply(lift, cross, term);
        wide_add(total, term, false, next);
        total = next;
    }
    return total.size == 0 ? 0 : (total.negative ? -1 : 1);
}

}  // namespace

int geom_incircle_sign_exact(double ax, double ay, double bx, double by, double cx, double cy,
                             double dx, double dy) noexcept {
    double v[8] = {ax, ay, bx, by, cx, cy, dx, dy};
    bool integers = true;
    for (double c : v) {
        if (!std::isfinite(c)) {
            return 0;
        }
        integers = integers && is_small_integer(c);
    }
    if (integers) {
        const double d[6] = {ax - dx, ay - dy, bx - dx, by - dy, cx - dx, cy - dy};
        double largest = 0.0;
        for (double e : d) largest = std::fabs(e) > largest ? std::fabs(e) : largest;
        if (largest < 0x1p25) {
            return small_integer_sign(d);
        }
    }
    double largest = 0.0, smallest = DBL_MAX;  // of the non-zero magnitudes
    for (double c : v) {
        const double m = std::fabs(c);
        largest = m > largest ? m : largest;
        smallest = (m != 0.0 && m < smallest) ? m : smallest;
    }
    if (largest == 0.0) {
        return 0;  // four copies of the origin
    }
    // Within [2^-215, 2^249] every lowest bit is at or above 2^-267 and the
    // scale 2^0 meets both conditions: no scaling.
    if (!(largest < 0x1p249 && smallest >= 0x1p-215)) {
        const int high = exponent_of(largest);
        int low = high;
        for (double c : v) {
            if (c != 0.0) {
                const int l = lowest_exponent_of(c);
                low = l < low ? l : low;
            }
        }
        if (high - low > 517) {
            return wide_sign(v, low);
        }
        int shift = 249 - high;  // -774 .. 1323
        if (shift > 1023) {
            for (double &c : v) c *= 0x1p1023;
            shift -= 1023;
        }
        const double scale = power_of_two(shift);
        for (double &c : v) c *= scale;
    }
    return expansion_sign(v);
}
