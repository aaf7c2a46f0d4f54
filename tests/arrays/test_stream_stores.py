"""Results written past the caches: the same bits, in the same places.

From _core._stream_points() points on, the packed loops of one line or one
triangle for many points write their results by non-temporal vector stores,
which need the output aligned to the vector: the first few results (up to
a vector's lanes) are written one by one until it is, and an output that
never gets there is written as below the threshold.  Each case compares a
call above the threshold, by the bits of every element, with the same points
answered in pieces below it, for float32 and float64 points, NumPy's own
output and out= views at every offset of a 64-byte line (so that every
length of the peeled head is taken on every instruction set), special
values (NaNs with payloads, infinities, subnormals, signed zeros) in the
head, the tail and scattered between, and checks that nothing beside the
output was written.
"""

import numpy as np
import pytest

import tessarinth
from support.bits import assert_same_bits
from support.values import NANS, SPECIAL_FLOAT32
from tessarinth import _core

LINE = ((0.25, -1.5), (3.75, 2.0))
TRIANGLE = ((0.0, 0.0, 1.0), (4.0, 0.5, 2.0), (1.0, 3.0, -1.5))
GUARD = 7.25   # what the words beside an out= view hold before and after


def distance(points, **kwargs):
    return tessarinth.half_plane_distance(np.array(LINE, points.dtype), points, **kwargs)


def distance_unnormalised(points, **kwargs):
    return tessarinth.half_plane_distance(np.array(LINE, points.dtype), points,
                                          normalise=False, **kwargs)


def triangle(points, **kwargs):
    return tessarinth.interpolate_triangle(points, np.array(TRIANGLE, points.dtype), **kwargs)


def special_values(dtype):
    values = SPECIAL_FLOAT32 if dtype == np.float32 else NANS + [
        0.0, -0.0, np.inf, -np.inf, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308]
    with np.errstate(invalid="ignore"):
        return np.array(values, dtype=np.float64).astype(dtype)


def points_above_threshold(dtype):
    """Points past the threshold by a tail that is no whole vector, special
    values in the first and last 20 rows and at scattered rows."""
    m = _core._stream_points() + 37
    rng = np.random.default_rng(22)
    points = rng.uniform(-3.0, 3.0, (m, 2)).astype(dtype)
    special = special_values(dtype)
    rows = np.concatenate([np.arange(20), np.arange(m - 20, m), rng.integers(0, m, 200)])
    points[rows, rng.integers(0, 2, len(rows))] = special[np.arange(len(rows)) % len(special)]
    return points


def in_pieces(function, points):
    """The answers below the threshold: two pieces, each shorter than it."""
    half = len(points) // 2 + 3
    return np.concatenate([function(points[:half]), function(points[half:])])


@pytest.mark.parametrize("dtype", [np.float32, np.float64], ids=["float32", "float64"])
@pytest.mark.parametrize("function", [distance, distance_unnormalised, triangle])
def test_fresh_output(isa, function, dtype):
    points = points_above_threshold(dtype)
    assert len(points) // 2 + 3 < _core._stream_points()
    with np.errstate(invalid="ignore"):
        assert_same_bits(function(points), in_pieces(function, points))


@pytest.mark.parametrize("offset", range(8))
@pytest.mark.parametrize("function", [distance, triangle])
def test_out_at_every_offset(isa, function, offset):
    points = points_above_threshold(np.float32)
    m = len(points)
    # out: `offset` doubles past a 64-byte boundary of a buffer of guards.
    raw = np.full(m + 32, GUARD)
    start = (-raw.ctypes.data % 64) // 8 + 8 + offset
    out = raw[start:start + m]
    assert out.ctypes.data % 64 == offset * 8
    with np.errstate(invalid="ignore"):
        result = function(points, out=out)
        expected = in_pieces(function, points)
    assert result is out
    assert_same_bits(out, expected)
    assert np.all(raw[:start] == GUARD)
    assert np.all(raw[start + m:] == GUARD)


@pytest.mark.parametrize("function", [distance, triangle])
def test_float32_gives_the_float64_bits(isa, function):
    points = points_above_threshold(np.float32)
    with np.errstate(invalid="ignore"):
        assert_same_bits(function(points), function(points.astype(np.float64)))
