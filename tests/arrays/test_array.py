"""The array package: its calling conventions, shapes, casts, errors and threads."""

import fractions
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import _tessarinth_c
import tessarinth
from support import model
from support.bits import bit_pattern
from tessarinth import _core

LINE = [[0.0, 0.0], [1.0, 0.0]]
SQUARE = [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]
TRIANGLE = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 1.0]]


def test_version_and_exports():
    assert tessarinth.__all__ == ["half_plane_distance", "interpolate_triangle",
                                  "point_in_polygon_convex", "is_convex_ccw",
                                  "TriangleMesh"]
    assert tessarinth.__version__.count(".") == 2
    assert all(isinstance(getattr(_core, name), np.ufunc) for name in (
        "half_plane_distance", "half_plane_distance_unnormalised", "interpolate_triangle",
        "point_in_polygon_convex", "point_in_polygon_convex_exact", "is_convex_ccw"))


def test_importing_the_per_call_module_loads_no_numpy():
    code = "import sys, _tessarinth_c; print('numpy' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True)
    assert result.stdout.strip() == "False"


# --- results and their types ------------------------------------------------------
@pytest.mark.parametrize(("call", "expected"), [
    (lambda: tessarinth.half_plane_distance(LINE, [[0, -1], [0, 1], [3, 0], [-1, 0]]),
     [1.0, -1.0, 0.0, -0.0]),
    (lambda: tessarinth.half_plane_distance([[0, 0], [2, 0]], [0, -1], False), 2.0),
    (lambda: tessarinth.half_plane_distance([[0, 0], [3, 4]], [6, 8]), 8.881784197001252e-16),
    (lambda: tessarinth.half_plane_distance([[1, 1], [1, 1]], [[2, 2], [0, 0]], False),
     [0.0, -0.0]),
    (lambda: tessarinth.half_plane_distance([[1, 1], [1, 1]], [2, 2]), float("nan")),
    (lambda: tessarinth.half_plane_distance([[0, 0], [1e200, 0]], [0, -1]), 1.0),
    (lambda: tessarinth.half_plane_distance([[0, 0], [1e-170, 0]], [0, -1]), 1.0),
    (lambda: tessarinth.interpolate_triangle([[0.25, 0.5], [5, 3]], TRIANGLE), [0.5, 3.0]),
    (lambda: tessarinth.interpolate_triangle([1, 1], [[0, 0, 0], [1, 1, 1], [2, 2, 2]]),
     float("nan")),
])
def test_float_results(call, expected):
    result = call()
    assert isinstance(result, (np.ndarray, np.float64))
    assert np.asarray(result).dtype == np.float64
    assert bit_pattern(result).ravel().tolist() == bit_pattern(expected).ravel().tolist()


def test_containment_results():
    points = [[0.5, 0.5], [1, 0.5], [0, 0], [2, 2], [np.nan, 0.5], [np.inf, 0.5]]
    result = tessarinth.point_in_polygon_convex(points, SQUARE)
    assert result.dtype == np.bool_
    assert result.tolist() == [True, True, True, False, False, False]
    clockwise = SQUARE[::-1]
    assert tessarinth.point_in_polygon_convex([0.5, 0.5], clockwise) == np.False_
    # The rounded edge value decides: this point lies on the first edge only
    # up to rounding, and counts as outside, as in the per-call module.
    triangle = [[0, 0], [0.7, 1], [-1, 0.7]]
    assert not tessarinth.point_in_polygon_convex([0.07, 0.1], triangle)


@pytest.mark.parametrize(("normalise", "expected"), [
    (True, 1.0), (False, 2.0), (1, 1.0), (0, 2.0), ("", 2.0), ("no", 1.0), (None, 2.0),
    (np.bool_(False), 2.0), (np.array(True), 1.0),
])
def test_normalise_by_truth_value_position_and_keyword(normalise, expected):
    line, point = [[0, 0], [2, 0]], [0, -1]
    assert tessarinth.half_plane_distance(line, point, normalise) == expected
    assert tessarinth.half_plane_distance(line, point, normalise=normalise) == expected


