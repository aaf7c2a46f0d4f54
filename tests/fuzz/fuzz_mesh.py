#!/usr/bin/env python3
"""Fuzz tessarinth.TriangleMesh and its native index with meshes and queries of any kind (atheris).

Each input becomes one mesh and a few calls on it, built from the fuzzer's
bytes:
- points: zero to a dozen vertices of awkward doubles (NaN, infinities,
  subnormals, signed zeros, huge values, small grid values nudged by ulps,
  repeated vertices), of any dtype, shape or layout;
- triangles: indices in and out of range, repeated (degenerate triangles),
  of integer, float, bool or object dtype, of any shape;
- queries: the vertices, edge midpoints and other points of the mesh,
  nudged by ulps, special values, of any shape (core size 2 or not);
- heights: (V,), (V, k) or of a wrong shape, with non-finite values;
- the public class or the native MeshIndex directly, with arrays of any
  layout; pickling round trips;
- on the public class, a raster over axes taken from the query's
  coordinates (sorted, reversed or as they come), with or without
  max_edge, and the weights, slopes and heights with outside="nan" or
  "nearest".

A call must either
- return, for every point, the lowest index of a triangle containing it as
  rational arithmetic decides (support/oracle.py), and heights equal bit for
  bit to _tessarinth_c.interpolate_triangle over that triangle (any NaN
  for a NaN), the positive quiet NaN where there is none; or
- raise TypeError or ValueError (never SystemError, never a crash).
A raster must equal interpolate on its pixel centres bit for bit (with no
max_edge) or raise ValueError for an axis that is not finite and strictly
monotone; the weights must blend to interpolate's bits.
Anything else raises AssertionError, which atheris reports as a finding.

    python tests/fuzz/fuzz_mesh.py -max_total_time=60 [corpus dir]

Run it on a sanitizer build (see .ci/fuzz.sh), with that build first on
PYTHONPATH.  Crash inputs go to tests/fuzz/regressions/ as mesh-*, which
tests/fuzz/test_fuzz_corpus.py replays with the seeds in corpus_mesh/.
"""

import inspect
import os
import pickle
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import numpy as np  # noqa: E402

import tessarinth  # noqa: E402
from fuzz import decoding  # noqa: E402
from support import oracle  # noqa: E402
from support.bits import bit_pattern  # noqa: E402
from support.meshes import per_call_heights  # noqa: E402
from support.model import CANONICAL_NAN_BITS  # noqa: E402
from support.shapes import nudge  # noqa: E402
from support import values  # noqa: E402
from tessarinth import _core  # noqa: E402

POINT_DTYPES = ["<f8", ">f8", "<f4", "<i4", "u1", "?", "<c16", "O", "<U4"]
INDEX_DTYPES = ["<i8", "<i4", ">i8", "u1", "<u8", "<i2", "<f8", "?", "O"]
DOCUMENTED = (TypeError, ValueError)


def consume_double(fdp):
    return decoding.consume_double(fdp, values.FUZZ_MESH, grid=6, ulps=2, any_float=False)


def as_layout(fdp, array):
    """The same values in another memory layout: Fortran order, a strided view."""
    how = fdp.ConsumeIntInRange(0, 3)
    if how == 1 and array.ndim >= 2:
        return np.asfortranarray(array)
    if how == 2 and array.size:
        doubled = np.repeat(array, 2, axis=0)
        return doubled[::2]
    return array


def as_points(fdp, values, choices):
    """The (x, y) pairs as an array (V, 2); or, one choice in `choices` + 1
    each, flattened, or of the wrong shape (V, 3)."""
    count = len(values)
    array = np.array(values, dtype=np.float64).reshape(count, 2)
    shape = fdp.ConsumeIntInRange(0, choices)
    if shape == 0:
        array = array.reshape(-1)
    elif shape == 1:
        array = np.zeros((count, 3))
    return array


def consume_points(fdp):
    count = fdp.ConsumeIntInRange(0, 12)
    values = [(consume_double(fdp), consume_double(fdp)) for _ in range(count)]
    for k in range(len(values)):
        if fdp.ConsumeIntInRange(0, 5) == 0 and k:  # a repeated vertex
            values[k] = values[fdp.ConsumeIntInRange(0, k - 1)]
    return as_points(fdp, values, 9)


