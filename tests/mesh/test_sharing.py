"""One mesh shared: by threads at once, through pickles and copies, by dask's
tasks, and by the worker processes of a cluster (the client fixture of
tests/conftest.py)."""

import concurrent.futures
import copy
import pickle
import sys
import tracemalloc

import numpy as np
import pytest

import tessarinth
from tessarinth import _mesh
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


BLOCKS = (_mesh._locate_block, _mesh._interpolate_block)


def loads_mesh(node):
    """Whether a graph's node holds a mesh as the graph ships it."""
    return isinstance(getattr(node, "value", None), _mesh._Shipped)


@pytest.mark.parametrize("method", ["locate", "interpolate one field", "interpolate three"])
def test_dask_graph_holds_the_mesh_and_heights_once(method):
    da = pytest.importorskip("dask.array")
    # The graph's nodes read as task specs (value, func, dependencies) from
    # dask 2024.12 on; older ones (the last for CPython 3.9) hold tuples.
    pytest.importorskip("dask._task_spec")
    points, triangles = delaunay_mesh(count=2000)
    mesh = tessarinth.TriangleMesh(points, triangles)
    heights = np.random.default_rng(3).normal(size=(len(points), 3))
    heights = heights[:, 0].copy() if method == "interpolate one field" else heights
    query = np.random.default_rng(4).uniform(-3, 5, size=(20000, 2))
    lazy_query = da.from_array(query, chunks=(250, 2))
    if method == "locate":
        lazy = mesh.locate(lazy_query)
        expected = mesh.locate(query)
    else:
        lazy = mesh.interpolate(lazy_query, heights)
        expected = mesh.interpolate(query, heights)
    graph = dict(lazy.__dask_graph__())
    # One node holds the mesh (itself, here), and every block's task reads it.
    [key] = [key for key, node in graph.items() if loads_mesh(node)]
    assert graph[key].value.mesh() is mesh
    blocks = [node for node in graph.values() if getattr(node, "func", None) in BLOCKS]
    assert len(blocks) == lazy_query.npartitions
    assert all(key in node.dependencies for node in blocks)
    held = [node for node in graph.values() if isinstance(getattr(node, "value", None),
                                                           np.ndarray)]
    if method != "locate":
        # The heights, converted once by interpolate, under one key too.
        assert [np.array_equal(bits(node.value), bits(heights)) for node in held] == [True]
    # No task carries a copy of the mesh or of the heights: each pickles far
    # smaller than either.
    rest = [node for node in graph.values() if not loads_mesh(node) and node not in held]
    assert max(len(pickle.dumps(node)) for node in rest) < min(len(pickle.dumps(mesh)),
                                                               heights.nbytes) // 2
    # The same mesh asked twice: the same key (named by its contents).
    again = mesh.locate(lazy_query) if method == "locate" else mesh.interpolate(lazy_query,
                                                                                heights)
    assert again.name == lazy.name
    assert np.array_equal(bits(lazy.compute()), bits(expected))


def test_a_shipped_mesh_is_loaded_once_where_it_is_unpickled(monkeypatch):
    points, triangles = delaunay_mesh(count=500)
    mesh = tessarinth.TriangleMesh(points, triangles)
    shipped = _mesh._Shipped(mesh)
    assert shipped.mesh() is mesh  # in the process that made it: the mesh itself
    loads = []
    real = _mesh._loaded
    monkeypatch.setattr(_mesh, "_loaded", lambda *state: loads.append(1) or real(*state))
    elsewhere = pickle.loads(pickle.dumps(shipped, protocol=5))
    assert loads == []  # unpickled as its state: no load yet
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        meshes = list(pool.map(lambda _: elsewhere.mesh(), range(8)))
    assert loads == [1] and all(m is meshes[0] for m in meshes)
    query = delaunay_queries(points, triangles)
    assert np.array_equal(meshes[0].locate(query), mesh.locate(query))
    again = pickle.loads(pickle.dumps(elsewhere, protocol=5))  # passed on once loaded
    assert np.array_equal(again.mesh().locate(query), mesh.locate(query))


def test_dask_on_a_cluster_of_threads_gives_the_same_bits():
    distributed = pytest.importorskip("distributed")
    da = pytest.importorskip("dask.array")
    points, triangles = delaunay_mesh(count=3000)
    mesh = tessarinth.TriangleMesh(points, triangles)
    heights = np.random.default_rng(6).normal(size=(len(points), 2))
    query = np.random.default_rng(7).uniform(-3, 5, size=(40000, 2))
    # In this process (inproc://), no dashboard, a free port for the
    # scheduler's pages on loopback (as the client fixture of tests/conftest.py).
    with distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None,
            worker_dashboard_address=None,
            scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"}) as cluster, \
            distributed.Client(cluster) as client:
        lazy = da.from_array(query, chunks=(2000, 2))
        located, interpolated = client.compute([mesh.locate(lazy),
                                                mesh.interpolate(lazy, heights)], sync=True)
    assert np.array_equal(located, mesh.locate(query))
    assert np.array_equal(bits(interpolated), bits(mesh.interpolate(query, heights)))


# The module's client (tests/conftest.py) may be active while this test asks
# for the synchronous scheduler, which older dask warns of.
@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler:UserWarning")
@pytest.mark.parametrize("method", ["locate", "interpolate one field", "interpolate three"])
def test_dask_blocks_reach_the_mesh_in_place(method):
    # Each block of points is made by a task and queried where it lies: the
    # peak of memory is one block, its results and the query's own work,
    # never a joined copy of the block as well.
    dask = pytest.importorskip("dask")
    da = pytest.importorskip("dask.array")
    points, triangles = delaunay_mesh(count=300)
    mesh = tessarinth.TriangleMesh(points, triangles)
    fields = np.random.default_rng(5).normal(size=(len(points), 3))
    chunk = 250_000
    query = da.arange(4, chunks=1).map_blocks(
        lambda s: np.full((chunk, 2), 0.25), new_axis=1, chunks=((chunk,) * 4, (2,)),
        dtype=np.float64, meta=np.empty((0, 0)))
    call = {"locate": lambda q: mesh.locate(q),
            "interpolate one field": lambda q: mesh.interpolate(q, fields[:, 0]),
            "interpolate three": lambda q: mesh.interpolate(q, fields)}[method]
    result = call(query)
    extremes = (result.min(axis=0), result.max(axis=0))
    dask.compute(*extremes, scheduler="synchronous")  # once first: what a first call sets up
    tracemalloc.start()
    try:
        # One point everywhere, so the least and the greatest of the results
        # are the one point's answer (exact reductions, in any order).
        low, high = dask.compute(*extremes, scheduler="synchronous")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    expected = call(np.full((1, 2), 0.25))[0]
    assert np.array_equal(bits(low), bits(expected)) and np.array_equal(bits(high), bits(expected))
    block_bytes, result_bytes = chunk * 2 * 8, result.blocks[0].nbytes
    assert peak < block_bytes * 1.5 + result_bytes, (peak, block_bytes)
