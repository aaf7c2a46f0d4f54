"""Per-call cost of _tessarinth_c beside the floor and the peers a user would pick.

    pip install '.[bench]' && python bench/run.py [--update-docs] [pyperf options, e.g. --rigorous]

Measured with pyperf, which runs every benchmark in fresh worker processes,
calibrates the loop count so that timer resolution does not matter at a few
tens of nanoseconds per call, and reports the spread of the values (pytest-
benchmark would run inside the test process and frame a measurement as a
test).  Prints a table of per-call times with each time's ratio to the
floor and writes everything to the untracked bench/results/: results.json,
report.txt, the README's ratio table (summary.md) and the plot of how the
polygon test scales with its size (polygon_scaling.png).  The tracked copy
of that plot, docs/polygon_scaling.png, which the README shows, changes only
with --update-docs.  A run takes several minutes (the README says how long
it took there); the elapsed time is printed at the end.

The floor is bench/floor_module.cpp, compiled here: functions with the same
calling convention, format strings and polygon walk that box a constant
result, so floor time is the least any function of this signature can
cost.  Every timing includes the Python-level call through a loop, as a
caller pays it.
"""

import json
import math
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import sysconfig
import time

import pyperf

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "bench" / "build"
RESULTS = ROOT / "bench" / "results"
PLOT = RESULTS / "polygon_scaling.png"
DOCS_PLOT = ROOT / "docs" / "polygon_scaling.png"
SIZES = [3, 4, 8, 16, 64, 256, 1024, 4096, 16384, 65536]

LINE = ((0.25, -1.5), (3.75, 2.0))
POINT = (1.0, 2.5)
TRIANGLE = ((0.0, 0.0, 1.0), (4.0, 0.5, 2.0), (1.0, 3.0, -1.5))
TRI_POINT = (1.5, 1.0)
SQUARE = ((0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0))
SQ_POINT = (0.5, 0.25)


def build_floor():
    """Compile the floor module with the shipped module's flags."""
    BUILD.mkdir(parents=True, exist_ok=True)
    target = BUILD / "_tessarinth_floor.abi3.so"
    source = ROOT / "bench" / "floor_module.cpp"
    if not target.exists() or target.stat().st_mtime < source.stat().st_mtime:
        subprocess.run(
            [os.environ.get("CXX", "c++"), "-O3", "-std=c++17", "-shared", "-fPIC",
             "-ffp-contract=off", "-fvisibility=hidden", "-DPy_LIMITED_API=0x03090000",
             "-I", sysconfig.get_paths()["include"], str(source), "-o", str(target)],
            check=True)
    sys.path.insert(0, str(BUILD))


def regular_polygon(n):
    step = 2 * math.pi / n
    return tuple((math.cos(k * step), math.sin(k * step)) for k in range(n))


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
# in the worker that times the case, so no worker imports every peer.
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
        return (lambda pt, poly: shapely.intersects_xy(shapely.Polygon(poly), *pt)), (point, polygon)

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


def paired_ratio(factory, floor_factory, calls_per_round, rounds=41):
    """Median over rounds of (time of ours / time of the floor), measured back
    to back: on a noisy machine this ratio is far steadier than one of two
    means taken minutes apart."""
    import statistics
    ratios = []
    for _ in range(rounds):
        ours = time_calls(calls_per_round, factory)
        floor = time_calls(calls_per_round, floor_factory)
        ratios.append(ours / floor)
    return statistics.median(ratios)


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            model = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return (f"{model}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}, "
            f"CPython {platform.python_version()}")


def report(fixed, scaling, paired):
    lines = [f"Machine: {machine()}", ""]
    for group, rows in fixed.items():
        floor_time = rows["floor"]
        lines.append(f"{group}: _tessarinth_c / floor, paired: {paired[group]:.3f}")
        for label, seconds in sorted(rows.items(), key=lambda r: r[1]):
            lines.append(f"  {label:<48} {seconds * 1e9:>10.1f} ns  {seconds / floor_time:>8.2f}x floor")
        lines.append("")
    lines.append("point_in_polygon_convex, regular polygon, point at the centre (ns per call)")
    labels = list(next(iter(scaling.values())))
    lines.append("  " + f"{'n':>6} " + " ".join(f"{label[:18]:>18}" for label in labels))
    for n, rows in scaling.items():
        lines.append("  " + f"{n:>6} " + " ".join(f"{rows[label] * 1e9:>18.0f}" for label in labels))
    lines.append("")
    lines.append("  _tessarinth_c / floor, paired: " + ", ".join(
        f"n={n}: {paired[n]:.2f}" for n in SIZES))
    lines.append("")
    big, small = SIZES[-1], SIZES[-4]
    lines.append(f"  growth from n={small} to n={big}: exponent of n, and cost per added vertex")
    for label in labels:
        exponent = math.log(scaling[big][label] / scaling[small][label]) / math.log(big / small)
        per_vertex = (scaling[big][label] - scaling[small][label]) / (big - small)
        lines.append(f"  {label:<48} n^{exponent:4.2f}  {per_vertex * 1e9:8.2f} ns/vertex")
    return "\n".join(lines)


