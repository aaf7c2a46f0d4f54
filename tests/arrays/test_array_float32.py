"""float32 input: the float32 loops give the float64 loops' bits for a float64 copy.

Every ufunc has a loop for float32 input that converts each value to double
as it reads it, which is exact, so a call on float32 arrays must return, bit
for bit, what the same call returns on ``x.astype(np.float64)``: in every
layout (contiguous, strided, reversed, unaligned, Fortran order, a (k, 15)
block of a wider array, a line, triangle or polygon broadcast to every
point), for every float32 value (NaNs with any payload, infinities,
subnormals, the extremes), on every instruction set.  NumPy must choose
those loops (no float64 copy of the input is made), and what NumPy still
casts (booleans, integers, float16, a float32 beside a float64) must give the
same bits as the float64 call.  (Mixed float32 and float64 input has its
own tests: test_array_mixed.py.)
"""

import functools
import math
import tracemalloc

import numpy as np
import pytest
from hypothesis import given, strategies as st
from hypothesis.extra import numpy as hnp

import tessarinth
from support import shapes
from support.layouts import LAYOUTS, each_layout
from support.bits import same_bits
from support import float64_copy
from support.float64_copy import (BINARY, POINTS_SECOND, as_float64, distance,
                                  distance_unnormalised, polygon, polygon_exact, triangle)
from support.isas import counts_during
from support.memory import run_short_of_memory, short_of_memory
from support.strategies import laid_out
from support.values import SPECIAL_FLOAT32, SPECIAL_FLOAT32_BITS
from tessarinth import _core

F4, F8 = np.dtype(np.float32), np.dtype(np.float64)

SPECIAL = SPECIAL_FLOAT32
regular = functools.partial(shapes.regular, dtype=np.float32)  # float32 vertices

bit_patterns = st.one_of(
    st.sampled_from(SPECIAL_FLOAT32_BITS),
    st.floats(width=32).map(lambda v: int(np.array(v, dtype=F4).view(np.uint32))),
    st.floats(-10.0, 10.0, width=32).map(lambda v: int(np.array(v, dtype=F4).view(np.uint32))),
    st.integers(-4, 4).map(lambda v: int(np.array(v / 2, dtype=F4).view(np.uint32))),
    st.integers(0, 2**32 - 1),
)


# --- NumPy chooses the float32 loops -------------------------------------------------------
@pytest.mark.parametrize("ufunc", BINARY, ids=lambda u: u.__name__)
@pytest.mark.parametrize(("inputs", "loops"), [
    ((F4, F4), (F4, F4)),
    ((">f4", F4), (F4, F4)),                      # byte-swapped by NumPy, then float32
    ((np.float16, F4), (F4, F4)),                 # cast to float32: exact
    ((np.int16, np.uint8), (F4, F4)),             # every value a float32
    ((bool, np.int8), (F4, F4)),
    ((F4, F8), (F4, F8)),                         # a mix: each read as it is
    ((F8, F4), (F8, F4)),
    ((np.int32, F4), (F8, F4)),                   # int32 is not a float32: cast to float64
    ((np.float16, F8), (F4, F8)),
    ((F8, F8), (F8, F8)),
    ((np.int64, np.uint64), (F8, F8)),
])
def test_the_loop_numpy_chooses(ufunc, inputs, loops):
    # Each input read as float32 wherever it casts safely to float32, as the
    # search through the legacy loops' types finds it (all float32, the two
    # mixes, all float64); the results are float64 (bool for containment)
    # in every case.
    resolved = ufunc.resolve_dtypes(tuple(np.dtype(d) for d in inputs) + (None,))
    assert resolved[:2] == loops
    assert resolved[2] == np.dtype(np.bool_ if "polygon" in ufunc.__name__ else np.float64)


@pytest.mark.parametrize(("dtype", "loop"), [
    (F4, F4), (">f4", F4), (np.float16, F4), (np.int16, F4), (bool, F4),
    (np.int32, F8), (F8, F8), (np.uint64, F8),
])
def test_the_loop_numpy_chooses_for_is_convex_ccw(dtype, loop):
    assert _core.is_convex_ccw.resolve_dtypes((np.dtype(dtype), None)) == (loop, np.dtype(bool))


def peak_traced(call):
    """Peak bytes that tracemalloc sees during the call (NumPy traces its arrays' data)."""
    tracemalloc.start()
    try:
        result = call()
        return result, tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


M_MEMORY = 2 * 10**5


