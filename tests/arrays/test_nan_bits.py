"""Every NaN result is the one NaN: positive, quiet, default payload.

IEEE 754 leaves open which NaN an operation makes.  x86-64 makes 0 / 0,
inf - inf and 0 * inf negative and AArch64 positive, and an operation on NaN
operands passes the sign and payload of one of them on, chosen by operand
order, which a vectorised loop need not share with scalar code.  The kernel
turns every NaN result into 0x7ff8000000000000.  Each input below makes a
NaN; it must come out as exactly that pattern from the model, from
_tessarinth_c, and from every tessarinth loop on every instruction set, in
each layout that the loops tell apart.
"""

import math

import numpy as np
import pytest

import _tessarinth_c
import tessarinth
from support import model
from support.bits import bit_pattern
from support.model import CANONICAL_NAN_BITS, NAN
from support.values import MINUS_NAN, PAYLOAD_NAN, SIGNALLING_NAN

INF = math.inf
X_AXIS = ((0.0, 0.0), (1.0, 0.0))
RAMP = ((0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 1.0))
COLLINEAR = ((0.0, 0.0, 0.0), (1.0, 1.0, 1.0), (2.0, 2.0, 2.0))

HALF_PLANE_NANS = {
    # a line whose points coincide: 0 / 0 in the normal, 0 * inf without it
    "coinciding points": (((1.0, 1.0), (1.0, 1.0)), (2.0, 2.0), True),
    "coinciding points, at the origin": (((0.0, 0.0), (0.0, 0.0)), (0.0, 1.0), True),
    "coinciding points, infinite point": (((1.0, 1.0), (1.0, 1.0)), (INF, 0.0), False),
    # NaN coordinates, whatever their sign and payload
    "NaN point, coinciding points": (((0.0, 0.0), (0.0, 0.0)), (0.0, math.nan), True),
    "NaN point": (X_AXIS, (math.nan, 0.0), True),
    "NaN point, unnormalised": (X_AXIS, (0.0, math.nan), False),
    "NaN in the line": (((math.nan, 0.0), (1.0, 0.0)), (0.0, -1.0), True),
    "negative NaN": (X_AXIS, (MINUS_NAN, 0.0), True),
    "negative NaN, unnormalised": (((0.0, MINUS_NAN), (1.0, 0.0)), (0.0, -1.0), False),
    "NaN with a payload": (X_AXIS, (PAYLOAD_NAN, 0.0), True),
    "NaN with a payload, unnormalised": (X_AXIS, (0.0, PAYLOAD_NAN), False),
    "signalling NaN": (((0.0, 0.0), (SIGNALLING_NAN, 1.0)), (0.0, -1.0), True),
    "two NaNs of opposite signs": (X_AXIS, (MINUS_NAN, PAYLOAD_NAN), False),
    # infinite coordinates
    "infinite line: inf / inf": (((0.0, 0.0), (INF, 0.0)), (0.0, -1.0), True),
    "infinite line: 0 * -inf": (((0.0, 0.0), (INF, 0.0)), (1.0, 0.0), False),
    "infinite point: inf * 0": (X_AXIS, (INF, 0.0), True),
    "inf - inf": (((INF, 0.0), (INF, 1.0)), (INF, 0.0), False),
    # coordinate differences that overflow: the normal is (0, -inf)
    "overflowing line": (((-1e308, 0.0), (1e308, 0.0)), (0.0, -1.0), True),
    "overflowing line, unnormalised: 0 * -inf": (((-1e308, 0.0), (1e308, 0.0)), (0.0, 0.0),
                                                 False),
}

TRIANGLE_NANS = {
    # collinear or coinciding vertices: det = 0
    "collinear, on the line: 0 / 0": ((0.5, 0.5), COLLINEAR),
    "collinear, off the line": ((3.0, -1.0), COLLINEAR),
    "coinciding vertices": ((1.0, 1.0), ((0.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, 0.0, 2.0))),
    "det underflows to 0": ((0.0, 0.0), ((0.0, 0.0, 1.0), (1e-170, 0.0, 2.0),
                                         (0.0, 1e-170, 3.0))),
    # infinite heights and coordinates
    "0 * inf": ((0.5, 0.5), ((0.0, 0.0, INF), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0))),
    "inf - inf": ((0.25, 0.25), ((0.0, 0.0, INF), (1.0, 0.0, -INF), (0.0, 1.0, 0.0))),
    "infinite point": ((INF, 0.5), RAMP),
    "infinite vertex": ((0.25, 0.5), ((0.0, 0.0, 0.0), (INF, 0.0, 0.0), (0.0, 1.0, 1.0))),
    # NaN coordinates and heights, whatever their sign and payload
    "NaN height": ((0.5, 0.5), ((0.0, 0.0, math.nan), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0))),
    "NaN point": ((math.nan, 0.5), RAMP),
    "negative NaN height": ((0.25, 0.5), ((0.0, 0.0, 0.0), (1.0, 0.0, 0.0),
                                          (0.0, 1.0, MINUS_NAN))),
    "negative NaN point": ((0.25, MINUS_NAN), RAMP),
    "NaN with a payload": ((0.25, 0.5), ((0.0, 0.0, 0.0), (1.0, PAYLOAD_NAN, 0.0),
                                         (0.0, 1.0, 1.0))),
    "signalling NaN": ((SIGNALLING_NAN, 0.5), RAMP),
    "two NaNs of opposite signs": ((0.25, 0.5), ((0.0, 0.0, MINUS_NAN), (1.0, 0.0, PAYLOAD_NAN),
                                                 (0.0, 1.0, 1.0))),
}


def assert_canonical(value, where):
    assert model.bits(value) == model.bits(NAN), (where, model.bits(value))


