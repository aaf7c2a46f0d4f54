// The grid's axes and shape, and the rectangles of its cells (cells.h).
//
// The cell of a coordinate x is floor((x*s - lo*s) * per_cell), clamped to
// the last cell (axis_cell, index.h); s is a power of two that brings the
// box to a magnitude near 1 (so that nothing overflows, not even for a box
// from -DBL_MAX to DBL_MAX, and the width is never zero, not even among
// the subnormals).  Every step of that formula is a correctly rounded
// operation by a positive constant, so it never decreases as x grows: the
// doubles of one cell form an interval, found by bisection over the
// doubles (cell_starts), and the points of a cell a rectangle whose
// corners are doubles.
//
// Every operation on doubles below is rounded to nearest in the order
// written: the build sets -ffp-contract=off, and excess precision is
// refused (index.h).
#include "mesh_build/cells.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The exponent of the power of two that brings max(|lo|, |hi|) (> 0) into
// [0.5, 1), kept within [-1000, 1000] so that the scale is a normal double.
// Beyond that range the scaled box still has a width far from 0 and from
// overflow: below it (a box among the subnormals) its magnitude is at least
// 2^-1074 * 2^1000, above it at most 2^1024 * 2^-1000.
int axis_exponent(double lo, double hi) noexcept {
    int exponent = 0;
    std::frexp(std::fmax(std::fabs(lo), std::fabs(hi)), &exponent);
    return exponent < -1000 ? -1000 : (exponent > 1000 ? 1000 : exponent);
}

// The box's width along one axis as width * 2^exponent, the width in
// [2^-54, 4] (zero for a box of one column of vertices).  Only exact
// operations here: the grid's shape is the same on every platform.
double scaled_width(double lo, double hi, int &exponent) noexcept {
    exponent = axis_exponent(lo, hi);
    const double scale = std::ldexp(1.0, -exponent);
    return hi * scale - lo * scale;
}

// Doubles in the order of their values, as integers (-0.0 and 0.0 alike).
inline std::int64_t order_key(double v) noexcept {
    std::int64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b < 0 ? INT64_MIN - b : b;
}

inline double from_order_key(std::int64_t k) noexcept {
    const std::int64_t b = k < 0 ? INT64_MIN - k : k;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The key that is `step` keys from `from` towards `bound` (below it or
// above it), stopping at `bound`: keys of doubles of both signs can differ
// by more than INT64_MAX, so the gap is taken in unsigned arithmetic.
inline std::int64_t toward(std::int64_t from, std::int64_t bound, std::uint64_t step) noexcept {
    const std::uint64_t gap = bound > from
                                  ? static_cast<std::uint64_t>(bound) - static_cast<std::uint64_t>(from)
                                  : static_cast<std::uint64_t>(from) - static_cast<std::uint64_t>(bound);
    if (gap <= step) {
        return bound;
    }
    return bound > from ? static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + step)
                        : static_cast<std::int64_t>(static_cast<std::uint64_t>(from) - step);
}

// The starts of an axis's cells, as CellRanges describes them: first[i]
// for i <= cells, first[cells] just past hi.  Each start is found from a
// guess, the formula's inverse (within a few doubles of the start), by a
// bracket widened from it in steps that double, then bisection over the
// doubles within: a few evaluations of the cell each, not the 64 of a
// bisection from [lo, hi].  The guess decides only where the search
// begins; the start is the smallest double of [lo, hi] whose cell is at
// least i, whatever the guess.  cell(lo) is 0 (lo is the box's low end,
// or below it).
bool cell_starts(const Axis &axis, double lo, double hi, double *first) noexcept {
    first[0] = lo;
    if (clamped_cell(axis, hi) < axis.cells - 1) {
        return false;  // cannot happen: cell(hi) is the last cell
    }
    const std::int64_t low_key = order_key(lo), high_key = order_key(hi);
    for (std::int64_t i = 1; i < axis.cells; ++i) {
        double guess = axis.per_cell > 0.0
                           ? (static_cast<double>(i) / axis.per_cell + axis.low) / axis.scale
                           : lo;
        guess = guess >= lo ? (guess <= hi ? guess : hi) : lo;  // NaN: lo
        // cell(below) < i <= cell(above), below >= lo, above <= hi.
        std::int64_t below = low_key, above = high_key;
        const std::int64_t at = order_key(guess);
        if (at != low_key && clamped_cell(axis, guess) >= i) {
            above = at;
            for (std::uint64_t step = 1;; step *= 2) {
                const std::int64_t next = toward(above, low_key, step);
                if (next == low_key || clamped_cell(axis, from_order_key(next)) < i) {
                    below = next;
                    break;
                }
                above = next;
            }
        } else if (at != high_key) {
            below = at;
            for (std::uint64_t step = 1;; step *= 2) {
                const std::int64_t next = toward(below, high_key, step);
                if (next == high_key || clamped_cell(axis, from_order_key(next)) >= i) {
                    above = next;
                    break;
                }
                below = next;
            }
        }
        for (;;) {
            const std::uint64_t gap =
                static_cast<std::uint64_t>(above) - static_cast<std::uint64_t>(below);
            if (gap <= 1) {
                break;
            }
            const std::int64_t mid = below + static_cast<std::int64_t>(gap / 2);
            (clamped_cell(axis, from_order_key(mid)) >= i ? above : below) = mid;
        }
        first[i] = from_order_key(above);
    }
    first[axis.cells] = from_order_key(order_key(hi) + 1);
    return true;
}

}  // namespace