def test_normalise_must_have_one_truth_value():
    with pytest.raises(ValueError):
        tessarinth.half_plane_distance(LINE, [0, 1], np.array([True, False]))


# --- shapes -----------------------------------------------------------------------
def test_broadcasting():
    lines = np.array([LINE, [[0, 0], [0, 1]], [[0, 0], [2, 0]]])  # (3, 2, 2)
    points = np.array([[0, -1], [1, 1]])                          # (2, 2)
    result = tessarinth.half_plane_distance(lines[:, None], points[None, :])
    assert result.shape == (3, 2)
    for i in range(3):
        for j in range(2):
            expected = _tessarinth_c.half_plane_distance(lines[i].tolist(), points[j].tolist())
            assert model.same(result[i, j], expected)
    polygons = np.array([SQUARE, [[0, 0], [2, 0], [2, 2], [0, 2]]])
    inside = tessarinth.point_in_polygon_convex([[[1.5, 1.5]], [[0.5, 0.5]]], polygons)
    assert inside.tolist() == [[False, True], [True, True]]


def test_out_argument():
    out = np.full(3, -7.0)
    result = tessarinth.half_plane_distance(LINE, [[0, -1], [0, 1], [0, 5]], out=out)
    assert result is out and out.tolist() == [1.0, -1.0, -5.0]
    flags = np.zeros(2, dtype=bool)
    tessarinth.point_in_polygon_convex([[0.5, 0.5], [3, 3]], SQUARE, out=(flags,))
    assert flags.tolist() == [True, False]


def test_out_overlapping_an_input():
    # NumPy copies where out aliases an input: the results are as without overlap.
    points = np.array([[0.0, -1.0], [0.0, 2.0], [0.0, -3.0]])
    expected = tessarinth.half_plane_distance(LINE, points)
    tessarinth.half_plane_distance(LINE, points, out=points[:, 1])
    assert points[:, 1].tolist() == expected.tolist()
    heights = np.array([[0.25, 0.5], [5.0, 3.0]])
    expected = tessarinth.interpolate_triangle(heights, TRIANGLE)
    tessarinth.interpolate_triangle(heights, TRIANGLE, out=heights[::-1, 0])
    assert heights[::-1, 0].tolist() == expected.tolist()


def test_axes_argument():
    points = np.array([[0.0, 0.0, 3.0], [-1.0, 1.0, 0.0]])  # coordinates along axis 0
    result = tessarinth.half_plane_distance(LINE, points, axes=[(0, 1), (0,), ()])
    assert result.tolist() == tessarinth.half_plane_distance(LINE, points.T).tolist()
    polygon = np.array(SQUARE).T  # (2, n): coordinates first
    inside = tessarinth.point_in_polygon_convex([[0.5, 0.5], [2, 2]], polygon,
                                                axes=[(-1,), (1, 0), ()])
    assert inside.tolist() == [True, False]


@pytest.mark.parametrize(("point_shape", "polygon_shape", "result_shape"), [
    ((0, 2), (4, 2), (0,)),
    ((2,), (0, 4, 2), (0,)),
    ((0, 3, 2), (3, 4, 2), (0, 3)),
])
def test_zero_size_inputs(point_shape, polygon_shape, result_shape):
    point = np.zeros(point_shape)
    polygon = np.broadcast_to(np.array(SQUARE), polygon_shape)
    assert tessarinth.point_in_polygon_convex(point, polygon).shape == result_shape
    assert tessarinth.half_plane_distance(np.zeros(polygon_shape[:-2] + (2, 2)),
                                          point[..., :2]).shape == result_shape


@pytest.mark.parametrize("dtype", [np.int8, np.int64, np.uint32, np.float32, np.float16, bool,
                                   ">f8"])