def consume_triangles(fdp, vertices):
    count = fdp.ConsumeIntInRange(0, 10)
    low, high = ((-2, vertices + 1) if fdp.ConsumeIntInRange(0, 5) == 0
                 else (0, max(vertices - 1, 0)))
    array = np.array([fdp.ConsumeIntInRange(low, high) for _ in range(3 * count)],
                     dtype=np.int64).reshape(count, 3)
    if fdp.ConsumeIntInRange(0, 9) == 0:
        array = array.reshape(-1)[: max(3 * count - 1, 0)]
    return array


def cast(fdp, array, dtypes):
    dtype = fdp.PickValueInList(dtypes) if fdp.ConsumeIntInRange(0, 5) == 0 else None
    if dtype is None:
        return array
    try:
        with np.errstate(all="ignore"):
            return array.astype(dtype)
    except (TypeError, ValueError, OverflowError):
        return array


def consume_query(fdp, points, triangles):
    values = []
    usable = points.ndim == 2 and points.shape[1:] == (2,) and points.dtype.kind == "f"
    for _ in range(fdp.ConsumeIntInRange(0, 10)):
        kind = fdp.ConsumeIntInRange(0, 3)
        if kind == 0 and usable and len(points):
            x, y = points[fdp.ConsumeIntInRange(0, len(points) - 1)].tolist()
        elif kind == 1 and usable and len(points) and triangles.ndim == 2 and len(triangles):
            a, b = triangles[fdp.ConsumeIntInRange(0, len(triangles) - 1)][:2].tolist()
            if not (0 <= a < len(points) and 0 <= b < len(points)):
                continue
            with np.errstate(all="ignore"):
                x, y = ((points[a] + points[b]) / 2).tolist()  # on the edge, or next to it
        else:
            x, y = consume_double(fdp), consume_double(fdp)
        values.append((nudge(x, fdp.ConsumeIntInRange(-1, 1)),
                       nudge(y, fdp.ConsumeIntInRange(-1, 1))))
    query = np.array(values, dtype=np.float64).reshape(-1, 2)
    shape = fdp.ConsumeIntInRange(0, 9)
    if shape == 0 and query.size % 4 == 0 and query.size:
        query = query.reshape(-1, 2, 2)
    elif shape == 1:
        query = np.zeros((len(values), 3))
    elif shape == 2 and len(values):
        query = query[0]
    return query


def consume_heights(fdp, vertices):
    k = fdp.ConsumeIntInRange(0, 3)
    rows = vertices if fdp.ConsumeIntInRange(0, 7) else fdp.ConsumeIntInRange(0, vertices + 1)
    values = [consume_double(fdp) for _ in range(rows * max(k, 1))]
    heights = np.array(values, dtype=np.float64)
    return heights.reshape(rows, k) if k else heights


def check(mesh_points, mesh_triangles, locate, interpolate, query, heights):
    found = locate(query)
    flat = np.asarray(query, dtype=np.float64).reshape(-1, 2)
    assert np.shape(found) == np.shape(query)[:-1], (np.shape(found), np.shape(query))
    expected = oracle.locate(mesh_points, mesh_triangles, flat)
    assert np.array_equal(np.asarray(found).reshape(-1), expected), (found, expected)
    try:
        result = interpolate(query, heights)
    except DOCUMENTED:
        vertices = len(mesh_points)
        assert heights.ndim not in (1, 2) or heights.shape[0] != vertices, heights.shape
        return
    k = heights.shape[1] if heights.ndim == 2 else 1
    wanted_shape = np.shape(query)[:-1] + ((k,) if heights.ndim == 2 else ())
    assert np.shape(result) == wanted_shape, (np.shape(result), wanted_shape)
    want = per_call_heights(mesh_points, mesh_triangles, heights.reshape(len(mesh_points), k),
                            flat, expected)
    got = np.asarray(result, dtype=np.float64).reshape(len(flat), k)
    missing = expected < 0
    # Which NaN the formula's NaN carries is the kernel's affair (its own
    # tests); every other result is compared by its bits.
    assert np.array_equal(bit_pattern(got[~missing]), bit_pattern(want[~missing])), (got, want)
    assert (got[missing].view(np.uint64) == CANONICAL_NAN_BITS).all(), got


def consume_axis(fdp, flat, column):
    values = flat[: fdp.ConsumeIntInRange(0, 4), column] if len(flat) else np.empty(0)
    how = fdp.ConsumeIntInRange(0, 3)
    if how == 1:
        values = np.unique(values)
    elif how == 2:
        values = np.unique(values)[::-1]
    return values


def strictly_monotone(values):
    if not np.isfinite(values).all():
        return False
    steps = np.diff(values)
    return bool((steps > 0).all() or (steps < 0).all())