def memory_cases():
    rng = np.random.default_rng(5)
    p = rng.uniform(-1, 2, (M_MEMORY, 2)).astype(np.float32)
    square = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float32)
    lines = np.stack([p, p[::-1] + 0.5], axis=1)
    tris = np.concatenate([np.stack([p, p + [1, 0], p + [0, 1]], axis=1),
                           np.ones((M_MEMORY, 3, 1), np.float32)], axis=2).astype(np.float32)
    squares = square + p[:, None, :] * np.float32(1e-3)
    # name: (function, float32 arguments)
    return {
        "distance, a line per point": (distance, (lines, p)),
        "distance, one line": (distance, (lines[0], p)),
        "unnormalised, a line per point": (distance_unnormalised, (lines, p)),
        "triangle per point": (triangle, (p, tris)),
        "polygon, one square": (polygon, (p, square)),
        "exact, one square": (polygon_exact, (p, square)),
        "polygon per point": (polygon, (p, squares)),
        "exact, strided points": (polygon_exact, (np.repeat(p, 2, axis=0)[::2], square)),
        "is_convex_ccw": (tessarinth.is_convex_ccw, (squares,)),
    }


@pytest.mark.parametrize("name", list(memory_cases()))
def test_no_float64_copy_is_made(name):
    # The float32 loop reads the input as it is: the call allocates its
    # result and nothing the size of the input.  The control, the same call
    # held to the float64 loop by signature=, shows that the measure sees
    # the float64 copies NumPy then makes.
    function, args = memory_cases()[name]
    result = function(*args)  # warm up
    result, peak = peak_traced(lambda: function(*args))
    assert peak < result.nbytes + 2**16, f"{peak - result.nbytes} bytes beyond the result"
    signature = (np.float64,) * len(args) + (result.dtype,)
    control, control_peak = peak_traced(lambda: function(*args, signature=signature))
    assert control_peak >= control.nbytes + sum(2 * a.nbytes for a in args)
    assert same_bits(result, control)


# --- the same bits as a float64 copy -------------------------------------------------------
@st.composite
def operands(draw, signature, min_side=1):
    shapes = draw(hnp.mutually_broadcastable_shapes(
        signature=signature, max_dims=3, min_side=min_side, max_side=5))
    arrays = []
    for shape in shapes.input_shapes:
        bits = draw(st.lists(bit_patterns, min_size=math.prod(shape), max_size=math.prod(shape)))
        values = np.array(bits, dtype=np.uint32).view(np.float32).reshape(shape)
        arrays.append(draw(laid_out(values)))
    return arrays


def check_against_float64(ufunc, arrays, **kwargs):
    """The float32 call against the float64 call on a copy, on every
    instruction set."""
    assert all(a.dtype == F4 for a in arrays)
    float64_copy.check_against_float64(ufunc, arrays, **kwargs)


@given(operands("(2,2),(2)->()"), st.booleans())
def test_distance_as_float64(arrays, normalise):
    ufunc = _core.half_plane_distance if normalise else _core.half_plane_distance_unnormalised
    check_against_float64(ufunc, arrays)


@given(operands("(2),(3,3)->()"))
def test_triangle_as_float64(arrays):
    check_against_float64(_core.interpolate_triangle, arrays)


@given(operands("(2),(n,2)->()", min_side=0), st.booleans())
def test_polygon_as_float64(arrays, exact):
    # The ufuncs themselves: any n, 0, 1 and 2 included.
    ufunc = _core.point_in_polygon_convex_exact if exact else _core.point_in_polygon_convex
    check_against_float64(ufunc, arrays)


@given(operands("(n,2)->()", min_side=0))
def test_is_convex_ccw_as_float64(arrays):
    check_against_float64(_core.is_convex_ccw, arrays)


def points_near(vertices, m, rng):
    """Points on the float32 polygon's edges and vertices, rounded to float32 and
    nudged by a float32 ulp, and a few points well inside and outside."""
    n = len(vertices)
    v = vertices.astype(np.float64)
    i = rng.integers(0, n, m)
    t = rng.choice([0.0, 0.25, 0.5, 1 / 3, 1.0], m)[:, None]
    points = (v[i] + t * (v[(i + 1) % n] - v[i])).astype(np.float32)
    nudge = rng.integers(-1, 2, points.shape)
    points = np.where(nudge > 0, np.nextafter(points, np.float32(np.inf)),
                      np.where(nudge < 0, np.nextafter(points, np.float32(-np.inf)), points))
    points[::7] *= np.float32(0.5)
    points[3::7] *= np.float32(2)
    return points.astype(np.float32)


# How the operand beside the points is given: one for all points (NumPy's
# broadcasting: outer stride 0), one per point in the points' layout, or
# one broadcast to every point by np.broadcast_to (which astype makes into
# a copy per point).
BESIDE = ["shared", "per point", "broadcast_to"]


