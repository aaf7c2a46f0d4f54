"""A mesh sent elsewhere (bench/mesh.py --shipping): loading a pickled mesh
beside building it, and interpolate on a dask cluster beside one call in
memory.

- pickle: pickle.loads of a TriangleMesh (its index read back from the
  pickle) beside TriangleMesh() on the same SciPy Delaunay arrays, for
  each mesh size; interleaved, the best of the repeats, and the loaded
  mesh's locate and interpolate compared by their bits with the built one's.
- dask: interpolate of points persisted on a LocalCluster of two worker
  processes (one thread each, started and warmed beforehand), in `tasks`
  chunks, on a mesh built once here (the graph holds it under one key, so
  it is sent once to each worker, which loads it once), timed from the call to the answer in
  this process, beside one in-memory call on the same points in this
  process (one thread); interleaved, the best of the repeats, same bits.
"""

import pickle
import time

import numpy as np


def _best(calls, repeats):
    """The least time of each call over interleaved repeats, and its last result."""
    best, results = [float("inf")] * len(calls), [None] * len(calls)
    for _ in range(repeats):
        for k, call in enumerate(calls):
            start = time.perf_counter()
            results[k] = call()
            best[k] = min(best[k], time.perf_counter() - start)
    return best, results


def _delaunay(n, seed):
    from scipy.spatial import Delaunay

    return Delaunay(np.random.default_rng(seed).random((n, 2)))


def pickle_case(n, repeats, report):
    import tessarinth

    tri = _delaunay(n, 1)
    mesh = tessarinth.TriangleMesh.from_triangulation(tri)
    data = pickle.dumps(mesh)
    (build, load), (built, loaded) = _best(
        [lambda: tessarinth.TriangleMesh.from_triangulation(tri), lambda: pickle.loads(data)],
        repeats)
    rng = np.random.default_rng(2)
    query = rng.uniform(-0.05, 1.05, size=(10**6, 2))
    heights = rng.normal(size=len(tri.points))
    same = (np.array_equal(built.locate(query), loaded.locate(query))
            and np.array_equal(built.interpolate(query, heights).view(np.uint64),
                               loaded.interpolate(query, heights).view(np.uint64)))
    report(f"pickle, Delaunay of {n:,} points: build {build * 1e3:.1f} ms, pickle.loads "
           f"{load * 1e3:.1f} ms = {load / build:.3f}x the build (goal <= 0.25x); "
           f"pickle {len(data) / 2**20:.0f} MiB; same bits: {same}")
    return {"points": n, "build": build, "load": load, "ratio": load / build,
            "bytes": len(data), "same_bits": same}


def dask_case(n_mesh, n_points, tasks, repeats, report):
    import dask.array as da
    import distributed

    import tessarinth

    mesh = tessarinth.TriangleMesh.from_triangulation(_delaunay(n_mesh, 3))
    heights = np.random.default_rng(4).normal(size=len(mesh.points))
    with distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, worker_dashboard_address=None,
            scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"}) as cluster, \
            distributed.Client(cluster) as client:
        lazy = da.random.default_rng(5).uniform(-0.05, 1.05, size=(n_points, 2),
                                                chunks=(-(-n_points // tasks), 2)).persist()
        distributed.wait(lazy)
        here = lazy.compute()
        client.compute(mesh.interpolate(lazy[:10], heights)).result()  # workers import tessarinth

        def on_dask():
            return client.compute(mesh.interpolate(lazy, heights)).result()

        # The same graph on every thousandth point: the mesh's trip to the
        # workers and dask's own cost, with next to no work.
        sparse = lazy[::1000].persist()
        distributed.wait(sparse)

        def shipping():
            return client.compute(mesh.interpolate(sparse, heights)).result()

        (memory, cluster_time, trip), (expected, got, _) = _best(
            [lambda: mesh.interpolate(here, heights), on_dask, shipping], repeats)
    same = np.array_equal(expected.view(np.uint64), got.view(np.uint64))
    report(f"dask: interpolate of {n_points:,} persisted points on a Delaunay mesh of "
           f"{n_mesh:,} points, {tasks} tasks on 2 workers (one thread each): "
           f"{cluster_time * 1e3:.0f} ms, in memory on one thread {memory * 1e3:.0f} ms = "
           f"{cluster_time / memory:.2f}x (goal <= 1.5x); same bits: {same}; of which the "
           f"mesh's trip and dask's cost (the same call on every thousandth point) "
           f"{trip * 1e3:.0f} ms")
    return {"mesh_points": n_mesh, "points": n_points, "tasks": tasks, "dask": cluster_time,
            "in_memory": memory, "ratio": cluster_time / memory, "shipping": trip,
            "same_bits": same}


def measure(quick, repeats, report):
    sizes = (20_000,) if quick else (300_000, 10**6)
    loads = [pickle_case(n, repeats, report) for n in sizes]
    shipped = (dask_case(20_000, 4 * 10**5, 20, repeats, report) if quick
               else dask_case(300_000, 4 * 10**6, 20, repeats, report))
    return {"pickle": loads, "dask": shipped}
