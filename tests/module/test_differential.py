"""Each function against the operation-for-operation model, compared by bits."""

import math

from hypothesis import example, given, strategies as st

import _tessarinth_c
from support import model
from support.bits import assert_same
from support.values import SPECIAL


# Any double, with the awkward ones (signed zeros, subnormals, the edges of
# the squared-length range, infinities, NaN) drawn often.
doubles = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True),
    st.sampled_from(SPECIAL),
    st.floats(-10.0, 10.0),
    st.integers(-4, 4).map(float),
)
# Ordinary magnitudes, where the results mean something.
moderate = st.floats(-1e6, 1e6, allow_subnormal=True)
points = st.tuples(doubles, doubles)


@given(points, points, points, st.booleans())
@example((0.0, 0.0), (1e200, 0.0), (0.0, -1.0), True)
@example((0.0, 0.0), (1e-170, 0.0), (0.0, -1.0), True)
@example((1.0, 1.0), (1.0, 1.0), (0.0, 0.0), False)
def test_half_plane_distance(a, b, p, normalise):
    assert_same(_tessarinth_c.half_plane_distance((a, b), p, normalise),
                model.half_plane_distance(*a, *b, *p, normalise))


@given(st.tuples(*[moderate] * 6), st.booleans())
def test_half_plane_distance_moderate(c, normalise):
    assert_same(_tessarinth_c.half_plane_distance((c[0:2], c[2:4]), c[4:6], normalise),
                model.half_plane_distance(*c, normalise))


@given(st.tuples(moderate, moderate), st.tuples(moderate, moderate),
       st.integers(-60, 60), st.integers(-1100, 1000))
def test_half_plane_distance_scaled_lines(origin, direction, offset_exp, scale_exp):
    # Lines of every length, so that the squared length crosses both ends of
    # its range; the point lies a small distance off the line.
    x1, y1 = origin
    x2 = x1 + math.ldexp(direction[0], scale_exp)
    y2 = y1 + math.ldexp(direction[1], scale_exp)
    p = (x1 + math.ldexp(1.0, offset_exp), y1)
    assert_same(_tessarinth_c.half_plane_distance(((x1, y1), (x2, y2)), p),
                model.half_plane_distance(x1, y1, x2, y2, *p))


# Any doubles, and ordinary magnitudes where the results mean something.
@given(st.one_of(st.tuples(*[doubles] * 11), st.tuples(*[moderate] * 11)))
def test_interpolate_triangle(c):
    px, py, x1, y1, z1, x2, y2, z2, x3, y3, z3 = c
    assert_same(
        _tessarinth_c.interpolate_triangle((px, py), ((x1, y1, z1), (x2, y2, z2), (x3, y3, z3))),
        model.interpolate_triangle(*c))


@st.composite
def convex_polygons(draw):
    """Counter-clockwise convex polygons: sorted angles on an ellipse."""
    n = draw(st.integers(3, 24))
    cx, cy = draw(moderate), draw(moderate)
    rx = draw(st.floats(1e-3, 1e4))
    ry = draw(st.floats(1e-3, 1e4))
    angles = sorted(set(draw(st.lists(st.floats(0.0, 2 * math.pi, exclude_max=True),
                                      min_size=n, max_size=n))))
    polygon = tuple((cx + rx * math.cos(a), cy + ry * math.sin(a)) for a in angles)
    if len(set(polygon)) < 3:
        polygon = ((cx, cy), (cx + rx, cy), (cx, cy + ry))
    return polygon


@st.composite
def polygon_and_point(draw):
    polygon = draw(convex_polygons())
    kind = draw(st.sampled_from(["edge", "vertex", "near", "anywhere", "special"]))
    i = draw(st.integers(0, len(polygon) - 1))
    (xa, ya), (xb, yb) = polygon[i], polygon[(i + 1) % len(polygon)]
    if kind == "edge":  # on a slanted edge up to rounding: the sign decides
        t = draw(st.floats(0.0, 1.0))
        point = (xa + t * (xb - xa), ya + t * (yb - ya))
    elif kind == "vertex":
        point = (xa, ya)
    elif kind == "near":
        point = (math.nextafter(xa, draw(st.sampled_from([-math.inf, math.inf]))),
                 math.nextafter(ya, draw(st.sampled_from([-math.inf, math.inf]))))
    elif kind == "anywhere":
        point = (draw(moderate), draw(moderate))
    else:
        point = draw(points)
    return point, polygon


@given(polygon_and_point())
def test_point_in_polygon_convex(case):
    point, polygon = case
    assert (_tessarinth_c.point_in_polygon_convex(point, polygon)
            == model.point_in_polygon_convex(*point, polygon))


@given(points, st.lists(points, min_size=3, max_size=8).map(tuple))
def test_point_in_polygon_convex_any_vertices(point, polygon):
    # Neither convexity nor orientation is required of the input.
    assert (_tessarinth_c.point_in_polygon_convex(point, polygon)
            == model.point_in_polygon_convex(*point, polygon))


@given(polygon_and_point(), st.integers(0, 23))
def test_rotating_the_vertex_list_changes_nothing(case, shift):
    # Each edge keeps its start vertex, so every edge value is the same.
    point, polygon = case
    shift %= len(polygon)
    rotated = polygon[shift:] + polygon[:shift]
    assert (_tessarinth_c.point_in_polygon_convex(point, rotated)
            == _tessarinth_c.point_in_polygon_convex(point, polygon))