def beside(one, per_point, points, kind, layout):
    if kind == "shared":
        return one
    if kind == "broadcast_to":
        return np.broadcast_to(one, points.shape[:-1] + one.shape)
    return each_layout(per_point, layout)


def layout_cases():
    rng = np.random.default_rng(19)
    m = 75  # blocks of 16 points and a padded one; five (15, 2) rows
    points = rng.uniform(-1.5, 1.5, (m, 2)).astype(np.float32)
    points[5] = SPECIAL[[0, 1]]
    points[9] = SPECIAL[[12, 4]]
    points[20] = SPECIAL[[10, 8]]
    lines = rng.uniform(-2, 2, (m, 2, 2)).astype(np.float32)
    lines[3, 1] = lines[3, 0]                       # a line of one point: NaN
    lines[7] = SPECIAL[[2, 0, 6, 3]].reshape(2, 2)  # subnormal coordinates
    lines[11] = SPECIAL[[8, 9, 9, 8]].reshape(2, 2)  # the largest coordinates
    tris = rng.uniform(-2, 2, (m, 3, 3)).astype(np.float32)
    tris[4, 2, :2] = tris[4, 0, :2]                 # collinear: inf or NaN
    tris[8, 1] = SPECIAL[[13, 2, 8]]
    for name, one_line, one_tri in [("plain", lines[0], tris[0]),
                                    ("subnormal line", lines[7], tris[8])]:
        yield f"distance, {name}", distance, points, one_line, lines
        yield f"unnormalised, {name}", distance_unnormalised, points, one_line, lines
        yield f"triangle, {name}", triangle, points, one_tri, tris
    for n in (4, 64, 300):  # a block scan, the fan (exact), storage beyond 256 vertices
        vertices = regular(n)
        near = points_near(vertices, m, rng)
        near[5] = SPECIAL[[0, 12]]
        near[6] = SPECIAL[[10, 1]]
        shifted = vertices + rng.uniform(-0.01, 0.01, (m, 1, 2)).astype(np.float32)
        yield f"polygon, n = {n}", polygon, near, vertices, shifted
        yield f"exact, n = {n}", polygon_exact, near, vertices, shifted


LAYOUT_CASES = {case[0]: case[1:] for case in layout_cases()}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kind", BESIDE)
@pytest.mark.parametrize("name", list(LAYOUT_CASES))
def test_layouts_as_float64(isa, name, kind, layout):
    function, points, one, per_point = LAYOUT_CASES[name]
    p = each_layout(points, layout)
    other = beside(one, per_point, p, kind, layout)
    first, second = (other, p) if function in POINTS_SECOND else (p, other)
    result = function(first, second)
    expected = function(*as_float64(first, second))
    assert same_bits(result, expected)
    # The same layout in float64 gives the same bits too.
    p64 = each_layout(points.astype(np.float64), layout)
    other64 = beside(one.astype(np.float64), per_point.astype(np.float64), p64, kind, layout)
    args64 = (other64, p64) if function in POINTS_SECOND else (p64, other64)
    assert same_bits(result, function(*args64))


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("n", [3, 4, 64, 200])
def test_is_convex_ccw_layouts(isa, n, layout):
    rng = np.random.default_rng(n)
    rings = np.repeat(regular(n)[None], 45, axis=0)
    rings[1] = rings[1, ::-1]                                 # clockwise
    rings[2, 1] = rings[2, 0]                                 # a repeated vertex
    rings[3, 1] *= np.float32(-0.3)                           # a dent (a triangle: none)
    rings[4, 0] = SPECIAL[[12, 0]]                            # NaN
    rings[5, 0] = SPECIAL[[10, 0]]                            # infinity
    rings[6] = rings[6] * SPECIAL[2]                          # subnormal: collinear
    rings[7] = rings[7] * np.float32(1e38)                    # near the largest float32
    rings[8:] += rng.uniform(-0.5, 0.5, (37, 1, 2)).astype(np.float32)
    r = each_layout(rings, layout)
    result = tessarinth.is_convex_ccw(r)
    assert same_bits(result, tessarinth.is_convex_ccw(r.astype(np.float64)))
    if layout == "contiguous":  # the cases say what they test
        assert result[:6].tolist() == [True, False, n > 3, n == 3, False, False]


