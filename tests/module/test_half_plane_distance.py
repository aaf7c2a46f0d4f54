"""half_plane_distance(line, point[, normalise]) -> float"""

import math

import pytest

from _tessarinth_c import half_plane_distance
from support.probes import Boom, Coordinate, RaisingBool, RaisingCoordinate
from support.model import NAN, same  # NAN: the one NaN every NaN result is

INF = math.inf
X_AXIS = ((0, 0), (1, 0))


@pytest.mark.parametrize(
    ("line", "point", "expect"),
    [
        # right of the line is positive, left negative
        (X_AXIS, (0, -1), 1.0),
        (X_AXIS, (0, 1), -1.0),
        (((0, 0), (0, 1)), (1, 5), 1.0),
        (((0, 1), (0, 0)), (1, 5), -1.0),
        # on the span, inside or beyond the segment
        (X_AXIS, (3, 0), 0.0),
        (X_AXIS, (0.5, 0), 0.0),
        (X_AXIS, (-1, 0), -0.0),  # both products are -0.0
        (((0, 0), (3, 4)), (4, -3), 5.0),
        (((0, 0), (3, 4)), (6, 8), 8.881784197001252e-16),  # residue of the rounded normal
        # a line whose points coincide has no direction
        (((1, 1), (1, 1)), (2, 2), NAN),
        # lengths whose squares overflow or underflow are still measured
        (((0, 0), (1e200, 0)), (0, -1), 1.0),
        (((0, 0), (1e-170, 0)), (0, -1), 1.0),
        (((0, 0), (0, 1e-170)), (1, 0), 1.0),
        (((0, 0), (5e-324, 0)), (0, -1), 1.0),
        (((0, 0), (1e308, 1e308)), (1, 0), 0.7071067811865475),
        (((0, 0), (1.5e308, 1.5e308)), (1, 0), 0.7071067811865476),  # hypot would overflow
        # coordinate differences that overflow: the normal is (0, -inf)
        (((-1e308, 0), (1e308, 0)), (0, -1), NAN),
        (((0, -1e308), (0, 1e308)), (1, 0), NAN),
        (((-1e308, 0), (-1e308, 1)), (1e308, 0), INF),  # px - x1 overflows
        # non-finite input
        (((0, 0), (INF, 0)), (0, -1), NAN),
        (X_AXIS, (0, -INF), INF),
        (X_AXIS, (NAN, 0), NAN),
    ],
)
def test_normalised(line, point, expect):
    result = half_plane_distance(line, point)
    assert type(result) is float
    assert same(result, expect), result


def test_overflowing_line_is_a_true_distance():
    # The length is taken of the normal scaled by 2^-999 into [0.5, 1),
    # where its squares neither overflow nor underflow: 5 to the bit.
    assert same(half_plane_distance(((0, 0), (3e300, 4e300)), (4, -3)), 5.0)


@pytest.mark.parametrize(
    ("line", "point", "expect"),
    [
        (((0, 0), (2, 0)), (0, -1), 2.0),  # scaled by the line's length
        (((0, 0), (3, 4)), (6, 8), 0.0),   # exact on the span
        (((1, 1), (1, 1)), (2, 2), 0.0),
        (((1, 1), (1, 1)), (0, 0), -0.0),
        (((0, 0), (1e200, 0)), (0, -1), 1e200),
        (((0, 0), (1e-170, 0)), (0, -1), 1e-170),
        (((0, 0), (3e300, 4e300)), (4, -3), 4e300 * 4 + -3e300 * -3),
        (((-1e308, 0), (1e308, 0)), (0, -1), INF),   # (-1) * -inf
        (((-1e308, 0), (1e308, 0)), (0, 0), NAN),    # 0 * -inf
    ],
)
def test_unnormalised(line, point, expect):
    assert same(half_plane_distance(line, point, False), expect)


@pytest.mark.parametrize(
    ("flag", "expect"),
    [
        (True, 1.0),
        (False, 2.0),
        (1, 1.0),
        (0, 2.0),
        (0.0, 2.0),
        ("", 2.0),          # judged by truth value
        ("no", 1.0),
        ((), 2.0),
        ([0], 1.0),
        (None, 2.0),
        (object(), 1.0),
    ],
)
def test_normalise_is_judged_by_truth(flag, expect):
    assert same(half_plane_distance(((0, 0), (2, 0)), (0, -1), flag), expect)


def test_normalise_defaults_to_true():
    assert same(half_plane_distance(((0, 0), (2, 0)), (0, -1)), 1.0)


@pytest.mark.parametrize(
    ("line", "point"),
    [
        ([[0, 0], [1, 0]], [0, -1]),  # lists serve as groups
        (((0, 0), (1, 0)), (0.0, -1.0)),
        (((0, 0), (1, 0)), range(0, -2, -1)),  # any sequence: (0, -1)
        (((False, 0), (True, 0)), (0, -True)),  # bool is an int
        (((Coordinate(0.0), 0), (1, Coordinate(0.0))), (0, Coordinate(-1.0))),
    ],
)
def test_any_sequence_of_numbers(line, point):
    assert same(half_plane_distance(line, point), 1.0)


@pytest.mark.parametrize(
    ("args", "exception"),
    [
        ((), TypeError),                                     # no arguments
        ((X_AXIS,), TypeError),                              # point missing
        ((X_AXIS, (0, 0), True, 1), TypeError),              # one too many
        ((X_AXIS, (0, 0, 0)), TypeError),                    # 3-coordinate point
        ((X_AXIS, (0,)), TypeError),
        ((((0, 0), (1, 0), (2, 0)), (0, 0)), TypeError),     # 3-point line
        ((((0, 0),), (0, 0)), TypeError),
        ((((0, 0), 1), (0, 0)), TypeError),                  # not a sequence
        ((X_AXIS, 5), TypeError),
        ((X_AXIS, None), TypeError),
        ((X_AXIS, ("0", 0)), TypeError),                     # strings do not convert
        ((X_AXIS, (1j, 0)), TypeError),
        ((X_AXIS, (10**400, 0)), OverflowError),             # int too large for a float
        ((X_AXIS, (RaisingCoordinate(), 0)), Boom),          # __float__'s own error
        ((X_AXIS, (0, Coordinate("x"))), TypeError),         # __float__ returns non-float
        ((X_AXIS, (0, 0), RaisingBool()), Boom),                 # __bool__'s own error
    ],
)
def test_parser_errors(args, exception):
    with pytest.raises(exception):
        half_plane_distance(*args)


@pytest.mark.parametrize("kwargs", [{"normalise": False}, {"line": X_AXIS}, {"x": 1}])
def test_keywords_are_refused(kwargs):
    positional = (X_AXIS, (0, -1))
    with pytest.raises(TypeError, match="keyword"):
        half_plane_distance(*positional, **kwargs)
