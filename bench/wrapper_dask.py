"""What the Python layer of tessarinth costs: per call, and on dask.

    pip install '.[bench]' 'dask[array]' distributed
    python bench/wrapper_dask.py [--quick] [--update-docs]
    python bench/wrapper_dask.py --wrapper         # the per-call part alone, about 5 s
    python bench/wrapper_dask.py --dask --points 1e7 --workers 1,2

Per call: each public function beside its bare ufunc on the same small
NumPy arrays (10 points; the convexity test on one square), with and
without out=, with dask.array imported as in a session that uses it, so the
difference is the wrapper's own work.

On dask: containment of points in one square, the points made on the
workers (never sent from here), in chunks of 10^7 and 10^6, on a
LocalCluster of 1, 2 and 4 worker processes (loopback, one thread each).
Three ways to the number of points inside, each timed from the call to the
answer, interleaved in the same minutes:
- in memory: the same chunks made and tested in this process, one by one;
- dask: tessarinth on the dask array (one task per chunk, the square bound
  into it);
- dask, apply_gufunc: the ufunc mapped by dask.array.apply_gufunc with
  allow_rechunk, which joins each chunk's core dimension into a copy.
Then, with the points made and kept on the workers first (persist), the call
alone beside the in-memory call on points already made (timed on at most
four chunks and scaled), and the same graph with tasks that do nothing
(each handed its chunk as it is, no copy, and the graph built per call as
the call's is): dask's own cost.  Every way must give the same count.

And on one worker process of one thread, 5 x 10^7 points kept in chunks of
5 x 10^6 (--quick: 10^6 in chunks of 10^5): the distance from one line and
TriangleMesh.interpolate (a grid mesh of 3,042 triangles), each summed, beside one
in-memory call on the same points in this process (goal: at most 1.3x), and
the floor of the same graph with tasks that do nothing; each also with its
graph built once beforehand (the client's part left out), and the time the
worker spent in the call's tasks (the rest is dask's own).  Before timing,
the first chunk's results on dask are checked to be the in-memory call's bits.

Each figure is the best of interleaved repeats (lib/timing.py's measure);
the goals (lib/wrapper_report.py) are checked by lib/goals.py.  Writes the report to stdout and
bench/results/ (wrapper_dask.md and .json); a run of one part keeps the
other part's last results.  --update-docs also writes its section and
summary line of docs/performance.md; --from-results measures nothing and
reports again from bench/results/wrapper_dask.json.  The full run takes 3-5
minutes and about 2 GB of memory per 10^8 points kept; --quick (10^6 points
in chunks of 10^5 on 1 and 2 workers) about half a minute.
"""

import argparse
import math

import numpy as np

from lib import common, hooks, page
from lib.common import RESULTS, log
from lib.timing import measure, same_bits
from lib.wrapper_report import (BARE, DASK, FLOOR, FLOOR_PREBUILT, GUFUNC, IN_MEMORY, IN_TASKS,
                                KEPT_DASK, KEPT_MEMORY, KEPT_PREBUILT, PER_CALL, POINTS, PUBLIC,
                                Report, dask_case)

KEPT_TOTAL, KEPT_CHUNK = 5 * 10**7, 5 * 10**6   # the kept functions' points and chunks

SQUARE = np.array(common.SQUARE)
PASSES = 5           # per-call measurements of each case; the median ratio is reported

# ------------------------------------------------------------------ per call


