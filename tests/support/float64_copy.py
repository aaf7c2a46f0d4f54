"""float32 input against a float64 copy of it: the public functions of two
operands, one variant each, the copy, and the check of a ufunc's bits
against the copy's on every instruction set.

A float32 value converts to double exactly, so every call that reads a
float32 operand (alone, or beside a float64 one) must give, bit for bit,
what the same call gives on the float64 copy.
"""

import numpy as np

import tessarinth
from support.bits import same_bits
from support.isas import on_every_isa
from tessarinth import _core


# The public functions, one variant each.
def distance(line, point, **kwargs):
    return tessarinth.half_plane_distance(line, point, **kwargs)


def distance_unnormalised(line, point, **kwargs):
    return tessarinth.half_plane_distance(line, point, normalise=False, **kwargs)


def triangle(point, tri, **kwargs):
    return tessarinth.interpolate_triangle(point, tri, **kwargs)


def polygon(point, vertices, **kwargs):
    return tessarinth.point_in_polygon_convex(point, vertices, **kwargs)


def polygon_exact(point, vertices, **kwargs):
    return tessarinth.point_in_polygon_convex(point, vertices, exact=True, **kwargs)


POINTS_SECOND = (distance, distance_unnormalised)  # (line, point): the points come second

# The ufuncs of two operands.
BINARY = [_core.half_plane_distance, _core.half_plane_distance_unnormalised,
          _core.interpolate_triangle, _core.point_in_polygon_convex,
          _core.point_in_polygon_convex_exact]


def widened(a):
    """The float64 copy of a.  A signalling NaN raises the invalid flag as it
    becomes a (quiet) double, which NumPy's astype reports; the loops clear
    it, as for any NaN."""
    with np.errstate(invalid="ignore"):
        return np.asarray(a).astype(np.float64)


def as_float64(*arrays):
    return [widened(a) for a in arrays]


def check_against_float64(ufunc, arrays, **kwargs):
    """The call against the call on float64 copies, on every instruction set
    (the drawing of the inputs is the slow part)."""
    wide = as_float64(*arrays)

    def check():
        result = ufunc(*arrays, **kwargs)
        expected = ufunc(*wide, **kwargs)
        assert same_bits(result, expected), (arrays, result, expected)
    on_every_isa(check)
