"""point_in_polygon_convex(point, polygon, exact=True) against rational arithmetic.

The exact mode decides every edge value (xi - xj)(py - yi) + (yj - yi)(px - xi)
as if computed with unbounded precision on the given doubles; the oracle
(support/oracle.py) computes it with Fractions.  Points are placed on edges, a
few ulps off them and at vertices, where rounding decides the default mode;
polygons are convex or not, clockwise or not, with repeated and collinear
vertices, at scales from 1e-8 to 1e8 and far from the origin, and at the ends
of the double range.  The counters of the exact loops show which route
answered: the filter or the exact evaluation for each sign, the O(log n) fan
search or the exact scan for each point.
"""

import functools
import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import _tessarinth_c
import tessarinth
from support import model
from support import oracle as exact_oracle
from support.bits import differences
from support.isas import counts_during, on_every_isa, same_on_every_isa
from support.shapes import (collinear_runs, nudge, off_by_an_ulp, random_angles, regular,
                            tight_vertices)
from tessarinth import _core

# A strictly convex polygon of more vertices than this takes the fan search
# (the kernel's threshold, the same for every instruction set).
FAN = _core._exact_fan_vertices()

SQUARE = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]
SLIVER = [(0.0, 0.0), (0.7, 1.0), (-1.0, 0.7)]  # edge 0 is slanted


def counted(call):
    """The result of call() and how much each counter grew meanwhile."""
    return counts_during(call, "containment")


def exact(points, polygon, **kwargs):
    return tessarinth.point_in_polygon_convex(points, polygon, exact=True, **kwargs)


def expected(points, polygon):
    """The oracle's answers, computed once for the same points and polygon:
    the tests that take the isa fixture run once per instruction set, and the
    oracle is the slow part."""
    points, polygon = np.asarray(points, dtype=float), np.asarray(polygon, dtype=float)
    return _expected(points.tobytes(), points.shape, polygon.tobytes(), polygon.shape)


@functools.lru_cache(maxsize=64)
def _expected(points, points_shape, polygon, polygon_shape):
    points = np.frombuffer(points).reshape(points_shape).tolist()
    polygon = np.frombuffer(polygon).reshape(polygon_shape).tolist()
    return np.array([exact_oracle.inside(p, polygon) for p in points], dtype=bool)


def answers(points, polygon):
    """The exact answers by both routes: one polygon broadcast against all the
    points (the fan, when it is strictly convex and counter-clockwise), and a
    copy of it per point (the scan)."""
    points = np.asarray(points, dtype=float).reshape(-1, 2)
    shared = exact(points, np.asarray(polygon, dtype=float))
    own = exact(points, np.repeat(np.asarray(polygon, dtype=float)[None], len(points), axis=0))
    return shared, own


# --- the oracle itself --------------------------------------------------------

@pytest.mark.parametrize(
    ("edge", "point", "sign"),
    [
        # rounded 1.39e-17, exactly 7.2e-18: both right of the edge
        (((0, 0), (0.7, 1)), (0.07, 0.1), 1),
        # rounded 0.0, exactly 3.3e-19 right of the edge
        (((0, 0), (0.7, 1)), (0.049, 0.07), 1),
        # rounded 0.0, exactly 5.6e-20 left of it
        (((0, 0), (0.7, 1)), (0.020999999999999998, 0.03), -1),
        (((0, 0), (0.7, 1)), (0.35, 0.5), 0),                # half of (0.7, 1): on it
        (((0, 0), (1, 0)), (0.5, -1e-300), 1),
        (((0, 0), (3, 2.0 ** 1000)), (9 * 2.0 ** -1000, 3), 0),  # spans 2000 bits
    ],
)
def test_oracle_signs(edge, point, sign):
    value = exact_oracle.edge_value(*edge[0], *edge[1], *point)
    assert (value > 0) - (value < 0) == sign
    assert exact_oracle.edge_sign(*edge[0], *edge[1], *point) == sign