def exact_counts(call):
    return counts_during(call, "containment")


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("n", [4, 64, 300])
def test_exact_routes_as_float64(isa, n, layout):
    # A float32 polygon is prepared once per call from its doubles, which are
    # the float64 copy's: the same canonical form, route and signs, so the
    # exact loops count the same filtered signs, fallbacks, fan and scan
    # points as for the same layout in float64.
    rng = np.random.default_rng(n + 1)
    vertices = regular(n, radius=3.0, centre=(1.0, -2.0))
    points = points_near(vertices, 1000, rng)
    p32, p64 = each_layout(points, layout), each_layout(points.astype(np.float64), layout)
    result, counts = exact_counts(lambda: polygon_exact(p32, vertices))
    expected, expected_counts = exact_counts(lambda: polygon_exact(p64, vertices.astype(F8)))
    assert same_bits(result, expected)
    assert counts == expected_counts
    assert counts["prepared"] == 1
    assert counts["fallbacks"] > 0  # points within rounding of an edge
    assert (counts["fan_points"] > 0) == (n > 128)


@pytest.mark.parametrize("exact", [False, True])
@pytest.mark.parametrize("run", [1, 15, 16, 40])
def test_each_run_its_own_polygon(isa, run, exact):
    # Points (k, run, 2) against polygons (k, 1, n, 2): every run of points
    # shares a polygon of its own, converted into the same storage in turn;
    # a preparation must never be taken for the next polygon's.
    k, n = 9, 6
    rng = np.random.default_rng(run)
    offsets = np.arange(k, dtype=np.float32)[:, None, None, None] * np.float32([1.5, 0])
    polygons = regular(n)[None, None] + offsets                   # (k, 1, n, 2), apart
    points = rng.uniform(-1, 1, (k, run, 2)).astype(np.float32) + offsets[:, :, 0]
    points[:, ::2] += np.float32([1.5, 0])  # half of each row in the next row's polygon
    call = polygon_exact if exact else polygon
    result, counts = exact_counts(lambda: call(points, polygons))
    expected, expected_counts = exact_counts(lambda: call(*as_float64(points, polygons)))
    assert same_bits(result, expected)
    assert counts == expected_counts
    own = [call(points[i], polygons[i, 0]) for i in range(k)]
    assert same_bits(result, np.stack(own))
    assert result.any() and not result.all()


def test_a_polygon_met_again_in_a_call(isa):
    # One polygon for (3, 15, 2) points arrives in three runs of 15 points:
    # answered point by point once, then prepared once for the rest; a
    # second, different polygon in the next call is converted afresh.
    points = each_layout(np.random.default_rng(1).uniform(-1, 2, (45, 2)).astype(np.float32),
                         "block")
    for vertices in (regular(5), regular(5, centre=(1.0, 1.0))):
        result, counts = exact_counts(lambda: polygon_exact(points, vertices))
        assert counts["prepared"] == 1
        assert same_bits(result, polygon_exact(*as_float64(points, vertices)))


@pytest.mark.parametrize("scale", [1e-38, 1e-20, 1.0, 1e20, 1e37])
@pytest.mark.parametrize("exact", [False, True])
def test_near_the_edges_at_every_scale(isa, scale, exact):
    # Points on and beside the edges of a float32 polygon, at scales from
    # float32's subnormals to near its largest value.
    rng = np.random.default_rng(int(math.log10(scale)) + 50)
    vertices = (regular(7) * np.float32(scale)).astype(np.float32)
    points = points_near(vertices, 500, rng)
    call = polygon_exact if exact else polygon
    assert same_bits(call(points, vertices), call(*as_float64(points, vertices)))
    per_point = np.broadcast_to(vertices, (500, 7, 2)).copy()
    assert same_bits(call(points, per_point), call(*as_float64(points, per_point)))


@pytest.mark.parametrize("function", [distance, distance_unnormalised, triangle])
def test_every_special_value(isa, function):
    # Every pair of special float32 values in every coordinate position.
    values = SPECIAL
    pairs = np.array(np.meshgrid(values, values)).reshape(2, -1).T  # (k, 2)
    if function is triangle:
        tri = np.array([[0, 0, 1], [1, 0, 2], [0, 1, 3]], dtype=np.float32)
        for at in range(9):
            t = np.broadcast_to(tri, (len(pairs), 3, 3)).copy()
            t.reshape(-1, 9)[:, at] = pairs[:, 0]
            p = np.stack([pairs[:, 1], np.full(len(pairs), 0.25, np.float32)], axis=1)
            assert same_bits(function(p, t), function(*as_float64(p, t)))
        return
    for at in range(4):
        line = np.broadcast_to(np.float32([[0, 0], [1, 2]]), (len(pairs), 2, 2)).copy()
        line.reshape(-1, 4)[:, at] = pairs[:, 0]
        p = np.stack([pairs[:, 1], pairs[:, 0]], axis=1)
        assert same_bits(function(line, p), function(*as_float64(line, p)))


