"""Per-call cost of _tessarinth_c beside the floor and the peers a user would pick.

    pip install '.[bench]' && python bench/per_call.py [--quick] [--update-docs]
        [pyperf options, e.g. --rigorous]

Measured with pyperf, which runs every benchmark in fresh worker processes,
calibrates the loop count so that timer resolution does not matter at a few
tens of nanoseconds per call, and reports the spread of the values (pytest-
benchmark would run inside the test process and frame a measurement as a
test).  Prints a table of per-call times with each time's ratio to the
floor and writes everything to the untracked bench/results/: per_call.json,
per_call.txt, per_call.md (the section below as markdown) and the plot of
how the polygon test scales with its size (polygon_scaling.png).  Only
--update-docs writes the tracked files: its section and summary line of
docs/performance.md (tables and findings from lib/per_call_report.py) and
docs/polygon_scaling.png; --from-results measures nothing and reports again
from bench/results/per_call.json.  A run takes several minutes (five to ten
on a shared 15-CPU virtual machine, `--fast` about two thirds of that,
`--quick`, one process of two short values per benchmark and fewer paired
rounds, well under a minute); the elapsed time is printed at the end.

The floor is bench/native/floor_module.cpp, compiled here: functions with the same
calling convention, format strings and polygon walk that box a constant
result, so floor time is the least any function of this signature can
cost.  Every timing includes the Python-level call through a loop, as a
caller pays it.
"""

import json
import math
import statistics
import sys
import time

import pyperf

from lib import page, per_call_report
from lib.common import (LINE, POINT, RESULTS, SQ_POINT, SQUARE, TRI_POINT, TRIANGLE, as_tuples,
                        floor_module, regular_polygon, shown)
from lib.per_call_report import SIZES

# pyperf's settings: (processes, values, warmups, min_time) per benchmark,
# and the rounds of the paired ratios.  A worker takes its settings from the
# command line its parent writes, so only the parent needs to know --quick.
FULL = {"processes": 4, "values": 3, "warmups": 1, "min_time": 0.05}, 41
QUICK = {"processes": 1, "values": 2, "warmups": 1, "min_time": 0.01}, 5


# Plain Python, as a caller would write the same arithmetic.
def py_half_plane_distance(line, point, normalise=True):
    (x1, y1), (x2, y2) = line
    px, py = point
    nx, ny = y2 - y1, x1 - x2
    if normalise:
        length = math.sqrt(nx * nx + ny * ny)
        nx, ny = nx / length, ny / length
    return (px - x1) * nx + (py - y1) * ny


def py_interpolate_triangle(point, triangle):
    px, py = point
    (x1, y1, z1), (x2, y2, z2), (x3, y3, z3) = triangle
    det = (y1 - y3) * (x3 - x2) + (y2 - y3) * (x1 - x3)
    l1 = ((px - x3) * (y2 - y3) + (py - y3) * (x3 - x2)) / det
    l2 = ((y3 - y1) * (px - x3) + (py - y3) * (x1 - x3)) / det
    return l1 * z1 + l2 * z2 + (1.0 - l1 - l2) * z3


def py_point_in_polygon_convex(point, polygon):
    px, py = point
    xi, yi = polygon[-1]
    for xj, yj in polygon:  # edge (xi, yi) -> (xj, yj), the closing edge first
        if (xi - xj) * (py - yi) + (yj - yi) * (px - xi) > 0:
            return 0
        xi, yi = xj, yj
    return 1