@given(st.lists(st.one_of(st.floats(allow_nan=False, allow_infinity=False),
                          st.floats(-4.0, 4.0), st.integers(-3, 3).map(float)),
                min_size=6, max_size=6))
def test_oracle_integer_signs_are_the_fraction_signs(coordinates):
    # the integer form of the oracle (one power of two for all six doubles,
    # subnormals to 1e308 among them) against the Fractions
    value = exact_oracle.edge_value(*coordinates)
    assert exact_oracle.edge_sign(*coordinates) == (value > 0) - (value < 0)


def test_oracle_for_many_vertices_is_the_oracle():
    # inside_many decides by rounded values only where they are far beyond
    # their error, and by integers elsewhere: the answers of inside.
    polygon = random_angles(300, 1, 0.7, (0.3, 0.1))
    points = np.concatenate([edge_points(polygon, 150, 2), polygon[:40],
                             [(0.3, 0.1), (2.0, 0.0), (math.nan, 0.0)]])
    want = [exact_oracle.inside(p, polygon.tolist()) for p in points.tolist()]
    assert exact_oracle.inside_many(points, polygon).tolist() == want
    assert 0 < sum(want) < len(want)


def test_oracle_differs_from_rounding_where_expected():
    assert model.edge_value(0, 0, 0.7, 1, 0.049, 0.07) == 0.0  # the rounded value
    assert exact_oracle.edge_value(0, 0, 0.7, 1, 0.049, 0.07) > 0
    assert exact_oracle.inside((0.5, 0.5), SQUARE)
    assert not exact_oracle.inside((math.nan, 0.5), SQUARE)
    assert not exact_oracle.inside((0.5, 0.5), [(0, 0), (1, 0), (1, math.inf), (0, 1)])


# --- fixed cases ----------------------------------------------------------------

@pytest.mark.parametrize(
    ("point", "polygon", "expect"),
    [
        ((0.5, 0.5), SQUARE, True),
        ((1.0, 0.5), SQUARE, True),                  # on an edge
        ((0.0, 0.0), SQUARE, True),                  # a vertex
        ((0.5, -1e-300), SQUARE, False),
        ((0.5, 0.5), SQUARE[::-1], False),           # clockwise contains nothing
        ((0.07, 0.1), SLIVER, False),
        ((0.049, 0.07), SLIVER, False),              # default: True (rounded to 0)
        ((0.35, 0.5), SLIVER, True),
        # default: False (rounded 2.8e-17 right of the edge), exactly left
        ((0.33604749743260937, 1.0553730475470073),
         [(0.7515959820665623, 0.9762417009973317), (-1.686542885291131, 1.440527383133956),
          (-1, -1.5)],
         True),
        # special values: NaN or infinity anywhere is never inside
        ((math.nan, 0.5), SQUARE, False),
        ((0.5, math.inf), SQUARE, False),
        ((-math.inf, 0.5), SQUARE, False),
        ((0.5, 0.5), [(0, 0), (1, 0), (math.nan, 1), (0, 1)], False),
        ((0.5, 0.5), [(0, 0), (1, 0), (1, math.inf), (0, 1)], False),
        ((0.5, 0.5), [(0, 0), (1, 0), (1, 1), (-math.inf, 1)], False),
        # the ends of the range: products that underflow or overflow
        ((0.35e-170, 0.5e-170), [(0, 0), (0.7e-170, 1e-170), (-1e-170, 0.7e-170)], True),
        ((5e-324, 1e-323), [(0, 0), (2e-323, 0), (2e-323, 2e-323), (0, 2e-323)], True),
        ((-5e-324, 1e-323), [(0, 0), (2e-323, 0), (2e-323, 2e-323), (0, 2e-323)], False),
        ((0.5e300, 0.25e300), [(0, 0), (1e300, 0), (1e300, 1e300), (0, 1e300)], True),
        ((1.0, 1.0), [(0, 0), (1e300, 0), (1e300, 1e300), (0, 1e300)], True),
        ((0.5, -1.7e308), [(-1.7e308, -1.7e308), (1.7e308, -1.7e308), (0, 1.7e308)], True),
        ((0.5, nudge(-1.7e308, -1)), [(-1.7e308, -1.7e308), (1.7e308, -1.7e308), (0, 1.7e308)],
         False),
        # edge (0, 0) -> (3, 2^1000) and the point (x, 3): 2^1000 x - 9, 2000 bits apart
        ((9 * 2.0 ** -1000, 3.0), [(0, 0), (3, 2.0 ** 1000), (-3, 2.0 ** 1000)], True),
        ((nudge(9 * 2.0 ** -1000, 1), 3.0), [(0, 0), (3, 2.0 ** 1000), (-3, 2.0 ** 1000)], False),
    ],
)
def test_cases(point, polygon, expect):
    assert exact_oracle.inside(point, polygon) is expect   # the case is right
    shared, own = answers([point] * 8, polygon)
    assert shared.tolist() == [expect] * 8
    assert own.tolist() == [expect] * 8