def per_call_methods():
    """case -> (public call, bare ufunc call), on the same arguments."""
    import tessarinth

    _ufuncs = hooks.ufuncs()   # the bare ufuncs

    points = np.random.default_rng(1).uniform(-1, 2, size=(POINTS, 2))
    line = np.array([[0.0, 0.5], [5.0, 4.5]])
    triangle = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.5], [0.0, 1.0, 1.0]])
    square_list = SQUARE.tolist()
    out_f, out_b = np.empty(POINTS), np.empty(POINTS, dtype=bool)
    inside, distance = tessarinth.point_in_polygon_convex, tessarinth.half_plane_distance
    height = tessarinth.interpolate_triangle
    pairs = [
        (lambda: inside(points, SQUARE),
         lambda: _ufuncs.point_in_polygon_convex(points, SQUARE)),
        (lambda: inside(points, SQUARE, exact=True),
         lambda: _ufuncs.point_in_polygon_convex_exact(points, SQUARE)),
        (lambda: inside(points, SQUARE, out=out_b),
         lambda: _ufuncs.point_in_polygon_convex(points, SQUARE, out=out_b)),
        (lambda: inside(points, SQUARE, exact=True, out=out_b),
         lambda: _ufuncs.point_in_polygon_convex_exact(points, SQUARE, out=out_b)),
        (lambda: inside(points, square_list),
         lambda: _ufuncs.point_in_polygon_convex(points, square_list)),
        (lambda: distance(line, points),
         lambda: _ufuncs.half_plane_distance(line, points)),
        (lambda: distance(line, points, normalise=False),
         lambda: _ufuncs.half_plane_distance_unnormalised(line, points)),
        (lambda: distance(line, points, out=out_f),
         lambda: _ufuncs.half_plane_distance(line, points, out=out_f)),
        (lambda: height(points, triangle),
         lambda: _ufuncs.interpolate_triangle(points, triangle)),
        (lambda: height(points, triangle, out=out_f),
         lambda: _ufuncs.interpolate_triangle(points, triangle, out=out_f)),
        (lambda: tessarinth.is_convex_ccw(SQUARE),
         lambda: _ufuncs.is_convex_ccw(SQUARE)),
    ]
    return dict(zip(PER_CALL, pairs))


def measure_per_call(quick):
    import dask.array  # noqa: F401  (imported, as in a session that uses dask)

    run = page.run_record(quick)
    budget, slice_time, passes = (0.02, 5e-4, 1) if quick else (0.15, 5e-3, PASSES)
    cases = {}
    for case, (public, bare) in per_call_methods().items():
        same = same_bits(np.copy(public()), np.copy(bare()))
        # Each pass is interleaved best-of-repeats; the pass with the median
        # ratio is kept, which is steadier on a shared machine than the best
        # of all passes (one fast spell of one method skews that).
        found = [measure({PUBLIC: [public], BARE: [bare]}, budget, slice_time)
                 for _ in range(passes)]
        best = sorted(found, key=lambda t: t[PUBLIC] / t[BARE])[len(found) // 2]
        cases[case] = {"same": same, "ratios of the passes": sorted(
                           t[PUBLIC] / t[BARE] for t in found),
                       "times": {label: {POINTS: seconds * 1e9} for label, seconds in best.items()}}
    log("  timed the per-call cases")
    return page.finish_run(run, "numpy", "tessarinth", "dask"), cases

# ------------------------------------------------------------------ dask


def make_chunk(seed, size):
    """The points of one chunk: the same on a worker as here."""
    return np.random.default_rng(seed).uniform(-1.0, 2.0, size=(size, 2))


def lazy_points(dask_array, total, chunk):
    """The points as a dask array whose chunks are made where they are used."""
    count = total // chunk
    seeds = dask_array.arange(count, chunks=1)
    return seeds.map_blocks(lambda s: make_chunk(int(s[0]), chunk), new_axis=1,
                            chunks=((chunk,) * count, (2,)), dtype=np.float64,
                            meta=np.empty((0, 0)))


def nothing(block, shared):
    return np.zeros(1)


def floor_of(points, shared):
    """dask's own cost for the graph tessarinth builds: one task per chunk,
    handed the chunk as it is (concatenate=False; map_blocks with drop_axis
    would join each chunk into a copy, work the tessarinth call does not
    do) and the shared operand bound in, each task's answer one number."""
    import dask.array as da

    return da.blockwise(nothing, "i", points, "ij", shared, None, concatenate=False,
                        adjust_chunks={"i": 1}, dtype=np.float64, meta=np.empty((0,)))


def time_in_tasks(client, compute, repeats=3):
    """The least total time the worker spent in the tasks of compute() (its
    task stream's compute spans), the rest of the call being dask's own."""
    import distributed

    found = []
    for _ in range(repeats):
        with distributed.get_task_stream(client) as stream:
            compute()
        found.append(sum(span["stop"] - span["start"] for task in stream.data
                         for span in task["startstops"] if span["action"] == "compute"))
    return min(found)


def time_on_cluster(total, chunk, workers, budget):
    """{method: seconds} of one cluster, and whether every way gave the same count."""
    import dask.array as da
    import distributed

    import tessarinth

    _ufuncs = hooks.ufuncs()   # the bare ufuncs

    count = total // chunk
    with distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, worker_dashboard_address=None,
            scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"}) as cluster, \
            distributed.Client(cluster) as client:
        client.run(lambda: __import__("tessarinth"))   # imported once, untimed
        points = lazy_points(da, total, chunk)

        def in_memory():
            return sum(int(tessarinth.point_in_polygon_convex(make_chunk(i, chunk), SQUARE).sum())
                       for i in range(count))

        def on_dask():
            return int(tessarinth.point_in_polygon_convex(points, SQUARE).sum().compute())

        def gufunc():
            return int(da.apply_gufunc(
                _ufuncs.point_in_polygon_convex, "(2),(n,2)->()", points, SQUARE,
                meta=np.empty((0,), bool), allow_rechunk=True).sum().compute())

        ways = {IN_MEMORY: in_memory, DASK: on_dask, GUFUNC: gufunc}
        answers = {label: call() for label, call in ways.items()}
        times = measure({label: [call] for label, call in ways.items()}, budget, 1e-3)

        # Points made once and kept: the call alone.  In memory, a few
        # chunks stand for all (the cost per chunk does not depend on which).
        kept = client.persist(points)
        distributed.wait(kept)
        local = [make_chunk(i, chunk) for i in range(min(count, 4))]
        # dask's own cost: the same graph of one task per chunk and the sum,
        # with tasks that do nothing, built per call as the call's is.

        def kept_memory():
            for block in local:
                tessarinth.point_in_polygon_convex(block, SQUARE).sum()

        kept_times = measure({
            KEPT_MEMORY: [kept_memory],
            KEPT_DASK: [lambda: tessarinth.point_in_polygon_convex(kept, SQUARE).sum().compute()],
            FLOOR: [lambda: floor_of(kept, SQUARE).sum().compute()]}, budget, 1e-3)
        kept_times[KEPT_MEMORY] *= count / len(local)
    return {**times, **kept_times}, len(set(answers.values())) == 1


def grid_mesh(side=39):
    """A TriangleMesh over the points' square, (side + 1)^2 vertices, two
    triangles a cell, and a height per vertex."""
    import tessarinth

    t = np.linspace(-1.5, 2.5, side + 1)
    vertices = np.stack(np.meshgrid(t, t, indexing="ij"), axis=-1).reshape(-1, 2)
    i, j = np.meshgrid(np.arange(side), np.arange(side), indexing="ij")
    a = (i * (side + 1) + j).ravel()
    b, c, d = a + side + 1, a + 1, a + side + 2
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([c, b, d], 1)])
    heights = np.random.default_rng(7).uniform(-1.0, 1.0, len(vertices))
    return tessarinth.TriangleMesh(vertices, triangles), heights


