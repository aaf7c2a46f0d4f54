"""TriangleMesh.interpolate: the height over the triangle that locate finds,
bit for bit what _tessarinth_c.interpolate_triangle gives there, for one
field or several at one location; the one NaN (positive, quiet) where no
triangle holds the point."""

import struct

import numpy as np
import pytest

import tessarinth
from support.bits import bit_pattern as bits  # NaN results: the one positive quiet NaN
from support.meshes import MESHES, delaunay_mesh, delaunay_queries, grid_mesh, per_call_heights
from support.model import CANONICAL_NAN_BITS
from support.shapes import nudged


@pytest.mark.parametrize("case", MESHES)
def test_interpolate_is_the_per_call_function_bit_for_bit(case):
    make_mesh, make_queries = MESHES[case]
    points, triangles = make_mesh()
    query = nudged(make_queries(points, triangles), (1,))
    rng = np.random.default_rng(11)
    heights = rng.normal(size=len(points)) * 10.0 ** rng.integers(-5, 6, size=len(points))
    heights[:3] = [np.inf, -0.0, np.nan]  # non-finite heights flow through the formula
    mesh = tessarinth.TriangleMesh(points, triangles)
    found = mesh.locate(query)
    result = mesh.interpolate(query, heights)
    expected = per_call_heights(points, triangles, heights, query, found)
    missing = found < 0
    assert missing.any() and not missing.all()
    assert np.array_equal(bits(result[~missing]), bits(expected[~missing]))
    assert (bits(result[missing]) == CANONICAL_NAN_BITS).all()


def test_several_fields_share_one_location():
    points, triangles = delaunay_mesh()
    query = delaunay_queries(points, triangles)
    rng = np.random.default_rng(5)
    fields = rng.normal(size=(len(points), 5))
    fields[7, 2] = -np.inf
    mesh = tessarinth.TriangleMesh(points, triangles)
    together = mesh.interpolate(query, fields)
    assert together.shape == (len(query), 5)
    for j in range(5):
        alone = mesh.interpolate(query, np.ascontiguousarray(fields[:, j]))
        assert np.array_equal(bits(together[:, j]), bits(alone))
    # Leading dimensions carry through; k = 0 is an empty last axis.
    grid = query[:60].reshape(3, 4, 5, 2)
    assert mesh.interpolate(grid, fields).shape == (3, 4, 5, 5)
    assert mesh.interpolate(grid, np.empty((len(points), 0))).shape == (3, 4, 5, 0)
    assert mesh.locate(grid).shape == (3, 4, 5)


def test_single_points_and_empty_queries():
    points, triangles = grid_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    heights = np.arange(len(points), dtype=float)
    assert isinstance(mesh.locate([0.5, 0.25]), np.int64)
    assert isinstance(mesh.interpolate([0.5, 0.25], heights), np.float64)
    assert mesh.interpolate([0.5, 0.25], heights[:, None] * [1, 2]).shape == (2,)
    assert mesh.locate(np.empty((0, 2))).shape == (0,)
    assert mesh.interpolate(np.empty((0, 2)), heights).shape == (0,)
    # ints and float32 are converted like the ufuncs' inputs
    assert (mesh.locate(np.array([[1, 1]], dtype=np.int32)).tolist()
            == mesh.locate([[1.0, 1.0]]).tolist())


@pytest.mark.parametrize("triangles", [np.empty((0, 3), dtype=np.int64), [[0, 1, 1], [2, 2, 2]]],
                         ids=["no triangles", "only degenerate ones"])
def test_a_mesh_without_usable_triangles_contains_nothing(triangles):
    """Whole blocks of points too (37: blocks of 16 and a tail), one field
    and several: the queries never read a triangle of such a mesh."""
    mesh = tessarinth.TriangleMesh([[0, 0], [1, 0], [0, 1]], triangles)
    assert mesh.locate([[0, 0], [0.2, 0.2]]).tolist() == [-1, -1]
    query = np.random.default_rng(3).random((37, 2))
    assert (mesh.locate(query) == -1).all()
    assert (bits(mesh.interpolate([[0.2, 0.2]], [1, 2, 3])) == CANONICAL_NAN_BITS).all()
    assert (bits(mesh.interpolate(query, [1, 2, 3])) == CANONICAL_NAN_BITS).all()
    assert (bits(mesh.interpolate(query, [[1, 4], [2, 5], [3, 6]])) == CANONICAL_NAN_BITS).all()


def test_positive_nan_is_the_quiet_one():
    assert struct.unpack("<Q", struct.pack("<d", float("nan")))[0] == CANONICAL_NAN_BITS
