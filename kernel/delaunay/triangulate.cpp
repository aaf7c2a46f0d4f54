// Incremental Delaunay triangulation: random rounds in Hilbert order
// (order.h), the points at a working scale, a visibility walk from the last
// triangle, insertion into a triangle, onto an edge or outside the hull,
// and Lawson's flips with the exact, tie-broken in-circle test.
//
// Storage.  A triangle t has vertices vtx[3t + i] (positions in the sorted
// copy of the points, or kGhost) and, for its edge i from vertex i to
// vertex i + 1 (mod 3), the other side's half-edge adj[3t + i] = 3u + j:
// edge j of triangle u, the same two vertices the other way round.  Real
// triangles run counter-clockwise.  Outside each hull edge a -> b (seen from
// outside: the real triangle has b -> a) lies the ghost (a, b, kGhost), its
// edge 0 the hull edge; the ghosts link to each other round the hull
// through their edges 1 and 2.  With m points inserted there are exactly
// 2m - 2 triangles, ghosts included, so the arrays are allocated once.
//
// Why the walk ends.  From a real triangle it crosses an edge only when
// the point lies strictly on the far side; in a Delaunay triangulation
// (with the raised heights: a regular triangulation) that visibility walk
// never returns to a triangle it left, so it reaches the triangle that
// holds the point, or a ghost when the point lies strictly outside the
// hull.  The guard below turns a walk longer than the number of triangles
// into a failure rather than a hang; it cannot trigger.
//
// Why the flips are safe.  Only edges opposite the new point are tested.
// A flip replaces (x, y, p), (y, x, q) by (p, x, q), (p, q, y); it is made
// only when q lies inside the raised circle of (x, y, p), and then the
// quadrilateral x q y p is strictly convex: if it were not, one of its
// vertices would lie in the closed triangle of the other three, and on the
// strictly convex paraboloid that vertex's lift lies strictly below their
// plane, which is the opposite sign (the raise is infinitesimal and cannot
// turn a strict sign).  So every triangle stays counter-clockwise.
#include "delaunay/triangulate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "delaunay/order.h"
#include "delaunay/predicates.h"

namespace {

constexpr std::uint32_t kGhost = 0xffffffffu;
constexpr std::uint32_t kPollEvery = 4096;  // insertions between polls of the stop

inline std::uint32_t next3(std::uint32_t i) noexcept { return i == 2 ? 0 : i + 1; }
inline std::uint32_t prev3(std::uint32_t i) noexcept { return i == 0 ? 2 : i - 1; }

inline int exponent_bits(double v, std::uint64_t &fraction) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    fraction = b & ((std::uint64_t{1} << 52) - 1);
    return static_cast<int>((b >> 52) & 0x7ff);
}

inline double power_of_two(int k) noexcept {  // -1022 <= k <= 1023
    const std::uint64_t b = static_cast<std::uint64_t>(k + 1023) << 52;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The working scale 2^k = first * second by which the points are taken.
// Every sign the triangulation decides (orientations scale by 2^2k,
// in-circle determinants by 2^4k) and so every triangle is the same at any
// scale 2^k that is exact on every coordinate; only the filters' floors and
// overflows differ, and points far below 1 (a set near 1e-300) or far above
// (near 1e300) would take every sign the slow exact way.  So a set whose
// largest magnitude lies outside [2^-200, 2^200] is brought to [1, 2):
// scaling up is always exact (the largest stays below 2), scaling down only
// while every coordinate's lowest set bit stays at 2^-1074 or above, and it
// stops there.  The insertion order is drawn from the given points, so the
// rows are those of the unscaled set too.
void working_scale(const double *xy, std::int64_t count, double &first, double &second) noexcept {
    double largest = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        const double m = std::fabs(xy[i]);
        largest = m > largest ? m : largest;
    }
    if (largest == 0.0 || (largest >= 0x1p-200 && largest <= 0x1p200)) {
        return;
    }
    std::uint64_t fraction;
    const int biased = exponent_bits(largest, fraction);
    int high = biased - 1023;  // floor(log2 largest)
    if (biased == 0) {
        high = -1023;
        while (fraction >>= 1) ++high;
        high -= 51;
    }
    int k = -high;
    if (k < 0) {
        int lowest = high;  // the exponent of the lowest set bit of any coordinate
        for (std::int64_t i = 0; i < count; ++i) {
            if (xy[i] == 0.0) continue;
            const int e = exponent_bits(xy[i], fraction);
            std::uint64_t m = e == 0 ? fraction : (fraction | (std::uint64_t{1} << 52));
            int bit = (e == 0 ? -1074 : e - 1075);
            while (!(m & 1u)) {
                m >>= 1;
                ++bit;
            }
            lowest = bit < lowest ? bit : lowest;
        }
        k = k > -1074 - lowest ? k : -1074 - lowest;
        if (k >= 0) return;
    }
    // -1023 <= k <= 1074: two factors within a double's exponents.
    const int half = k / 2;
    first = power_of_two(half);
    second = power_of_two(k - half);
}

}  // namespace

