// The order in which the triangulation inserts its points: in random
// rounds (about half the points in the last, a quarter in the one before,
// and so on), each round along a Hilbert curve over the points' bounding
// box, so that each point lands near the one before it and the walk to it
// is short, while the rounds bound the expected number of flips.
//
// The order is a function of the points' bits alone: keys from IEEE double
// operations in a fixed order (no contraction), a stable radix sort by key,
// ties in row order; runs of many points with one key (a cluster far
// smaller than the box) are ordered again along a curve over their own box;
// then a stable sort by round, each point's round drawn from a hash of its
// coordinates.  Copies of a point share key and round, so the lowest row
// among them comes first.
#ifndef TESSARINTH_KERNEL_DELAUNAY_ORDER_H
#define TESSARINTH_KERNEL_DELAUNAY_ORDER_H

#include <cstdint>

// Writes into order[0 .. n) the rows 0 .. n - 1 of the points
// (xy[2i], xy[2i + 1]) (all finite) in Hilbert order.  Returns false (order
// untouched) when the scratch it needs cannot be allocated.
bool geom_delaunay_order(const double *xy, std::uint32_t n, std::uint32_t *order) noexcept;

#endif  // TESSARINTH_KERNEL_DELAUNAY_ORDER_H
