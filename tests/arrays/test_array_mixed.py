"""float32 beside float64: each operand read as it is, with the float64 copy's bits.

Every ufunc of two inputs has loops for float32 points beside a float64
line, triangle or polygon (a float64 literal beside float32 data, the usual
mix) and for the converse.  Each reads its float32 operand as float32 and
converts it to double, which is exact, and its float64 operand as it is,
never rounded to float32: a call must return, bit for bit, what the same
call returns on a float64 copy of the float32 operand, in every layout, on
every instruction set, and without NumPy copying either operand.
"""

import math
import tracemalloc

import numpy as np
import pytest
from hypothesis import given, strategies as st
from hypothesis.extra import numpy as hnp

import tessarinth
from support.bits import same_bits
from support.float64_copy import (BINARY, POINTS_SECOND, check_against_float64, distance,
                                  distance_unnormalised, polygon, polygon_exact, triangle,
                                  widened)
from support.isas import counts_during
from support.layouts import LAYOUTS, each_layout
from support.shapes import regular
from support.strategies import laid_out
from support.values import SPECIAL, SPECIAL_FLOAT32
from tessarinth import _core

F4, F8 = np.dtype(np.float32), np.dtype(np.float64)


def call(function, points, other):
    return function(other, points) if function in POINTS_SECOND else function(points, other)


def off_float32(values, rng):
    """float64 values that no float32 holds: each moved by a few float64 ulps
    (values that are already float32's would hide a rounding to float32)."""
    bits = np.ascontiguousarray(values, dtype=np.float64).view(np.int64)
    moved = (bits + rng.integers(1, 2**20, bits.shape)).view(np.float64)
    return np.where(np.isfinite(values) & (values != 0), moved, values)


# --- the loops NumPy chooses -----------------------------------------------------------
@pytest.mark.parametrize("ufunc", BINARY, ids=lambda u: u.__name__)
@pytest.mark.parametrize("inputs", [(F4, F8), (F8, F4)])
def test_a_mix_resolves_to_its_own_loop(ufunc, inputs):
    # No cast of either operand: the loop takes the dtypes as they come.
    resolved = ufunc.resolve_dtypes(inputs + (None,))
    assert resolved[:2] == inputs


# --- the bits of the float64 copy ------------------------------------------------------
def cases():
    rng = np.random.default_rng(31)
    m = 75  # whole vectors and blocks of points, a padded block, five (15, 2) rows
    points = rng.uniform(-1.5, 1.5, (m, 2))
    points[5] = SPECIAL_FLOAT32[[0, 1]]
    points[9] = SPECIAL_FLOAT32[[12, 4]]
    points[20] = SPECIAL_FLOAT32[[10, 8]]
    lines = off_float32(rng.uniform(-2, 2, (m, 2, 2)), rng)
    lines[3, 1] = lines[3, 0]                  # a line of one point: NaN
    tris = off_float32(rng.uniform(-2, 2, (m, 3, 3)), rng)
    tris[4, 2, :2] = tris[4, 0, :2]            # collinear: inf or NaN
    yield "distance", distance, points, lines
    yield "unnormalised", distance_unnormalised, points, lines
    yield "triangle", triangle, points, tris
    for n in (3, 4, 8, 64, 300):  # the branch-free loop per point, the block scan, the fans
        vertices = regular(n)
        shifted = off_float32(vertices + rng.uniform(-0.01, 0.01, (m, 1, 2)), rng)
        near = np.concatenate([points[:40], shifted[40:, 0] * (1 + 2.0**-30)])  # on vertices
        near[::3] = shifted[::3, 1] + 0.5 * (shifted[::3, 2] - shifted[::3, 1])  # on edges
        yield f"polygon, n = {n}", polygon, near, shifted
        yield f"exact, n = {n}", polygon_exact, near, shifted


CASES = {case[0]: case[1:] for case in cases()}
BESIDE = ["shared", "per point"]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("beside", BESIDE)
@pytest.mark.parametrize("float32", ["points", "geometry"])
@pytest.mark.parametrize("name", list(CASES))
def test_mixed_as_float64(isa, name, float32, beside, layout):
    # One operand float32, the other float64 off the float32 grid, in the
    # same layout; the geometry shared by every point or one per point.
    function, points, geometry = CASES[name]
    if beside == "shared":
        geometry = geometry[7]
    if float32 == "points":
        p, g = each_layout(points.astype(F4), layout), geometry
        if beside == "per point":
            g = each_layout(g, layout)
    else:
        p, g = each_layout(points, layout), geometry.astype(F4)
        if beside == "per point":
            g = each_layout(g, layout)
    result = call(function, p, g)
    expected = call(function, widened(p), widened(g))
    assert same_bits(result, expected)


@pytest.mark.parametrize("name", list(CASES))
def test_broadcast_views(isa, name):
    # Points (k, 1, 2) against geometry (1, j, ...): outer steps of 0 on
    # both sides, in both mixes.
    function, points, geometry = CASES[name]
    p, g = points[:15, None], geometry[None, 20:29]
    for first, second in ((p.astype(F4), g), (p, g.astype(F4))):
        result = call(function, first, second)
        assert result.shape == (15, 9)
        assert same_bits(result, call(function, widened(first), widened(second)))


