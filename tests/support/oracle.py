"""Containment by rational arithmetic: the slow, obviously correct reference.

``fractions.Fraction(x)`` is the exact value of a finite double, and sums and
products of Fractions are exact, so the edge value below is computed with
unbounded precision on the given doubles.  On it rest containment in a
polygon (:func:`inside`), the polygon's own check (:func:`is_convex_ccw`)
and point location in a triangle mesh (:func:`locate`).
"""

import math
from fractions import Fraction

import numpy as np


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


# --- point location in a triangle mesh ------------------------------------------
# A triangle contains a point when none of its three exact edge values has
# the sign opposite to its orientation: inside or on the boundary, for either
# orientation.  Collinear and non-finite triangles contain nothing, non-finite
# points are in nothing, and the lowest index wins.

def sign(value):
    return (value > 0) - (value < 0)


def locate(points, triangles, query):
    """The lowest index of a closed triangle containing each point, or -1.

    Only triangles whose bounding box holds the point (exact comparisons of
    doubles) can contain it; each of those is decided with Fractions.
    """
    points = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    triangles = np.asarray(triangles, dtype=np.int64).reshape(-1, 3)
    query = np.asarray(query, dtype=np.float64).reshape(-1, 2)
    xs, ys = points[triangles, 0], points[triangles, 1]  # (T, 3)
    finite = np.isfinite(xs).all(axis=1) & np.isfinite(ys).all(axis=1)
    with np.errstate(invalid="ignore"):
        low_x, high_x = xs.min(axis=1, initial=np.inf), xs.max(axis=1, initial=-np.inf)
        low_y, high_y = ys.min(axis=1, initial=np.inf), ys.max(axis=1, initial=-np.inf)
    sides = {}
    answers = []
    for px, py in query.tolist():
        answer = -1
        if math.isfinite(px) and math.isfinite(py):
            near = finite & (low_x <= px) & (px <= high_x) & (low_y <= py) & (py <= high_y)
            for t in np.flatnonzero(near).tolist():
                (x1, x2, x3), (y1, y2, y3) = xs[t].tolist(), ys[t].tolist()
                if t not in sides:
                    sides[t] = sign(edge_value(x1, y1, x2, y2, x3, y3))
                side = sides[t]
                if side != 0 and all(sign(edge_value(a, b, c, d, px, py)) != -side
                                     for a, b, c, d in ((x1, y1, x2, y2), (x2, y2, x3, y3),
                                                        (x3, y3, x1, y1))):
                    answer = t
                    break
        answers.append(answer)
    return np.array(answers, dtype=np.int64)
