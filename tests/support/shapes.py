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
    with np.errstate(invalid="ignore", divide="ignore"):  # a repeated vertex: no turn to rank
        turn = np.where(lengths > 0, np.abs(cross) / lengths, np.inf)
    return np.argsort(turn)[:count]


def straight_joint(arc, seed, rejected=True):
    """A D-shaped polygon with vertices after the edge a -> b so nearly on
    that edge's line that the default test's rounding decides, though
    exactly they lie strictly left of it (every turn strictly convex).

    With `rejected`, one vertex c follows b, and its rounded edge value for
    a -> b is positive: the default test's scan rejects the vertex c.
    Without, two vertices c and d follow b, c's rounded value for a -> b is
    negative (as a check without margin would pass it), and some points
    between c and d, a few ulps off the segment, inside exactly and left of
    every other edge as rounded, are rejected by the rounded value of
    a -> b alone.  An arc of `arc` vertices leads from the last of them round
    to a; the ring is rolled so that its first vertex (the fan's apex) is
    on the arc, far from a, b and c.  Returns the ring, the index of c in it
    and the points that a -> b alone rejects (c itself with `rejected`)."""
    from fractions import Fraction as Q

    def exact(a, b, p):
        return (Q(a[0]) - Q(b[0])) * (Q(p[1]) - Q(a[1])) + (Q(b[1]) - Q(a[1])) * (Q(p[0]) - Q(a[0]))

    def rounded(a, b, p):
        return (a[0] - b[0]) * (p[1] - a[1]) + (b[1] - a[1]) * (p[0] - a[0])

    def near_line(a, b, t):
        """Doubles at x = a + t (b - a) within a few ulps of the line's y."""
        x = float(a[0] + t * (b[0] - a[0]))
        on = Q(a[1]) + (Q(b[1]) - Q(a[1])) * ((Q(x) - Q(a[0])) / (Q(b[0]) - Q(a[0])))
        return [np.array([x, nudge(float(on), k)]) for k in (0, 1, -1, 2, -2, 3, -3)]

    def ring_from(a, chain):
        # the arc from the chain's last vertex round to a, the side left of it
        last = chain[-1]
        d = last - a
        centre = 0.5 * (a + last) + 0.3 * np.array([-d[1], d[0]])
        radius = math.hypot(*(a - centre))
        start, end = (math.atan2(*(p - centre)[::-1]) for p in (last, a))
        end += 2 * math.pi if end <= start else 0.0
        angles = np.linspace(start, end, arc + 2)[1:-1]
        rim = centre + radius * np.stack([np.cos(angles), np.sin(angles)], axis=1)
        return np.concatenate([[a], chain, rim]), 1 + len(chain) + arc // 2

    rng = np.random.default_rng(seed)
    while True:
        a, b = rng.uniform(-1.0, 1.0, 2), rng.uniform(-1.0, 1.0, 2)
        if abs(b[0] - a[0]) < 0.3:
            continue
        if rejected:
            chain = [c for c in near_line(a, b, rng.uniform(1.05, 1.6))
                     if exact(a, b, c) < 0 and rounded(a, b, c) > 0][:1]
            if not chain:
                continue
            ring, first = ring_from(a, [b, chain[0]])
            points = chain[0][None]
        else:
            found = None
            for c in near_line(a, b, 1.3):
                for d in near_line(a, b, 1.6):
                    if (exact(a, b, c) < 0 and rounded(a, b, c) < 0 and exact(a, b, d) < 0
                            and exact(b, c, d) < 0):
                        found = found or (c, d)
            if found is None:
                continue
            c, d = found
            ring, first = ring_from(a, [b, c, d])
            apex, after = ring[first], ring[4]
            points = []
            for s in (0.25, 0.5, 0.75):
                m = c + s * (d - c)
                for i in range(-3, 4):
                    for j in range(-3, 4):
                        p = (nudge(m[0], i), nudge(m[1], j))
                        if (exact(a, b, p) < 0 and rounded(a, b, p) > 0
                                and exact(c, d, p) <= 0 and rounded(c, d, p) <= 0
                                and rounded(b, c, p) <= 0 and rounded(d, after, p) <= 0
                                and exact(apex, c, p) <= 0 < exact(apex, d, p)):
                            points.append(p)
            if not points:
                continue
            points = np.array(points)
        return np.roll(ring, -first, axis=0), (2 - first) % len(ring), points
