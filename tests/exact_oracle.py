"""Exact containment by rational arithmetic: the slow, obviously correct reference.

``fractions.Fraction(x)`` is the exact value of a finite double, and sums and
products of Fractions are exact, so the edge value below is computed with
unbounded precision on the given doubles.
"""

import math
from fractions import Fraction


def edge_value(xi, yi, xj, yj, px, py):
    """(xi - xj)(py - yi) + (yj - yi)(px - xi), exactly (finite doubles only)."""
    xi, yi, xj, yj, px, py = map(Fraction, (xi, yi, xj, yj, px, py))
    return (xi - xj) * (py - yi) + (yj - yi) * (px - xi)


def inside(point, polygon):
    """True iff every exact edge value is <= 0; False for any NaN or infinity."""
    px, py = (float(c) for c in point)
    vertices = [(float(x), float(y)) for x, y in polygon]
    if not all(math.isfinite(c) for c in (px, py, *(c for v in vertices for c in v))):
        return False
    n = len(vertices)
    for i in range(n):
        xi, yi = vertices[i]
        xj, yj = vertices[(i + 1) % n]
        if edge_value(xi, yi, xj, yj, px, py) > 0:
            return False
    return True


def _on_segment(a, c, b):
    """c lies on the closed segment a - b (exactly)."""
    (ax, ay), (cx, cy), (bx, by) = a, c, b
    return (edge_value(ax, ay, bx, by, cx, cy) == 0
            and min(ax, bx) <= cx <= max(ax, bx) and min(ay, by) <= cy <= max(ay, by))


def canonical(polygon):
    """The vertices left once every vertex equal to its predecessor (the
    closing one included) and every vertex on the segment between its
    neighbours is dropped, one at a time, until none is left to drop."""
    ring = [(float(x), float(y)) for x, y in polygon]
    k, unchanged = 0, 0  # vertices looked at since the last drop
    while len(ring) > 1 and unchanged < len(ring):
        k %= len(ring)
        before, here, after = ring[k - 1], ring[k], ring[(k + 1) % len(ring)]
        if here == before or (len(ring) >= 3 and _on_segment(before, here, after)):
            del ring[k]
            k, unchanged = k - 1, 0  # the one before has a new neighbour
        else:
            k, unchanged = k + 1, unchanged + 1
    return ring


def is_convex_ccw(polygon):
    """True iff the canonical form has three or more vertices and every one
    of them lies strictly left of every edge it is not an end of: strictly
    convex, counter-clockwise, winding once (a pentagram has vertices on
    both sides of its edges).  False for any NaN or infinity."""
    if not all(math.isfinite(float(c)) for v in polygon for c in v):
        return False
    ring = canonical(polygon)
    n = len(ring)
    if n < 3:
        return False
    for i in range(n):
        (xi, yi), (xj, yj) = ring[i], ring[(i + 1) % n]
        for k in range(n):
            if k not in (i, (i + 1) % n) and not edge_value(xi, yi, xj, yj, *ring[k]) < 0:
                return False
    return True
