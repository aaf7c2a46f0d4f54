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


def random_angles(n, seed, radius=1.0, centre=(0.0, 0.0)):
    """Up to n vertices on a circle at sorted random angles (the distinct
    ones), rounded to doubles: strictly convex for the sizes the tests use,
    with some very short edges and nearly collinear vertices among them."""
    rng = np.random.default_rng(seed)
    angles = np.unique(rng.uniform(0.0, 2.0 * math.pi, n))
    return np.stack([centre[0] + radius * np.cos(angles),
                     centre[1] + radius * np.sin(angles)], axis=1)


def off_by_an_ulp(polygon, seed):
    """Each coordinate moved an ulp up, down or not at all, at random."""
    rng = np.random.default_rng(seed)
    polygon = np.asarray(polygon, dtype=np.float64)
    moves = rng.integers(-1, 2, polygon.shape)
    return np.where(moves > 0, np.nextafter(polygon, np.inf),
                    np.where(moves < 0, np.nextafter(polygon, -np.inf), polygon))


def collinear_runs(polygon, every, ulps=(4, 6, 4)):
    """A run of vertices inserted along every `every`-th edge, at equal steps,
    each moved outward (away from the origin) by the given ulps in each
    coordinate: within rounding of the edge, yet strictly convex for the
    offsets the tests use, which bulge like an arc (check it)."""
    polygon = np.asarray(polygon, dtype=np.float64)
    rows = []
    for i in range(len(polygon)):
        rows.append(polygon[i])
        if i % every == 0:
            a, b = polygon[i], polygon[(i + 1) % len(polygon)]
            for j, moved in enumerate(ulps, start=1):
                q = a + (j / (len(ulps) + 1)) * (b - a)
                for _ in range(moved):
                    q = np.nextafter(q, np.copysign(np.inf, q))
                rows.append(q)
    return np.array(rows)


def tight_vertices(polygon, count):
    """The indices of the `count` vertices whose turn is the smallest for the
    length of their edges (the twice-area of the triangle of each vertex and
    its neighbours, over the product of the two edges): where a polygon is
    nearly collinear."""
    polygon = np.asarray(polygon, dtype=np.float64)
    before, after = np.roll(polygon, 1, axis=0), np.roll(polygon, -1, axis=0)
    u, v = polygon - before, after - polygon
    cross = u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]
    lengths = np.hypot(*u.T) * np.hypot(*v.T)
    return np.argsort(np.abs(cross) / lengths)[:count]
