"""One mesh shared: by threads at once, through pickles and copies, by dask's
tasks, and by the worker processes of a cluster (the client fixture of
tests/conftest.py)."""

import concurrent.futures
import copy
import pickle
import sys

import numpy as np
import pytest

import tessarinth
from support.bits import bit_pattern as bits  # NaN results: the one positive quiet NaN
from support.meshes import delaunay_mesh, delaunay_queries


def test_threads_query_one_mesh_at_once():
    points, triangles = delaunay_mesh(count=400)
    mesh = tessarinth.TriangleMesh(points, triangles)
    rng = np.random.default_rng(1)
    query = rng.uniform(-3, 5, size=(8, 20000, 2))
    heights = rng.normal(size=len(points))
    expected = [mesh.interpolate(q, heights) for q in query]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda q: mesh.interpolate(q, heights), query))
    for result, reference in zip(results, expected):
        assert np.array_equal(bits(result), bits(reference))


def test_pickles_and_copies():
    points, triangles = delaunay_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    query = delaunay_queries(points, triangles)
    for clone in (pickle.loads(pickle.dumps(mesh)), copy.deepcopy(mesh), copy.copy(mesh)):
        assert isinstance(clone, tessarinth.TriangleMesh)
        assert np.array_equal(clone.locate(query), mesh.locate(query))
        assert np.array_equal(clone.triangles, mesh.triangles)
    with pytest.raises(TypeError):
        pickle.dumps(mesh._index)  # the native index pickles with its mesh only
    assert "150 points" in repr(mesh)


def test_dask_query_gives_a_lazy_result():
    da = pytest.importorskip("dask.array")
    points, triangles = delaunay_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    query = delaunay_queries(points, triangles)
    fields = np.random.default_rng(3).normal(size=(len(points), 3))
    lazy_query = da.from_array(query.reshape(-1, 2, 2), chunks=(37, 1, 1))
    located = mesh.locate(lazy_query)
    heights = mesh.interpolate(lazy_query, fields[:, 0])
    several = mesh.interpolate(lazy_query, fields)
    assert all(isinstance(r, da.Array) for r in (located, heights, several))
    assert located.shape == (len(query) // 2, 2) and several.shape == (len(query) // 2, 2, 3)
    assert np.array_equal(located.compute(), mesh.locate(query.reshape(-1, 2, 2)))
    assert np.array_equal(bits(heights.compute()), bits(mesh.interpolate(query.reshape(-1, 2, 2),
                                                                         fields[:, 0])))
    assert np.array_equal(bits(several.compute()), bits(mesh.interpolate(query.reshape(-1, 2, 2),
                                                                         fields)))
    with pytest.raises(ValueError, match="query must have shape"):
        mesh.locate(da.zeros((4, 3), chunks=2))


def test_dask_on_a_cluster_of_processes(client):
    import dask.array as da

    points, triangles = delaunay_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    query = delaunay_queries(points, triangles)
    heights = np.random.default_rng(6).normal(size=len(points))
    lazy = mesh.interpolate(da.from_array(query, chunks=(50, 2)), heights)
    result = client.compute(lazy).result(timeout=60)
    assert np.array_equal(bits(result), bits(mesh.interpolate(query, heights)))
    assert any(client.run(lambda: "tessarinth._core" in sys.modules).values())