def test_default_mode_is_unchanged():
    # the default keeps the per-call module's rounded answers, also where wrong
    points = [(0.049, 0.07), (0.07, 0.1), (0.35, 0.5), (0.5, 0.5)]
    default = tessarinth.point_in_polygon_convex(points, SLIVER)
    assert default.tolist() == [bool(_tessarinth_c.point_in_polygon_convex(p, tuple(SLIVER)))
                                for p in points]
    assert default.tolist() == [True, False, True, False]
    assert exact(points, SLIVER).tolist() == [False, False, True, False]


# --- the differential test ------------------------------------------------------

@st.composite
def polygons(draw):
    """A polygon at some scale and place: a regular-ish convex one (possibly
    clockwise, with a repeated or a collinear vertex) or arbitrary vertices."""
    scale = 10.0 ** draw(st.integers(-8, 8))
    offset = draw(st.sampled_from([0.0, 1e6, -1e9, 1e12]))
    ox, oy = offset, draw(st.sampled_from([0.0, offset, -offset]))
    kind = draw(st.sampled_from(["convex", "convex", "clockwise", "repeated", "collinear", "any"]))
    n = draw(st.integers(3, 12))
    if kind == "any":
        unit = st.floats(-1.0, 1.0)
        vertices = [(ox + scale * draw(unit), oy + scale * draw(unit)) for _ in range(n)]
    else:
        turn = draw(st.floats(0.0, 6.283185307179586))
        stretch = draw(st.floats(0.2, 5.0))
        vertices = [(ox + scale * stretch * math.cos(turn + 2 * math.pi * k / n),
                     oy + scale * math.sin(turn + 2 * math.pi * k / n)) for k in range(n)]
        if kind == "clockwise":
            vertices.reverse()
        elif kind == "repeated":
            k = draw(st.integers(0, n - 1))
            vertices.insert(k, vertices[k])
        elif kind == "collinear":  # a vertex on an edge, up to rounding
            k = draw(st.integers(0, n - 1))
            (x1, y1), (x2, y2) = vertices[k], vertices[(k + 1) % n]
            vertices.insert(k + 1, (x1 + 0.5 * (x2 - x1), y1 + 0.5 * (y2 - y1)))
    return vertices


@st.composite
def probes(draw, vertices):
    """Points on edges, a few ulps off them, at vertices, and anywhere near."""
    n = len(vertices)
    points = []
    for _ in range(draw(st.integers(8, 24))):
        kind = draw(st.sampled_from(["edge", "edge", "vertex", "near"]))
        k = draw(st.integers(0, n - 1))
        (x1, y1), (x2, y2) = vertices[k], vertices[(k + 1) % n]
        if kind == "vertex":
            x, y = x1, y1
        elif kind == "edge":
            t = draw(st.floats(0.0, 1.0))
            x, y = x1 + t * (x2 - x1), y1 + t * (y2 - y1)
        else:
            x = x1 + draw(st.floats(-1.0, 1.0)) * (x2 - x1 + y2 - y1)
            y = y1 + draw(st.floats(-1.0, 1.0)) * (x2 - x1 + y2 - y1)
        points.append((nudge(x, draw(st.integers(-3, 3))), nudge(y, draw(st.integers(-3, 3)))))
    return points