def test_numbers_are_cast_to_float64(dtype):
    points = np.array([[0, -1], [1, 1]]).astype(dtype)
    expected = tessarinth.half_plane_distance(LINE, points.astype(np.float64))
    result = tessarinth.half_plane_distance(np.array(LINE).astype(dtype), points)
    assert bit_pattern(result).ravel().tolist() == bit_pattern(expected).ravel().tolist()


@pytest.mark.parametrize("value", [
    np.array([[0j, 1j]]),                                       # complex
    np.array([["0", "1"]]),                                     # strings
    np.array([[fractions.Fraction(1), 2]], dtype=object),       # objects
    np.array([["2020-01-01", "2020-01-02"]], dtype="datetime64[D]"),
])
def test_non_numbers_are_refused(value):
    with pytest.raises(TypeError):
        tessarinth.half_plane_distance(LINE, value)
    with pytest.raises(TypeError):
        tessarinth.interpolate_triangle(value, TRIANGLE)
    with pytest.raises(TypeError):
        tessarinth.point_in_polygon_convex(value, SQUARE)


def test_python_objects_in_lists_are_refused():
    with pytest.raises(TypeError):
        tessarinth.point_in_polygon_convex([fractions.Fraction(1, 2), 0.5], SQUARE)


# --- errors -----------------------------------------------------------------------
@pytest.mark.parametrize("polygon", [
    np.zeros((0, 2)), [[0, 0]], [[0, 0], [1, 1]], np.zeros((5, 2, 2)),
])
def test_too_few_vertices(polygon):
    with pytest.raises(ValueError, match="^A valid polygon must have at least three vertices$"):
        tessarinth.point_in_polygon_convex([0, 0], polygon)


def test_too_few_vertices_on_the_axes_named():
    # With axes (1, 0) the polygon's vertices run along axis 1.
    axes = [(0,), (1, 0), ()]
    with pytest.raises(ValueError, match="^A valid polygon must have at least three vertices$"):
        tessarinth.point_in_polygon_convex([0, 0], np.zeros((2, 2)), axes=axes)
    assert tessarinth.point_in_polygon_convex([0.5, 0.5], np.array(SQUARE).T, axes=axes)


@pytest.mark.parametrize("call", [
    lambda: tessarinth.half_plane_distance([[0, 0], [1, 0], [2, 0]], [0, 0]),    # 3 points
    lambda: tessarinth.half_plane_distance(LINE, [0, 0, 0]),                      # 3-d point
    lambda: tessarinth.half_plane_distance([0, 0], [0, 0]),                       # too few dims
    lambda: tessarinth.interpolate_triangle([0, 0], [[0, 0], [1, 0], [0, 1]]),    # 2-d vertices
    lambda: tessarinth.point_in_polygon_convex([0, 0], [[0, 0, 0]] * 4),          # 3-d vertices
    lambda: tessarinth.point_in_polygon_convex([0, 0], [0, 1, 2, 3]),             # flat polygon
    lambda: tessarinth.half_plane_distance(np.zeros((3, 2, 2)), np.zeros((4, 2))),  # broadcast
    lambda: tessarinth.point_in_polygon_convex(np.zeros((2, 2)), np.zeros((3, 4, 2))),
    lambda: tessarinth.half_plane_distance(LINE, [[0, 0], [1, 1]], out=np.zeros(3)),  # out
    lambda: tessarinth.half_plane_distance([[0, 0], [1]], [0, 0]),                # ragged
])
def test_wrong_shapes_raise_numpys_value_error(call):
    with pytest.raises(ValueError):
        call()


def test_out_of_the_wrong_dtype_is_refused():
    with pytest.raises(TypeError):
        tessarinth.half_plane_distance(LINE, [[0, 1]], out=np.zeros(1, dtype=np.int64))


def test_unknown_keyword():
    with pytest.raises(TypeError):
        tessarinth.interpolate_triangle([0, 0], TRIANGLE, nonsense=1)


def test_exact_is_keyword_only():
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        tessarinth.point_in_polygon_convex([0.5, 0.5], SQUARE, True)
    # A Shapely-style call, x and y apart: refused, not taken for exact=polygon.
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        tessarinth.point_in_polygon_convex([0.5, 2.0], [0.5, 0.5], SQUARE)