# Each case: name -> factory returning (function, args).  Factories run only
# in the worker that times the case, so no worker imports every peer (NumPy,
# which draws the regular polygons, is the exception).
def fixed_cases():
    import _tessarinth_c as tc
    import _tessarinth_floor as floor

    def numpy_distance():
        import numpy as np

        def distance(line, point):
            a, b = np.asarray(line, dtype=float)
            p = np.asarray(point, dtype=float)
            normal = np.array([b[1] - a[1], a[0] - b[0]])
            return float(np.dot(p - a, normal) / np.linalg.norm(normal))
        return distance, (LINE, POINT)

    def shapely_distance(reuse):
        from shapely.geometry import LineString, Point
        if reuse:
            line, point = LineString(LINE), Point(POINT)
            return line.distance, (point,)
        return (lambda l, p: LineString(l).distance(Point(p))), (LINE, POINT)

    def scipy_barycentric():
        import numpy as np
        from scipy.spatial import Delaunay
        vertices = np.array([v[:2] for v in TRIANGLE])
        heights = np.array([v[2] for v in TRIANGLE])
        triangulation = Delaunay(vertices)
        transform = triangulation.transform[0]
        z = heights[triangulation.simplices[0]]

        def height(point):
            b = transform[:2].dot(np.asarray(point) - transform[2])
            return float(b[0] * z[0] + b[1] * z[1] + (1.0 - b[0] - b[1]) * z[2])
        return height, (TRI_POINT,)

    def matplotlib_tri():
        import matplotlib.tri as mtri
        triangulation = mtri.Triangulation([v[0] for v in TRIANGLE], [v[1] for v in TRIANGLE],
                                           [[0, 1, 2]])
        interpolator = mtri.LinearTriInterpolator(triangulation, [v[2] for v in TRIANGLE])
        return (lambda p: float(interpolator(p[0], p[1]))), (TRI_POINT,)

    square_cases = polygon_cases(SQUARE, SQ_POINT)
    return {
        "half_plane_distance, normalised": {
            "_tessarinth_c": lambda: (tc.half_plane_distance, (LINE, POINT)),
            "floor": lambda: (floor.half_plane_distance, (LINE, POINT)),
            "plain Python": lambda: (py_half_plane_distance, (LINE, POINT)),
            "NumPy per call": numpy_distance,
            "Shapely LineString.distance, built per call": lambda: shapely_distance(False),
            "Shapely LineString.distance, reused": lambda: shapely_distance(True),
        },
        "half_plane_distance, not normalised": {
            "_tessarinth_c": lambda: (tc.half_plane_distance, (LINE, POINT, False)),
            "floor": lambda: (floor.half_plane_distance, (LINE, POINT, False)),
            "plain Python": lambda: (py_half_plane_distance, (LINE, POINT, False)),
        },
        "interpolate_triangle": {
            "_tessarinth_c": lambda: (tc.interpolate_triangle, (TRI_POINT, TRIANGLE)),
            "floor": lambda: (floor.interpolate_triangle, (TRI_POINT, TRIANGLE)),
            "plain Python": lambda: (py_interpolate_triangle, (TRI_POINT, TRIANGLE)),
            "SciPy Delaunay.transform, reused": scipy_barycentric,
            "matplotlib LinearTriInterpolator, reused": matplotlib_tri,
        },
        "point_in_polygon_convex, square": square_cases,
    }


def polygon_cases(polygon, point):
    def tessarinth():
        import _tessarinth_c as tc
        return tc.point_in_polygon_convex, (point, polygon)

    def floor():
        import _tessarinth_floor
        return _tessarinth_floor.point_in_polygon_convex, (point, polygon)

    def shapely_prepared():
        import shapely
        shape = shapely.Polygon(polygon)
        shapely.prepare(shape)
        return shapely.contains_xy, (shape, *point)

    def shapely_per_call():
        import shapely
        def per_call(pt, poly):
            return shapely.intersects_xy(shapely.Polygon(poly), *pt)
        return per_call, (point, polygon)

    def mpl_reused():
        from matplotlib.path import Path
        return Path(polygon).contains_point, (point,)

    def mpl_per_call():
        from matplotlib.path import Path
        return (lambda pt, poly: Path(poly).contains_point(pt)), (point, polygon)

    return {
        "_tessarinth_c": tessarinth,
        "floor": floor,
        "plain Python": lambda: (py_point_in_polygon_convex, (point, polygon)),
        "Shapely contains_xy, prepared and reused": shapely_prepared,
        "Shapely intersects_xy, polygon built per call": shapely_per_call,
        "matplotlib Path.contains_point, reused": mpl_reused,
        "matplotlib Path.contains_point, built per call": mpl_per_call,
    }


def time_calls(loops, factory, cache={}):
    """pyperf's time function: `loops` calls of the case, as a caller makes them."""
    if factory not in cache:
        cache[factory] = factory()
    function, args = cache[factory]
    repeat = range(loops)
    start = time.perf_counter()
    for _ in repeat:
        function(*args)
    return time.perf_counter() - start


def paired_ratio(factory, floor_factory, calls_per_round, rounds):
    """Median over rounds of (time of ours / time of the floor), measured back
    to back: on a noisy machine this ratio is far steadier than one of two
    means taken minutes apart."""
    ratios = []
    for _ in range(rounds):
        ours = time_calls(calls_per_round, factory)
        floor = time_calls(calls_per_round, floor_factory)
        ratios.append(ours / floor)
    return statistics.median(ratios)