@given(st.data())
def test_differential(data):
    vertices = data.draw(polygons())
    points = data.draw(probes(vertices))
    check_answers(points, vertices)


def check_answers(points, vertices):
    """Both routes' answers against the oracle, run once, on every instruction set."""
    want = expected(points, vertices).tolist()

    def check():
        shared, own = answers(points, vertices)
        assert shared.tolist() == want, (vertices, points)
        assert own.tolist() == want, (vertices, points)
    on_every_isa(check)


@given(st.data())
def test_differential_far_scales(data):
    # polygons at the ends of the double range: 1e-300 .. 1e-150 and 1e150 .. 1e307
    exponent = data.draw(st.one_of(st.integers(-300, -150), st.integers(150, 307)))
    scale = 10.0 ** exponent
    n = data.draw(st.integers(3, 9))
    turn = data.draw(st.floats(0.0, 6.283185307179586))
    vertices = [(scale * math.cos(turn + 2 * math.pi * k / n),
                 scale * math.sin(turn + 2 * math.pi * k / n)) for k in range(n)]
    if data.draw(st.booleans()):
        vertices.reverse()
    points = data.draw(probes(vertices))
    check_answers(points, vertices)


# --- the routes, counted --------------------------------------------------------

def edge_points(vertices, count, seed):
    """Points on the edges up to rounding, and 1 ulp off them."""
    rng = np.random.default_rng(seed)
    n = len(vertices)
    k = rng.integers(0, n, count)
    t = rng.random(count)
    a, b = vertices[k], vertices[(k + 1) % n]
    on = a + t[:, None] * (b - a)
    return np.concatenate([on, np.nextafter(on, np.inf)])


def test_near_edge_points_need_the_exact_evaluation(isa):
    polygon = regular(7, 0.7, (0.3, 0.1))
    points = edge_points(polygon, 3000, 1)
    result, grew = counted(lambda: exact(points, polygon))
    assert not differences(result, expected(points, polygon))
    assert grew["fallbacks"] > 0
    assert grew["filtered"] > 0
    # and there the rounded answers differ from the exact ones
    assert (tessarinth.point_in_polygon_convex(points, polygon) != result).any()


def test_points_far_from_edges_are_filtered():
    polygon = regular(16)
    points = np.array([(0.0, 0.0), (0.5, 0.1), (3.0, 3.0), (-2.0, 0.5)] * 4)
    result, grew = counted(lambda: exact(points, polygon))
    assert result.tolist() == [True, True, False, False] * 4
    assert grew["fallbacks"] == 0
    assert grew["filtered"] > 0


@pytest.mark.parametrize("n", [5, FAN, FAN + 1, 1024, 65536])
def test_broadcast_convex_polygon_takes_the_fan(n):
    # Up to FAN vertices a block scan is cheaper than the fan search, and
    # answers the same; from one more on a strictly convex polygon takes the fan.
    polygon = regular(n)
    rng = np.random.default_rng(n)
    points = np.concatenate([rng.uniform(-1.1, 1.1, (500, 2)), edge_points(polygon, 100, n),
                             polygon[:50], polygon[-50:]])
    # the fan, the scan and the oracle agree (on a sample: the oracle is slow)
    sample = points if n < 1024 else np.concatenate([points[::25], points[-60::6],
                                                     edge_points(polygon, 10, 0)])
    want = expected(sample, polygon) if n <= 1024 else None
    on_every_isa(lambda: check_the_fan_route(points, polygon, sample, want))


def check_the_fan_route(points, polygon, sample, want):
    n = len(polygon)
    result, grew = counted(lambda: exact(points, polygon))
    route, other = ("fan_points", "scan_points") if n > FAN else ("scan_points", "fan_points")
    assert grew[route] == len(points)
    assert grew[other] == 0
    if n >= 1024:
        # O(log n) signs per point (the canonical form and the convexity
        # check add n each, once)
        assert (grew["filtered"] + grew["fallbacks"]
                <= 2 * n + len(points) * (math.ceil(math.log2(n)) + 3))
        assert grew["prepared"] == 1
    fan = exact(sample, polygon)
    own = exact(sample, np.repeat(polygon[None], len(sample), axis=0))
    assert not differences(fan, own)
    if want is not None:
        assert not differences(fan, want)
    assert not differences(result, exact(points, np.repeat(polygon[None], len(points), axis=0)))