def time_kept_functions(total, chunk, budget):
    """{function: entry} on one worker process of one thread: the distance and
    the mesh's interpolate over points kept on the worker, beside one call on
    the same points in memory here, and dask's floor for the same graph."""
    import dask.array as da
    import distributed

    import tessarinth

    count = total // chunk
    line = np.array(common.LINE)
    mesh, heights = grid_mesh()
    with distributed.LocalCluster(
            n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, worker_dashboard_address=None,
            scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"}) as cluster, \
            distributed.Client(cluster) as client:
        client.run(lambda: __import__("tessarinth"))   # imported once, untimed
        kept = client.persist(lazy_points(da, total, chunk))
        distributed.wait(kept)
        local = np.concatenate([make_chunk(i, chunk) for i in range(count)])
        prebuilt_floor = floor_of(kept, line).sum()
        functions = {
            "distance, one line": lambda points: tessarinth.half_plane_distance(line, points),
            "TriangleMesh.interpolate": lambda points: mesh.interpolate(points, heights),
        }
        cases = {}
        for name, function in functions.items():
            same = same_bits(np.asarray(function(kept).blocks[0].compute()),
                             function(local[:chunk]))
            prebuilt = function(kept).sum()
            # The call and the floor each build their graph per call, as a
            # user's call does; prebuilt, the graphs leave out the client's
            # part of the work (the wrapper's checks, dask's graph building).
            times = measure({
                KEPT_MEMORY: [lambda: function(local).sum()],
                KEPT_DASK: [lambda: function(kept).sum().compute()],
                KEPT_PREBUILT: [prebuilt.compute],
                FLOOR: [lambda: floor_of(kept, line).sum().compute()],
                FLOOR_PREBUILT: [prebuilt_floor.compute]}, budget, 1e-3)
            times[IN_TASKS] = time_in_tasks(client, lambda: function(kept).sum().compute())
            cases[name] = {"same bits": same, "points": total, "tasks": count,
                           "times": {label: {total: seconds} for label, seconds in times.items()}}
            log(f"  timed {name} on points kept on one worker")
        del local
    return cases


def measure_dask(quick, totals, chunks, workers):
    run = page.run_record(quick)
    run["configuration"] = {"points": totals, "chunks": chunks, "workers": workers}
    budget = 0.5 if quick else 5.0
    cases = {}
    for total in totals:
        for chunk in chunks:
            for n_workers in workers:
                times, agree = time_on_cluster(total, chunk, n_workers, budget)
                entry = cases.setdefault(dask_case(chunk, n_workers), {
                    "chunk": chunk, "workers": n_workers, "tasks": {}, "answers agree": {},
                    "times": {label: {} for label in times}})
                entry["tasks"][total] = total // chunk
                entry["answers agree"][total] = agree
                for label, seconds in times.items():
                    entry["times"][label][total] = seconds
                log(f"  timed {total:.0e} points, {dask_case(chunk, n_workers)}")
    kept_total, kept_chunk = (10**6, 10**5) if quick else (KEPT_TOTAL, KEPT_CHUNK)
    run["configuration"]["kept functions"] = {"points": kept_total, "chunk": kept_chunk}
    kept = time_kept_functions(kept_total, kept_chunk, budget)
    return page.finish_run(run, "numpy", "tessarinth", "dask", "distributed"), cases, kept

# ------------------------------------------------------------------ running


def load_results():
    """{"per call": part, "dask": part} of the last run, each part None when never run."""
    saved = page.load("wrapper_dask") if (RESULTS / "wrapper_dask.json").exists() else {}
    for part in ("per call", "dask"):
        if saved.get(part):
            for entry in page.restore_times(saved[part]["cases"]).values():
                for key in ("tasks", "answers agree"):
                    if key in entry:
                        entry[key] = {int(M): value for M, value in entry[key].items()}
            if saved[part].get("kept functions"):
                page.restore_times(saved[part]["kept functions"])
    return {"per call": saved.get("per call"), "dask": saved.get("dask")}


def dask_missing():
    """Why the dask part cannot run with this interpreter's packages, or None."""
    try:
        import dask.array  # noqa: F401
        import distributed  # noqa: F401
    except Exception as error:  # ImportError, or a distributed that does not fit its dask
        return f"{type(error).__name__}: {error}"
    return None


def powers_of_ten(text):
    values = [int(float(v)) for v in text.split(",")]
    if any(v < 1 or 10 ** round(math.log10(v)) != v for v in values):
        raise argparse.ArgumentTypeError(f"{text}: powers of ten only (the tables name them 10^k)")
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wrapper", action="store_true", help="the per-call part only")
    parser.add_argument("--dask", action="store_true", help="the dask part only")
    parser.add_argument("--points", type=powers_of_ten, help="total points, comma separated "
                        "(default 1e8; --quick: 1e6)")
    parser.add_argument("--chunks", type=powers_of_ten,
                        help="points per chunk (default 1e7,1e6; --quick: 1e5)")
    parser.add_argument("--workers", type=lambda text: [int(v) for v in text.split(",")],
                        help="worker processes (default 1,2,4; --quick: 1,2)")
    page.add_flags(parser, "wrapper_dask", quick="fewer points, workers and repeats: a smoke run")
    options = parser.parse_args()
    parts = load_results() if options.from_results or options.wrapper != options.dask else {}
    if not options.from_results:
        both = options.wrapper == options.dask
        if options.wrapper or both:
            run, cases = measure_per_call(options.quick)
            parts["per call"] = {"run": run, "cases": cases}
        missing = dask_missing() if options.dask or both else None
        if missing:
            log(f"the dask part skipped ({missing}): its last results, if any, are kept")
            parts["dask"] = load_results()["dask"]
        elif options.dask or both:
            quick = options.quick
            totals = options.points or ([10**6] if quick else [10**8])
            chunks = options.chunks or ([10**5] if quick else [10**7, 10**6])
            workers = options.workers or ([1, 2] if quick else [1, 2, 4])
            run, cases, kept = measure_dask(quick, totals, chunks, workers)
            parts["dask"] = {"run": run, "cases": cases, "kept functions": kept}
    report = Report(parts.get("per call"), parts.get("dask"))
    page.finish("wrapper_dask", "wrapper-dask", report.docs_section(), report.summary(),
                {**parts,
                 "goals": [v.as_dict() for v in report.per_call_verdicts + report.dask_verdicts]},
                options.update_docs)


if __name__ == "__main__":
    main()