def check_raster_and_weights(fdp, mesh, query, heights):
    """rasterize, barycentric, gradient and outside="nearest" on the public
    class: interpolate's bits, or a documented error."""
    outside = fdp.PickValueInList(["nan", "nearest", "nan", "bogus"])
    flat = np.asarray(query, dtype=np.float64).reshape(-1, 2)
    x, y = consume_axis(fdp, flat, 0), consume_axis(fdp, flat, 1)
    max_edge = fdp.PickValueInList([None, None, 1.0, 0.0, np.nan, np.inf, 1e-300])
    try:
        raster = mesh.rasterize(x, y, heights, max_edge=max_edge, outside=outside)
    except DOCUMENTED:
        ok = (outside in ("nan", "nearest") and strictly_monotone(x) and strictly_monotone(y)
              and (max_edge is None or max_edge > 0)
              and heights.ndim in (1, 2) and heights.shape[0] == len(mesh.points))
        assert not ok, (x, y, max_edge, outside, heights.shape)
        return
    assert strictly_monotone(x) and strictly_monotone(y), (x, y)
    if max_edge is None or max_edge == np.inf:
        expected = mesh.interpolate(np.stack(np.meshgrid(x, y), -1), heights, outside=outside)
        assert np.array_equal(bit_pattern(raster), bit_pattern(expected)), (raster, expected)
    index, weights = mesh.barycentric(query, outside=outside)
    plain = mesh.interpolate(query, heights, outside=outside)
    if heights.ndim == 1 and len(mesh.triangles):
        z = heights[mesh.triangles[np.maximum(index, 0)]]
        with np.errstate(all="ignore"):
            blend = ((weights[..., 0] * z[..., 0] + weights[..., 1] * z[..., 1])
                     + weights[..., 2] * z[..., 2])
        blend = np.where(np.isnan(blend), np.nan, blend)
        assert np.array_equal(bit_pattern(blend), bit_pattern(plain)), (blend, plain)
    elif not len(mesh.triangles):
        assert (np.asarray(index) == -1).all(), index
    slope = mesh.gradient(query, heights, outside=outside)
    assert np.shape(slope) == np.shape(plain) + (2,), (np.shape(slope), np.shape(plain))


def one_input(data):
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    points = as_layout(fdp, cast(fdp, consume_points(fdp), POINT_DTYPES))
    vertices = len(points) if points.ndim else 0
    triangles = as_layout(fdp, cast(fdp, consume_triangles(fdp, vertices), INDEX_DTYPES))
    native = fdp.ConsumeIntInRange(0, 3) == 0
    try:
        if native:
            index = _core.MeshIndex(points, triangles)
        else:
            mesh = tessarinth.TriangleMesh(points, triangles)
            if fdp.ConsumeBool():
                mesh = pickle.loads(pickle.dumps(mesh))
    except DOCUMENTED:
        return
    # Built: then the arrays were a mesh, as NumPy converts them.
    mesh_points = np.asarray(points, dtype=np.float64)
    mesh_triangles = np.asarray(triangles).astype(np.int64)
    if not native and mesh_triangles.shape == (0,):
        mesh_triangles = mesh_triangles.reshape(0, 3)  # [] is a mesh of no triangles
    assert mesh_points.ndim == 2 and mesh_points.shape[1] == 2
    assert mesh_triangles.ndim == 2 and mesh_triangles.shape[1] == 3
    assert ((mesh_triangles >= 0) & (mesh_triangles < len(mesh_points))).all()
    if not native:
        assert len(mesh_points) >= 3
    query = consume_query(fdp, mesh_points, mesh_triangles)
    heights = consume_heights(fdp, len(mesh_points))
    if native:
        locate, interpolate = index.locate, index.interpolate
    else:
        locate, interpolate = mesh.locate, mesh.interpolate
    try:
        locate(query)
    except DOCUMENTED:
        assert query.ndim == 0 or query.shape[-1] != 2, query.shape
        return
    check(mesh_points, mesh_triangles, locate, interpolate, query, heights)
    if not native and fdp.ConsumeBool():
        try:
            mesh.interpolate(query, heights)
        except DOCUMENTED:
            return  # heights of the wrong shape: check has seen their error
        check_raster_and_weights(fdp, mesh, query, heights)


def main():
    import atheris

    for name, value in list(globals().items()):
        if inspect.isfunction(value) and value.__module__ == __name__:
            globals()[name] = atheris.instrument_func(value)
    tessarinth.TriangleMesh.__init__ = atheris.instrument_func(tessarinth.TriangleMesh.__init__)
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