@pytest.mark.parametrize(
    ("name", "polygon"),
    [
        ("clockwise", regular(12)[::-1]),
        ("repeated vertex", np.insert(regular(12), 3, regular(12)[3], axis=0)),
        ("collinear vertex", np.array([(0, 0), (1, 0), (2, 0), (2, 2), (0, 2)], dtype=float)),
        ("reflex vertex", np.array([(0, 0), (2, 0), (1, 1), (2, 2), (0, 2)], dtype=float)),
        ("pentagram", regular(5)[[0, 2, 4, 1, 3]]),
        ("nan vertex", np.array([(0, 0), (1, 0), (math.nan, 1), (0, 1)])),
    ],
)
def test_other_polygons_take_the_scan(isa, name, polygon):
    points = np.concatenate([edge_points(polygon[np.isfinite(polygon).all(axis=1)], 50, 2),
                             polygon, [(0.5, 0.5), (1.0, 1.0), (0.9, 0.4)]])
    _, grew = counted(lambda: exact(points, polygon))
    assert grew["scan_points"] == len(points), name
    assert grew["fan_points"] == 0, name
    want = expected(points, polygon)
    result = exact(points, polygon)
    assert not differences(result, want), (isa, name)


def test_per_point_polygons_take_the_scan():
    polygon = regular(9)
    points = edge_points(polygon, 30, 3)
    own = np.repeat(polygon[None], len(points), axis=0)
    result, grew = counted(lambda: exact(points, own))
    assert grew["scan_points"] == len(points)
    assert grew["fan_points"] == 0
    assert not differences(result, expected(points, polygon))
    assert not differences(exact(points, polygon), result)


@settings(max_examples=60)  # the Fraction oracle is slow on hundreds of vertices
@given(st.data())
def test_differential_fan_blocks(data):
    # A strictly convex polygon of more than FAN vertices, broadcast against
    # a few blocks of points: the lockstep fan search, with the padded last
    # block, against the oracle.
    n = data.draw(st.integers(FAN + 1, FAN + 172))
    scale = 10.0 ** data.draw(st.integers(-8, 8))
    offset = data.draw(st.sampled_from([0.0, 1e6, -1e9]))
    turn = data.draw(st.floats(0.0, 6.283185307179586))
    vertices = [(offset + scale * math.cos(turn + 2 * math.pi * k / n),
                 offset + scale * math.sin(turn + 2 * math.pi * k / n)) for k in range(n)]
    points = data.draw(probes(vertices)) + data.draw(probes(vertices))
    points += [vertices[0], vertices[1], vertices[-1], (offset, offset),
               (math.nan, offset), (offset + 2 * scale, offset)]
    want = expected(points, vertices).tolist()

    def check():
        result, grew = counted(lambda: exact(points, vertices))
        if offset == 0.0:  # far from the origin, rounding may leave it not strictly convex
            assert grew["fan_points"] == len(points)
        assert result.tolist() == want, (vertices, points)
    on_every_isa(check)


def fan_points(polygon, count, seed):
    """Points where the fan's signs are decided by rounding: on edges and a
    few ulps off them, at and next to the tightest vertices (nearly
    collinear), on the fan's diagonals from vertex 0, over the box, and not
    finite."""
    rng = np.random.default_rng(seed)
    n = len(polygon)
    tight = polygon[tight_vertices(polygon, 16)]
    k = rng.integers(1, n - 1, count)
    diagonals = polygon[0] + rng.random(count)[:, None] * (polygon[k] - polygon[0])
    low, high = polygon.min(axis=0), polygon.max(axis=0)
    box = rng.uniform(low - 0.01 * (high - low), high + 0.01 * (high - low), (count, 2))
    near = np.concatenate([tight, diagonals])
    moved = [np.vectorize(nudge)(near, u) for u in (-2, -1, 1, 2)]
    return np.concatenate([edge_points(polygon, count, seed), near, *moved, box,
                           [(math.nan, 0.0), (0.0, math.inf), (1e300, -1e300)]])


