"""Building a TriangleMesh and querying it: bad input is refused by name,
with a clear error, and changes nothing; the mesh keeps its own copies."""

import copy

import numpy as np
import pytest

import tessarinth
from tessarinth import _core

POINTS = [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]
TRIANGLES = [[0, 1, 2], [1, 3, 2]]

BAD_MESHES = {
    # points
    "points of three columns": (np.zeros((4, 3)), TRIANGLES, ValueError,
                                r"points must have shape \(V, 2\), got shape \(4, 3\)"),
    "points flat": (np.zeros(8), TRIANGLES, ValueError, r"points must have shape \(V, 2\)"),
    "two points": (POINTS[:2], [[0, 1, 1]], ValueError,
                   "a mesh needs at least three points, got 2"),
    "complex points": (np.array(POINTS) * 1j, TRIANGLES, TypeError, "complex128"),
    "points as strings": ([["a", "b"]] * 4, TRIANGLES, TypeError, "real numbers"),
    # triangles
    "float indices": (POINTS, np.array(TRIANGLES, dtype=float), TypeError,
                      "integer vertex indices.*float64"),
    "bool indices": (POINTS, np.ones((2, 3), dtype=bool), TypeError, "integer vertex indices"),
    "triangles of two columns": (POINTS, [[0, 1], [1, 2]], ValueError,
                                 r"triangles must have shape \(T, 3\), got shape \(2, 2\)"),
    "triangles flat": (POINTS, [0, 1, 2], ValueError, r"triangles must have shape \(T, 3\)"),
    "index past the last point": (POINTS, [[0, 1, 2], [1, 4, 2]], ValueError,
                                  r"triangle 1 has vertex indices \[1, 4, 2\], but points has 4 "
                                  r"rows: each index must be in 0 \.\. 3"),
    "negative index": (POINTS, [[0, 1, 2], [0, 1, 2], [-1, 1, 2]], ValueError,
                       r"triangle 2 has vertex indices \[-1, 1, 2\]"),
    "huge unsigned index": (POINTS, np.array([[0, 1, 2**63 + 5]], dtype=np.uint64), ValueError,
                            r"triangle 0 has vertex indices \[0, 1, 9223372036854775813\]"),
    # masked arrays: np.asarray would take the hidden values
    "masked points": (np.ma.masked_greater([[0, 0], [1, 0], [0, 1], [9, 1]], 5), TRIANGLES,
                      TypeError, r"TriangleMesh\(\) does not take masked arrays.*points\.filled"),
    "masked triangles": (POINTS, np.ma.masked_equal(TRIANGLES, 3), TypeError,
                         r"TriangleMesh\(\) does not take masked arrays.*triangles\.filled"),
}


@pytest.mark.parametrize("case", BAD_MESHES)
def test_bad_meshes_are_refused_by_name(case):
    points, triangles, error, message = BAD_MESHES[case]
    points_before, triangles_before = copy.deepcopy(points), copy.deepcopy(triangles)
    with pytest.raises(error, match=message):
        tessarinth.TriangleMesh(points, triangles)
    assert np.array_equal(np.asarray(points), np.asarray(points_before))  # changes nothing
    assert np.array_equal(np.asarray(triangles), np.asarray(triangles_before))


MESH = tessarinth.TriangleMesh(POINTS, TRIANGLES)

