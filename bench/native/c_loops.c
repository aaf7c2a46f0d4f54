/* The limit for the array benchmark: plain C loops over contiguous float64
 * arrays, the same arithmetic as the kernel's formulas written the way a C
 * programmer would write it for one fixed memory layout.
 *
 * Built by bench/arrays.py (lib/array_methods.py, lib/common.py) with -O3
 * -march=native -ffp-contract=off and loaded with ctypes; never shipped.  -ffp-contract=off keeps every product
 * and sum its own rounded operation, so these loops give the kernel's bits
 * and the comparison is between two ways of computing the same numbers, not
 * between two different results.  -march=native lets the compiler vectorise
 * across points with whatever the machine has: this is as fast as a plain
 * loop gets here, the bar the array package is measured against.
 *
 * Layouts are those of the NumPy arrays the benchmark passes: points (m, 2)
 * interleaved x, y; one polygon (n, 2) interleaved; one polygon per point
 * (m, n, 2); one line (2, 2) as x1, y1, x2, y2; one line per point (m, 2, 2);
 * one triangle per point (m, 3, 3) as x, y, z per vertex.  Truth results are
 * one byte each, like NumPy's bool.
 *
 * Every function takes its two inputs in the order of the tessarinth
 * function it stands beside, then the number of points m, then (polygons
 * only) the number of vertices n, then the output.
 */
#include <math.h>
#include <stdint.h>

/* Containment by scanning the edges of the counter-clockwise polygon at
 * `poly`: vertex 0 -> 1, ..., n-1 -> 0.  A point is rejected by the first
 * edge value that is not <= 0 (so a NaN rejects too). */
static inline uint8_t scan(double px, double py, const double *poly, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const int64_t j = (i + 1 == n) ? 0 : i + 1;
        const double xi = poly[2 * i], yi = poly[2 * i + 1];
        const double xj = poly[2 * j], yj = poly[2 * j + 1];
        const double e = (xi - xj) * (py - yi) + (yj - yi) * (px - xi);
        if (!(e <= 0.0)) {
            return 0;
        }
    }
    return 1;
}

/* One polygon for all m points. */
void pip_one(const double *points, const double *poly, int64_t m, int64_t n,
             uint8_t *out) {
    for (int64_t k = 0; k < m; ++k) {
        out[k] = scan(points[2 * k], points[2 * k + 1], poly, n);
    }
}

/* Polygon k (n vertices) for point k. */
void pip_each(const double *points, const double *polys, int64_t m, int64_t n,
              uint8_t *out) {
    for (int64_t k = 0; k < m; ++k) {
        out[k] = scan(points[2 * k], points[2 * k + 1], polys + 2 * n * k, n);
    }
}

/* Normalised signed distance from one line: the unit normal does not depend
 * on the point, so it is computed once, as anyone writing this loop by hand
 * would.  Per point only the two differences, two products and a sum remain:
 * the same operations, in the same order, as the plain formula. */
void distance_one(const double *line, const double *points, int64_t m,
                  double *out) {
    const double x1 = line[0], y1 = line[1], x2 = line[2], y2 = line[3];
    const double nx = y2 - y1;
    const double ny = x1 - x2;
    const double length = sqrt(nx * nx + ny * ny);
    const double ux = nx / length;
    const double uy = ny / length;
    for (int64_t k = 0; k < m; ++k) {
        out[k] = (points[2 * k] - x1) * ux + (points[2 * k + 1] - y1) * uy;
    }
}

/* The same, written as a call of the whole formula per point with the line
 * read through its pointer each time.  The output could alias the line, so
 * the compiler may not hoist the normal out of the loop: this is what one
 * line costs when its normal is recomputed for every point.  Not the limit;
 * it shows how much of a gap to distance_one that recomputation explains. */
void distance_one_per_point(const double *line, const double *points, int64_t m,
                            double *out) {
    for (int64_t k = 0; k < m; ++k) {
        const double x1 = line[0], y1 = line[1], x2 = line[2], y2 = line[3];
        const double nx = y2 - y1;
        const double ny = x1 - x2;
        const double length = sqrt(nx * nx + ny * ny);
        out[k] = (points[2 * k] - x1) * (nx / length)
                 + (points[2 * k + 1] - y1) * (ny / length);
    }
}

