// Containment of a block of points in a prepared polygon (polygon.h), by the
// route its preparation chose: the one entry the array loops call.
//
// Static inline and always inlined, as the block routines it calls
// (scan.h, exact_block.h, rounded_fan_block.h): the array loops compile it
// once per instruction set.
#ifndef TESSARINTH_KERNEL_POLYGON_BLOCK_H
#define TESSARINTH_KERNEL_POLYGON_BLOCK_H

#include <cstdint>

#include "base/exact_sign.h"
#include "base/formulas.h"
#include "base/vector.h"
#include "polygon/exact_block.h"
#include "polygon/polygon.h"
#include "polygon/prepared.h"
#include "polygon/rounded_fan_block.h"
#include "polygon/scan.h"

// The number of points the block routines take at once: enough for the
// loops over a block to fill the vector registers several times over, and
// a whole number of the default block scan's groups (32 with AVX-512).
constexpr int kGeomBlock = kGeomScanPoints > 16 ? kGeomScanPoints : 16;

// The fan searches (exact and default) take a block in parts of this many
// points: their lockstep steps keep per-point state (ranges, bounds, edge
// values) that outgrows the registers in larger parts.
constexpr int kGeomSearchBlock = 16;
static_assert(kGeomBlock % kGeomSearchBlock == 0, "whole parts");
static_assert(kGeomPolygonSlicePoints % kGeomBlock == 0, "slices of whole blocks");

// A polygon first met with fewer points than this is answered point by
// point (loops.h); the same for every instruction set, so that every set
// takes the same routes.
constexpr int kGeomPreparePoints = 16;

// inside[k] for the points (px[k], py[k]), k < kGeomBlock, of which the
// first `valid` count (the rest pad the block: copies of a real point, so
// that they take the same route; the fan searches skip the parts of the
// block that hold padding only, and leave their verdicts unset).  The answers are those of the per-point
// functions on the original polygon: geom_point_in_polygon_strided for the
// rounded route, geom_point_in_polygon_exact for the exact ones.
GEOM_BLOCK_INLINE void geom_block_in_prepared(const GeomPreparedPolygon &polygon,
                                              const double *px, const double *py,
                                              int valid, unsigned char *inside,
                                              GeomExactCounts &counts) noexcept {
    switch (polygon.route) {
    case GeomRoute::all_inside:
    case GeomRoute::none_inside: {
        const unsigned char answer = polygon.route == GeomRoute::all_inside ? 1 : 0;
        for (int k = 0; k < kGeomBlock; ++k) {
            inside[k] = answer;
        }
        counts.scan_points += valid;
        return;
    }
    case GeomRoute::rounded: {
        const bool undecided =
            geom_block_in_polygon<kGeomBlock>(px, py, polygon.vx, polygon.vy, polygon.ex,
                                              polygon.ey, polygon.n, polygon.bounded, inside);
        for (int k = 0; undecided && k < valid; ++k) {
            if (inside[k] == 2) {  // not rejected, and a coordinate beyond the scan's limit
                inside[k] = static_cast<unsigned char>(geom_point_in_polygon_strided(
                    px[k], py[k], reinterpret_cast<const char *>(polygon.vx),
                    reinterpret_cast<const char *>(polygon.vy), sizeof(double), polygon.n));
            }
        }
        counts.scan_points += valid;
        return;
    }
    case GeomRoute::rounded_fan: {
        // Only the parts that hold real points: a short row (16 points of a
        // (k, 16) array, say) costs one part, not a whole block of 32.
        int undecided = 0;
        for (int h = 0; h < valid; h += kGeomSearchBlock) {
            undecided += geom_block_in_rounded_fan<kGeomSearchBlock>(polygon, px + h, py + h,
                                                                     inside + h, counts);
        }
        std::int64_t scanned = 0;
        for (int k = 0; undecided != 0 && k < valid; ++k) {
            if (inside[k] == 2) {  // near the boundary outside, or not finite
                inside[k] = static_cast<unsigned char>(geom_point_in_polygon_strided(
                    px[k], py[k], reinterpret_cast<const char *>(polygon.vx),
                    reinterpret_cast<const char *>(polygon.vy), sizeof(double), polygon.n));
                ++scanned;
            }
        }
        counts.fan_points += valid - scanned;
        counts.scan_points += scanned;
        return;
    }
    case GeomRoute::exact_scan: {
        const int undecided = geom_block_in_polygon_exact<kGeomBlock>(
            px, py, polygon.vx, polygon.vy, polygon.ex, polygon.ey, polygon.n,
            polygon.scale, inside, counts.filtered);
        for (int k = 0; undecided != 0 && k < valid; ++k) {
            if (inside[k] == 2) {  // a sign the bound could not prove
                inside[k] = static_cast<unsigned char>(
                    geom_prepared_scan_exact(px[k], py[k], polygon, counts));
            }
        }
        counts.scan_points += valid;
        return;
    }
    case GeomRoute::exact_fan:
        for (int h = 0; h < valid; h += kGeomSearchBlock) {  // the parts with real points
            geom_block_in_convex_fan<kGeomSearchBlock>(polygon, px + h, py + h, inside + h, counts);
        }
        counts.fan_points += valid;
        return;
    }
}

#endif  // TESSARINTH_KERNEL_POLYGON_BLOCK_H
