"""interpolate_triangle(point, triangle) -> float"""

import math

import pytest

from _tessarinth_c import interpolate_triangle
from support.probes import Boom, RaisingCoordinate
from support.model import NAN, bits, same  # NAN: the one NaN every NaN result is
RAMP = ((0, 0, 0), (1, 0, 0), (0, 1, 1))  # height = y


@pytest.mark.parametrize(
    ("point", "triangle", "expect"),
    [
        ((0.25, 0.5), RAMP, 0.5),
        ((5, 3), RAMP, 3.0),              # outside: extrapolated on the plane
        ((0.0, 0.0), RAMP, 0.0),
        ([0.25, 0.5], [[0, 0, 0], [1, 0, 0], [0, 1, 1]], 0.5),  # lists serve
        ((1, 1), ((0, 0, 2), (2, 0, 2), (0, 2, 2)), 2.0),      # flat
        ((0.25, 0.25), ((0, 0, math.inf), (1, 0, 0), (0, 1, 0)), math.inf),
        ((0.5, 0.5), ((0, 0, math.inf), (1, 0, 0), (0, 1, 0)), NAN),  # 0 * inf
        ((0.5, 0.5), ((0, 0, math.nan), (1, 0, 0), (0, 1, 0)), NAN),
    ],
)
def test_heights(point, triangle, expect):
    result = interpolate_triangle(point, triangle)
    assert type(result) is float
    assert same(result, expect), result


@pytest.mark.parametrize(
    "triangle",
    [
        ((-3.25, 7.5, 0.1), (1e3, -2.75, -12.5), (4.125, 1e-3, 7.0)),
        ((0.1, 0.2, 0.3), (0.7, -0.1, 1e-300), (-0.4, 0.9, -1e300)),
        ((1e149, 0, 1), (0, 1e149, 2), (-1e149, -1e149, 3)),
    ],
)
def test_vertices_give_their_heights(triangle):
    for x, y, z in triangle:
        assert same(interpolate_triangle((x, y), triangle), z)


# The products of coordinate differences stay normal numbers for sizes
# from about 1.5e-154 to 1.3e154.  Far below, the determinant underflows to
# 0 and every result is NaN (0 / 0 at a vertex); above, products overflow.
@pytest.mark.parametrize(
    ("scale", "expect"),
    [
        (1e-160, [1.0, 2.0, 3.0]),   # subnormal products, still exact here
        (1e-170, [NAN, NAN, NAN]),
        (1e150, [1.0, 2.0, 3.0]),
        (1e155, [NAN, NAN, 3.0]),
    ],
)
def test_scale_limits(scale, expect):
    triangle = ((0, 0, 1.0), (scale, 0, 2.0), (0, scale, 3.0))
    heights = [interpolate_triangle((x, y), triangle) for x, y, _ in triangle]
    assert [bits(h) for h in heights] == [bits(e) for e in expect]


@pytest.mark.parametrize("point", [(0.5, 0.5), (3, -1), (1, 1)])
def test_collinear_vertices_are_not_an_error(point):
    result = interpolate_triangle(point, ((0, 0, 0), (1, 1, 1), (2, 2, 2)))
    assert math.isinf(result) or same(result, NAN), result


@pytest.mark.parametrize(
    ("args", "exception"),
    [
        (((0, 0),), TypeError),                                   # triangle missing
        (((0, 0), RAMP, True), TypeError),                        # no third argument
        (((0, 0), ((0, 0), (1, 0, 0), (0, 1, 1))), TypeError),    # 2-coordinate vertex
        (((0, 0), ((0, 0, 0), (1, 0, 0))), TypeError),            # two vertices
        (((0, 0), RAMP + ((1, 1, 1),)), TypeError),               # four vertices
        (((0, 0, 0), RAMP), TypeError),                           # 3-coordinate point
        (((0, 0), ((0, 0, 0), (1, 0, 0), (0, 1, None))), TypeError),
        (((0, 0), ((0, 0, 0), (1, 0, 0), (0, 1, RaisingCoordinate()))), Boom),
        (((0, 10**400), RAMP), OverflowError),
        (("ab", RAMP), TypeError),
    ],
)
def test_parser_errors(args, exception):
    with pytest.raises(exception):
        interpolate_triangle(*args)


def test_keywords_are_refused():
    with pytest.raises(TypeError, match="keyword"):
        interpolate_triangle((0, 0), triangle=RAMP)
