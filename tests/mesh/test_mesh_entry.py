"""Where the mesh's input is checked: TriangleMesh names what is wrong with
the caller's arrays and converts them; the native index
(tessarinth._core.MeshIndex) takes only the arrays that TriangleMesh hands
it (C-contiguous, of float64 or int64 in the machine's byte order; an
unaligned one it copies) and refuses anything else, called directly, with a
short TypeError or ValueError, never a crash or a SystemError."""

import re

import numpy as np
import pytest

import tessarinth
from tessarinth import _core

POINTS = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
TRIANGLES = np.array([[0, 1, 2], [1, 3, 2]])
QUERY = np.array([[0.25, 0.25], [0.75, 0.75], [0.5, 0.5], [2.0, 2.0], [1.0, 0.0]])
HEIGHTS = np.array([0.0, 1.0, 2.0, 3.0])


def unaligned(array):
    """The same values at an address that is not a multiple of their size."""
    raw = np.zeros(array.nbytes + 1, np.uint8)
    copy = raw[1:].view(array.dtype).reshape(array.shape)
    copy[...] = array
    assert not copy.flags.aligned and copy.flags.c_contiguous
    return copy


def strided(array):
    """The same values, every other row of a larger array: not contiguous."""
    view = np.repeat(array, 2, axis=0)[::2]
    assert not view.flags.c_contiguous
    return view


# Each way of handing the native index what it does not take.
POINTS_REFUSED = "MeshIndex: points must be a C-contiguous float64 array"
TRIANGLES_REFUSED = "MeshIndex: triangles must be a C-contiguous int64 array"
QUERY_REFUSED = "MeshIndex: query must be a C-contiguous float64 array"
HEIGHTS_REFUSED = "MeshIndex: heights must be a C-contiguous float64 array"

BAD_BUILDS = {
    "points as a list": (POINTS.tolist(), TRIANGLES, TypeError, POINTS_REFUSED),
    "points of float32": (POINTS.astype(np.float32), TRIANGLES, TypeError, POINTS_REFUSED),
    "points of int64": (POINTS.astype(np.int64), TRIANGLES, TypeError, POINTS_REFUSED),
    "points big-endian": (POINTS.astype(">f8"), TRIANGLES, TypeError, POINTS_REFUSED),
    "points of objects": (POINTS.astype(object), TRIANGLES, TypeError, POINTS_REFUSED),
    "points None": (None, TRIANGLES, TypeError, POINTS_REFUSED),
    "points strided": (strided(POINTS), TRIANGLES, TypeError, POINTS_REFUSED),
    "points in Fortran order": (np.asfortranarray(POINTS), TRIANGLES, TypeError, POINTS_REFUSED),
    "points flat": (POINTS.reshape(-1), TRIANGLES, ValueError,
                    r"MeshIndex: points must have shape \(V, 2\)"),
    "points of three columns": (np.zeros((4, 3)), TRIANGLES, ValueError,
                                r"MeshIndex: points must have shape \(V, 2\)"),
    "points 0-d": (np.array(1.0), TRIANGLES, ValueError,
                   r"MeshIndex: points must have shape \(V, 2\)"),
    "triangles as a list": (POINTS, TRIANGLES.tolist(), TypeError, TRIANGLES_REFUSED),
    "triangles of int32": (POINTS, TRIANGLES.astype(np.int32), TypeError, TRIANGLES_REFUSED),
    "triangles of uint64": (POINTS, TRIANGLES.astype(np.uint64), TypeError, TRIANGLES_REFUSED),
    "triangles of float64": (POINTS, TRIANGLES.astype(float), TypeError, TRIANGLES_REFUSED),
    "triangles big-endian": (POINTS, TRIANGLES.astype(">i8"), TypeError, TRIANGLES_REFUSED),
    "triangles strided": (POINTS, strided(TRIANGLES), TypeError, TRIANGLES_REFUSED),
    "triangles of two columns": (POINTS, TRIANGLES[:, :2].copy(), ValueError,
                                 r"MeshIndex: triangles must have shape \(T, 3\)"),
    "triangles flat": (POINTS, TRIANGLES.reshape(-1), ValueError,
                       r"MeshIndex: triangles must have shape \(T, 3\)"),
    # The kernel's own guard, its status code as a short error.
    "index past the last point": (POINTS, np.array([[0, 1, 2], [1, 4, 2]]), ValueError,
                                  "MeshIndex: triangle 1 has an index outside the points"),
    "negative index": (POINTS, np.array([[0, 1, 2], [0, 1, 2], [-1, 1, 2]]), ValueError,
                       "MeshIndex: triangle 2 has an index outside the points"),
    "huge index": (POINTS, np.array([[0, 1, 2**62]]), ValueError,
                   "MeshIndex: triangle 0 has an index outside the points"),
    "index into no points": (np.zeros((0, 2)), np.array([[0, 0, 0]]), ValueError,
                             "MeshIndex: triangle 0 has an index outside the points"),
}


@pytest.mark.parametrize("case", BAD_BUILDS)
def test_the_native_index_refuses_what_it_does_not_read(case):
    points, triangles, error, message = BAD_BUILDS[case]
    with pytest.raises(error, match=f"^{message}$"):
        _core.MeshIndex(points, triangles)


