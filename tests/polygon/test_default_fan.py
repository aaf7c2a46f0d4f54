"""The default mode's fan route against the rounded scan, answer for answer.

One strictly convex counter-clockwise polygon of more vertices than the
threshold of the loops in use (_core._default_fan_vertices(), higher with
the AVX-512 loops), broadcast against many points, is answered by the fan
search and the few rounded edge values at the point's triangle; the rest of the edges are
certified by the preparation.  Every answer must be the rounded scan's on the
polygon as given: the NumPy model below (each element operation is one IEEE
754 operation, no fused multiply-add), checked against the plain-Python model
and against the per-call module on samples.  Points are put where rounding
decides: on edges, at vertices and a few ulps either side, and the
polygons at the scales the exact tests use and near the ends of the
admitted range.  Strictly convex polygons with vertices within rounding of
the lines of other edges (at random angles on a circle, nearly collinear
runs, vertices an ulp off) take the fan too: only the points of the fan
triangles that the certificate cannot cover take the scan, and points are put
there as well.  Polygons the route refuses (coordinates beyond 2^500, not
strictly convex) keep the block scan; the counters show which route answered
and how many points took the scan.
"""

import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import _tessarinth_c
import tessarinth
from support import model
from support.bits import differences
from support.isas import counts_during, on_every_isa, same_on_every_isa
from support.shapes import (collinear_runs, off_by_an_ulp, random_angles, regular,
                            straight_joint, tight_vertices)
from support.values import SPECIAL
from tessarinth import _core