def test_the_float64_geometry_is_not_rounded(isa):
    # A line and a square a float64 ulp or so off the float32 grid (1 + 2^-40
    # and 1 - 2^-40 both round to 1 in float32): rounded to float32, each
    # would give other answers for these float32 points.
    up, down = 1.0 + 2.0**-40, 1.0 - 2.0**-40
    points = np.array([[0.5, 1.0], [1.0, 0.0], [1.0, 0.5], [-1.0, 0.0]], F4)
    line = np.array([[0.0, up], [1.0, up]])
    d = tessarinth.half_plane_distance(line, points)
    assert same_bits(d, tessarinth.half_plane_distance(line, widened(points)))
    assert d[0] != 0.0 and tessarinth.half_plane_distance(line.astype(F4), points)[0] == 0.0
    square = np.array([[-1.0, -1.0], [down, -1.0], [down, 1.0], [-1.0, 1.0]])
    for exact in (False, True):
        inside = tessarinth.point_in_polygon_convex(points, square, exact=exact)
        assert inside.tolist() == [True, False, False, True]
        rounded = tessarinth.point_in_polygon_convex(points, square.astype(F4), exact=exact)
        assert rounded.tolist() == [True, True, True, True]


def test_exact_routes_as_float64(isa):
    # Float32 points against a float64 polygon take the float64 polygon's
    # preparation and routes: the exact loops count what they count for a
    # float64 copy of the points.
    rng = np.random.default_rng(3)
    for n in (4, 64, 300):
        vertices = off_float32(regular(n, radius=3.0, centre=(1.0, -2.0)), rng)
        i = rng.integers(0, n, 1000)
        t = rng.random((1000, 1))
        points = (vertices[i] + t * (vertices[(i + 1) % n] - vertices[i])).astype(F4)
        result, counts = counts_during(lambda: polygon_exact(points, vertices), "containment")
        expected, expected_counts = counts_during(
            lambda: polygon_exact(widened(points), vertices), "containment")
        assert same_bits(result, expected)
        assert counts == expected_counts
        assert counts["prepared"] == 1


@st.composite
def mixed_operands(draw, signature, min_side=1):
    shapes = draw(hnp.mutually_broadcastable_shapes(
        signature=signature, max_dims=3, min_side=min_side, max_side=5))
    narrow = draw(st.integers(0, 1))  # which operand is float32
    arrays = []
    for k, shape in enumerate(shapes.input_shapes):
        size = math.prod(shape)
        if k == narrow:
            values = st.one_of(st.floats(width=32), st.sampled_from(list(SPECIAL_FLOAT32)))
            dtype = F4
        else:
            values = st.one_of(st.floats(), st.sampled_from(SPECIAL), st.floats(-10.0, 10.0))
            dtype = F8
        flat = draw(st.lists(values, min_size=size, max_size=size))
        arrays.append(draw(laid_out(np.array(flat, dtype=dtype).reshape(shape))))
    return arrays


@given(mixed_operands("(2,2),(2)->()"), st.booleans())
def test_distance_mixed_as_float64(arrays, normalise):
    ufunc = _core.half_plane_distance if normalise else _core.half_plane_distance_unnormalised
    check_against_float64(ufunc, arrays)


@given(mixed_operands("(2),(3,3)->()"))
def test_triangle_mixed_as_float64(arrays):
    check_against_float64(_core.interpolate_triangle, arrays)


@given(mixed_operands("(2),(n,2)->()", min_side=0), st.booleans())
def test_polygon_mixed_as_float64(arrays, exact):
    ufunc = _core.point_in_polygon_convex_exact if exact else _core.point_in_polygon_convex
    check_against_float64(ufunc, arrays)


# --- no copy ---------------------------------------------------------------------------
M_MEMORY = 2 * 10**5


def memory_cases():
    rng = np.random.default_rng(5)
    p = rng.uniform(-1, 2, (M_MEMORY, 2)).astype(F4)
    square = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], F8)
    squares = square + p[:, None, :] * 1e-3          # float64, one per point
    return {
        "distance, one float64 line": (distance, (np.array([[0.0, 0.1], [1.0, 0.7]]), p)),
        "unnormalised, float64 lines per point": (
            distance_unnormalised, (np.stack([p, p[::-1] + 0.5], axis=1).astype(F8), p)),
        "triangle, one float64 triangle": (
            triangle, (p, np.array([[0.0, 0, 0], [1, 0, 1], [0, 1, 2]]))),
        "polygon, one float64 square": (polygon, (p, square)),
        "exact, one float64 square": (polygon_exact, (p, square)),
        "polygon, float64 squares per point": (polygon, (p, squares)),
        "polygon, float32 squares beside float64 points": (
            polygon, (p.astype(F8), squares.astype(F4))),
    }


@pytest.mark.parametrize("name", list(memory_cases()))
def test_no_copy_is_made(name):
    # The call allocates its result and nothing the size of an input; the
    # control, the call held to the float64 loop by signature=, shows that
    # the measure sees the copy NumPy then makes.
    function, args = memory_cases()[name]
    result = function(*args)  # warm up
    tracemalloc.start()
    try:
        result = function(*args)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.reset_peak()
        signature = (F8, F8, result.dtype)
        control = function(*args, signature=signature)
        control_peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < result.nbytes + 2**16, f"{peak - result.nbytes} bytes beyond the result"
    narrow = min(a.nbytes for a in args if a.dtype == F4)
    assert control_peak >= control.nbytes + 2 * narrow
    assert same_bits(result, control)