# Calls that NumPy refuses, each in the loops of exact=True or normalise=False,
# whose ufuncs have other names: the message names the public function.
EXACT = {"exact": True}
REFUSED_IN_OTHER_LOOPS = [
    # (function, arguments, keywords, exception)
    (tessarinth.point_in_polygon_convex, ([0, 0, 0], np.array(SQUARE)), EXACT, ValueError),
    (tessarinth.point_in_polygon_convex, ([0, 0, 0], SQUARE), EXACT, ValueError),
    (tessarinth.point_in_polygon_convex, (np.zeros(2), np.zeros((4, 3))), EXACT, ValueError),
    (tessarinth.point_in_polygon_convex, (np.zeros(2), np.zeros(4)), EXACT, ValueError),
    (tessarinth.point_in_polygon_convex, (np.array([1j, 0]), np.array(SQUARE)), EXACT, TypeError),
    (tessarinth.point_in_polygon_convex, ([0, 0], np.array(SQUARE)),
     {"exact": True, "out": np.zeros((), "M8[s]")}, TypeError),
    (tessarinth.point_in_polygon_convex, ([0, 0], SQUARE), {"exact": True, "where": True},
     TypeError),
    (tessarinth.point_in_polygon_convex, ([0, 0], SQUARE), {"exact": True, "keepdims": True},
     TypeError),
    (tessarinth.half_plane_distance, (np.zeros((3, 2)), np.zeros(2), False), {}, ValueError),
    (tessarinth.half_plane_distance, (LINE, [0, 0, 0]), {"normalise": False}, ValueError),
    (tessarinth.half_plane_distance, (LINE, np.array(["0", "1"]), False), {}, TypeError),
    (tessarinth.half_plane_distance, (LINE, [0, 0], False), {"out": np.zeros((), int)},
     TypeError),
    (tessarinth.half_plane_distance, (LINE, [0, 0], False), {"nonsense": 1}, TypeError),
]


@pytest.mark.parametrize(("function", "args", "kwargs", "error"), REFUSED_IN_OTHER_LOOPS)
def test_errors_name_the_public_function(function, args, kwargs, error):
    with pytest.raises(error) as raised:
        function(*args, **kwargs)
    message = str(raised.value)
    assert function.__name__ in message, message
    assert "_exact" not in message and "_unnormalised" not in message, message


@pytest.mark.parametrize("shape", [(2, 3), (2, 5), (4, 2, 3), (1, 1, 2, 64)])
def test_transposed_polygon(shape):
    polygon = np.zeros(shape)
    expected = (rf"^polygon has shape {re.escape(str(shape))}, where \(\.\.\., n, 2\) "
                r"with n >= 3 vertices is expected: it looks transposed")
    for value in (polygon, polygon.tolist()):
        for exact in (False, True):
            with pytest.raises(ValueError, match=expected):
                tessarinth.point_in_polygon_convex([0, 0], value, exact=exact)
    # The transposed polygon itself, named by axes= or swapped, is fine.
    assert tessarinth.point_in_polygon_convex([0, 0], np.swapaxes(polygon, -1, -2)).shape == \
        shape[:-2]


@pytest.mark.parametrize("argument", [0, 1])
@pytest.mark.parametrize(("function", "args"), [
    (tessarinth.half_plane_distance, (LINE, [0, 1])),
    (lambda *a: tessarinth.half_plane_distance(*a, normalise=False), (LINE, [0, 1])),
    (tessarinth.interpolate_triangle, ([0, 1], TRIANGLE)),
    (tessarinth.point_in_polygon_convex, ([0, 1], SQUARE)),
    (lambda *a: tessarinth.point_in_polygon_convex(*a, exact=True), ([0, 1], SQUARE)),
])
def test_masked_arrays_are_refused(function, args, argument):
    args = list(args)
    args[argument] = np.ma.masked_array(args[argument], mask=np.zeros(np.shape(args[argument])))
    with pytest.raises(TypeError, match=r"does not take masked arrays: .*\.filled\(np\.nan\)"):
        function(*args)


