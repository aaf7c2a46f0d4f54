"""The vectorised loops, lane by lane: every element is the scalar formula's bits.

The distance and the triangles run several elements per instruction (2 with
SSE2, 4 with AVX2, 8 with AVX-512) and the last few one by one; packed
arrays are read by vector loads and shuffles, other layouts lane by lane,
and the rare lanes (a line out of the plain range, handled by the rescaled
formula) one by one.  Each case here compares every element, by its bits,
with the plain-Python model of the same operations (an exact oracle), for
every length up to two vectors of the widest set and beyond, a rare value
at every lane position, NaNs of any payload, in float64 and float32, packed
and strided, on every instruction set.
"""

import numpy as np
import pytest

import tessarinth
from support import model
from support.bits import assert_same_bits
from support.values import NANS, SIGNALLING_NAN

LENGTHS = range(0, 2 * 8 + 2)   # every tail of every width, and whole vectors
POSITIONS = range(0, 17)        # every lane of two AVX-512 vectors, and the tail after them



def model_distance(lines, points, normalise):
    return np.array([model.half_plane_distance(*map(float, l.ravel()), *map(float, p),
                                               normalise=normalise)
                     for l, p in zip(lines, points)], dtype=np.float64)


def model_triangle(points, triangles):
    return np.array([model.interpolate_triangle(*map(float, p), *map(float, t.ravel()))
                     for p, t in zip(points, triangles)], dtype=np.float64)


def laid_out(a, layout):
    """a (rows first) in the layout: packed, every other row of a wider array,
    reversed rows, or rows of a Fortran-ordered array."""
    if layout == "packed":
        return np.ascontiguousarray(a)
    if layout == "strided":
        wide = np.zeros((2 * len(a),) + a.shape[1:], a.dtype)
        wide[::2] = a
        return wide[::2]
    if layout == "reversed":
        return np.ascontiguousarray(a[::-1])[::-1]
    return np.asfortranarray(a)


def ordinary(m, rng, dtype):
    points = rng.uniform(-2, 2, (m, 2)).astype(dtype)
    lines = rng.uniform(-2, 2, (m, 2, 2)).astype(dtype)
    triangles = np.concatenate([points[:, None, :] + rng.uniform(-1, 1, (m, 3, 2)),
                                rng.uniform(-1, 1, (m, 3, 1))], axis=2).astype(dtype)
    return points, lines, triangles


@pytest.mark.parametrize("layout", ["packed", "strided", "reversed", "fortran"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_every_length(isa, dtype, layout):
    rng = np.random.default_rng(7)
    for m in LENGTHS:
        points, lines, triangles = ordinary(m, rng, dtype)
        p, l, t = laid_out(points, layout), laid_out(lines, layout), laid_out(triangles, layout)
        for normalise in (True, False):
            assert_same_bits(tessarinth.half_plane_distance(l, p, normalise=normalise),
                             model_distance(lines, points, normalise))
            if m:
                assert_same_bits(
                    tessarinth.half_plane_distance(lines[0], p, normalise=normalise),
                    model_distance(np.broadcast_to(lines[0], lines.shape), points, normalise))
        assert_same_bits(tessarinth.interpolate_triangle(p, t), model_triangle(points, triangles))
        if m:
            one = np.broadcast_to(triangles[0], triangles.shape)
            assert_same_bits(tessarinth.interpolate_triangle(p, triangles[0]),
                             model_triangle(points, one))


def rare_lines(dtype):
    """Lines whose squared length leaves the plain range, or is NaN: the
    rescaled lane, or the plain formula's NaN."""
    nan = SIGNALLING_NAN
    cases = {"coincident": [[0.5, 0.25], [0.5, 0.25]],
             "infinite": [[0.0, 0.0], [np.inf, 1.0]],
             "nan": [[nan, 0.0], [1.0, 1.0]]}
    if dtype == np.float64:
        cases |= {"long": [[-3e200, 1e200], [4e200, -2e200]],
                  "short": [[1e-200, -2e-200], [3e-200, 5e-201]],
                  "subnormal": [[0.0, 0.0], [5e-324, 1e-323]]}
    return cases


@pytest.mark.parametrize("position", POSITIONS)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_a_rare_line_in_every_lane(isa, dtype, position):
    rng = np.random.default_rng(position)
    points, lines, _ = ordinary(len(POSITIONS), rng, dtype)
    for name, line in rare_lines(dtype).items():
        with np.errstate(invalid="ignore"):
            lines[position] = np.array(line).astype(dtype)
        for layout in ("packed", "strided"):
            for normalise in (True, False):
                result = tessarinth.half_plane_distance(laid_out(lines, layout),
                                                        laid_out(points, layout),
                                                        normalise=normalise)
                assert_same_bits(result, model_distance(lines, points, normalise))


@pytest.mark.parametrize("position", POSITIONS)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_nan_payloads_and_degenerate_triangles_in_every_lane(isa, dtype, position):
    rng = np.random.default_rng(100 + position)
    points, lines, triangles = ordinary(len(POSITIONS), rng, dtype)
    nans = NANS  # of either sign, quiet and signalling, with payloads
    with np.errstate(invalid="ignore"):
        for k, nan in enumerate(nans):
            p, l, t = points.copy(), lines.copy(), triangles.copy()
            p[position, k % 2] = nan
            l[position].flat[k % 4] = nan
            t[(position + 1) % len(t)].flat[k % 9] = nan
            t[(position + 2) % len(t), 2] = t[(position + 2) % len(t), 0]   # collinear: det 0
            for layout in ("packed", "strided"):
                assert_same_bits(tessarinth.half_plane_distance(laid_out(l, layout),
                                                                laid_out(p, layout)),
                                 model_distance(l, p, True))
                assert_same_bits(tessarinth.interpolate_triangle(laid_out(p, layout),
                                                                 laid_out(t, layout)),
                                 model_triangle(p, t))
                assert_same_bits(tessarinth.interpolate_triangle(laid_out(p, layout), t[0]),
                                 model_triangle(p, np.broadcast_to(t[0], t.shape)))


@pytest.mark.parametrize("exact", [False, True])
def test_containment_of_float32_points_in_blocks(isa, exact):
    # Packed float32 points are split into the block's doubles by vector
    # loads: every whole block and every tail after them, against the float64
    # loop on a float64 copy (NaN and infinite points among them).
    rng = np.random.default_rng(11)
    square = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float32)
    for m in [1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100]:
        points = rng.uniform(-0.5, 1.5, (m, 2)).astype(np.float32)
        points[m // 2, m % 2] = np.nan if m % 3 else np.inf
        for polygon in (square, np.concatenate([square, square[:1] * 0 + 0.5])[[0, 1, 2, 4, 3]]):
            expected = tessarinth.point_in_polygon_convex(points.astype(np.float64),
                                                          polygon.astype(np.float64), exact=exact)
            assert_same_bits(tessarinth.point_in_polygon_convex(points, polygon, exact=exact),
                             expected)