BAD_QUERIES = {
    "query of three columns": (lambda: MESH.locate(np.zeros((5, 3))), ValueError,
                               r"query must have shape \(\.\.\., 2\), got shape \(5, 3\)"),
    "scalar query": (lambda: MESH.locate(1.0), ValueError, r"query must have shape"),
    "complex query": (lambda: MESH.locate([[1j, 0]]), TypeError, "query must be an array of real"),
    "string query": (lambda: MESH.interpolate(["ab"], [0, 1, 2, 3]), TypeError, "query"),
    "heights too short": (lambda: MESH.interpolate([[0, 0]], [0, 1, 2]), ValueError,
                          r"heights must have shape \(4,\) or \(4, k\), one row per point of the "
                          r"mesh, got shape \(3,\)"),
    "heights of three dimensions": (lambda: MESH.interpolate([[0, 0]], np.zeros((4, 1, 1))),
                                    ValueError, r"heights must have shape \(4,\)"),
    "complex heights": (lambda: MESH.interpolate([[0, 0]], np.zeros(4) * 1j), TypeError,
                        "heights must be an array of real numbers"),
    # The native index guards itself (it is importable on its own), with short
    # errors: the user's messages are TriangleMesh's (tests/mesh/test_mesh_entry.py).
    "native: points of one column": (lambda: _core.MeshIndex(np.zeros((4, 1)), TRIANGLES),
                                     ValueError, r"MeshIndex: points must have shape \(V, 2\)"),
    "native: bad index": (lambda: _core.MeshIndex(np.zeros((4, 2)), np.array([[0, 1, 9]])),
                          ValueError, "MeshIndex: triangle 0 has an index outside the points"),
    "native: float indices": (lambda: _core.MeshIndex(np.zeros((4, 2)), [[0.0, 1.0, 2.0]]),
                              TypeError, None),
    "native: missing argument": (lambda: _core.MeshIndex(np.zeros((4, 2))), TypeError, None),
    "native: query of one column": (lambda: MESH._index.locate(np.zeros((3, 1))), ValueError,
                                    r"MeshIndex: query must have shape \(\.\.\., 2\)"),
    "native: heights of another mesh": (lambda: MESH._index.interpolate(np.zeros((3, 2)),
                                                                        np.zeros(5)),
                                        ValueError, "MeshIndex: heights must have shape"),
    "native: object query": (lambda: MESH._index.locate(np.array([[object(), 1]])), TypeError,
                             None),
}


@pytest.mark.parametrize("case", BAD_QUERIES)
def test_bad_queries_raise_clear_errors(case):
    call, error, message = BAD_QUERIES[case]
    with pytest.raises(error, match=message):
        call()


def test_the_mesh_keeps_its_own_copies():
    points, triangles = np.array(POINTS), np.array(TRIANGLES)
    mesh = tessarinth.TriangleMesh(points, triangles)
    before = mesh.locate([[0.25, 0.25], [0.75, 0.75]]).tolist()
    points += 10
    triangles[:] = 0
    assert mesh.locate([[0.25, 0.25], [0.75, 0.75]]).tolist() == before == [0, 1]
    with pytest.raises(ValueError):
        mesh.points[0, 0] = 1.0  # read-only
    assert mesh.triangles.dtype == np.int64 and mesh.points.dtype == np.float64


# xarray objects: their labels would be lost; the error says what to pass.
XARRAY_CALLS = {
    "points": lambda da: tessarinth.TriangleMesh(da(POINTS), TRIANGLES),
    "triangles": lambda da: tessarinth.TriangleMesh(POINTS, da(TRIANGLES)),
    "query": lambda da: MESH.locate(da([[0.5, 0.25]])),
    "heights": lambda da: MESH.interpolate([[0.5, 0.25]], da([0.0, 1.0, 2.0, 3.0])),
}


@pytest.mark.parametrize("name", XARRAY_CALLS)
def test_xarray_objects_are_refused_by_name(name):
    xarray = pytest.importorskip("xarray")
    with pytest.raises(TypeError, match=rf"does not take xarray objects: pass {name}\.values"):
        XARRAY_CALLS[name](lambda values: xarray.DataArray(np.asarray(values)))


@pytest.mark.parametrize("empty", [[], np.empty(0, np.int64), np.empty((0, 3), np.int32)])
def test_no_triangles_give_a_mesh_that_contains_nothing(empty):
    mesh = tessarinth.TriangleMesh(POINTS, empty)
    assert mesh.triangles.shape == (0, 3) and mesh.triangles.dtype == np.int64
    assert mesh.locate([[0.5, 0.25], [2, 2]]).tolist() == [-1, -1]
    assert np.isnan(mesh.interpolate([[0.5, 0.25]], [0.0, 1.0, 2.0, 3.0])).all()