def ratio(x):
    return f"{x:.0f}" if x >= 10 else f"{x:.1f}" if x >= 1 else f"{x:.2g}"


def summary(fixed, scaling, paired):
    """The README's table: ratios only, since absolute times belong to a machine."""
    rows = ["| call | this module ÷ floor | each alternative ÷ this module |",
            "|---|---|---|"]
    for group, times in fixed.items():
        ours = times["_tessarinth_c"]
        others = ", ".join(f"{label} {ratio(seconds / ours)}x"
                           for label, seconds in sorted(times.items(), key=lambda r: r[1])
                           if label not in ("_tessarinth_c", "floor"))
        rows.append(f"| `{group}` | {paired[group]:.2f} | {others} |")
    rows += ["", "| polygon vertices | " + " | ".join(str(n) for n in SIZES) + " |",
             "|---" * (len(SIZES) + 1) + "|",
             "| this module ÷ floor | " + " | ".join(f"{paired[n]:.2f}" for n in SIZES) + " |"]
    for label in next(iter(scaling.values())):
        if label in ("_tessarinth_c", "floor"):
            continue
        rows.append(f"| {label} ÷ this module | " + " | ".join(
            ratio(scaling[n][label] / scaling[n]["_tessarinth_c"]) for n in SIZES) + " |")
    return "\n".join(rows)


def plot(scaling):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(8, 5.5), dpi=110)
    labels = list(next(iter(scaling.values())))
    for label in labels:
        style = {"linewidth": 3} if label == "_tessarinth_c" else {}
        if label == "floor":
            style = {"linestyle": "--", "color": "grey"}
        axes.loglog(SIZES, [scaling[n][label] * 1e9 for n in SIZES], marker="o",
                    markersize=3, label=label.replace("_tessarinth_c", "this module, _tessarinth_c"),
                    **style)
    axes.set_xlabel("polygon vertices n")
    axes.set_ylabel("time per call (ns)")
    axes.set_title("point_in_polygon_convex: cost against polygon size")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8)
    figure.text(0.01, 0.01, machine(), fontsize=6, color="grey")
    figure.tight_layout()
    PLOT.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(PLOT)


def main():
    started = time.monotonic()
    build_floor()
    runner = pyperf.Runner(processes=4, values=3, warmups=1, min_time=0.05)
    runner.argparser.add_argument(
        "--update-docs", action="store_true",
        help=f"also copy the scaling plot to {DOCS_PLOT.relative_to(ROOT)}, the README's figure")
    options = runner.parse_args()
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
        polygon = regular_polygon(n)
        scaling[n] = {}
        for label, factory in polygon_cases(polygon, (0.0, 0.0)).items():
            result = runner.bench_time_func(f"polygon n={n} | {label}", time_calls, factory)
            if not worker and result is not None:
                scaling[n][label] = result.mean()
    if worker:
        return
    paired = {}
    for group, cases in fixed_cases().items():
        paired[group] = paired_ratio(cases["_tessarinth_c"], cases["floor"], 20_000)
    for n in SIZES:
        cases = polygon_cases(regular_polygon(n), (0.0, 0.0))
        paired[n] = paired_ratio(cases["_tessarinth_c"], cases["floor"], max(1, 200_000 // n))
    text = report(fixed, scaling, paired)
    print("\n" + text)
    RESULTS.mkdir(parents=True, exist_ok=True)
    (RESULTS / "results.json").write_text(json.dumps(
        {"machine": machine(), "fixed": fixed, "paired_ratio_to_floor": {str(k): v for k, v in paired.items()},
         "scaling": {str(n): rows for n, rows in scaling.items()}}, indent=1))
    (RESULTS / "report.txt").write_text(text + "\n")
    (RESULTS / "summary.md").write_text(summary(fixed, scaling, paired) + "\n")
    plot(scaling)
    print(f"\nwrote {RESULTS}/: results.json, report.txt, summary.md, {PLOT.name}")
    if options.update_docs:
        shutil.copyfile(PLOT, DOCS_PLOT)
        print(f"updated {DOCS_PLOT} (the README's tables come from summary.md, by hand)")
    print(f"took {(time.monotonic() - started) / 60:.1f} minutes")


if __name__ == "__main__":
    main()
