"""Every element of the array functions against the per-call module and the model.

Random broadcastable shapes, memory layouts (Fortran order, steps, reversed
and unaligned views) and values with the awkward doubles drawn often; each
element must equal, bit for bit, what _tessarinth_c returns for the same
doubles, and what the plain-Python model computes.  Every loop variant that
this CPU can run (baseline, AVX2, AVX-512) must return the same bits on the
same inputs, which are then checked once.
"""

import math

import numpy as np
import pytest
from hypothesis import given, strategies as st
from hypothesis.extra import numpy as hnp

import _tessarinth_c
import tessarinth
from support import model
from support.bits import assert_same
from support.isas import on_every_isa, same_on_every_isa
from support.shapes import regular
from support.strategies import laid_out
from support.values import SPECIAL


doubles = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True),
    st.sampled_from(SPECIAL),
    st.floats(-10.0, 10.0),
    st.integers(-3, 3).map(float),
)
# Small grid values put points on edges and vertices, and lines through points.
grid = st.integers(-2, 2).map(lambda v: v / 2.0)


@st.composite
def operands(draw, signature, values=doubles, min_side=1):
    shapes = draw(hnp.mutually_broadcastable_shapes(
        signature=signature, max_dims=3, min_side=min_side, max_side=4))
    arrays = []
    for shape in shapes.input_shapes:
        flat = draw(st.lists(values, min_size=math.prod(shape), max_size=math.prod(shape)))
        arrays.append(draw(laid_out(np.array(flat, dtype=np.float64).reshape(shape))))
    return arrays, shapes.result_shape


def each_element(result_shape, *arrays):
    """Index, and each array's broadcast element as nested tuples of floats."""
    cores = [a.ndim - k for a, k in arrays]
    broadcast = [np.broadcast_to(a, result_shape + a.shape[c:]) for (a, _), c in zip(arrays, cores)]
    for index in np.ndindex(*result_shape):
        yield index, [b[index].tolist() for b in broadcast]


@given(operands("(2,2),(2)->()", st.one_of(doubles, grid)), st.booleans())
def test_half_plane_distance(case, normalise):
    (line, point), shape = case
    result = same_on_every_isa(lambda: tessarinth.half_plane_distance(line, point, normalise))
    assert result.shape == shape and result.dtype == np.float64
    for index, (l, p) in each_element(shape, (line, 2), (point, 1)):
        expected = _tessarinth_c.half_plane_distance(l, p, normalise)
        assert_same(result[index], expected, index)
        assert_same(expected, model.half_plane_distance(*l[0], *l[1], *p, normalise), index)


@given(operands("(2),(3,3)->()", st.one_of(doubles, grid)))
def test_interpolate_triangle(case):
    (point, triangle), shape = case
    result = same_on_every_isa(lambda: tessarinth.interpolate_triangle(point, triangle))
    assert result.shape == shape and result.dtype == np.float64
    for index, (p, t) in each_element(shape, (point, 1), (triangle, 2)):
        expected = _tessarinth_c.interpolate_triangle(p, t)
        assert_same(result[index], expected, index)
        assert_same(expected, model.interpolate_triangle(*p, *t[0], *t[1], *t[2]), index)


@given(operands("(2),(n,2)->()", st.one_of(grid, doubles), min_side=0))
def test_point_in_polygon_convex(case):
    (point, polygon), shape = case
    if polygon.shape[-2] < 3:
        def refused():
            with pytest.raises(ValueError,
                               match="^A valid polygon must have at least three vertices$"):
                tessarinth.point_in_polygon_convex(point, polygon)
        on_every_isa(refused)
        return
    result = same_on_every_isa(lambda: tessarinth.point_in_polygon_convex(point, polygon))
    assert result.shape == shape and result.dtype == np.bool_
    for index, (p, vertices) in each_element(shape, (point, 1), (polygon, 2)):
        vertices = tuple(map(tuple, vertices))
        expected = _tessarinth_c.point_in_polygon_convex(p, vertices)
        assert result[index] == bool(expected), (index, p, vertices)
        assert expected == model.point_in_polygon_convex(*p, vertices)


