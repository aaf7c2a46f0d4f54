"""Containment by rational arithmetic: the slow, obviously correct reference.

``fractions.Fraction(x)`` is the exact value of a finite double, and sums and
products of Fractions are exact, so the edge value below is computed with
unbounded precision on the given doubles.  Its sign is also had, faster, from
Python integers: the doubles times one power of two (:func:`edge_sign`).  On
it rest containment in a polygon (:func:`inside`), the polygon's own check
(:func:`is_convex_ccw`) and point location in a triangle mesh (:func:`locate`);
:func:`inside_many` answers as :func:`inside` for polygons of many vertices.
"""

import math
from fractions import Fraction

import numpy as np


def edge_value(xi, yi, xj, yj, px, py):
    """(xi - xj)(py - yi) + (yj - yi)(px - xi), exactly (finite doubles only)."""
    xi, yi, xj, yj, px, py = map(Fraction, (xi, yi, xj, yj, px, py))
    return (xi - xj) * (py - yi) + (yj - yi) * (px - xi)


def as_integers(values):
    """Finite doubles as Python integers, every one multiplied by the same
    power of two 2^s (the least that makes them all integers), exactly.
    Scaling every coordinate by 2^s scales each edge value by 2^2s > 0, so
    the integers give the exact signs with no Fraction (whose gcd per
    operation made the oracle the slowest part of the suite)."""
    ratios = [v.as_integer_ratio() for v in values]
    shift = max(d for _, d in ratios).bit_length() - 1   # every d is a power of two
    return [n << (shift - (d.bit_length() - 1)) for n, d in ratios]


def edge_sign(xi, yi, xj, yj, px, py):
    """The sign (-1, 0 or 1) of edge_value, exactly (finite doubles only)."""
    xi, yi, xj, yj, px, py = as_integers((xi, yi, xj, yj, px, py))
    value = (xi - xj) * (py - yi) + (yj - yi) * (px - xi)
    return (value > 0) - (value < 0)


def inside(point, polygon):
    """True iff every exact edge value is <= 0; False for any NaN or infinity."""
    px, py = (float(c) for c in point)
    flat = [float(c) for v in polygon for c in v]
    if not all(math.isfinite(c) for c in (px, py, *flat)):
        return False
    px, py, *flat = as_integers([px, py] + flat)
    xs, ys = flat[0::2], flat[1::2]
    n = len(xs)
    for i in range(n):
        xi, yi, xj, yj = xs[i], ys[i], xs[(i + 1) % n], ys[(i + 1) % n]
        if (xi - xj) * (py - yi) + (yj - yi) * (px - xi) > 0:
            return False
    return True


def inside_many(points, polygon):
    """inside() for many points and a polygon of many vertices, the same
    answers sooner.  Each edge value is first rounded as doubles (NumPy, one
    IEEE operation each, in the edge value's order): e = fl(t1 + t2), its two
    products t1 and t2 each within a relative 2^-53 of the product of
    differences rounded within 2^-53 each.  So the exact value E lies within
    about 3 * 2^-53 (|t1| + |t2|) of e (nothing is subnormal above the floor
    below), and where |e| exceeds 8 * 2^-53 (|t1| + |t2|), E has e's sign.
    Only the other edge values, a few per point near the boundary, are
    decided by the integers of edge_sign."""
    points = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    polygon = np.asarray(polygon, dtype=np.float64).reshape(-1, 2)
    xs, ys = polygon[:, 0], polygon[:, 1]
    xj, yj = np.roll(xs, -1), np.roll(ys, -1)
    a, c = xs - xj, yj - ys
    out = np.zeros(len(points), dtype=bool)
    if not np.isfinite(polygon).all():
        return out
    rows = max(1, 2**16 // max(1, len(polygon)))
    with np.errstate(all="ignore"):
        for start in range(0, len(points), rows):
            p = points[start:start + rows]
            t1 = a[None] * (p[:, 1:2] - ys[None])
            t2 = c[None] * (p[:, 0:1] - xs[None])
            e = t1 + t2
            magnitude = np.abs(t1) + np.abs(t2)
            sure = (np.abs(e) > 8 * 2.0**-53 * magnitude) & (magnitude >= 2.0**-900)
            sure &= np.isfinite(magnitude)
            for row, (px, py) in enumerate(p.tolist()):
                if not (math.isfinite(px) and math.isfinite(py)):
                    continue
                if (sure[row] & (e[row] > 0)).any():
                    continue
                unsure = np.flatnonzero(~sure[row]).tolist()
                out[start + row] = all(
                    edge_sign(xs[i], ys[i], xj[i], yj[i], px, py) <= 0 for i in unsure)
    return out


def _on_segment(a, c, b):
    """c lies on the closed segment a - b (exactly)."""
    (ax, ay), (cx, cy), (bx, by) = a, c, b
    return (edge_sign(ax, ay, bx, by, cx, cy) == 0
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
            if k not in (i, (i + 1) % n) and not edge_sign(xi, yi, xj, yj, *ring[k]) < 0:
                return False
    return True


# --- point location in a triangle mesh ------------------------------------------
# A triangle contains a point when none of its three exact edge values has
# the sign opposite to its orientation: inside or on the boundary, for either
# orientation.  Collinear and non-finite triangles contain nothing, non-finite
# points are in nothing, and the lowest index wins.

def locate(points, triangles, query):
    """The lowest index of a closed triangle containing each point, or -1.

    Only triangles whose bounding box holds the point (exact comparisons of
    doubles) can contain it; each of those is decided exactly.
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
                    sides[t] = edge_sign(x1, y1, x2, y2, x3, y3)
                side = sides[t]
                if side != 0 and all(edge_sign(a, b, c, d, px, py) != -side
                                     for a, b, c, d in ((x1, y1, x2, y2), (x2, y2, x3, y3),
                                                        (x3, y3, x1, y1))):
                    answer = t
                    break
        answers.append(answer)
    return np.array(answers, dtype=np.int64)