NEARLY_COLLINEAR = [
    ("random angles, 16,384", lambda: random_angles(16384, 3)),
    ("random angles, 65,536", lambda: random_angles(65536, 5)),
    ("random angles off by an ulp", lambda: off_by_an_ulp(random_angles(16384, 2), 2)),
    ("random angles at 1e-8, off centre", lambda: random_angles(4096, 9, 1e-8, (3e-8, -2e-8))),
    ("random angles far from the origin", lambda: random_angles(4096, 7, 1e3, (1e6, -1e6))),
    ("collinear runs", lambda: collinear_runs(regular(4000), 301)),
]


@pytest.mark.parametrize(("name", "make"), NEARLY_COLLINEAR, ids=[c[0] for c in NEARLY_COLLINEAR])
def test_nearly_collinear_polygons_take_the_fan(name, make):
    # Many vertices, short edges, vertices within rounding of other edges'
    # lines: the fan's block certifies what it can lane by lane, and its
    # answers are the rational ones.
    polygon = make()
    assert tessarinth.is_convex_ccw(polygon)
    points = fan_points(polygon, 300, 4)
    want = exact_oracle.inside_many(points, polygon)

    def check():
        result, grew = counted(lambda: exact(points, polygon))
        assert grew["fan_points"] == len(points)
        assert grew["fallbacks"] > 0  # some signs needed the exact evaluation
        assert not differences(result, want)
    on_every_isa(check)


# --- the canonical form: rings as GeoJSON, WKT and Shapely write them -----------

def closed(polygon):
    """The ring with its first vertex repeated at the end."""
    polygon = np.asarray(polygon, dtype=float)
    return np.concatenate([polygon, polygon[:1]])


def with_midpoints(polygon, every=1):
    """A vertex inserted exactly halfway along every `every`-th edge: on the
    integer grid used below, halves are exact, so each lies exactly on the
    segment between its neighbours."""
    polygon = np.asarray(polygon, dtype=float)
    out = []
    for k in range(len(polygon)):
        out.append(polygon[k])
        if k % every == 0:
            out.append((polygon[k] + polygon[(k + 1) % len(polygon)]) / 2)
    return np.array(out)


def lattice_polygon(n):
    """A strictly convex counter-clockwise polygon of n vertices on the even
    integers (the vertices of a regular one, rounded), so that midpoints of
    its edges are exact."""
    vertices = []
    for p in np.rint(regular(n, 2.0 ** 40)) * 2:
        if not vertices or (p != vertices[-1]).any():
            vertices.append(p)
    polygon = np.array(vertices)
    # (the rounding moves a vertex by 1, far less than an edge's sagitta)
    assert n > 64 or exact_oracle.is_convex_ccw(polygon)
    return polygon