# --- the per-call module and the model ---------------------------------------------
def test_the_one_nan():
    assert model.bits(NAN) == "7ff8000000000000" == "%016x" % CANONICAL_NAN_BITS
    # The NaNs given as input differ from it, so that the cases can tell.
    assert len({model.bits(v) for v in (NAN, MINUS_NAN, PAYLOAD_NAN, SIGNALLING_NAN)}) == 4


@pytest.mark.parametrize("case", HALF_PLANE_NANS)
def test_half_plane_distance_per_call(case):
    (a, b), p, normalise = HALF_PLANE_NANS[case]
    assert_canonical(model.half_plane_distance(*a, *b, *p, normalise), "model")
    assert_canonical(_tessarinth_c.half_plane_distance((a, b), p, normalise), "_tessarinth_c")


@pytest.mark.parametrize("case", TRIANGLE_NANS)
def test_interpolate_triangle_per_call(case):
    p, t = TRIANGLE_NANS[case]
    assert_canonical(model.interpolate_triangle(*p, *t[0], *t[1], *t[2]), "model")
    assert_canonical(_tessarinth_c.interpolate_triangle(p, t), "_tessarinth_c")


# --- the array loops, in each layout ----------------------------------------------
def layouts(first, second, fillers):
    """The case's two operands laid out as the loops tell them apart.

    "first broadcast to 3" is one line (or point) for three points (or
    triangles), and so on.  fillers(k) gives the k-th pair of ordinary
    operands, placed around the case where a layout has room for them, so
    that the case falls on vector lanes and on the scalar tail.  Returns
    {name: (first, second)}.
    """
    first, second = np.array(first), np.array(second)
    filled = [tuple(map(np.array, fillers(k))) for k in range(11)]

    def among(at, which):  # the case's operand at positions `at` of 11
        case = (first, second)[which]
        return np.stack([case if k in at else filled[k][which] for k in range(11)])

    def strided(array):  # every other element of a larger array
        big = np.full((2 * len(array),) + array.shape[1:], -7.0)
        big[::2] = array
        return big[::2]

    three = (np.stack([first] * 3), np.stack([second] * 3))
    many = (among({0, 5, 10}, 0), among({0, 5, 10}, 1))
    lanes = (among({1, 2, 7}, 0), among({1, 2, 7}, 1))
    return {
        "single": (first, second),
        "first broadcast to 1": (first, second[None]),
        "first broadcast to 3": (first, np.stack([second, filled[1][1], second])),
        "first broadcast to 11": (first, lanes[1]),
        "second broadcast to 1": (first[None], second),
        "second broadcast to 3": (np.stack([first, filled[1][0], first]), second),
        "second broadcast to 11": (lanes[0], second),
        "contiguous, 3": three,
        "contiguous, among 11": many,
        "contiguous, on vector lanes": lanes,
        "strided, 3": tuple(map(strided, three)),
        "strided, among 11": tuple(map(strided, many)),
        "strided first, contiguous second": (strided(lanes[0]), lanes[1]),
    }


def check_each_element(result, first, second, core, per_call, where):
    """Each element's bits are the per-call module's, and every NaN is the one NaN."""
    shape = np.shape(result)
    firsts = np.broadcast_to(first, shape + first.shape[first.ndim - core[0]:])
    seconds = np.broadcast_to(second, shape + second.shape[second.ndim - core[1]:])
    patterns = bit_pattern(result).reshape(shape)
    nans = 0
    for index in np.ndindex(*shape):
        expected = per_call(firsts[index].tolist(), seconds[index].tolist())
        actual = float(np.asarray(result)[index])
        assert model.bits(actual) == model.bits(expected), (where, index, model.bits(actual))
        nans += math.isnan(expected)
    assert nans > 0, where
    isnan = np.isnan(np.asarray(result)).reshape(shape)
    assert (patterns[isnan] == CANONICAL_NAN_BITS).all(), where


def line_fillers(k):
    return ((0.5 * k, -1.0), (2.0, 3.0 + k)), (float(k), 1.5 - k)


def triangle_fillers(k):
    return (0.25 * k, 1.0 - k), ((0.0, 0.0, k), (2.0, 0.5, 1.0), (-1.0, 3.0, -0.5 * k))


@pytest.mark.parametrize("case", HALF_PLANE_NANS)
def test_half_plane_distance_arrays(isa, case):
    line, point, normalise = HALF_PLANE_NANS[case]

    def per_call(l, p):
        return _tessarinth_c.half_plane_distance(l, p, normalise)

    for name, (lines, points) in layouts(line, point, line_fillers).items():
        result = tessarinth.half_plane_distance(lines, points, normalise)
        check_each_element(result, lines, points, (2, 1), per_call, name)


@pytest.mark.parametrize("case", TRIANGLE_NANS)
def test_interpolate_triangle_arrays(isa, case):
    point, triangle = TRIANGLE_NANS[case]
    for name, (points, triangles) in layouts(point, triangle, triangle_fillers).items():
        result = tessarinth.interpolate_triangle(points, triangles)
        check_each_element(result, points, triangles, (1, 2),
                           _tessarinth_c.interpolate_triangle, name)


@pytest.mark.parametrize("normalise", [True, False])
def test_many_lines_one_rescaled(isa, normalise):
    # The normalised loop redoes lines out of the plain range in a second
    # pass: a NaN there is the one NaN too.
    lines = np.array([[[0, 0], [1e-170, 0]], [[0, 0], [0, 0]], [[0, 0], [INF, 0]]] * 4)
    points = np.array([[MINUS_NAN, -1], [INF, 1], [1, 0]] * 4)
    result = tessarinth.half_plane_distance(lines, points, normalise)
    assert np.isnan(result).all()
    assert (bit_pattern(result) == CANONICAL_NAN_BITS).all()
