"""A polygon per point: the default test's branch-free loop against the scan.

Each point against its own polygon takes a loop without the scan's early
exit (every edge tested, the verdicts ANDed across vector lanes) for
polygons of few vertices, and the per-point scan for more.  Its answers
must be the scan's: the per-call module's and the plain-Python model's, for
every element, with the boundary rules (an edge value of zero is inside),
NaN and infinite coordinates (never inside), degenerate polygons (one
vertex, two, all on a line), clockwise ones (nothing inside), in every
layout, float32 and float64 and their mixes, on every instruction set.
"""

import numpy as np
import pytest

import _tessarinth_c
from support import model
from support.isas import counts_during
from support.layouts import LAYOUTS, each_layout
from support.shapes import regular
from tessarinth import _core

F4, F8 = np.dtype(np.float32), np.dtype(np.float64)
M = 203  # whole vectors of every width, and a tail of points one by one
NAN, INF = float("nan"), float("inf")


def polygons_and_points(n, rng):
    """M polygons of n vertices, each the regular n-gon moved and scaled, with
    the awkward ones among them, and a point for each: inside, outside, on
    a vertex, on an edge, not finite.  Grid values (halves), so that the
    points on edges lie exactly on them in float32 and float64 alike."""
    base = np.round(regular(n, radius=4.0) * 2) / 2 if n >= 3 else regular(max(n, 1))[:n] * 4
    centre = rng.integers(-8, 8, (M, 1, 2)) / 2.0
    polygons = base + centre
    points = centre[:, 0] + rng.integers(-10, 10, (M, 2)) / 2.0
    if n >= 1:
        points[::5] = polygons[::5, 0]                                     # on a vertex
        edge = polygons[1::5, 0] + 0.5 * (polygons[1::5, 1 % n] - polygons[1::5, 0])
        points[1::5] = np.round(edge * 2) / 2                              # on or near an edge
        polygons[7] = polygons[7, ::-1]                                    # clockwise
        polygons[11] = polygons[11, :1]                                    # one vertex n times
        polygons[12, :, 1] = polygons[12, 0, 1]                            # all on one line
        polygons[13, 0] = [NAN, 0.0]                                       # a NaN vertex
        polygons[14, -1] = [INF, 1.0]                                      # an infinite vertex
        polygons[15] = polygons[15] * 1e300                                # edge values overflow
        points[15] = points[15] * 1e300
        polygons[16] = polygons[16] * 1e-310                               # subnormal
        points[16] = points[16] * 1e-310
        points[11] = polygons[11, 0]
    points[3] = [NAN, 0.0]
    points[8] = [0.0, -INF]
    points[9] = [INF, INF]
    return polygons, points


def oracle(points, polygons):
    """Each element by the model, checked against the per-call module."""
    expected = []
    for p, vertices in zip(points.tolist(), polygons.tolist()):
        vertices = tuple(map(tuple, vertices))
        answer = model.point_in_polygon_convex(*p, vertices)
        if len(vertices) >= 3:  # the per-call module refuses fewer
            assert _tessarinth_c.point_in_polygon_convex(tuple(p), vertices) == answer
        expected.append(bool(answer))
    return np.array(expected)


CASES = {n: polygons_and_points(n, np.random.default_rng(n)) for n in (0, 1, 2, 3, 4, 5, 8, 9, 16)}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtypes", [(F8, F8), (F4, F4), (F4, F8), (F8, F4)],
                         ids=lambda d: f"{d[0]}-{d[1]}")
@pytest.mark.parametrize("n", list(CASES))
def test_each_point_its_own_polygon(isa, n, dtypes, layout):
    polygons, points = CASES[n]
    with np.errstate(over="ignore"):  # the 1e300 case becomes infinities in float32
        p, q = points.astype(dtypes[0]), polygons.astype(dtypes[1])
    expected = oracle(p.astype(F8), q.astype(F8))
    result = _core.point_in_polygon_convex(each_layout(p, layout), each_layout(q, layout))
    assert result.dtype == np.bool_
    np.testing.assert_array_equal(result.view(np.uint8),
                                  each_layout(expected, layout).view(np.uint8))
    if n >= 3:
        assert expected.any() and not expected.all()  # the cases decide both ways


@pytest.mark.parametrize("n", [3, 4, 8, 9])
def test_broadcast_points_and_polygons(isa, n):
    # Points (k, 1, 2) against polygons (1, j, n, 2): each inner run is one
    # point (step 0) against j polygons, or j points against one polygon.
    polygons, points = CASES[n]
    p, q = points[:40, None], polygons[None, 40:52]
    result = _core.point_in_polygon_convex(p, q)
    assert result.shape == (40, 12)
    expected = oracle(np.broadcast_to(p, (40, 12, 2)).reshape(-1, 2),
                      np.broadcast_to(q, (40, 12, n, 2)).reshape(-1, n, 2))
    np.testing.assert_array_equal(result.ravel(), expected)
    transposed = _core.point_in_polygon_convex(p.swapaxes(0, 1), q.swapaxes(0, 1))
    np.testing.assert_array_equal(transposed, result.T)


def test_every_point_is_counted_as_scanned(isa):
    # The default mode's counters: each point against its own polygon is one
    # point scanned, whichever loop answers it; nothing is prepared.
    for n in (4, 9):
        polygons, points = CASES[n]
        _, counts = counts_during(lambda: _core.point_in_polygon_convex(points, polygons),
                                  "default")
        assert counts["scan_points"] == M and counts["prepared"] == 0


@pytest.mark.parametrize("n", [4, 8])
def test_the_exact_mode_is_unchanged(isa, n):
    # The exact mode decides each point in turn: in the default mode the
    # rounded edge values of the awkward polygons may differ from the exact
    # signs, and the exact mode must keep its own answers.
    polygons, points = CASES[n]
    exact = _core.point_in_polygon_convex_exact(points, polygons)
    one_by_one = [bool(_core.point_in_polygon_convex_exact(p, q)) for p, q in zip(points, polygons)]
    assert exact.tolist() == one_by_one