@pytest.mark.parametrize(
    ("name", "polygon", "expect"),
    [
        ("square", SQUARE, True),
        ("clockwise", SQUARE[::-1], False),
        ("closing vertex", SQUARE + SQUARE[:1], True),
        ("every vertex twice", [v for v in SQUARE for _ in range(2)], True),
        ("collinear run", [(0, 0), (1, 0), (2, 0), (3, 0), (3, 3), (0, 3)], True),
        ("collinear at the joint", [(1, 0), (2, 0), (2, 2), (0, 2), (0, 0)], True),
        ("spike", [(0, 0), (2, 0), (1, 0), (1, 1)], False),   # (1, 0) turns back
        ("reflex", [(0, 0), (2, 0), (1, 1), (2, 2), (0, 2)], False),
        ("pentagram", regular(5)[[0, 2, 4, 1, 3]], False),
        ("square twice round", SQUARE * 2, False),
        ("triangle", SLIVER, True),
        ("all on a line", [(0, 0), (1, 1), (2, 2), (3, 3)], False),
        ("one point repeated", [(1, 1)] * 5, False),
        ("two vertices", [(0, 0), (1, 0)], False),
        ("one vertex", [(0, 0)], False),
        ("nan vertex", [(0, 0), (1, 0), (math.nan, 1), (0, 1)], False),
        ("infinite vertex", [(0, 0), (1, 0), (1, math.inf), (0, 1)], False),
        # turns of 1e-17 radians: left in exact arithmetic, not when rounded
        ("nearly straight", [(0, 0), (0.5, 1e-17), (1, 0), (1, 1)], False),
        # a vertex whose rounded edge value for its neighbours' chord is 0:
        # exactly right of it (a convex turn) or left of it (a reflex one)
        ("rounded collinear, convex", [(0, 0), (0.049, 0.07), (0.7, 1), (-1, 0.7)], True),
        ("rounded collinear, reflex",
         [(0, 0), (0.020999999999999998, 0.03), (0.7, 1), (-1, 0.7)], False),
        ("barely convex", [(0, 0), (1, 0), (2, 1e-300), (1, 1)], True),
        ("barely reflex", [(0, 0), (1, 0), (2, -1e-300), (1, 1)], False),
    ],
)
def test_is_convex_ccw_cases(isa, name, polygon, expect):
    assert exact_oracle.is_convex_ccw(polygon) is expect, name   # the case is right
    result = tessarinth.is_convex_ccw(np.asarray(polygon, float))
    assert bool(result) is expect, (isa, name)
    # invariant under rotating the vertex list
    rotated = np.roll(np.asarray(polygon, dtype=float), 2, axis=0)
    assert bool(tessarinth.is_convex_ccw(rotated)) is expect, name


def test_is_convex_ccw_arrays():
    polygons = np.array([SQUARE, SQUARE[::-1], [(0, 0), (1, 0), (1, 0), (0, 1)]], dtype=float)
    assert tessarinth.is_convex_ccw(polygons).tolist() == [True, False, True]
    assert tessarinth.is_convex_ccw(polygons.transpose(1, 0, 2), axes=[(0, 2), ()]).tolist() == \
        [True, False, True]
    assert tessarinth.is_convex_ccw(np.zeros((4, 0, 2))).tolist() == [False] * 4
    assert tessarinth.is_convex_ccw(np.broadcast_to([1.0, 2.0], (10**6, 2))).tolist() is False
    assert tessarinth.is_convex_ccw(np.asarray(SQUARE, dtype=np.float32)).item() is True
    with pytest.raises(TypeError):
        tessarinth.is_convex_ccw(np.asarray(SQUARE, dtype=complex))   # not a number
    with pytest.raises(ValueError):
        tessarinth.is_convex_ccw(np.zeros((4, 3)))   # vertices of three coordinates


@given(st.data())
def test_is_convex_ccw_differential(data):
    vertices = data.draw(polygons())
    if data.draw(st.booleans()):
        vertices = vertices + vertices[:1]
    want = exact_oracle.is_convex_ccw(vertices)
    result = same_on_every_isa(lambda: tessarinth.is_convex_ccw(np.asarray(vertices)))
    assert bool(result) is want, vertices


