// The triangulation's insertion order: Hilbert keys, a stable radix sort, a
// second pass over crowded runs of one key, and the random rounds.
#include "delaunay/order.h"

#include <cstdlib>
#include <cstring>

namespace {

// The key's precision: 16 levels of the curve (2^16 cells a side, 32-bit
// keys).  Uniform sets of up to ~10^9 points leave few points per cell; a
// cell that holds more than kCrowded points is ordered again over its own
// box.
constexpr int kLevels = 16;
constexpr std::uint32_t kCrowded = 64;
constexpr int kDigitBits = 11;  // radix sort: three passes of 11 bits
constexpr int kRounds = 24;     // rounds of the randomised insertion (below)
constexpr std::uint32_t kBuckets = 1u << kDigitBits;

// The Hilbert index of the cell (x, y), both below 2^kLevels: the usual
// rotate-and-reflect descent, one level per step.
std::uint32_t hilbert(std::uint32_t x, std::uint32_t y) noexcept {
    std::uint32_t d = 0;
    for (std::uint32_t s = 1u << (kLevels - 1); s > 0; s >>= 1) {
        const std::uint32_t rx = (x & s) ? 1u : 0u;
        const std::uint32_t ry = (y & s) ? 1u : 0u;
        d += s * s * ((3u * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = s - 1 - (x & (s - 1));
                y = s - 1 - (y & (s - 1));
            }
            const std::uint32_t t = x;
            x = y;
            y = t;
        }
        x &= s - 1;
        y &= s - 1;
    }
    return d;
}

// A coordinate's cell along one axis of the box [low, low + 2 half): the
// halves keep the box's width finite for any finite doubles.  Rounded
// double operations, each as written: the same cell on every machine.
inline std::uint32_t cell(double v, double low_half, double scale) noexcept {
    const double t = (v * 0.5 - low_half) * scale;  // in [0, 2^kLevels] up to rounding
    constexpr double kTop = static_cast<double>((1u << kLevels) - 1);
    if (!(t > 0.0)) {
        return 0;
    }
    return t >= kTop ? (1u << kLevels) - 1 : static_cast<std::uint32_t>(t);
}

struct Sorter {
    const double *xy;
    std::uint32_t *spare;  // n rows
    std::uint32_t *spare_keys;
    std::uint32_t counts[kBuckets];

    // Orders rows[0 .. m) (keys[0 .. m) its scratch) by the Hilbert keys
    // over their own box, stably, then each crowded run of one key the same way (depth: the runs'
    // boxes shrink by 2^16 a level, so a few levels reach single doubles).
    void order(std::uint32_t *rows, std::uint32_t *keys, std::uint32_t m, int depth) noexcept {
        if (m < 2) {
            return;
        }
        double x_low = xy[2 * rows[0]], x_high = x_low;
        double y_low = xy[2 * rows[0] + 1], y_high = y_low;
        for (std::uint32_t i = 1; i < m; ++i) {
            const double x = xy[2 * rows[i]], y = xy[2 * rows[i] + 1];
            x_low = x < x_low ? x : x_low;
            x_high = x > x_high ? x : x_high;
            y_low = y < y_low ? y : y_low;
            y_high = y > y_high ? y : y_high;
        }
        // One scale for both axes (the box's larger side), so that the
        // curve's cells are square.
        const double x_width = x_high * 0.5 - x_low * 0.5;
        const double y_width = y_high * 0.5 - y_low * 0.5;
        const double width = x_width > y_width ? x_width : y_width;
        if (!(width > 0.0)) {
            return;  // all one point: row order
        }
        const double scale = static_cast<double>(1u << kLevels) / width;
        const double x_half = x_low * 0.5, y_half = y_low * 0.5;
        for (std::uint32_t i = 0; i < m; ++i) {
            const double x = xy[2 * rows[i]], y = xy[2 * rows[i] + 1];
            keys[i] = hilbert(cell(x, x_half, scale), cell(y, y_half, scale));
        }
        radix(rows, keys, m);
        if (depth >= 8) {
            return;
        }
        for (std::uint32_t start = 0; start < m;) {
            std::uint32_t end = start + 1;
            while (end < m && keys[end] == keys[start]) ++end;
            if (end - start > kCrowded && end - start < m) {
                order(rows + start, keys + start, end - start, depth + 1);  // overwrites its keys
            }
            start = end;
        }
    }