# --- what NumPy still casts ------------------------------------------------------------------
CAST = [bool, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.int64, np.uint64,
        np.float16, ">f4", ">f8"]


def values_of(dtype, shape, rng):
    dtype = np.dtype(dtype)
    if dtype.kind == "b":
        return rng.integers(0, 2, shape).astype(bool)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        v = rng.integers(-3, 4, shape)
        v = np.where(v < 0, v if info.min < 0 else 0, v).astype(dtype)
        v.flat[::5] = info.max
        v.flat[1::7] = info.min
        return v
    v = rng.uniform(-3, 3, shape).astype(dtype)
    v.flat[::6] = np.inf
    v.flat[1::9] = np.nan
    return v


@pytest.mark.parametrize("dtype", CAST, ids=str)
@pytest.mark.parametrize("function", [distance, distance_unnormalised, triangle, polygon,
                                      polygon_exact], ids=lambda f: f.__name__)
def test_cast_inputs_as_float64(isa, function, dtype):
    rng = np.random.default_rng(7)
    shapes = {distance: ((30, 2, 2), (30, 2)), distance_unnormalised: ((30, 2, 2), (30, 2)),
              triangle: ((30, 2), (30, 3, 3))}.get(function, ((30, 2), (4, 2)))
    args = [values_of(dtype, s, rng) for s in shapes]
    if function in (polygon, polygon_exact):
        args[1] = np.array([[0, 0], [2, 0], [2, 2], [0, 2]]).astype(dtype)
    assert same_bits(function(*args), function(*as_float64(*args)))
    # A float32 beside it: NumPy's promotion decides the loop, the bits are the same.
    mixed = [args[0], args[1].astype(np.float32)]
    assert same_bits(function(*mixed), function(*as_float64(*mixed)))


@pytest.mark.parametrize("dtype", CAST, ids=str)
def test_is_convex_ccw_cast_inputs(dtype):
    rings = np.array([[[0, 0], [2, 0], [2, 2], [0, 2]], [[0, 0], [0, 2], [2, 2], [2, 0]]])
    assert tessarinth.is_convex_ccw(rings.astype(dtype)).tolist() == [True, False]


@pytest.mark.parametrize(("function", "out_dtype"), [
    (distance, np.float64), (distance, np.float32), (triangle, np.float64),
    (triangle, np.float16), (polygon, np.bool_), (polygon_exact, np.float64),
])
def test_out_of_any_dtype(isa, function, out_dtype):
    rng = np.random.default_rng(3)
    p = rng.uniform(-1, 2, (50, 2)).astype(np.float32)
    other = {distance: np.float32([[0, 0], [1, 1]]), triangle: np.float32(
        [[0, 0, 1], [1, 0, 2], [0, 1, 3]]), polygon: regular(5), polygon_exact: regular(5)}
    first, second = (other[function], p) if function is distance else (p, other[function])
    out = np.empty(50, dtype=out_dtype)
    out64 = np.empty(50, dtype=out_dtype)
    assert function(first, second, out=out) is out
    function(*as_float64(first, second), out=out64)
    assert same_bits(out, out64)


# --- memory ----------------------------------------------------------------------------------
# (a float32 polygon broadcast from one vertex: test_array_memory.py)
@short_of_memory
def test_no_memory_for_the_polygons_doubles():
    # Without memory for a large float32 polygon's doubles there is no
    # answer: MemoryError from every function that converts it (as from
    # NumPy's own float64 copy before), never a crash or a wrong answer.
    result = run_short_of_memory("""
        import numpy as np, tessarinth
        n = 4 * 10**6
        t = 2 * np.pi * np.arange(n) / n
        polygon = np.stack([np.cos(t), np.sin(t)], axis=-1).astype(np.float32)  # 32 MB
        points = np.random.default_rng(0).uniform(-1.1, 1.1, (64, 2)).astype(np.float32)
        two = np.stack([polygon, polygon])  # a polygon per point
        calls = [lambda: tessarinth.point_in_polygon_convex(points, polygon),
                 lambda: tessarinth.point_in_polygon_convex(points, polygon, exact=True),
                 lambda: tessarinth.point_in_polygon_convex(points[:3], polygon),
                 lambda: tessarinth.point_in_polygon_convex(points[:2], two),
                 lambda: tessarinth.is_convex_ccw(polygon)]
        want = [call() for call in calls]
        """, """
        for call in calls:
            try:
                call()
                print("answered")
            except MemoryError:
                print("MemoryError")
        """, """
        assert all((call() == w).all() for call, w in zip(calls, want))
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError"] * 5