struct GeomDelaunay {
    std::uint32_t n = 0;             // points
    double *pts = nullptr;           // 2n: the points in insertion order
    std::uint32_t *row = nullptr;    // n: each position's input row
    std::uint32_t *vtx = nullptr;    // 3 per triangle slot
    std::uint32_t *adj = nullptr;    // 3 per triangle slot
    std::uint32_t triangles = 0;     // slots in use
    std::uint32_t ghosts = 0;        // of which ghosts
    std::uint32_t *stack = nullptr;  // half-edges waiting for their flip test
    std::uint32_t stack_size = 0, stack_capacity = 0;
    GeomDelaunayTally tally;
    std::int64_t duplicates = 0;

    ~GeomDelaunay() {
        std::free(pts);
        std::free(row);
        std::free(vtx);
        std::free(adj);
        std::free(stack);
    }

    GeomLiftedPoint lifted(std::uint32_t v) const noexcept {
        return GeomLiftedPoint{pts[2 * v], pts[2 * v + 1], row[v]};
    }

    int orient(std::uint32_t a, std::uint32_t b, double x, double y) noexcept {
        return geom_orient(pts[2 * a], pts[2 * a + 1], pts[2 * b], pts[2 * b + 1], x, y,
                           tally.orientation);
    }

    bool is_ghost(std::uint32_t t) const noexcept { return vtx[3 * t + 2] == kGhost; }

    void link(std::uint32_t h, std::uint32_t g) noexcept {
        adj[h] = g;
        adj[g] = h;
    }

    void set(std::uint32_t t, std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
        vtx[3 * t] = a;
        vtx[3 * t + 1] = b;
        vtx[3 * t + 2] = c;
    }

    bool push(std::uint32_t h) noexcept {
        if (stack_size == stack_capacity) {
            const std::uint32_t capacity = stack_capacity * 2 + 64;
            void *grown = std::realloc(stack, sizeof(std::uint32_t) * capacity);
            if (grown == nullptr) {
                return false;
            }
            stack = static_cast<std::uint32_t *>(grown);
            stack_capacity = capacity;
        }
        stack[stack_size++] = h;
        return true;
    }

    bool legalize() noexcept;
    void first_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept;
    int insert(std::uint32_t p, std::uint32_t &start) noexcept;
    bool insert_outside(std::uint32_t p, std::uint32_t g, std::uint32_t &start) noexcept;
};

// Flips until every edge on the stack is locally Delaunay.  Each entry is
// edge i of a triangle (x, y, p) whose third vertex p is the new point.
bool GeomDelaunay::legalize() noexcept {
    while (stack_size > 0) {
        const std::uint32_t h = stack[--stack_size];
        const std::uint32_t t = h / 3, i = h % 3;
        const std::uint32_t o = adj[h];
        const std::uint32_t u = o / 3, j = o % 3;
        if (is_ghost(u)) {
            continue;  // a hull edge stays
        }
        const std::uint32_t x = vtx[3 * t + i], y = vtx[3 * t + next3(i)];
        const std::uint32_t p = vtx[3 * t + prev3(i)], q = vtx[3 * u + prev3(j)];
        const double *pp = pts + 2 * p, *qq = pts + 2 * q;
        const double *xx = pts + 2 * x, *yy = pts + 2 * y;
        int inside = geom_incircle(xx[0], xx[1], yy[0], yy[1], pp[0], pp[1], qq[0], qq[1], tally);
        if (inside == 0) {  // cocircular: the rows decide
            inside = geom_incircle_tie(lifted(x), lifted(y), lifted(p), lifted(q), tally);
        }
        if (inside < 0) {
            continue;
        }
        const std::uint32_t a = adj[3 * t + next3(i)];  // y -> p
        const std::uint32_t b = adj[3 * t + prev3(i)];  // p -> x
        const std::uint32_t c = adj[3 * u + next3(j)];  // x -> q
        const std::uint32_t d = adj[3 * u + prev3(j)];  // q -> y
        set(t, p, x, q);
        set(u, p, q, y);
        link(3 * t, b);
        link(3 * t + 1, c);
        link(3 * t + 2, 3 * u);
        link(3 * u + 1, d);
        link(3 * u + 2, a);
        if (!push(3 * t + 1) || !push(3 * u + 1)) {
            return false;
        }
    }
    return true;
}