namespace mesh_index {

Axis make_axis(double lo, double hi, std::int64_t cells) noexcept {
    Axis axis;
    axis.scale = std::ldexp(1.0, -axis_exponent(lo, hi));
    axis.low = lo * axis.scale;
    const double width = hi * axis.scale - axis.low;
    axis.cells = cells;
    // A width of zero (one column of vertices) puts everything in cell 0.
    axis.per_cell = width > 0.0 ? static_cast<double>(cells) / width : 0.0;
    return axis;
}

double grid_columns(const GeomMesh &mesh, double cells) noexcept {
    return grid_columns(mesh.xmin, mesh.xmax, mesh.ymin, mesh.ymax, cells);
}

double grid_columns(double x0, double x1, double y0, double y1, double cells) noexcept {
    int ex = 0, ey = 0;
    const double wx = scaled_width(x0, x1, ex);
    const double wy = scaled_width(y0, y1, ey);
    if (!(wx > 0.0 && wy > 0.0)) {  // one column or one row of vertices
        return wx > 0.0 ? cells : 1.0;
    }
    // cells * (wx / wy) * 2^(ex - ey), its square root taken with an even
    // power of two: at most 2^34 * 2^57 * 2 inside the root, nothing overflows.
    int shift = ex - ey;
    double product = cells * (wx / wy);
    if (shift % 2 != 0) {
        product *= 2.0;
        shift -= 1;
    }
    const double wanted = std::ldexp(std::sqrt(product), shift / 2);
    return std::fmin(std::fmax(std::round(wanted), 1.0), cells);
}

void sorting_grid(GeomMesh &mesh, const double *xy, std::int64_t v) noexcept {
    double x0 = mesh.xmin, x1 = mesh.xmax, y0 = mesh.ymin, y1 = mesh.ymax;
    // The quantiles of a sample of the vertices, every step-th (at most
    // kSortSample of them): the grid decides how fast a sorted query is,
    // never its answer, and a sample's quantiles serve as well.
    constexpr std::int64_t kSortSample = std::int64_t{1} << 14;
    const std::int64_t step = v > kSortSample ? v / kSortSample : 1;
    const std::int64_t most = v / step + 1;
    RangesBlock block(static_cast<double *>(std::malloc(static_cast<std::size_t>(2 * most) * 8)),
                      &std::free);
    if (block != nullptr && mesh.usable > 0) {
        double *const xs = block.get(), *const ys = xs + most;
        std::int64_t n = 0;
        for (std::int64_t i = 0; i < v; i += step) {
            const double x = xy[2 * i], y = xy[2 * i + 1];
            if (in_box(mesh, x, y)) {
                xs[n] = x;
                ys[n++] = y;
            }
        }
        // The 1/1024 and 1 - 1/1024 quantiles of each coordinate.
        const std::int64_t low = n / 1024, high = n - 1 - n / 1024;
        const auto at = [](double *values, std::int64_t count, std::int64_t k) {
            // A comparator of this file's own (a lambda: internal linkage), so
            // that no instantiation of the library's templates on double is
            // exported from the module when they are not inlined (-O0).
            std::nth_element(values, values + k, values + count,
                             [](double a, double b) { return a < b; });
            return values[k];
        };
        if (n > 0) {
            const double lx = at(xs, n, low), hx = at(xs, n, high);
            const double ly = at(ys, n, low), hy = at(ys, n, high);
            if (hx > lx) {
                x0 = lx;
                x1 = hx;
            }
            if (hy > ly) {
                y0 = ly;
                y1 = hy;
            }
        }
    }
    const double cells =
        std::fmin(static_cast<double>(kSortCells), std::fmax(3.0 * static_cast<double>(mesh.usable), 1.0));
    const std::int64_t columns = static_cast<std::int64_t>(grid_columns(x0, x1, y0, y1, cells));
    const std::int64_t rows = static_cast<std::int64_t>(
        std::fmax(std::floor(cells / static_cast<double>(columns)), 1.0));
    mesh.sort_x = make_axis(x0, x1, columns);
    mesh.sort_y = make_axis(y0, y1, rows);
}

bool cell_ranges(const GeomMesh &mesh, RangesBlock &block, CellRanges &ranges) noexcept {
    return cell_ranges(mesh.x, mesh.xmin, mesh.xmax, mesh.y, mesh.ymin, mesh.ymax, block, ranges);
}

bool cell_ranges(const Axis &x, double x0, double x1, const Axis &y, double y0, double y1,
                 RangesBlock &block, CellRanges &ranges) noexcept {
    const std::size_t nx = static_cast<std::size_t>(x.cells + 1);
    const std::size_t ny = static_cast<std::size_t>(y.cells + 1);
    block.reset(static_cast<double *>(std::malloc((3 * nx + 2 * ny) * 8)));
    if (block == nullptr) {
        return false;
    }
    double *const xs = block.get(), *const xe = xs + nx, *const ys = xe + nx, *const ye = ys + ny;
    double *const xm = ye + ny;
    if (!cell_starts(x, x0, x1, xs) || !cell_starts(y, y0, y1, ys)) {
        block.reset();
        return false;
    }
    for (std::size_t i = 0; i + 1 < nx; ++i) {
        xe[i] = from_order_key(order_key(xs[i + 1]) - 1);
        xm[i] = xs[i] + (xe[i] - xs[i]) * 0.5;
    }
    // Past the last column, values that the fill reads two columns at
    // a time and ignores.
    xe[nx - 1] = xm[nx - 1] = xs[nx - 1];
    for (std::size_t i = 0; i + 1 < ny; ++i) {
        ye[i] = from_order_key(order_key(ys[i + 1]) - 1);
    }
    ranges = {xs, ys, xe, ye, xm};
    return true;
}

}  // namespace mesh_index
