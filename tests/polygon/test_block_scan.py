"""The default test's block scan against the plain scan, point by point.

One polygon shared by many points is answered a block at a time (the rounded
route of kernel/polygon/scan.h): a running maximum of the edge values per point,
held in vector registers, with the points past the scan's coordinate limit
(2^510), NaN and infinite ones sent to the per-point scan.  Every verdict
must be the scan's (tests/support/model.py, the same operations in Python's
doubles): here on the points where that is hardest (on edges and vertices, a
few ulps off them, the special values of tests/support/values.py, coordinates
at the limit), for polygon sizes on both sides of the block's edge-group
boundaries, and point counts that leave every possible tail.  Runs on every
instruction set (the isa fixture).
"""

import math

import numpy as np
import pytest

from support import model, values
from support.isas import counts_during
from support.shapes import nudge, regular
import tessarinth
from tessarinth import _core

LIMIT = 2.0**510
# The special values, and coordinates at the scan's limit and just past it.
SPECIAL = values.SPECIAL + [LIMIT, -LIMIT, math.nextafter(LIMIT, math.inf)]


def ulps(value, count):
    """The doubles up to `count` ulps either side of `value`."""
    return [value] + [nudge(value, sign * k) for k in range(1, count + 1) for sign in (1, -1)]


def polygon_of(n, kind, scale):
    """n vertices: a regular polygon of radius `scale` (counter-clockwise), with
    vertex 1 repeated for "repeated" (a zero-length edge, which also keeps
    the fan search away at any n), reversed for "clockwise"."""
    count = n - 1 if kind == "repeated" else n
    vertices = regular(count) * scale
    if kind == "repeated":
        vertices = np.insert(vertices, 1, vertices[1], axis=0)
    if kind == "clockwise":
        vertices = vertices[::-1]
    return np.ascontiguousarray(vertices)


def tricky_points(polygon, rng):
    """Vertices, points on and a few ulps off the edges, specials in either
    coordinate, and a spread over the bounding box."""
    n = len(polygon)
    points = []
    for i in range(min(n, 12)):
        x, y = polygon[i]
        nx, ny = polygon[(i + 1) % n]
        mx, my = x + 0.5 * (nx - x), y + 0.5 * (ny - y)  # on the edge, up to rounding
        points += [(a, b) for a in ulps(x, 2) for b in ulps(y, 1)]
        points += [(a, b) for a in ulps(mx, 1) for b in ulps(my, 1)]
    centre = polygon.mean(axis=0).tolist()
    for value in SPECIAL:
        points += [(value, centre[1]), (centre[0], value), (value, value)]
    span = max(float(np.abs(polygon).max()), 1e-300)
    points += rng.uniform(-1.5 * span, 1.5 * span, (40, 2)).tolist()
    return np.array(points, dtype=float)


def scan(points, polygon):
    vertices = [tuple(v) for v in polygon.tolist()]
    return [bool(model.point_in_polygon_convex(px, py, vertices)) for px, py in points.tolist()]


def default_counts(call):
    return counts_during(call, "default")


SIZES = [3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 129, 130]


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize(("kind", "scale"), [
    ("regular", 1.0),
    ("repeated", 1.0),        # a zero-length edge: 0 * inf is NaN for infinite points
    ("repeated", 2.0**500),   # large but within the limit: every edge value finite
    ("regular", 2.0**511),    # beyond the limit: every point takes the per-point scan
    ("clockwise", 1.0),       # contains nothing but its boundary's zero values
    ("regular", 3e-320),      # subnormal coordinates
])
def test_block_scan_is_the_scan(isa, n, kind, scale):
    rng = np.random.default_rng(n)
    polygon = polygon_of(n, kind, scale)
    points = tricky_points(polygon, rng)
    want = scan(points, polygon)
    got, counts = default_counts(lambda: tessarinth.point_in_polygon_convex(points, polygon))
    assert got.tolist() == want
    if n <= _core._default_fan_vertices() or kind == "repeated":
        # not the fan search: the block scan of every edge
        assert counts["fan_points"] == 0, counts


@pytest.mark.parametrize("n", [4, 9, 64])
def test_every_tail(isa, n):
    # Point counts from one up to past two blocks of the widest instruction
    # set, each starting at another point: every count of real points in the
    # last block, and every position of each point within a block.
    polygon = polygon_of(n, "repeated", 1.0)
    points = tricky_points(polygon, np.random.default_rng(7))
    want = scan(points, polygon)
    for count in range(1, 70):
        start = (3 * count) % (len(points) - count)
        got = tessarinth.point_in_polygon_convex(points[start:start + count], polygon)
        assert got.tolist() == want[start:start + count], count


@pytest.mark.parametrize("value", SPECIAL)
def test_one_special_point_among_inside_ones(isa, value):
    # A block of points all inside but one special one, at each position:
    # the special point's verdict must not leak into its neighbours'
    # (nor theirs into it).
    polygon = polygon_of(5, "repeated", 1.0)
    for at in range(40):
        points = np.zeros((40, 2))
        points[at] = (value, 0.0)
        want = scan(points, polygon)
        got = tessarinth.point_in_polygon_convex(points, polygon)
        assert got.tolist() == want, at
