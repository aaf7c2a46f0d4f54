"""Building a TriangleMesh and querying it: bad input is refused by name,
with a clear error, and changes nothing; the mesh keeps its own copies."""

import copy
import pickle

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


# --- a mask, and meshes from SciPy's and matplotlib's triangulations --------------
# Two triangles over each other (0 and 2) beside one of their own (1): the
# lowest unmasked index holds a shared point.
OVERLAP_POINTS = [[0.0, 0.0], [2.0, 0.0], [0.0, 2.0], [2.0, 2.0]]
OVERLAP = [[0, 1, 2], [1, 3, 2], [0, 1, 2]]
OVERLAP_QUERY = [[0.5, 0.5], [1.5, 1.5], [1.0, 1.0], [3.0, 3.0]]


@pytest.mark.parametrize(("mask", "found"), [
    (None, [0, 1, 0, -1]),
    ([False, False, False], [0, 1, 0, -1]),
    ([True, False, False], [2, 1, 1, -1]),     # the copy of triangle 0 answers
    ([True, False, True], [-1, 1, 1, -1]),
    ([True, True, True], [-1, -1, -1, -1]),
])
def test_masked_triangles_contain_nothing_and_keep_their_rows(mask, found):
    mesh = tessarinth.TriangleMesh(OVERLAP_POINTS, OVERLAP, mask=mask)
    assert mesh.locate(OVERLAP_QUERY).tolist() == found
    assert mesh.triangles.tolist() == OVERLAP  # masked rows stay, unchanged
    heights = np.array([1.0, 2.0, 4.0, 8.0])
    expected = [np.nan if t < 0 else tessarinth.interpolate_triangle(
        q, np.column_stack([np.array(OVERLAP_POINTS)[OVERLAP[t]], heights[OVERLAP[t]]]))
        for q, t in zip(OVERLAP_QUERY, found)]
    assert np.array_equal(mesh.interpolate(OVERLAP_QUERY, heights), expected, equal_nan=True)
    if mask is None:
        assert mesh.mask is None
    else:
        assert mesh.mask.tolist() == mask and not mesh.mask.flags.writeable
    again = pickle.loads(pickle.dumps(mesh))
    assert again.locate(OVERLAP_QUERY).tolist() == found
    assert (again.mask is None) == (mask is None)


@pytest.mark.parametrize(("mask", "error", "message"), [
    ([0, 1, 0], TypeError, "mask must be an array of booleans"),
    ([True, False], ValueError, r"mask must have shape \(3,\), one flag per triangle"),
    (np.ma.masked_equal([True, False, True], False), TypeError, "does not take masked arrays"),
])
def test_bad_masks_are_refused_by_name(mask, error, message):
    with pytest.raises(error, match=message):
        tessarinth.TriangleMesh(OVERLAP_POINTS, OVERLAP, mask=mask)


def test_from_scipys_delaunay():
    spatial = pytest.importorskip("scipy.spatial")
    xy = np.random.default_rng(5).random((60, 2))
    tri = spatial.Delaunay(xy)
    mesh = tessarinth.TriangleMesh.from_triangulation(tri)
    assert np.array_equal(mesh.points, tri.points) and np.array_equal(mesh.triangles, tri.simplices)
    assert mesh.mask is None
    with pytest.raises(ValueError, match="points in the plane, got one in 3 dimensions"):
        tessarinth.TriangleMesh.from_triangulation(spatial.Delaunay(np.random.default_rng(6).random((20, 3))))


def test_from_matplotlibs_triangulation_keeps_its_mask():
    mtri = pytest.importorskip("matplotlib.tri")
    triangulation = mtri.Triangulation([0.0, 2.0, 0.0, 2.0], [0.0, 0.0, 2.0, 2.0], OVERLAP,
                                       mask=[True, False, False])
    mesh = tessarinth.TriangleMesh.from_triangulation(triangulation)
    assert mesh.points.tolist() == OVERLAP_POINTS
    assert mesh.mask.tolist() == [True, False, False]
    assert mesh.locate(OVERLAP_QUERY).tolist() == [2, 1, 1, -1]
    unmasked = mtri.Triangulation([0.0, 2.0, 0.0, 2.0], [0.0, 0.0, 2.0, 2.0], OVERLAP)
    assert tessarinth.TriangleMesh.from_triangulation(unmasked).mask is None


@pytest.mark.parametrize("other", [None, (OVERLAP_POINTS, OVERLAP), MESH])
def test_from_triangulation_refuses_other_objects(other):
    with pytest.raises(TypeError, match="takes a scipy.spatial.Delaunay or a "
                                        "matplotlib.tri.Triangulation, got"):
        tessarinth.TriangleMesh.from_triangulation(other)
