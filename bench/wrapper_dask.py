"""What the Python layer of tessarinth costs: per call, and on dask.

    python bench/wrapper_dask.py                 # both parts, about 5 minutes
    python bench/wrapper_dask.py --wrapper       # the per-call part alone, about 20 s
    python bench/wrapper_dask.py --dask --points 1e7 --workers 1,2

Per call: each public function beside its bare ufunc on the same small
NumPy arrays (10 points), so the difference is the wrapper's own work.

On dask: containment of points in one square, with the points made on the
workers (never sent from here), in chunks of 10^7 and 10^6, on a
LocalCluster of worker processes (loopback, one thread each).  Three ways
to get the number of points inside, each timed from the call to the answer:
- in memory: the same chunks made and tested in this process, one by one;
- dask, copy-free: tessarinth on the dask array (one task per chunk, the
  square bound into it);
- dask, apply_gufunc: the ufunc mapped by dask.array.apply_gufunc with
  allow_rechunk, which joins each chunk's core dimension into a copy.
And with the points made and kept on the workers first (persist), the call
alone beside the in-memory call on points already made, and the same graph
with tasks that do nothing: dask's own cost per task.

The machine may be shared: methods are interleaved round by round, each
figure is the minimum over the rounds, and the ratios are what to read.
"""

import argparse
import time
import timeit

import numpy as np

import tessarinth
from tessarinth import _ufuncs

SQUARE = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]])


def interleaved(methods, rounds, number):
    """Seconds per call of each method: the minimum over rounds, taken in turn."""
    best = {name: float("inf") for name in methods}
    for _ in range(rounds):
        for name, call in methods.items():
            best[name] = min(best[name], timeit.timeit(call, number=number) / number)
    return best


# --- per call -------------------------------------------------------------------------
def wrapper_costs(rounds=15, number=20_000):
    import dask.array  # noqa: F401  (imported, as in a session that uses dask)

    rng = np.random.default_rng(1)
    points = rng.uniform(-1, 2, size=(10, 2))
    line = np.array([[0.0, 0.5], [5.0, 4.5]])
    triangle = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.5], [0.0, 1.0, 1.0]])
    out_f, out_b = np.empty(10), np.empty(10, dtype=bool)
    cases = {
        "containment, n = 4": (
            lambda: tessarinth.point_in_polygon_convex(points, SQUARE),
            lambda: _ufuncs.point_in_polygon_convex(points, SQUARE)),
        "containment, exact=True": (
            lambda: tessarinth.point_in_polygon_convex(points, SQUARE, exact=True),
            lambda: _ufuncs.point_in_polygon_convex_exact(points, SQUARE)),
        "containment, out=": (
            lambda: tessarinth.point_in_polygon_convex(points, SQUARE, out=out_b),
            lambda: _ufuncs.point_in_polygon_convex(points, SQUARE, out=out_b)),
        "containment, polygon a list": (
            lambda: tessarinth.point_in_polygon_convex(points, SQUARE_LIST),
            lambda: _ufuncs.point_in_polygon_convex(points, SQUARE_LIST)),
        "distance": (
            lambda: tessarinth.half_plane_distance(line, points),
            lambda: _ufuncs.half_plane_distance(line, points)),
        "distance, normalise=False": (
            lambda: tessarinth.half_plane_distance(line, points, normalise=False),
            lambda: _ufuncs.half_plane_distance_unnormalised(line, points)),
        "distance, out=": (
            lambda: tessarinth.half_plane_distance(line, points, out=out_f),
            lambda: _ufuncs.half_plane_distance(line, points, out=out_f)),
        "triangle": (
            lambda: tessarinth.interpolate_triangle(points, triangle),
            lambda: _ufuncs.interpolate_triangle(points, triangle)),
    }
    print(f"Per call, 10 points, min of {rounds} interleaved rounds of {number:,} calls")
    print(f"{'case':32} {'public µs':>10} {'bare µs':>8} {'wrapper µs':>11} {'ratio':>6}")
    for case, (public, bare) in cases.items():
        best = interleaved({"public": public, "bare": bare}, rounds, number)
        print(f"{case:32} {best['public'] * 1e6:10.3f} {best['bare'] * 1e6:8.3f} "
              f"{(best['public'] - best['bare']) * 1e6:11.3f} "
              f"{best['public'] / best['bare']:6.2f}")
    print("(wrapper = public - bare: the Python layer's own work; ratio = public / bare)")


SQUARE_LIST = SQUARE.tolist()


# --- dask -----------------------------------------------------------------------------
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