def scaling_polygon(n):
    return as_tuples(regular_polygon(n))


def load_results():
    """(run, fixed, scaling, paired) of bench/results/per_call.json (or of
    results.json, its name before)."""
    path = RESULTS / "per_call.json"
    saved = json.loads((path if path.exists() else RESULTS / "results.json").read_text())
    paired = {int(key) if key.isdigit() else key: value
              for key, value in saved["paired_ratio_to_floor"].items()}
    scaling = {int(n): rows for n, rows in saved["scaling"].items()}
    run = {key: value for key, value in saved.items()
           if key not in ("fixed", "scaling", "paired_ratio_to_floor")}
    return run, saved["fixed"], scaling, paired


def measure(runner, options, run, rounds):
    """(run, fixed, scaling, paired), or None in a pyperf worker."""
    worker = options.worker
    fixed = {}
    for group, cases in fixed_cases().items():
        fixed[group] = {}
        for label, factory in cases.items():
            result = runner.bench_time_func(f"{group} | {label}", time_calls, factory)
            if not worker and result is not None:
                fixed[group][label] = result.mean()
    scaling = {}
    for n in SIZES:
        polygon = scaling_polygon(n)
        scaling[n] = {}
        for label, factory in polygon_cases(polygon, (0.0, 0.0)).items():
            result = runner.bench_time_func(f"polygon n={n} | {label}", time_calls, factory)
            if not worker and result is not None:
                scaling[n][label] = result.mean()
    if worker:
        return None
    paired = {}
    for group, cases in fixed_cases().items():
        paired[group] = paired_ratio(cases["_tessarinth_c"], cases["floor"], 20_000, rounds)
    for n in SIZES:
        cases = polygon_cases(scaling_polygon(n), (0.0, 0.0))
        paired[n] = paired_ratio(cases["_tessarinth_c"], cases["floor"], max(1, 200_000 // n),
                                 rounds)
    # The peers' versions, for the claims that name them: imported here, in
    # the parent, after its last timing (the workers import only what they time).
    run = page.finish_run(run, "numpy", "scipy", "shapely", "matplotlib")
    run["pyperf"] = {"processes": options.processes, "values": options.values,
                     "warmups": options.warmups, "min_time": options.min_time,
                     "fast": options.fast, "rigorous": options.rigorous, "quick": options.quick}
    return run, fixed, scaling, paired


def main():
    quick = "--quick" in sys.argv[1:]
    run = page.run_record(quick)
    settings, rounds = QUICK if quick else FULL
    runner = pyperf.Runner(**settings)
    runner.argparser.add_argument(
        "--quick", action="store_true",
        help="one process of two short values per benchmark and 5 paired rounds: a smoke run")
    runner.argparser.add_argument(
        "--update-docs", action="store_true",
        help="write this benchmark's section of docs/performance.md and docs/polygon_scaling.png")
    runner.argparser.add_argument(
        "--from-results", action="store_true",
        help="measure nothing: report again from bench/results/per_call.json")
    options = runner.parse_args()
    if options.from_results:
        run, fixed, scaling, paired = load_results()
    else:
        floor_module()
        measured = measure(runner, options, run, rounds)
        if measured is None:
            return
        run, fixed, scaling, paired = measured
    report = per_call_report.Report(run, fixed, scaling, paired)
    text = report.text()
    print("\n" + text)
    RESULTS.mkdir(parents=True, exist_ok=True)
    (RESULTS / "per_call.json").write_text(json.dumps(
        {**run, "fixed": fixed, "paired_ratio_to_floor": {str(k): v for k, v in paired.items()},
         "scaling": {str(n): rows for n, rows in scaling.items()}}, indent=1))
    (RESULTS / "per_call.txt").write_text(text + "\n")
    (RESULTS / "per_call.md").write_text(report.docs_section() + "\n")
    figure = per_call_report.plot(scaling, run["machine"])
    written = [RESULTS / name for name in ("per_call.json", "per_call.txt", "per_call.md")]
    written.append(figure)
    if options.update_docs:
        written += page.update("per-call", report.docs_section(), report.summary(), [figure])
    print(f"\nwrote {', '.join(shown(path) for path in written)}")
    if not options.from_results:
        print(f"took {run['seconds'] / 60:.1f} minutes")


if __name__ == "__main__":
    main()
