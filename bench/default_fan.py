"""The default mode's O(log n) route: one strictly convex polygon, points over its box.

For a regular polygon of n vertices broadcast against M points drawn
uniformly over its bounding box, ns per point of

- default: tessarinth.point_in_polygon_convex (the fan route above 64
  vertices, the block scan below),
- scan: the same polygon with one vertex repeated, which the fan route
  refuses: the block scan of every edge, the default mode's route before the
  fan (the repeated vertex adds one zero-length edge, and no answer changes),
- exact: the same call with exact=True,
- shapely: Shapely's prepared polygon (shapely.prepare once, then
  shapely.intersects_xy, which counts the boundary as inside),

timed interleaved, min of repeats (bench/timing.py), each call on fresh
windows of the points.  Before timing, the default answers are checked
against the scan's, answer for answer.  Reports the ratios the goals name:
shapely / default (at least 2), default / exact (at most 1.5), and for
n <= 128 default / scan (at most 1), with the counters of the default routes.
A script that measures and prints, never a test.

    taskset -c 2-14 python3 bench/default_fan.py [--points M] [--sizes N ...] [--budget S]
"""

import argparse

import numpy as np

import timing
from common import fmt_ns, fmt_ratio, machine, regular_polygon

import tessarinth
from tessarinth import _ufuncs


def methods(polygon, pool):
    repeated = np.insert(polygon, 1, polygon[1], axis=0)  # a zero-length edge
    shapely = None
    try:
        import shapely as shapely_module
        shapely = shapely_module
        prepared = shapely.Polygon(polygon)
        shapely.prepare(prepared)
    except ImportError:
        pass

    def of(call, most=None):
        def prepare(M):
            count = M if most is None else min(M, most)
            return [(lambda rows=rows: call(pool[rows])) for rows in
                    timing.windows(count, len(pool))], count
        return prepare

    table = {
        "default": of(lambda p: tessarinth.point_in_polygon_convex(p, polygon)),
        # O(n) per point: a subset of the points at large n
        "scan": of(lambda p: tessarinth.point_in_polygon_convex(p, repeated),
                   max(1000, 2 * 10**7 // len(polygon))),
        "exact": of(lambda p: tessarinth.point_in_polygon_convex(p, polygon, exact=True)),
    }
    if shapely is not None:
        table["shapely"] = of(lambda p: shapely.intersects_xy(prepared, p[:, 0], p[:, 1]))
    return table


def counters(call):
    before = dict(_ufuncs._default_counters())
    call()
    after = _ufuncs._default_counters()
    return {key: after[key] - before[key] for key in ("fan_points", "scan_points")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--points", type=int, default=10**5)
    parser.add_argument("--sizes", type=int, nargs="+",
                        default=[16, 64, 96, 128, 1024, 16384, 65536])
    parser.add_argument("--budget", type=float, default=3.0, help="seconds per size")
    args = parser.parse_args()
    M = args.points
    print(machine())
    print(f"instruction set {_ufuncs._current_isa()}; M = {M:,} points over the box; "
          "ns per point, min of interleaved repeats\n")
    header = (f"{'n':>7} {'default':>8} {'scan':>8} {'exact':>8} {'shapely':>8}  "
              f"{'shapely/default':>15} {'default/exact':>13} {'default/scan':>12}  routes")
    print(header)
    rng = np.random.default_rng(19)
    for n in args.sizes:
        polygon = regular_polygon(n)
        pool = rng.uniform(polygon.min(axis=0), polygon.max(axis=0), (2 * M, 2))
        table = methods(polygon, pool)
        check = timing.check_bits(table, ["default"], ["scan"], M)
        if not all(check["same"].values()):
            raise SystemExit(f"n = {n}: the default answers differ from the scan's")
        routes = counters(lambda: tessarinth.point_in_polygon_convex(pool[:M], polygon))
        prepared = {label: prepare(M) for label, prepare in table.items()}
        best = timing.measure({label: calls for label, (calls, _) in prepared.items()},
                              args.budget, 0.05)
        ns = {label: seconds / prepared[label][1] * 1e9 for label, seconds in best.items()}
        shapely_ns = ns.get("shapely")
        print(f"{n:>7,} {fmt_ns(ns['default']):>8} {fmt_ns(ns['scan']):>8} "
              f"{fmt_ns(ns['exact']):>8} {fmt_ns(shapely_ns):>8}  "
              f"{fmt_ratio(shapely_ns / ns['default'] if shapely_ns else None):>15} "
              f"{fmt_ratio(ns['default'] / ns['exact']):>13} "
              f"{fmt_ratio(ns['default'] / ns['scan']):>12}  "
              f"fan {routes['fan_points']:,}, scan {routes['scan_points']:,}")


if __name__ == "__main__":
    main()