def dask_costs(totals, chunks, workers, rounds):
    import dask.array as da
    import distributed

    print(f"\ndask: containment in a square; seconds, min of {rounds} interleaved rounds; "
          "one thread per worker process")
    header = (f"{'points':>8} {'chunk':>8} {'workers':>7} {'in memory':>10} {'copy-free':>10} "
              f"{'apply_gufunc':>12} {'free/mem':>9} {'gufunc/free':>11} "
              f"{'kept: mem':>10} {'kept: free':>10} {'free/mem':>9} {'dask floor':>10}")
    print(header)
    for total in totals:
        for chunk in chunks:
            count = total // chunk
            for n_workers in workers:
                with distributed.LocalCluster(
                        n_workers=n_workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address=None,
                        worker_dashboard_address=None,
                        scheduler_kwargs={"dashboard": False,
                                          "dashboard_address": "127.0.0.1:0"}) as cluster, \
                        distributed.Client(cluster) as client:
                    client.run(lambda: __import__("tessarinth"))  # imported once, untimed
                    points = lazy_points(da, count * chunk, chunk)

                    def in_memory():
                        return sum(int(tessarinth.point_in_polygon_convex(
                            make_chunk(i, chunk), SQUARE).sum()) for i in range(count))

                    def copy_free():
                        return int(tessarinth.point_in_polygon_convex(points, SQUARE)
                                   .sum().compute())

                    def gufunc():
                        return int(da.apply_gufunc(
                            _ufuncs.point_in_polygon_convex, "(2),(n,2)->()", points, SQUARE,
                            meta=np.empty((0,), bool), allow_rechunk=True).sum().compute())

                    timings = {"mem": [], "free": [], "gufunc": []}
                    answers = set()
                    for _ in range(rounds):
                        for name, call in (("mem", in_memory), ("free", copy_free),
                                           ("gufunc", gufunc)):
                            start = time.perf_counter()
                            answers.add(call())
                            timings[name].append(time.perf_counter() - start)
                    assert len(answers) == 1, answers  # every way, the same count

                    # Points made once and kept: the call alone.
                    kept = client.persist(points)
                    distributed.wait(kept)
                    local = [make_chunk(i, chunk) for i in range(min(count, 10))]
                    scale = count / len(local)
                    kept_mem, kept_free, kept_floor = [], [], []
                    # dask's own cost: the same graph of one task per chunk
                    # and the sum, with tasks that do nothing.
                    floor = kept.map_blocks(lambda b: np.zeros(1), drop_axis=1,
                                            chunks=((1,) * count,), dtype=np.float64)
                    for _ in range(rounds):
                        start = time.perf_counter()
                        floor.sum().compute()
                        kept_floor.append(time.perf_counter() - start)
                        start = time.perf_counter()
                        for block in local:
                            tessarinth.point_in_polygon_convex(block, SQUARE).sum()
                        kept_mem.append((time.perf_counter() - start) * scale)
                        start = time.perf_counter()
                        tessarinth.point_in_polygon_convex(kept, SQUARE).sum().compute()
                        kept_free.append(time.perf_counter() - start)
                    del kept
                mem, free, guf = (min(timings[k]) for k in ("mem", "free", "gufunc"))
                print(f"{total:8.0e} {chunk:8.0e} {n_workers:7d} {mem:10.3f} {free:10.3f} "
                      f"{guf:12.3f} {free / mem:9.2f} {guf / free:11.2f} "
                      f"{min(kept_mem):10.3f} {min(kept_free):10.3f} "
                      f"{min(kept_free) / min(kept_mem):9.2f} {min(kept_floor):10.3f}",
                      flush=True)
    print("free/mem: the dask call on one worker against the same work in memory; "
          "gufunc/free: the joined copy's cost against the copy-free graph;\n"
          "kept: points already made (persisted on the workers, or in memory here), "
          "the containment call and its sum alone;\n"
          "dask floor: the same graph over the kept points with tasks that do nothing "
          "(what dask itself costs).")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wrapper", action="store_true", help="the per-call part only")
    parser.add_argument("--dask", action="store_true", help="the dask part only")
    parser.add_argument("--points", default="1e8", help="total points, comma separated")
    parser.add_argument("--chunks", default="1e7,1e6", help="points per chunk")
    parser.add_argument("--workers", default="1,2,4", help="worker processes")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    both = not (args.wrapper or args.dask)
    started = time.perf_counter()
    if args.wrapper or both:
        wrapper_costs()
    if args.dask or both:
        dask_costs([int(float(v)) for v in args.points.split(",")],
                   [int(float(v)) for v in args.chunks.split(",")],
                   [int(v) for v in args.workers.split(",")], args.rounds)
    print(f"\n{time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
