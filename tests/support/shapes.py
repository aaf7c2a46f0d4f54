"""Shapes the tests place points on, and points moved off them by ulps."""

import math

import numpy as np


def regular(n, radius=1.0, centre=(0.0, 0.0), dtype=np.float64):
    """The n vertices of a regular polygon, counter-clockwise from angle 0,
    rounded to doubles (then to dtype): an (n, 2) array.  The C library's
    cos and sin through math, which every NumPy build calls alike."""
    cx, cy = centre
    return np.array([(cx + radius * math.cos(2 * math.pi * k / n),
                      cy + radius * math.sin(2 * math.pi * k / n)) for k in range(n)],
                    dtype=np.float64).reshape(n, 2).astype(dtype)


def nudge(value, ulps):
    """The double `ulps` units in the last place above (below, if negative) value."""
    for _ in range(abs(ulps)):
        value = math.nextafter(value, math.copysign(math.inf, ulps))
    return value


def nudged(points, ulps=(1, 2, 3)):
    """Each point, and copies moved by a few units in the last place along each axis."""
    points = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    out = [points]
    for n in ulps:
        for direction in (np.inf, -np.inf):
            for axis in (0, 1):
                moved = points.copy()
                for _ in range(n):
                    moved[:, axis] = np.nextafter(moved[:, axis], direction)
                out.append(moved)
    return np.concatenate(out)
