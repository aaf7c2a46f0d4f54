"""docs/operations.md publishes each function's operations as Python: they are
the module's results, to the bit.

The page's ```python blocks are run as they stand, and the published
functions and the module meet over many inputs in every range: moderate
values, doubles of any exponent, the special values, and lines, triangles
and polygons so long or so short that their squares and products leave the
normal range (the half-plane distance's rescaled regime among them).  The
page's examples run as doctests, in the namespace its blocks make, with
every page's (tests/docs/test_pages.py).
"""

import math
import pathlib
import random
import re
import struct

import pytest

import _tessarinth_c as tc
from support.bits import bits
from support.values import SPECIAL

PAGE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "operations.md"
CASES = 20_000


def published():
    """The namespace the page's code blocks define."""
    blocks = re.findall(r"^```python\n(.*?)^```", PAGE.read_text(), re.S | re.M)
    namespace = {}
    exec(compile("\n".join(blocks), str(PAGE), "exec"), namespace)
    return namespace


PUBLISHED = published()


# Generators of one coordinate: each regime draws from its own rng.
def any_double(rng):
    """A double of any sign and exponent, or a special value."""
    if rng.random() < 0.1:
        return rng.choice(SPECIAL)
    return struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]


def moderate(rng):
    return rng.choice([rng.uniform(-10, 10), float(rng.randint(-4, 4)), rng.uniform(-1, 1) / 3])


def at_scale(exponents):
    """A coordinate of magnitude 10^e, e drawn from the given range."""
    def draw(rng):
        return rng.uniform(-1, 1) * 10.0 ** rng.uniform(*exponents)
    return draw


REGIMES = {
    "moderate": moderate,
    "any double": any_double,
    "tiny (squares underflow)": at_scale((-320, -155)),
    "huge (squares overflow)": at_scale((155, 308)),
}


def draw_lines(rng, coordinate):
    """(line, point, normalise); half of the lines are short ones far from the
    origin, whose normal is tiny beside their coordinates."""
    x1, y1, px, py = (coordinate(rng) for _ in range(4))
    if rng.random() < 0.5:
        x2, y2 = coordinate(rng), coordinate(rng)
    else:
        x1, y1 = moderate(rng), moderate(rng)
        step = at_scale((-320, -150))
        x2, y2 = x1 + step(rng), y1 + step(rng)
    return ((x1, y1), (x2, y2)), (px, py), rng.random() < 0.8


def draw_triangle(rng, coordinate):
    point = (coordinate(rng), coordinate(rng))
    triangle = tuple((coordinate(rng), coordinate(rng), moderate(rng)) for _ in range(3))
    if rng.random() < 0.3:  # at a vertex
        point = triangle[rng.randrange(3)][:2]
    return point, triangle


def draw_polygon(rng, coordinate):
    """A convex counter-clockwise polygon of 3 to 12 vertices at the regime's
    scale, and a point near it (or on a vertex); sometimes any vertices."""
    n = rng.randint(3, 12)
    if rng.random() < 0.2:
        polygon = tuple((coordinate(rng), coordinate(rng)) for _ in range(n))
    else:
        scale = abs(coordinate(rng)) or 1.0
        cx, cy = coordinate(rng), coordinate(rng)
        angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
        polygon = tuple((cx + scale * math.cos(a), cy + scale * math.sin(a)) for a in angles)
    if rng.random() < 0.2:
        point = polygon[rng.randrange(n)]
    else:
        point = (polygon[0][0] + coordinate(rng), polygon[0][1] + coordinate(rng))
    return point, polygon


FUNCTIONS = {
    "half_plane_distance": draw_lines,
    "interpolate_triangle": draw_triangle,
    "point_in_polygon_convex": draw_polygon,
}


@pytest.mark.parametrize("regime", REGIMES)
@pytest.mark.parametrize("name", FUNCTIONS)
def test_published_operations_give_the_modules_bits(name, regime):
    ours, theirs, draw = getattr(tc, name), PUBLISHED[name], FUNCTIONS[name]
    rng = random.Random(f"{name} {regime}")
    for _ in range(CASES):
        args = draw(rng, REGIMES[regime])
        expect = ours(*args)
        result = theirs(*args)
        assert type(result) is type(expect) and bits(result) == bits(expect), (args, result, expect)


@pytest.mark.parametrize(
    ("line", "point"),
    [
        (((0, 0), (1e-170, 0)), (0, -1)),                  # ny * ny underflows to 0
        (((0, 0), (0, 5e-324)), (1, 0)),                   # the smallest subnormal
        (((1, 1), (1 + 2**-1000, 1 - 2**-1000)), (0, 0)),  # short, far from the origin
        (((0, 0), (3e300, 4e300)), (4, -3)),               # nx * nx overflows
        (((0, 0), (1.5e308, 1.5e308)), (1, 0)),
        (((0, 0), (1e300, 1e-300)), (0, -1)),              # the small part drops out
        (((-1e308, 0), (1e308, 0)), (0, -1)),              # ny is -inf: plain, nan
        (((1, 1), (1, 1)), (2, 2)),                        # zero normal: plain, nan
    ],
)
def test_rescaled_regime(line, point):
    assert (bits(PUBLISHED["half_plane_distance"](line, point))
            == bits(tc.half_plane_distance(line, point)))
