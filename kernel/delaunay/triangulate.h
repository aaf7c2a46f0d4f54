// The Delaunay triangulation of points in the plane, decided exactly.
//
// For V points (all finite) it gives the triangles of the Delaunay
// triangulation of the distinct points (distinct as doubles: 0.0 and -0.0
// are one point), each counter-clockwise and non-degenerate, its three
// vertices given by their rows in the input:
//   - every distinct point is a vertex, by the lowest row among its copies;
//     the other copies are vertices of no triangle;
//   - the triangles tile the convex hull, and every point on a hull edge is
//     a vertex;
//   - no vertex lies strictly inside any triangle's circumcircle;
//   - ties (four or more cocircular points) are broken by the points' rows
//     (delaunay/predicates.h), so the triangles depend on the points alone.
// The rows of the result, and the order of the vertices within each, are
// a function of the input's bits alone: every decision is an exact sign or
// an integer comparison, and no step depends on the instruction set, the
// compiler's library or the number of threads.
//
// The method: points in random rounds, each in Hilbert order
// (delaunay/order.h), each point inserted by a walk from the triangle of
// the one before and made Delaunay again by edge flips (Lawson's), with
// ghost triangles outside the hull.  Expected O(V log V) flips for any
// points; about half a microsecond per point for spread ones.
#ifndef TESSARINTH_KERNEL_DELAUNAY_TRIANGULATE_H
#define TESSARINTH_KERNEL_DELAUNAY_TRIANGULATE_H

#include <cstdint>

#include "base/stop.h"

// The build's stop (base/stop.h): its poll is called every few thousand
// insertions, from the thread that builds; true stops the build, which then
// reports kGeomDelaunayStopped and frees what it took.

enum GeomDelaunayStatus : int {
    kGeomDelaunayOk = 0,
    kGeomDelaunayNotFinite = 1,  // a NaN or infinite coordinate: *bad_row names the first row
    kGeomDelaunayTooFew = 2,     // fewer than three distinct points
    kGeomDelaunayCollinear = 3,  // three or more distinct points, all on one line
    kGeomDelaunayTooLarge = 4,   // more than kGeomDelaunayMaxPoints points
    kGeomDelaunayNoMemory = 5,   // an allocation failed; nothing is left allocated
    kGeomDelaunayStopped = 6,    // the stop's poll returned true
};

// The most points of one triangulation (vertices and triangles are kept in
// 32 bits: 2 V triangles of 3 edges each).
constexpr std::int64_t kGeomDelaunayMaxPoints = 0x20000000;

// Counts of what the predicates did, for tests and benchmarks.
struct GeomDelaunayCounts {
    std::int64_t orientations;           // orientation signs
    std::int64_t orientation_fallbacks;  // of which computed exactly
    std::int64_t incircles;              // in-circle signs
    std::int64_t incircle_fallbacks;     // of which computed exactly
    std::int64_t incircle_ties;          // of which exactly zero, decided by the rows
    std::int64_t duplicates;             // points that were copies of an earlier one
};

struct GeomDelaunay;

// Triangulates the points (xy[2i], xy[2i + 1]), i < n.  Returns null with
// *status set on failure (and *bad_row for a non-finite coordinate).
// stop: null, or polled as described above.
GeomDelaunay *geom_delaunay_build(const double *xy, std::int64_t n, const GeomStop *stop,
                                  int *status, std::int64_t *bad_row) noexcept;

// The number of triangles, T.
std::int64_t geom_delaunay_count(const GeomDelaunay *triangulation) noexcept;

// Writes the triangles' vertex rows into out[0 .. 3 T).
void geom_delaunay_write(const GeomDelaunay *triangulation, std::int64_t *out) noexcept;

GeomDelaunayCounts geom_delaunay_counts(const GeomDelaunay *triangulation) noexcept;

void geom_delaunay_free(GeomDelaunay *triangulation) noexcept;

#endif  // TESSARINTH_KERNEL_DELAUNAY_TRIANGULATE_H