void GeomDelaunay::first_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
    // a, b, c counter-clockwise; ghosts 1, 2, 3 outside a -> b, b -> c, c -> a.
    set(0, a, b, c);
    set(1, b, a, kGhost);
    set(2, c, b, kGhost);
    set(3, a, c, kGhost);
    link(0, 3);
    link(1, 6);
    link(2, 9);
    link(3 * 1 + 1, 3 * 3 + 2);  // (b, a): a -> G meets (a, c): G -> a
    link(3 * 3 + 1, 3 * 2 + 2);  // (a, c): c -> G meets (c, b): G -> c
    link(3 * 2 + 1, 3 * 1 + 2);  // (c, b): b -> G meets (b, a): G -> b
    triangles = 4;
    ghosts = 3;
}

// The point p outside the hull, strictly beyond the hull edge of ghost g:
// every ghost whose edge p sees strictly becomes a real triangle with p,
// and two new ghosts close the hull through p.
bool GeomDelaunay::insert_outside(std::uint32_t p, std::uint32_t g, std::uint32_t &start) noexcept {
    const double px = pts[2 * p], py = pts[2 * p + 1];
    std::uint32_t first = g, last = g;
    for (;;) {
        const std::uint32_t before = adj[3 * first + 2] / 3;  // (w, a0, G)
        if (before == last || orient(vtx[3 * before], vtx[3 * before + 1], px, py) <= 0) break;
        first = before;
    }
    for (;;) {
        const std::uint32_t after = adj[3 * last + 1] / 3;  // (ak, w, G)
        if (after == first || orient(vtx[3 * after], vtx[3 * after + 1], px, py) <= 0) break;
        last = after;
    }
    const std::uint32_t a0 = vtx[3 * first], ak = vtx[3 * last + 1];
    const std::uint32_t before_edge = adj[3 * first + 2], after_edge = adj[3 * last + 1];
    const std::uint32_t left = triangles, right = triangles + 1;
    triangles += 2;
    std::uint32_t t = first, previous = kGhost;
    for (;;) {
        const std::uint32_t following = adj[3 * t + 1] / 3;
        vtx[3 * t + 2] = p;  // (ai, ai+1, p)
        --ghosts;
        if (previous == kGhost) {
            link(3 * t + 2, 3 * left);
        } else {
            link(3 * t + 2, 3 * previous + 1);
        }
        if (!push(3 * t)) return false;
        if (t == last) break;
        previous = t;
        t = following;
    }
    link(3 * last + 1, 3 * right);
    set(left, a0, p, kGhost);
    set(right, p, ak, kGhost);
    ghosts += 2;
    link(3 * left + 1, 3 * right + 2);
    link(3 * left + 2, before_edge);
    link(3 * right + 1, after_edge);
    start = first;
    return legalize();
}