def test_no_warnings_for_nan_and_inf_results():
    # These results are the functions' contract, not floating-point errors.
    with np.errstate(all="raise"):
        assert np.isnan(tessarinth.half_plane_distance([[1, 1], [1, 1]], [2, 2]))
        assert np.isnan(tessarinth.interpolate_triangle([1, 1], [[0, 0, 0], [1, 1, 1], [2, 2, 2]]))
        assert tessarinth.half_plane_distance([[0, 0], [2, 0]], [0, -1e308], False) == np.inf
        assert not tessarinth.point_in_polygon_convex([np.inf, 0], SQUARE)


# --- dispatch and threads ---------------------------------------------------------
class Recorder:
    """An array-like that takes over any ufunc applied to it."""

    def __array_ufunc__(self, ufunc, method, *inputs, **kwargs):
        return ("handled", ufunc.__name__, method, len(inputs), sorted(kwargs))


@pytest.mark.parametrize(("call", "name"), [
    (lambda r: tessarinth.half_plane_distance(r, [0, 0]), "half_plane_distance"),
    (lambda r: tessarinth.half_plane_distance(LINE, r, False), "half_plane_distance_unnormalised"),
    (lambda r: tessarinth.interpolate_triangle(r, TRIANGLE, axes=None), "interpolate_triangle"),
])
def test_array_ufunc_dispatch(call, name):
    handled = call(Recorder())
    assert handled[:4] == ("handled", name, "__call__", 2)


class ShapedRecorder(Recorder):
    shape = (4, 2)


@pytest.mark.parametrize("recorder", [Recorder, ShapedRecorder])
@pytest.mark.parametrize(("kwargs", "name"), [
    ({}, "point_in_polygon_convex"),
    ({"exact": True}, "point_in_polygon_convex_exact"),
    ({"axes": [(0,), (0, 1), ()]}, "point_in_polygon_convex"),
])
def test_array_ufunc_dispatch_of_the_polygon(recorder, kwargs, name):
    # Not made an array first, shape or no shape: the object gets the call.
    handled = tessarinth.point_in_polygon_convex([0, 0], recorder(), **kwargs)
    assert handled[:4] == ("handled", name, "__call__", 2)
    assert handled[4] == sorted(k for k in kwargs if k != "exact")


def test_loops_release_the_gil():
    # While one thread runs a long loop, another runs Python code: it can
    # only make progress if the loop does not hold the GIL.
    rng = np.random.default_rng(1)
    points = rng.uniform(-1, 2, size=(4_000_000, 2))
    polygon = np.array(SQUARE * 16)  # 64 vertices: a point inside is tested on every edge
    done = threading.Event()
    elapsed = []

    def work():
        start = time.perf_counter()
        tessarinth.point_in_polygon_convex(points, polygon)
        elapsed.append(time.perf_counter() - start)
        done.set()

    thread = threading.Thread(target=work)
    ticks = 0
    thread.start()
    while not done.is_set():
        ticks += 1
    thread.join()
    # Holding the GIL, the loop would leave the main thread a handful of
    # switch intervals (5 ms each) at most; released, it spins the whole time.
    assert elapsed[0] > 0.02, "the loop is too short to tell"
    assert ticks > 10_000, (ticks, elapsed)


def test_instruction_sets():
    available = _core._available_isas()
    assert "baseline" in available and _core._current_isa() in available
    with pytest.raises(ValueError):
        _core._set_isa("no-such-isa")


def test_instruction_set_forced_by_environment():
    code = "from tessarinth import _core; print(_core._current_isa())"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True, env={"TESSARINTH_ISA": "baseline", "PATH": ""}
                            | {k: v for k, v in __import__("os").environ.items()
                               if k != "TESSARINTH_ISA"})
    assert result.stdout.strip() == "baseline"