@st.composite
def regular_polygon_and_points(draw):
    """A convex counter-clockwise polygon, one for all points, and points on and near it."""
    n = draw(st.integers(3, 40))
    radius = draw(st.sampled_from([1e-3, 1.0, 7.5, 1e6]))
    cx, cy = draw(st.floats(-1e3, 1e3)), draw(st.floats(-1e3, 1e3))
    polygon = regular(n, radius, (cx, cy))
    t = np.array(draw(st.lists(st.floats(0, 1), min_size=1, max_size=60)))
    i = np.arange(t.size) % n
    start, end = polygon[i], polygon[(i + 1) % n]
    points = start + t[:, None] * (end - start)  # on the edges up to rounding
    points[::3] = np.nextafter(points[::3], np.inf)
    points[1::3] = cx + (points[1::3] - cx) * 1.5  # outside
    return points, polygon


@given(regular_polygon_and_points())
def test_point_in_polygon_convex_near_edges(case):
    # The vectorisable one-polygon-for-all-points layout, where rounding decides.
    points, polygon = case
    result = same_on_every_isa(lambda: tessarinth.point_in_polygon_convex(points, polygon))
    vertices = tuple(map(tuple, polygon.tolist()))
    expected = [_tessarinth_c.point_in_polygon_convex(p, vertices) for p in points.tolist()]
    assert result.tolist() == [bool(e) for e in expected]


@given(st.integers(0, 700), st.integers(0, 2), st.sampled_from([1e-170, 1e154, 1e200, 1e300]))
def test_rescaled_lines_among_plain_ones(count, at, scale):
    # The loop measures every line by the plain formula first and redoes the
    # out-of-range ones: a lone rescaled line anywhere in a long run.
    rng = np.random.default_rng(count)
    line = rng.uniform(-10, 10, size=(count + 3, 2, 2))
    point = rng.uniform(-10, 10, size=(count + 3, 2))
    line[at] *= scale
    point[at] *= scale
    result = same_on_every_isa(lambda: tessarinth.half_plane_distance(line, point))
    for k in {0, at, count + 2}:
        expected = _tessarinth_c.half_plane_distance(line[k].tolist(), point[k].tolist())
        assert_same(result[k], expected, k)
    for k in range(count + 3):
        assert_same(result[k], model.half_plane_distance(*line[k].ravel().tolist(),
                                                         *point[k].tolist()), k)


@given(st.integers(3, 300), st.integers(0, 2**32 - 1), st.integers(0, 40))
def test_one_polygon_for_many_points(n, seed, specials):
    # One polygon broadcast against many points is tested a block of points
    # at a time (with scratch on the stack up to 256 vertices, allocated
    # beyond): the answers must be the point-by-point scan's.
    rng = np.random.default_rng(seed)
    angle = np.sort(rng.uniform(0, 2 * np.pi, n))
    polygon = np.stack([np.cos(angle), np.sin(angle)], axis=1) * rng.choice([1e-3, 1, 1e5])
    points = rng.uniform(-1.3, 1.3, size=(rng.integers(16, 200), 2)) * np.abs(polygon).max()
    edge = rng.integers(0, n, size=len(points) // 3)  # a third on the edges, up to rounding
    t = rng.uniform(0, 1, size=(edge.size, 1))
    points[: edge.size] = polygon[edge] + t * (polygon[(edge + 1) % n] - polygon[edge])
    points.flat[rng.integers(0, points.size, size=specials)] = rng.choice(SPECIAL, size=specials)
    result = same_on_every_isa(lambda: tessarinth.point_in_polygon_convex(points, polygon))
    vertices = tuple(map(tuple, polygon.tolist()))
    expected = [bool(_tessarinth_c.point_in_polygon_convex(p, vertices)) for p in points.tolist()]
    assert result.tolist() == expected