// Inserts the point at position p.  Returns 0 when inserted, 1 for a copy
// of a vertex (not inserted), -1 on failure (no memory, or a walk that
// does not end).  start: a real triangle to walk from, updated to one
// that has the new point.
int GeomDelaunay::insert(std::uint32_t p, std::uint32_t &start) noexcept {
    const double px = pts[2 * p], py = pts[2 * p + 1];
    std::uint32_t t = start;
    std::uint32_t entry = 3;  // the edge of t the walk came in by (3: none)
    int zero_edges = 0;
    std::uint32_t zero_edge = 0;
    for (std::uint32_t steps = 0;; ++steps) {
        if (steps > triangles) {
            return -1;
        }
        zero_edges = 0;
        std::uint32_t crossed = 3;
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t i = entry == 3 ? k : (entry + 1 + k) % 3;
            if (i == entry) {
                continue;
            }
            const int o = orient(vtx[3 * t + i], vtx[3 * t + next3(i)], px, py);
            if (o < 0) {
                crossed = i;
                break;
            }
            if (o == 0) {
                ++zero_edges;
                zero_edge = i;
            }
        }
        if (crossed == 3) {
            break;
        }
        const std::uint32_t h = adj[3 * t + crossed];
        t = h / 3;
        entry = h % 3;
        if (is_ghost(t)) {
            return insert_outside(p, t, start) ? 0 : -1;
        }
    }
    if (zero_edges >= 2) {
        ++duplicates;  // on two edges of a real triangle: its common vertex
        start = t;
        return 1;
    }
    if (zero_edges == 0) {
        const std::uint32_t a = vtx[3 * t], b = vtx[3 * t + 1], c = vtx[3 * t + 2];
        const std::uint32_t n1 = adj[3 * t + 1], n2 = adj[3 * t + 2];
        const std::uint32_t t1 = triangles, t2 = triangles + 1;
        triangles += 2;
        set(t, a, b, p);
        set(t1, b, c, p);
        set(t2, c, a, p);
        link(3 * t1, n1);
        link(3 * t2, n2);
        link(3 * t + 1, 3 * t1 + 2);
        link(3 * t1 + 1, 3 * t2 + 2);
        link(3 * t2 + 1, 3 * t + 2);
        start = t;
        if (!push(3 * t) || !push(3 * t1) || !push(3 * t2)) return -1;
        return legalize() ? 0 : -1;
    }
    // On edge i = x -> y of t (opposite z), shared with u (y, x, w); u may be a ghost.
    const std::uint32_t i = zero_edge;
    const std::uint32_t x = vtx[3 * t + i], y = vtx[3 * t + next3(i)], z = vtx[3 * t + prev3(i)];
    const std::uint32_t a = adj[3 * t + next3(i)], b = adj[3 * t + prev3(i)];
    const std::uint32_t o = adj[3 * t + i];
    const std::uint32_t u = o / 3, j = o % 3;
    const std::uint32_t w = vtx[3 * u + prev3(j)];
    const std::uint32_t c = adj[3 * u + next3(j)], d = adj[3 * u + prev3(j)];
    const bool ghost = w == kGhost;
    const std::uint32_t t1 = triangles, u1 = triangles + 1;
    triangles += 2;
    set(t, x, p, z);
    set(t1, p, y, z);
    set(u, y, p, w);
    set(u1, p, x, w);
    if (ghost) ++ghosts;
    link(3 * t, 3 * u1);
    link(3 * t + 1, 3 * t1 + 2);
    link(3 * t + 2, b);
    link(3 * t1, 3 * u);
    link(3 * t1 + 1, a);
    link(3 * u + 1, 3 * u1 + 2);
    link(3 * u + 2, d);
    link(3 * u1 + 1, c);
    start = t;
    if (!push(3 * t + 2) || !push(3 * t1 + 1)) return -1;
    if (!ghost && (!push(3 * u + 2) || !push(3 * u1 + 1))) return -1;
    return legalize() ? 0 : -1;
}

