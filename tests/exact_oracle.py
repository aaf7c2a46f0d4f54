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