def rounded_scan(points, polygon):
    """The default test of every edge, for many points: an edge rejects when
    its rounded value (xi - xj)(py - yi) + (yj - yi)(px - xi) is not <= 0."""
    xs, ys = polygon[:, 0], polygon[:, 1]
    a = xs - np.roll(xs, -1)
    c = np.roll(ys, -1) - ys
    out = np.empty(len(points), dtype=bool)
    # Rows of points at a time, in buffers made once (cache-sized, and no
    # page faults for fresh temporaries: this is the suite's slowest oracle).
    rows = max(1, 2**16 // len(polygon))
    e, f = np.empty((rows, len(polygon))), np.empty((rows, len(polygon)))
    with np.errstate(all="ignore"):
        for start in range(0, len(points), rows):
            p = points[start:start + rows]
            k = len(p)
            np.subtract(p[:, 1:2], ys[None], out=e[:k])
            np.multiply(a[None], e[:k], out=e[:k])
            np.subtract(p[:, 0:1], xs[None], out=f[:k])
            np.multiply(c[None], f[:k], out=f[:k])
            np.add(e[:k], f[:k], out=e[:k])
            # every value <= 0 is the largest <= 0: a NaN value makes the
            # largest NaN, and the point outside, as in the scan
            np.less_equal(e[:k].max(axis=1), 0.0, out=out[start:start + k])
    return out


def counted(call):
    return counts_during(call, "default")


def nudged(points, ulps):
    """Each point moved `ulps` ulps in x, in y, and in both."""
    towards = np.inf if ulps > 0 else -np.inf
    moved = [points.copy() for _ in range(3)]
    for _ in range(abs(ulps)):
        moved[0][:, 0] = np.nextafter(moved[0][:, 0], towards)
        moved[1][:, 1] = np.nextafter(moved[1][:, 1], -towards)
        moved[2] = np.nextafter(moved[2], towards)
    return np.concatenate(moved)


def band(polygon, count, seed):
    """Points on the edges up to rounding, the vertices, and both moved by
    1 and 2 ulps either way, with some points over the box."""
    rng = np.random.default_rng(seed)
    n = len(polygon)
    k = rng.integers(0, n, count)
    t = rng.random(count)
    on = polygon[k] + t[:, None] * (polygon[(k + 1) % n] - polygon[k])
    base = np.concatenate([on, polygon[rng.integers(0, n, count // 4)]])
    low, high = polygon.min(axis=0), polygon.max(axis=0)
    box = rng.uniform(low - 0.01 * (high - low), high + 0.01 * (high - low), (count, 2))
    return np.concatenate([base, box] + [nudged(base, u) for u in (1, -1, 2, -2)])


def check(points, polygon, route):
    """On every instruction set, the answers equal the scan's (computed
    once: the oracle is the slow part), and `route` answered: "scan", or
    "fan" wherever the set's loops take the fan for this many vertices (the
    fan sends a few points to the scan)."""
    want = rounded_scan(points, polygon)

    def answers():
        got, grew = counted(lambda: tessarinth.point_in_polygon_convex(points, polygon))
        assert not differences(got, want)
        if route == "fan" and len(polygon) > _core._default_fan_vertices():
            assert grew["fan_points"] > 0.9 * len(points), grew
            assert grew["fan_points"] + grew["scan_points"] == len(points)
        else:
            assert grew["fan_points"] == 0 and grew["scan_points"] == len(points), grew
    on_every_isa(answers)


# --- the oracle ---------------------------------------------------------------

def test_oracle_is_the_scan():
    polygon = regular(131, 0.7, (0.3, 0.1))
    points = band(polygon, 40, 1)[::3]
    want = rounded_scan(points, polygon)
    vertices = tuple(map(tuple, polygon.tolist()))
    for p, w in zip(points.tolist(), want):
        assert _tessarinth_c.point_in_polygon_convex(p, vertices) == w
        assert model.point_in_polygon_convex(*p, polygon.tolist()) == w
    assert 0 < want.sum() < len(want)  # both answers occur


# --- the fan route -------------------------------------------------------------

@pytest.mark.parametrize("n", [65, 129, 1000, 4096, 65536])
@pytest.mark.parametrize(
    ("scale", "centre"),
    [(1.0, (0.0, 0.0)), (1e-8, (3e-8, -2e-8)), (1e8, (-5e8, 1e8)), (1.0, (1e6, 1e6)),
     (1e-140, (0.0, 1e-140)), (1e150, (1e150, 0.0))],
)
def test_regular_polygons(n, scale, centre):
    polygon = regular(n, scale, centre)
    check(band(polygon, 2000 if n < 65536 else 300, n), polygon, "fan")


def test_rounding_decides_some_points():
    # The band holds points that rounding puts outside though they are on an
    # edge or inside exactly, and points the fan sends to the scan: both
    # kinds of point occur, and come out as the scan says.
    polygon = regular(1000, 0.7, (0.3, 0.1))
    points = band(polygon, 20000, 7)
    want = rounded_scan(points, polygon)
    _, grew = counted(lambda: tessarinth.point_in_polygon_convex(points, polygon))
    assert grew["scan_points"] > 0
    assert grew["scan_points"] < 0.01 * len(points)
    on = points[:20000]
    assert 0 < want[:20000].sum() < len(on)


def test_closing_vertex():
    polygon = regular(500, 3.0, (1.0, 2.0))
    ring = np.concatenate([polygon, polygon[:1]])
    points = band(ring, 3000, 3)
    check(points, ring, "fan")


def test_special_points():
    polygon = regular(300)
    points = np.array([(x, y) for x in SPECIAL for y in SPECIAL])
    want = rounded_scan(points, polygon)
    non_finite = int((~np.isfinite(points).all(axis=1)).sum())

    def answers():
        got, grew = counted(lambda: tessarinth.point_in_polygon_convex(points, polygon))
        assert not differences(got, want)
        assert grew["scan_points"] >= non_finite  # NaN and infinite points take the scan
    on_every_isa(answers)


def random_convex(rng, n, scale, centre):
    """n vertices on an ellipse at random angles: strictly convex, counter-clockwise."""
    angles = np.sort(rng.uniform(0.0, 2.0 * math.pi, n))
    angles = np.unique(angles)
    a, b = rng.uniform(0.2, 1.0, 2) * scale
    turn = rng.uniform(0.0, 2.0 * math.pi)
    x, y = a * np.cos(angles), b * np.sin(angles)
    return np.stack([centre[0] + x * math.cos(turn) - y * math.sin(turn),
                     centre[1] + x * math.sin(turn) + y * math.cos(turn)], axis=1)


@settings(max_examples=40)
@given(n=st.integers(129, 3000), seed=st.integers(0, 2**32 - 1),
       scale=st.sampled_from([1e-8, 1.0, 1e8]), shift=st.sampled_from([0.0, 1.0, 1e3]))
def test_random_convex_polygons(n, seed, scale, shift):
    rng = np.random.default_rng(seed)
    polygon = random_convex(rng, n, scale, (shift * scale, -shift * scale))
    points = band(polygon, 400, seed)
    want = rounded_scan(points, polygon)
    got = same_on_every_isa(lambda: tessarinth.point_in_polygon_convex(points, polygon))
    assert not differences(got, want)


# --- nearly collinear polygons: the fan, and the scan where it cannot certify ------

def nearly_collinear(n):
    """A regular polygon with a vertex pushed just out of each of a few edges'
    midpoints: still strictly convex, but a vertex lies within rounding of
    the line through its neighbours' edge."""
    polygon = regular(n)
    rows = []
    for i in range(n):
        rows.append(polygon[i])
        if i % 37 == 0:
            a, b = polygon[i], polygon[(i + 1) % n]
            mid = 0.5 * (a + b)
            for _ in range(3):  # outward by 3 ulps in each coordinate
                mid = np.nextafter(mid, np.copysign(np.inf, mid))
            rows.append(mid)
    return np.array(rows)


def hard_points(polygon, count, seed):
    """Points where a nearly collinear polygon is hard: the tightest
    vertices and their neighbours, points along their edges, points just
    inside the fan triangles at them (towards vertex 0 and towards the
    centre of the box, where the fan's apex may be), each moved by a few
    ulps."""
    n = len(polygon)
    rng = np.random.default_rng(seed)
    tight = tight_vertices(polygon, count)
    near = np.unique(np.concatenate([(tight + d) % n for d in range(-2, 3)]))
    a, b = polygon[near], polygon[(near + 1) % n]
    along = a[:, None] + rng.random((len(near), 3))[..., None] * (b - a)[:, None]
    middle = 0.5 * (polygon.min(axis=0) + polygon.max(axis=0))
    inward = [a + s * (towards - a) for s in (1e-12, 1e-9, 1e-6)
              for towards in (polygon[0], middle)]
    base = np.concatenate([a, along.reshape(-1, 2), *inward])
    return np.concatenate([base] + [nudged(base, u) for u in (1, -1, 3, -3)])


NEARLY_COLLINEAR = [
    ("nearly collinear", lambda: nearly_collinear(400)),
    # vertex 0 within rounding of the line of an edge not its own: another apex
    ("nearly collinear at vertex 0", lambda: np.roll(nearly_collinear(400), -2, axis=0)),
    ("collinear runs", lambda: collinear_runs(regular(400), 37)),
    ("collinear runs, 4,000-gon", lambda: collinear_runs(regular(4000), 301)),
    ("random angles, 16,384", lambda: random_angles(16384, 3)),
    ("random angles, 65,536", lambda: random_angles(65536, 5)),
    ("random angles, 65,536, another", lambda: random_angles(65536, 11)),
    ("random angles off by an ulp", lambda: off_by_an_ulp(random_angles(16384, 2), 2)),
    ("random angles far from the origin", lambda: random_angles(4096, 7, 1e3, (1e6, -1e6))),
    # a vertex that the rounded value of an edge not its own rejects
    ("straight joint", lambda: straight_joint(300, 0)[0]),
    ("straight joint, points next to the vertex", lambda: straight_joint(300, 0, False)[0]),
    ("straight joint, closed",
     lambda: np.concatenate([straight_joint(1000, 1)[0], straight_joint(1000, 1)[0][:1]])),
]


@pytest.mark.parametrize(("name", "make"), NEARLY_COLLINEAR, ids=[c[0] for c in NEARLY_COLLINEAR])
def test_nearly_collinear_polygons_take_the_fan(name, make):
    polygon = make()
    assert tessarinth.is_convex_ccw(polygon)  # the exact check accepts it
    hard = hard_points(polygon, 12, 5)
    points = np.concatenate([band(polygon, 300 if len(polygon) > 10000 else 1000, 5), hard])
    check(points, polygon, "fan")
    # and the per-call module's answers, on a sample of the hard points (the
    # call on all of them: a call on fewer than a block's worth is not
    # prepared)
    every = max(1, len(hard) // 24)
    vertices = tuple(map(tuple, polygon.tolist()))
    per_call = [bool(_tessarinth_c.point_in_polygon_convex(tuple(p), vertices))
                for p in hard[::every].tolist()]
    assert tessarinth.point_in_polygon_convex(hard, polygon)[::every].tolist() == per_call


@pytest.mark.parametrize(("name", "make"), NEARLY_COLLINEAR, ids=[c[0] for c in NEARLY_COLLINEAR])
def test_nearly_collinear_polygons_scan_few_points(name, make):
    # Points over the box: only those within rounding of the boundary
    # outside could take the scan of every edge; the points of the fan
    # triangles that the certificate leaves uncovered are decided by the few
    # edges near them (before, every point of such a polygon took the scan).
    polygon = make()
    low, high = polygon.min(axis=0), polygon.max(axis=0)
    points = np.random.default_rng(1).uniform(low, high, (20000, 2))

    def routes():
        if len(polygon) <= _core._default_fan_vertices():
            return
        _, grew = counted(lambda: tessarinth.point_in_polygon_convex(points, polygon))
        assert grew["scan_points"] <= 20, grew
    on_every_isa(routes)


@pytest.mark.parametrize("rejected", [True, False])
@pytest.mark.parametrize("seed", range(4))
def test_points_rejected_by_another_edge(seed, rejected):
    # A vertex c within rounding of the line of an edge not its own, and
    # points a few ulps from it that only that edge's rounded value rejects
    # (the vertex itself, or points next to it): their fan triangle does not
    # hold that edge among the few it computes, so the certificate leaves
    # the triangle uncovered, and they are outside, as in the scan, on every
    # set.
    polygon, c, rejected_points = straight_joint(300, seed, rejected)
    near = np.concatenate([nudged(polygon[c - 1:c + 2], u) for u in (1, -1)])
    points = np.concatenate([np.tile(rejected_points, (16, 1)), polygon[c - 1:c + 2], near])
    want = rounded_scan(points, polygon)
    assert not want[:len(rejected_points)].any()
    check(points, polygon, "fan")


# --- polygons that keep the scan ------------------------------------------------

@pytest.mark.parametrize(
    ("name", "polygon"),
    [
        ("collinear vertex", np.insert(regular(400), 1, 0.5 * (regular(400)[0] + regular(400)[1]),
                                       axis=0)),
        ("clockwise", regular(400)[::-1].copy()),
        ("beyond 2^500", regular(400, 1e151)),
        ("tiny", regular(400, 1e-300)),
        ("repeated vertex", np.insert(regular(400), 7, regular(400)[7], axis=0)),
        ("nan vertex", np.insert(regular(400), 7, (math.nan, 0.0), axis=0)),
    ],
)
def test_refused_polygons_keep_the_scan(name, polygon):
    finite = polygon[np.isfinite(polygon).all(axis=1)]
    points = band(finite, 1000, 5)
    check(points, polygon, "scan")


@pytest.mark.parametrize("n", [3, 16, 64])
def test_few_vertices_keep_the_block_scan(n):
    polygon = regular(n)
    check(band(polygon, 500, n), polygon, "scan")


def test_the_route_changes_above_the_sets_threshold():
    # Each set's loops keep the block scan up to their threshold (the wider
    # AVX-512 blocks scan faster, so theirs is higher) and search the fan
    # from one vertex more, a closing vertex counted among the vertices.
    def routes():
        limit = _core._default_fan_vertices()
        assert limit in (64, 128), limit
        for n, closing, route in [(limit, False, "scan"), (limit + 1, False, "fan"),
                                  (limit - 1, True, "scan"), (limit, True, "fan")]:
            polygon = regular(n)
            if closing:
                polygon = np.concatenate([polygon, polygon[:1]])
            points = band(polygon, 50, n)
            got, grew = counted(lambda: tessarinth.point_in_polygon_convex(points, polygon))
            assert not differences(got, rounded_scan(points, polygon))
            took = "fan" if grew["fan_points"] > 0 else "scan"
            assert took == route, (n, closing, grew)
    on_every_isa(routes)


def test_per_point_polygons_keep_the_scan():
    polygon = regular(200)
    points = band(polygon, 30, 2)
    own = np.repeat(polygon[None], len(points), axis=0)
    got, grew = counted(lambda: tessarinth.point_in_polygon_convex(points, own))
    assert grew["fan_points"] == 0
    assert not differences(got, rounded_scan(points, polygon))