/* Normalised signed distance, line k for point k: the whole formula per
 * point. */
void distance_each(const double *lines, const double *points, int64_t m,
                   double *out) {
    for (int64_t k = 0; k < m; ++k) {
        const double *line = lines + 4 * k;
        const double x1 = line[0], y1 = line[1], x2 = line[2], y2 = line[3];
        const double nx = y2 - y1;
        const double ny = x1 - x2;
        const double length = sqrt(nx * nx + ny * ny);
        out[k] = (points[2 * k] - x1) * (nx / length)
                 + (points[2 * k + 1] - y1) * (ny / length);
    }
}

/* Height at point k of the plane through triangle k, by barycentric
 * coordinates. */
void triangle_each(const double *points, const double *triangles, int64_t m,
                   double *out) {
    for (int64_t k = 0; k < m; ++k) {
        const double px = points[2 * k], py = points[2 * k + 1];
        const double *t = triangles + 9 * k;
        const double x1 = t[0], y1 = t[1], z1 = t[2];
        const double x2 = t[3], y2 = t[4], z2 = t[5];
        const double x3 = t[6], y3 = t[7], z3 = t[8];
        const double det = (y1 - y3) * (x3 - x2) + (y2 - y3) * (x1 - x3);
        const double l1 = ((px - x3) * (y2 - y3) + (py - y3) * (x3 - x2)) / det;
        const double l2 = ((y3 - y1) * (px - x3) + (py - y3) * (x1 - x3)) / det;
        const double l3 = (1.0 - l1) - l2;
        out[k] = (l1 * z1 + l2 * z2) + l3 * z3;
    }
}

/* Containment in one polygon without a branch per edge: every edge is tested
 * for every point, the verdicts ANDed together, a chunk of points at a time
 * so that the loop over the chunk vectorises across points and its points
 * stay in the first-level cache while the edges pass over them.  The bar for
 * few vertices, where the early exit of pip_one saves little and its branch
 * per edge costs more than the test.  bench/isa_loops.py builds this file
 * once per instruction set (SSE2, AVX2, AVX-512; never FMA) to compare each
 * with the array package's loops for the same set. */
void pip_one_branch_free(const double *points, const double *poly, int64_t m, int64_t n,
                         uint8_t *out) {
    enum { CHUNK = 256 };
    for (int64_t k0 = 0; k0 < m; k0 += CHUNK) {
        const int64_t c = m - k0 < CHUNK ? m - k0 : CHUNK;
        const double *p = points + 2 * k0;
        int64_t keep[CHUNK];
        for (int64_t k = 0; k < c; ++k) {
            keep[k] = 1;
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t j = (i + 1 == n) ? 0 : i + 1;
            const double xi = poly[2 * i], yi = poly[2 * i + 1];
            const double ex = xi - poly[2 * j], ey = poly[2 * j + 1] - yi;
            for (int64_t k = 0; k < c; ++k) {
                const double e = ex * (p[2 * k + 1] - yi) + ey * (p[2 * k] - xi);
                keep[k] &= e <= 0.0; /* a NaN rejects */
            }
        }
        for (int64_t k = 0; k < c; ++k) {
            out[k0 + k] = (uint8_t)keep[k];
        }
    }
}

/* Polygon k (n vertices) for point k, without the early exit of pip_each:
 * every edge is tested and the verdicts ANDed, so no branch depends on the
 * data and nothing mispredicts.  The bar for a polygon per point with few
 * vertices (bench/isa_loops.py builds it for each instruction set beside
 * pip_one_branch_free). */
void pip_each_branch_free(const double *points, const double *polys, int64_t m, int64_t n,
                          uint8_t *out) {
    for (int64_t k = 0; k < m; ++k) {
        const double px = points[2 * k], py = points[2 * k + 1];
        const double *poly = polys + 2 * n * k;
        uint8_t keep = 1;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t j = (i + 1 == n) ? 0 : i + 1;
            const double xi = poly[2 * i], yi = poly[2 * i + 1];
            const double e = (xi - poly[2 * j]) * (py - yi) + (poly[2 * j + 1] - yi) * (px - xi);
            keep &= e <= 0.0; /* a NaN rejects */
        }
        out[k] = keep;
    }
}