INDEX = _core.MeshIndex(POINTS, TRIANGLES)

BAD_QUERIES = {
    "query as a list": (lambda: INDEX.locate(QUERY.tolist()), TypeError, QUERY_REFUSED),
    "query of float32": (lambda: INDEX.locate(QUERY.astype(np.float32)), TypeError,
                         QUERY_REFUSED),
    "query big-endian": (lambda: INDEX.locate(QUERY.astype(">f8")), TypeError, QUERY_REFUSED),
    "query strided": (lambda: INDEX.locate(strided(QUERY)), TypeError, QUERY_REFUSED),
    "query transposed": (lambda: INDEX.locate(QUERY.T.copy().T), TypeError, QUERY_REFUSED),
    "query 0-d": (lambda: INDEX.locate(np.array(0.5)), ValueError,
                  r"MeshIndex: query must have shape \(\.\.\., 2\)"),
    "query of three columns": (lambda: INDEX.locate(np.zeros((2, 3))), ValueError,
                               r"MeshIndex: query must have shape \(\.\.\., 2\)"),
    "interpolate: query strided": (lambda: INDEX.interpolate(strided(QUERY), HEIGHTS),
                                   TypeError, QUERY_REFUSED),
    "interpolate: heights as a list": (lambda: INDEX.interpolate(QUERY, HEIGHTS.tolist()),
                                       TypeError, HEIGHTS_REFUSED),
    "interpolate: heights of int64": (lambda: INDEX.interpolate(QUERY, HEIGHTS.astype(int)),
                                      TypeError, HEIGHTS_REFUSED),
    "interpolate: heights strided": (lambda: INDEX.interpolate(QUERY, strided(HEIGHTS)),
                                     TypeError, HEIGHTS_REFUSED),
    "interpolate: heights too short": (lambda: INDEX.interpolate(QUERY, HEIGHTS[:3].copy()),
                                       ValueError,
                                       r"MeshIndex: heights must have shape \(V,\) or \(V, k\)"),
    "interpolate: heights of three dimensions": (
        lambda: INDEX.interpolate(QUERY, np.zeros((4, 1, 1))), ValueError,
        r"MeshIndex: heights must have shape \(V,\) or \(V, k\)"),
    "interpolate: one argument": (lambda: INDEX.interpolate(QUERY), TypeError, None),
}


@pytest.mark.parametrize("case", BAD_QUERIES)
def test_the_native_queries_refuse_what_they_do_not_read(case):
    call, error, message = BAD_QUERIES[case]
    with pytest.raises(error, match=None if message is None else f"^{message}$"):
        call()


@pytest.mark.parametrize("unaligned_arrays", ["none", "all"])
def test_the_native_index_answers_as_the_mesh_does(unaligned_arrays):
    # Unaligned arrays (np.ascontiguousarray hands them on as they are) are
    # copied, not refused and not read in place.
    move = unaligned if unaligned_arrays == "all" else (lambda a: a)
    mesh = tessarinth.TriangleMesh(POINTS, TRIANGLES)
    index = _core.MeshIndex(points=move(POINTS), triangles=move(TRIANGLES))
    assert index.locate(move(QUERY)).tolist() == mesh.locate(QUERY).tolist() == [0, 1, 0, -1, 0]
    assert np.array_equal(index.interpolate(move(QUERY), move(HEIGHTS)).view(np.uint64),
                          mesh.interpolate(QUERY, HEIGHTS).view(np.uint64))


# What the native index refuses, TriangleMesh takes and converts: the same
# answers from every layout and dtype of the same values.
LAYOUTS = {
    "lists": lambda a: a.tolist(),
    "strided": strided,
    "Fortran order": np.asfortranarray,
    "unaligned": unaligned,
    "big-endian": lambda a: a.astype(a.dtype.newbyteorder(">")),
    "narrower": lambda a: a.astype(np.float32 if a.dtype.kind == "f" else np.int32),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_the_mesh_converts_what_the_index_refuses(layout):
    convert = LAYOUTS[layout]
    mesh = tessarinth.TriangleMesh(convert(POINTS), convert(TRIANGLES))
    assert mesh.locate(convert(QUERY)).tolist() == [0, 1, 0, -1, 0]
    heights = mesh.interpolate(convert(QUERY), convert(HEIGHTS))
    plain = tessarinth.TriangleMesh(POINTS, TRIANGLES).interpolate(QUERY, HEIGHTS)
    assert np.array_equal(heights.view(np.uint64), plain.view(np.uint64))


@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_bad_index_gets_the_users_message_in_every_layout(layout):
    # One message for the fault, TriangleMesh's; the native one never reaches the caller.
    triangles = LAYOUTS[layout](np.array([[0, 1, 2], [1, 4, 2]]))
    message = ("triangle 1 has vertex indices [1, 4, 2], but points has 4 rows: each index "
               "must be in 0 .. 3")
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        tessarinth.TriangleMesh(LAYOUTS[layout](POINTS), triangles)