@pytest.mark.parametrize("n", [12, 1024])
@pytest.mark.parametrize("ring", ["closing vertex", "midpoints", "repeated vertices"])
def test_rings_keep_their_answers_and_route(n, ring):
    # Dropping repeated and collinear vertices changes no exact answer, and
    # the ring keeps the route of the plain polygon: the fan beyond FAN
    # vertices.
    plain = lattice_polygon(n)
    polygon = {"closing vertex": lambda: closed(plain),
               "midpoints": lambda: closed(with_midpoints(plain, every=3)),
               "repeated vertices": lambda: np.repeat(plain, 2, axis=0)}[ring]()
    # (the oracle may drop the other copy of the closing vertex: a rotation)
    assert sorted(exact_oracle.canonical(polygon)) == sorted(tuple(v) for v in plain.tolist())
    points = np.concatenate([edge_points(polygon, 200, n), polygon, polygon + 0.5,
                             [(0.0, 0.0), (math.nan, 0.0), (3e12, 0.0)]])
    sample = points if n < 1024 else points[::20]
    want = expected(sample, polygon)
    # the default mode keeps every vertex: its answers are the per-call module's
    per_call = [bool(_tessarinth_c.point_in_polygon_convex(tuple(p), tuple(map(tuple, polygon))))
                for p in points[:40]]

    def check():
        result, grew = counted(lambda: exact(points, polygon))
        route = "fan_points" if len(plain) > FAN else "scan_points"
        assert grew[route] == len(points)
        assert grew["prepared"] == 1
        assert not differences(result, exact(points, plain))
        # the scan of a copy per point, on the oracle's sample (a copy of
        # a 2,048-vertex ring for each of 4,500 points is 150 MB)
        assert not differences(exact(sample, polygon), want)
        assert not differences(exact(sample, np.repeat(polygon[None], len(sample), axis=0)), want)
        default = tessarinth.point_in_polygon_convex(points[:40], polygon)
        assert default.tolist() == per_call
    on_every_isa(check)


# --- one preparation per call, whatever the layout --------------------------------

def layouts(points):
    """The same points in the layouts an ordinary program makes: (name, array
    of shape (..., 2)) with the points in C order of the leading axes."""
    m = len(points)
    wide = np.zeros((m // 16, 17, 2))
    wide[:, :16] = points[: m // 16 * 16].reshape(-1, 16, 2)
    narrow = np.zeros((m // 15, 17, 2))
    narrow[:, :15] = points[: m // 15 * 15].reshape(-1, 15, 2)
    spaced = np.zeros((m, 3, 2))
    spaced[:, 1] = points
    return [
        ("contiguous", points),
        ("strided view", spaced[:, 1]),
        ("(k, 16) block", wide[:, :16]),
        ("(k, 15) block", narrow[:, :15]),
        ("(M/4, 4, 2) reshape", points[: m // 4 * 4].reshape(-1, 4, 2)),
        ("Fortran order", np.asfortranarray(points)),
        ("rows of 16", points[:160].reshape(10, 16, 2)),
    ]


@pytest.mark.parametrize("n", [64, 1024])
def test_every_layout_prepares_once(n):
    polygon = regular(n)
    rng = np.random.default_rng(n)
    points = np.concatenate([rng.uniform(-1.1, 1.1, (900, 2)), edge_points(polygon, 50, n)])
    want = exact(points, np.repeat(polygon[None], len(points), axis=0))
    want_default = tessarinth.point_in_polygon_convex(
        points, np.repeat(polygon[None], len(points), axis=0))
    route = "fan_points" if n > FAN else "scan_points"
    for name, view in layouts(points):
        count = view.size // 2
        flat = lambda a: np.asarray(a).reshape(-1)
        result, grew = counted(lambda: exact(view, polygon))
        assert grew["prepared"] == 1, name
        # a first row shorter than a block is scanned before the preparation
        assert grew["fan_points"] + grew["scan_points"] == count, name
        assert grew[route] >= count - 15, name
        assert not differences(flat(result), want[:count]), name
        default = tessarinth.point_in_polygon_convex(view, polygon)
        assert not differences(flat(default), want_default[:count]), name


def test_polygons_broadcast_in_part_are_prepared_once_each():
    # polygons (3, 1, n, 2) against points (3, 40, 2): one polygon per row
    shapes = np.stack([regular(200), regular(200, 2.0), regular(200)[::-1]])[:, None]
    points = np.random.default_rng(7).uniform(-2.1, 2.1, (3, 40, 2))
    result, grew = counted(lambda: exact(points, shapes))
    assert grew["prepared"] == 3
    assert grew["fan_points"] == 80 and grew["scan_points"] == 40
    assert not differences(result, exact(points, np.broadcast_to(shapes, (3, 40, 200, 2)).copy()))