    // Stable LSD radix sort of rows[0 .. m) by keys[0 .. m) (both permuted).
    void radix(std::uint32_t *rows, std::uint32_t *keys, std::uint32_t m) noexcept {
        for (int shift = 0; shift < 2 * kLevels; shift += kDigitBits) {
            std::memset(counts, 0, sizeof counts);
            for (std::uint32_t i = 0; i < m; ++i) ++counts[(keys[i] >> shift) & (kBuckets - 1)];
            if (counts[(keys[0] >> shift) & (kBuckets - 1)] == m) {
                continue;  // one digit for all: nothing moves
            }
            std::uint32_t total = 0;
            for (std::uint32_t b = 0; b < kBuckets; ++b) {
                const std::uint32_t c = counts[b];
                counts[b] = total;
                total += c;
            }
            for (std::uint32_t i = 0; i < m; ++i) {
                const std::uint32_t slot = counts[(keys[i] >> shift) & (kBuckets - 1)]++;
                spare[slot] = rows[i];
                spare_keys[slot] = keys[i];
            }
            std::memcpy(rows, spare, sizeof(std::uint32_t) * m);
            std::memcpy(keys, spare_keys, sizeof(std::uint32_t) * m);
        }
    }
};

// The round of a point: the trailing zeros of a hash of its coordinates
// (0.0 and -0.0 alike), at most kRounds - 1, so that about half the points
// are in round 0, a quarter in round 1, and so on.  Copies of a point share
// their round.  A hash of the bits, not of the row: the same points in
// another order get the same rounds.
inline int round_of(double x, double y) noexcept {
    const double xs = x + 0.0, ys = y + 0.0;  // -0.0 becomes 0.0
    std::uint64_t bx, by;
    std::memcpy(&bx, &xs, sizeof bx);
    std::memcpy(&by, &ys, sizeof by);
    std::uint64_t h = bx * 0x9e3779b97f4a7c15ull ^ (by + 0x632be59bd9b4e019ull);
    h ^= h >> 31;  // splitmix64's finaliser
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    int zeros = 0;
    while (zeros < kRounds - 1 && !((h >> zeros) & 1u)) ++zeros;
    return zeros;
}

}  // namespace

bool geom_delaunay_order(const double *xy, std::uint32_t n, std::uint32_t *order) noexcept {
    std::uint32_t *scratch =
        static_cast<std::uint32_t *>(std::malloc(sizeof(std::uint32_t) * 3 * (n + std::size_t{1})));
    Sorter *sorter = static_cast<Sorter *>(std::malloc(sizeof(Sorter)));
    if (scratch == nullptr || sorter == nullptr) {
        std::free(scratch);
        std::free(sorter);
        return false;
    }
    sorter->xy = xy;
    sorter->spare = scratch + (n + 1);
    sorter->spare_keys = scratch + 2 * (n + std::size_t{1});
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    sorter->order(order, scratch, n, 0);
    // Biased randomised insertion order (Amenta, Choi and Rote's BRIO): the
    // rounds in turn, the rarest first, each in Hilbert order.  Inserting a
    // random sample first bounds the expected work by O(n log n) whatever
    // the points (two long parallel runs of points cost O(n^2) flips in
    // plain curve order), while each round keeps the curve's locality.  A
    // stable counting sort by round of the order above.
    std::uint32_t counts[kRounds + 1] = {};
    std::uint32_t *rounds = scratch;  // the keys are no longer needed
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t row = order[i];
        const std::uint32_t r =
            static_cast<std::uint32_t>(kRounds - 1 - round_of(xy[2 * row], xy[2 * row + 1]));
        rounds[i] = r;
        ++counts[r + 1];
    }
    for (int r = 0; r < kRounds; ++r) counts[r + 1] += counts[r];
    std::uint32_t *spare = sorter->spare;
    for (std::uint32_t i = 0; i < n; ++i) spare[counts[rounds[i]]++] = order[i];
    std::memcpy(order, spare, sizeof(std::uint32_t) * n);
    std::free(scratch);
    std::free(sorter);
    return true;
}