GeomDelaunay *geom_delaunay_build(const double *xy, std::int64_t n, const GeomStop *stop,
                                  int *status, std::int64_t *bad_row) noexcept {
    *bad_row = -1;
    for (std::int64_t i = 0; i < 2 * n; ++i) {
        const double v = xy[i];
        if (!(v - v == 0.0)) {  // NaN or infinite
            *status = kGeomDelaunayNotFinite;
            *bad_row = i / 2;
            return nullptr;
        }
    }
    if (n > kGeomDelaunayMaxPoints) {
        *status = kGeomDelaunayTooLarge;
        return nullptr;
    }
    if (n < 3) {
        *status = kGeomDelaunayTooFew;
        return nullptr;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    GeomDelaunay *d = static_cast<GeomDelaunay *>(std::malloc(sizeof(GeomDelaunay)));
    if (d == nullptr) {
        *status = kGeomDelaunayNoMemory;
        return nullptr;
    }
    new (d) GeomDelaunay();
    d->n = count;
    const std::size_t slots = 2 * static_cast<std::size_t>(count);
    d->pts = static_cast<double *>(std::malloc(sizeof(double) * 2 * count));
    d->row = static_cast<std::uint32_t *>(std::malloc(sizeof(std::uint32_t) * count));
    d->vtx = static_cast<std::uint32_t *>(std::malloc(sizeof(std::uint32_t) * 3 * slots));
    d->adj = static_cast<std::uint32_t *>(std::malloc(sizeof(std::uint32_t) * 3 * slots));
    if (d->pts == nullptr || d->row == nullptr || d->vtx == nullptr || d->adj == nullptr ||
        !geom_delaunay_order(xy, count, d->row)) {
        geom_delaunay_free(d);
        *status = kGeomDelaunayNoMemory;
        return nullptr;
    }
    double first = 1.0, second = 1.0;
    working_scale(xy, 2 * n, first, second);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t r = d->row[k];
        d->pts[2 * k] = xy[2 * r] * first * second;
        d->pts[2 * k + 1] = xy[2 * r + 1] * first * second;
    }
    // The first triangle: the first point, the first other point, the first
    // point off their line (each the lowest row among its copies: copies
    // share a round and a key, and the sorts are stable).
    const double *q = d->pts;
    std::uint32_t b = 1;
    while (b < count && q[2 * b] == q[0] && q[2 * b + 1] == q[1]) ++b;
    std::uint32_t c = b + 1;
    while (c < count && d->orient(0, b, q[2 * c], q[2 * c + 1]) == 0) ++c;
    if (c >= count) {
        // All on one line (or fewer than two distinct points): three distinct?
        bool third = false;
        for (std::uint32_t k = b + 1; k < count && !third && b < count; ++k) {
            third = !(q[2 * k] == q[0] && q[2 * k + 1] == q[1]) &&
                    !(q[2 * k] == q[2 * b] && q[2 * k + 1] == q[2 * b + 1]);
        }
        geom_delaunay_free(d);
        *status = third ? kGeomDelaunayCollinear : kGeomDelaunayTooFew;
        return nullptr;
    }
    if (d->orient(0, b, q[2 * c], q[2 * c + 1]) > 0) {
        d->first_triangle(0, b, c);
    } else {
        d->first_triangle(0, c, b);
    }
    std::uint32_t start = 0;
    for (std::uint32_t k = 1; k < count; ++k) {
        if (k == b || k == c) {
            continue;
        }
        if (stop != nullptr && k % kPollEvery == 0 && stop->poll(stop->context)) {
            geom_delaunay_free(d);
            *status = kGeomDelaunayStopped;
            return nullptr;
        }
        if (d->insert(k, start) < 0) {
            geom_delaunay_free(d);
            *status = kGeomDelaunayNoMemory;
            return nullptr;
        }
    }
    *status = kGeomDelaunayOk;
    return d;
}

std::int64_t geom_delaunay_count(const GeomDelaunay *d) noexcept {
    return static_cast<std::int64_t>(d->triangles) - d->ghosts;
}

void geom_delaunay_write(const GeomDelaunay *d, std::int64_t *out) noexcept {
    for (std::uint32_t t = 0; t < d->triangles; ++t) {
        if (d->vtx[3 * t + 2] == kGhost) {
            continue;
        }
        for (std::uint32_t i = 0; i < 3; ++i) {
            *out++ = d->row[d->vtx[3 * t + i]];
        }
    }
}

GeomDelaunayCounts geom_delaunay_counts(const GeomDelaunay *d) noexcept {
    GeomDelaunayCounts counts{};
    counts.orientations = d->tally.orientation.tests;
    counts.orientation_fallbacks = d->tally.orientation.fallbacks;
    counts.incircles = d->tally.incircle_tests;
    counts.incircle_fallbacks = d->tally.incircle_fallbacks;
    counts.incircle_ties = d->tally.incircle_ties;
    counts.duplicates = d->duplicates;
    return counts;
}

void geom_delaunay_free(GeomDelaunay *d) noexcept {
    if (d != nullptr) {
        d->~GeomDelaunay();
        std::free(d);
    }
}
