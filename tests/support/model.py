"""A slow, obviously correct model of the kernel, operation for operation.

Python's float arithmetic is IEEE 754 double precision, rounded to nearest,
with no fused multiply-add, so evaluating the kernel's operations here in the
same order gives the very same bits.  Two departures from plain Python keep
the model faithful to C:

- squares are written ``v * v``, as in the kernel: the correctly rounded
  square, whereas Python's ``v ** 2`` calls the C library's pow;
- division goes through :func:`div`, which gives IEEE 754 results where
  Python would raise ZeroDivisionError.

Plain Python throughout: the only library routine is the correctly rounded
``math.sqrt`` (and the exact ``frexp``/``ldexp``).

Every NaN result is :data:`NAN`, the positive quiet NaN with the default
payload, as the kernel's are: which NaN an operation makes differs between
machines (x86-64 makes it negative), and the kernel maps each NaN result onto
this one, so the model does too and stays exact to the bit, NaN included.
"""

import math

from .bits import bits, from_bits, same  # noqa: F401  (model.bits and model.same, for the tests)

DBL_MIN = 2.2250738585072014e-308
DBL_MAX = 1.7976931348623157e308


CANONICAL_NAN_BITS = 0x7FF8000000000000
NAN = from_bits(CANONICAL_NAN_BITS)


def canonical(value):
    """The kernel's last step: a NaN becomes NAN, anything else is kept."""
    return NAN if math.isnan(value) else value


def div(a, b):
    """IEEE 754 division, rounded to nearest."""
    if b == 0.0:
        if math.isnan(a) or a == 0.0:
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def distance(ax, ay, bx, by):
    dx = ax - bx
    dy = ay - by
    return canonical(math.sqrt(dx * dx + dy * dy))


def dot(ax, ay, bx, by):
    return canonical(ax * bx + ay * by)


def half_plane_distance(x1, y1, x2, y2, px, py, normalise=True):
    nx = y2 - y1
    ny = x1 - x2
    if normalise:
        dx = 0.0 - nx
        dy = 0.0 - ny
        s = dx * dx + dy * dy
        rescale = (
            not (DBL_MIN <= s <= DBL_MAX)
            and math.isfinite(nx)
            and math.isfinite(ny)
            and (nx != 0.0 or ny != 0.0)
        )
        if rescale:
            _, exponent = math.frexp(max(abs(nx), abs(ny)))
            nx = math.ldexp(nx, -exponent)
            ny = math.ldexp(ny, -exponent)
            length = math.sqrt(nx * nx + ny * ny)
        else:
            length = distance(0.0, 0.0, nx, ny)
        nx = div(nx, length)
        ny = div(ny, length)
    return dot(px - x1, py - y1, nx, ny)


def edge_value(xi, yi, xj, yj, px, py):
    return (xi - xj) * (py - yi) + (yj - yi) * (px - xi)


def point_in_polygon_convex(px, py, vertices):
    n = len(vertices)
    for i in range(n):
        xi, yi = vertices[i]
        xj, yj = vertices[(i + 1) % n]
        if not edge_value(xi, yi, xj, yj, px, py) <= 0.0:
            return 0
    return 1


def interpolate_triangle(px, py, x1, y1, z1, x2, y2, z2, x3, y3, z3):
    det = (y1 - y3) * (x3 - x2) + (y2 - y3) * (x1 - x3)
    l1 = div((px - x3) * (y2 - y3) + (py - y3) * (x3 - x2), det)
    l2 = div((y3 - y1) * (px - x3) + (py - y3) * (x1 - x3), det)
    l3 = (1.0 - l1) - l2
    return canonical((l1 * z1 + l2 * z2) + l3 * z3)
