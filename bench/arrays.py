"""Cost per point of the `tessarinth` array functions beside the peers and a plain C loop.

    pip install '.[bench]' && python bench/arrays.py [--quick] [--update-docs]

For M = 1 to 10^6 points, each case is timed with every method that can
answer it, on the same contiguous float64 inputs:

- `tessarinth`, the array package (one call for all M points);
- the C loop, bench/c_loops.c compiled here with -O3 -march=native
  -ffp-contract=off and called through ctypes: the same arithmetic as a
  plain loop over the arrays, as fast as such a loop gets on this machine.
  This is the limit.  It writes into an output array allocated once per
  M and pays one ctypes call (under a microsecond): at the M its ratio is
  judged from, an allocation per call would add well under 0.1 ns per point
  here, but fetching a fresh array's address through ctypes would add more
  than the call itself;
- the Python loop over the per-call `_tessarinth_c`, the one call per point
  a user makes today.  At large M it times a subset of the points (the cost
  per call does not depend on M) and reports the cost per point;
- Shapely 2's `contains_xy` and `intersects_xy` on prepared polygons, and
  matplotlib's `Path.contains_points` on a Path built once (the polygon
  cases; matplotlib decides boundary points its own way, which is fine for
  timing);
- the same formula as NumPy expressions broadcast over the arrays.

Then the exact containment mode: a regular n-gon and 10^5 points over its
bounding box, against the default scan and Shapely, and on points nudged a
few ulps off the edges, where the exact mode's floating-point filter cannot
decide and its exact fallback runs.

Every time is the best of several repeats with time.perf_counter, divided by
the number of points.  Repeats adapt to the cost of one call, and the
methods of one case and one M are timed in interleaved rounds, so that the
ratios of one table come from the same minutes of a shared machine.
Successive calls answer different windows of the inputs, so that no loop is
timed on points whose branches it has learnt in the previous repeat.  Before
timing, every method that computes the same formula is checked to give the
same bits as `tessarinth`: a ratio between two methods that compute
different numbers would say nothing.

Writes the tables to stdout, bench/results/arrays.md, arrays.json and
README_table.md, and the plot to bench/results/array_scaling.png.  Only
--update-docs copies the plot to docs/array_scaling.png (a tracked file) and
prints the README's table.  A method that cannot be imported or built is
skipped with a note, as are the exact rows while `exact=True` fails.
A full run takes about two minutes (100-120 s on a 15-CPU AMD EPYC virtual
machine, most of it in the slow peers at large M: the NumPy formula over
1,024 edges, the default scan of 65,536 edges); --quick (fewer M, fewer
repeats, fewer fresh points) about 15 s.  The total is printed at the end.
"""

import argparse
import ctypes
import datetime
import gc
import json
import math
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "bench" / "build"
RESULTS = ROOT / "bench" / "results"
PLOT = RESULTS / "array_scaling.png"
DOCS_PLOT = ROOT / "docs" / "array_scaling.png"

SEED = 20_240_611
SIZES = (4, 64, 1024)
# One polygon per point is an (M, n, 2) array: above this many vertices in
# all (256 MiB of coordinates, and as many Shapely polygons) the larger M
# are left out rather than filling a shared machine's memory.
MAX_VERTICES = 2**24
# The NumPy formula over one polygon is an (points, n) array of edge values;
# it is evaluated for this many elements at a time (2 MiB per temporary) so
# that it neither exhausts memory at M = 10^6 and n = 1,024 nor runs out of
# cache, as a NumPy user would write it for large inputs.
NUMPY_BLOCK = 2**18
EXACT_SIZES = (4, 1024, 16384, 65536)
NEAR_SIZES = (4, 1024)
NUDGE_ULPS = 3

TESS = "tessarinth"
EXACT = "tessarinth exact=True"
C_LOOP = "C loop"
C_LOOP_RENORMAL = "C loop, normal per point"
PY_LOOP = "Python loop over _tessarinth_c"
SHAPELY_CONTAINS = "Shapely contains_xy, prepared"
SHAPELY_INTERSECTS = "Shapely intersects_xy, prepared"
MPL = "matplotlib Path.contains_points"
NUMPY = "NumPy broadcast"
# The methods whose numbers must equal tessarinth's bit for bit.
SAME_FORMULA = (C_LOOP, C_LOOP_RENORMAL, PY_LOOP, NUMPY)
PEERS = (PY_LOOP, SHAPELY_CONTAINS, SHAPELY_INTERSECTS, MPL, NUMPY)
COLOURS = {TESS: "C0", EXACT: "C9", C_LOOP: "black", C_LOOP_RENORMAL: "C7", PY_LOOP: "C3",
           SHAPELY_CONTAINS: "C1", SHAPELY_INTERSECTS: "C5", MPL: "C2", NUMPY: "C4"}

GOAL_C_POLYGON = 1.3   # tessarinth / C loop, M >= 10^4, polygons n = 4 and 64
GOAL_C_TRIANGLE = 1.3
GOAL_C_DISTANCE = 1.5
# Python loop / tessarinth, judged from M = 10^4 like the C loop: below that
# one array call's fixed cost (microseconds) is what is measured, and at
# M = 100 it alone caps the ratio near 10.
GOAL_PYTHON = 50.0
GOAL_EXACT_DEFAULT = 2.0   # exact / default at n = 4
GOAL_EXACT_SHAPELY = 2.0   # Shapely / exact at n >= 1,024


class Setup:
    """What the run could load, and the notes on what it could not."""

    def __init__(self):
        self.notes = []
        self.tessarinth = self.load("tessarinth", TESS)
        self.scalar = self.load("_tessarinth_c", PY_LOOP)
        self.shapely = self.load("shapely", "Shapely")
        if self.shapely is not None and not hasattr(self.shapely, "contains_xy"):
            self.notes.append("Shapely skipped: contains_xy needs Shapely 2")
            self.shapely = None
        try:
            from matplotlib.path import Path
            self.Path = Path
        except ImportError as error:
            self.notes.append(f"{MPL} skipped: {error}")
            self.Path = None
        self.c = build_c_loops(self.notes)
        self.exact = self.tessarinth is not None and exact_available(self.tessarinth, self.notes)

    def load(self, name, label):
        try:
            return __import__(name)
        except ImportError as error:
            self.notes.append(f"{label} skipped: import {name} failed ({error})")
            return None


def build_c_loops(notes):
    """Compile bench/c_loops.c into bench/build/ (rebuilt when the source or
    this script, which holds the flags, is newer) and load it; None, with a
    note, when it cannot be built."""
    source = ROOT / "bench" / "c_loops.c"
    target = BUILD / "c_loops.so"
    command = [os.environ.get("CC", "cc"), "-O3", "-march=native", "-ffp-contract=off",
               "-shared", "-fPIC", str(source), "-o", str(target), "-lm"]
    try:
        newest = max(source.stat().st_mtime, pathlib.Path(__file__).stat().st_mtime)
        if not target.exists() or target.stat().st_mtime < newest:
            BUILD.mkdir(parents=True, exist_ok=True)
            subprocess.run(command, check=True, capture_output=True, text=True)
        library = ctypes.CDLL(str(target))
    except (OSError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", "") or error
        notes.append(f"{C_LOOP} skipped: building {source.name} failed ({detail})")
        return None
    pointer, count = ctypes.c_void_p, ctypes.c_int64
    for name, types in {"pip_one": (pointer, count, pointer, count, pointer),
                        "pip_each": (pointer, count, pointer, count, pointer),
                        "distance_one": (pointer, pointer, count, pointer),
                        "distance_one_per_point": (pointer, pointer, count, pointer),
                        "distance_each": (pointer, pointer, count, pointer),
                        "triangle_each": (pointer, pointer, count, pointer)}.items():
        function = getattr(library, name)
        function.argtypes = types
        function.restype = None
    return library


def exact_available(tessarinth, notes):
    square = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]])
    try:
        tessarinth.point_in_polygon_convex(np.array([0.5, 0.5]), square, exact=True)
    except Exception as error:  # TypeError while the keyword is unknown; any failure skips
        notes.append(f"exact containment rows skipped: exact=True fails "
                     f"({type(error).__name__}: {error})")
        return False
    return True


def address(array):
    return array.__array_interface__["data"][0]


# ---------------------------------------------------------------- inputs

def regular_polygon(n, radius=1.0):
    """Regular n-gon about the origin, counter-clockwise from (radius, 0)."""
    angles = np.arange(n) * (2.0 * math.pi / n)
    return np.ascontiguousarray(np.stack([radius * np.cos(angles), radius * np.sin(angles)], axis=1))


def over_box(rng, polygon, m):
    """m points uniform over the polygon's bounding box."""
    low, high = polygon.min(axis=0), polygon.max(axis=0)
    return low + (high - low) * rng.random((m, 2))


def near_boundary(rng, polygon, m, ulps=NUDGE_ULPS):
    """m points on random edges of the polygon, each coordinate then moved by
    up to `ulps` units in the last place either way (moving the bit pattern
    of a double by k moves its value by k ulps): the points on which the
    rounded edge value cannot be trusted to have the right sign."""
    n = len(polygon)
    edge = rng.integers(0, n, m)
    t = rng.random((m, 1))
    start, end = polygon[edge], polygon[(edge + 1) % n]
    points = start + t * (end - start)
    bits = points.view(np.int64) + rng.integers(-ulps, ulps + 1, (m, 2))
    return np.ascontiguousarray(bits.view(np.float64))


def case_inputs(kind, n, m, rng):
    """The inputs of one case for m points (the largest M of the run); the
    first M rows of each array are the inputs for M points."""
    if kind == "polygon one":
        polygon = regular_polygon(n)
        return {"points": over_box(rng, polygon, m), "polygon": polygon}
    if kind == "polygon each":
        # Polygon k is the regular n-gon moved and scaled; its point lies in
        # its own bounding box, so about as many are inside as above.
        base = regular_polygon(n)
        centre = rng.uniform(-100.0, 100.0, (m, 1, 2))
        scale = rng.uniform(0.5, 2.0, (m, 1, 1))
        polygons = np.ascontiguousarray(centre + scale * base)
        points = centre[:, 0] + scale[:, 0] * over_box(rng, base, m)
        return {"points": points, "polygon": polygons}
    if kind == "line one":
        return {"points": rng.uniform(-4.0, 4.0, (m, 2)),
                "line": np.array([[0.25, -1.5], [3.75, 2.0]])}
    if kind == "line each":
        return {"points": rng.uniform(-4.0, 4.0, (m, 2)), "line": rng.uniform(-4.0, 4.0, (m, 2, 2))}
    if kind == "triangle each":
        triangles = rng.random((m, 3, 3))
        triangles[:, :, 2] = rng.uniform(-10.0, 10.0, (m, 3))
        return {"points": rng.random((m, 2)), "triangle": triangles}
    raise ValueError(kind)


# ---------------------------------------------------------------- methods
#
# A method factory takes the inputs of a case (for the largest M) and returns
# prepare(M) -> (calls, points): closures of no arguments, each answering
# `points` points, with everything a user would build once (a prepared
# polygon, a Path, tuples for the scalar module) built outside them.
#
# The closures answer different windows of M rows, and the timing cycles
# through them.  Timed again and again on the same few thousand points, a
# loop with a data-dependent exit is predicted from the branch history of
# the previous repeats: the plain C scan of a square ran at 4.5 ns per point
# on the same 10^4 points and at 12 ns on fresh ones, which is what a user's
# new points cost; from 10^5 points on the history no longer helps.  So the
# windows of one M together cover WINDOW_POINTS points where the inputs
# allow.  The Python loop keeps one window: its cost is the interpreter's,
# and tuples for more points would fill memory.
# (--quick, a smoke run, makes do with fewer.)
WINDOW_POINTS = 2 * 10**5
MAX_WINDOWS = 2048


def windows(M, total):
    """Disjoint row ranges of M rows out of `total`, together about
    WINDOW_POINTS rows (one range at least)."""
    count = max(1, min(total // M, -(-WINDOW_POINTS // M), MAX_WINDOWS))
    return [slice(start, start + M) for start in range(0, count * M, M)]


def numpy_scan(points, xs, ys):
    """The edge scan as NumPy expressions: xs, ys are (n,) for one polygon or
    (M, n) for one polygon per point; the same operations in the same order
    as the kernel, so the same bits."""
    dx = xs - np.roll(xs, -1, axis=-1)   # xi - xj
    dy = np.roll(ys, -1, axis=-1) - ys   # yj - yi
    m, n = len(points), xs.shape[-1]
    inside = np.empty(m, dtype=bool)
    block = max(1, NUMPY_BLOCK // n)
    for start in range(0, m, block):
        rows = slice(start, start + block)
        px, py = points[rows, 0:1], points[rows, 1:2]
        x, y = (xs, ys) if xs.ndim == 1 else (xs[rows], ys[rows])
        u, v = (dx, dy) if dx.ndim == 1 else (dx[rows], dy[rows])
        edge = u * (py - y) + v * (px - x)
        np.all(edge <= 0.0, axis=1, out=inside[rows])
    return inside


def numpy_distance(line, points):
    x1, y1, x2, y2 = line[..., 0, 0], line[..., 0, 1], line[..., 1, 0], line[..., 1, 1]
    nx = y2 - y1
    ny = x1 - x2
    length = np.sqrt(nx * nx + ny * ny)
    return (points[:, 0] - x1) * (nx / length) + (points[:, 1] - y1) * (ny / length)


def numpy_triangle(points, t):
    px, py = points[:, 0], points[:, 1]
    x1, y1, z1 = t[:, 0, 0], t[:, 0, 1], t[:, 0, 2]
    x2, y2, z2 = t[:, 1, 0], t[:, 1, 1], t[:, 1, 2]
    x3, y3, z3 = t[:, 2, 0], t[:, 2, 1], t[:, 2, 2]
    det = (y1 - y3) * (x3 - x2) + (y2 - y3) * (x1 - x3)
    l1 = ((px - x3) * (y2 - y3) + (py - y3) * (x3 - x2)) / det
    l2 = ((y3 - y1) * (px - x3) + (py - y3) * (x1 - x3)) / det
    l3 = (1.0 - l1) - l2
    return (l1 * z1 + l2 * z2) + l3 * z3


def python_subset(n, quick):
    """How many points the Python loop times at most: enough for a steady
    per-call time, few enough that one repeat stays near a tenth of a second."""
    full = 10_000 if n <= 64 else 1_000
    return full // 10 if quick else full


def methods_for(kind, n, data, setup, quick):
    points = data["points"]
    total = len(points)
    per_point = kind.endswith("each")
    out = {}
    tess, scalar, c = setup.tessarinth, setup.scalar, setup.c

    def rotate(make):
        """prepare(M) for a method whose closure for rows `rows` is make(rows)."""
        return lambda M: ([make(rows) for rows in windows(M, total)], M)

    if kind.startswith("polygon"):
        polygon = data["polygon"]

        def shape(rows):
            return polygon[rows] if per_point else polygon

        if tess is not None:
            f = tess.point_in_polygon_convex
            out[TESS] = rotate(lambda rows: lambda p=points[rows], g=shape(rows): f(p, g))
        if c is not None:
            def c_loop(M, function=c.pip_each if per_point else c.pip_one):
                result = np.empty(M, dtype=bool)
                r = address(result)
                return [lambda p=address(points[rows]), g=address(shape(rows)):
                        function(p, M, g, n, r) or result for rows in windows(M, total)], M
            out[C_LOOP] = c_loop
        if scalar is not None:
            count = min(python_subset(n, quick), total)
            point_tuples = [tuple(p) for p in points[:count].tolist()]
            if per_point:
                shapes = [tuple(map(tuple, g)) for g in polygon[:count].tolist()]
            else:
                shapes = tuple(map(tuple, polygon.tolist()))

            def python_loop(M):
                k = min(M, count)
                f, pts = scalar.point_in_polygon_convex, point_tuples[:k]
                if per_point:
                    shape_list = shapes[:k]
                    return [lambda: [f(p, g) for p, g in zip(pts, shape_list)]], k
                return [lambda: [f(p, shapes) for p in pts]], k
            out[PY_LOOP] = python_loop
        if setup.shapely is not None:
            shapely = setup.shapely
            geometry = shapely.polygons(polygon) if per_point else shapely.Polygon(polygon)
            shapely.prepare(geometry)
            x, y = np.ascontiguousarray(points[:, 0]), np.ascontiguousarray(points[:, 1])
            for label, function in ((SHAPELY_CONTAINS, shapely.contains_xy),
                                    (SHAPELY_INTERSECTS, shapely.intersects_xy)):
                out[label] = rotate(
                    lambda rows, function=function:
                    lambda g=geometry[rows] if per_point else geometry, u=x[rows], v=y[rows]:
                    function(g, u, v))
        if setup.Path is not None and not per_point:
            path = setup.Path(polygon)   # one Path for all points: there is no array of Paths
            out[MPL] = rotate(lambda rows: lambda p=points[rows]: path.contains_points(p))
        xs, ys = polygon[..., 0], polygon[..., 1]
        if per_point:
            out[NUMPY] = rotate(lambda rows: lambda p=points[rows], u=xs[rows], v=ys[rows]:
                                numpy_scan(p, u, v))
        else:
            out[NUMPY] = rotate(lambda rows: lambda p=points[rows]: numpy_scan(p, xs, ys))
        return out

    if kind.startswith("line"):
        line = data["line"]

        def lines(rows):
            return line[rows] if per_point else line

        if tess is not None:
            f = tess.half_plane_distance
            out[TESS] = rotate(lambda rows: lambda l=lines(rows), p=points[rows]: f(l, p))
        if c is not None:
            loops = [(C_LOOP, c.distance_each if per_point else c.distance_one)]
            if not per_point:
                loops.append((C_LOOP_RENORMAL, c.distance_one_per_point))
            for label, function in loops:
                def c_loop(M, function=function):
                    result = np.empty(M)
                    r = address(result)
                    return [lambda l=address(lines(rows)), p=address(points[rows]):
                            function(l, p, M, r) or result for rows in windows(M, total)], M
                out[label] = c_loop
        if scalar is not None:
            count = min(python_subset(n, quick), total)
            point_tuples = [tuple(p) for p in points[:count].tolist()]
            if per_point:
                line_tuples = [tuple(map(tuple, l)) for l in line[:count].tolist()]
            else:
                line_tuples = tuple(map(tuple, line.tolist()))

            def python_loop(M):
                k = min(M, count)
                f, pts = scalar.half_plane_distance, point_tuples[:k]
                if per_point:
                    line_list = line_tuples[:k]
                    return [lambda: [f(l, p, True) for l, p in zip(line_list, pts)]], k
                return [lambda: [f(line_tuples, p, True) for p in pts]], k
            out[PY_LOOP] = python_loop
        out[NUMPY] = rotate(lambda rows: lambda l=lines(rows), p=points[rows]:
                            numpy_distance(l, p))
        return out

    triangles = data["triangle"]
    if tess is not None:
        f = tess.interpolate_triangle
        out[TESS] = rotate(lambda rows: lambda p=points[rows], t=triangles[rows]: f(p, t))
    if c is not None:
        def c_loop(M):
            result = np.empty(M)
            r = address(result)
            return [lambda p=address(points[rows]), t=address(triangles[rows]):
                    c.triangle_each(p, t, M, r) or result for rows in windows(M, total)], M
        out[C_LOOP] = c_loop
    if scalar is not None:
        count = min(python_subset(n, quick), total)
        point_tuples = [tuple(p) for p in points[:count].tolist()]
        triangle_tuples = [tuple(map(tuple, t)) for t in triangles[:count].tolist()]

        def python_loop(M):
            k = min(M, count)
            f, pts, tri = scalar.interpolate_triangle, point_tuples[:k], triangle_tuples[:k]
            return [lambda: [f(p, t) for p, t in zip(pts, tri)]], k
        out[PY_LOOP] = python_loop
    out[NUMPY] = rotate(lambda rows: lambda p=points[rows], t=triangles[rows]:
                        numpy_triangle(p, t))
    return out


# ---------------------------------------------------------------- timing

def once(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def measure(calls, budget, slice_time):
    """Best time of one call for each of `calls` (label -> list of closures
    over different windows), in seconds.  A repeat makes `number` calls,
    enough to last about `slice_time` so that timer resolution and call
    overhead do not decide at small M, going on through the windows where
    the previous repeat stopped; each method gets as many repeats as fit in
    `budget` (at least three, or one beside the warm-up when a call takes
    over a second).  The repeats of all methods are interleaved round by
    round."""
    gc.collect()
    enabled = gc.isenabled()
    gc.disable()
    try:
        plan = {}
        for label, closures in calls.items():
            # One call per window warms caches and lazy set-up; the fastest
            # sets the pace, and all count as samples.
            first = min(once(call) for call in closures)
            if len(closures) == 1 and first < 1.0:
                first = min(first, once(closures[0]))
            number = max(1, int(slice_time / max(first, 1e-9)))
            least = 1 if first > 1.0 else 3
            repeats = max(least, min(30, int(budget / (first * number))))
            plan[label] = {"closures": closures, "number": number, "repeats": repeats,
                           "best": first, "next": 0}
        for round_ in range(max(entry["repeats"] for entry in plan.values())):
            for entry in plan.values():
                if round_ >= entry["repeats"]:
                    continue
                closures, number, at = entry["closures"], entry["number"], entry["next"]
                sequence = [closures[(at + i) % len(closures)] for i in range(number)]
                entry["next"] = (at + number) % len(closures)
                start = time.perf_counter()
                for call in sequence:
                    call()
                entry["best"] = min(entry["best"], (time.perf_counter() - start) / number)
        return {label: entry["best"] for label, entry in plan.items()}
    finally:
        if enabled:
            gc.enable()


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        return False
    if a.dtype == bool or b.dtype == bool:
        return bool(np.array_equal(a.astype(bool), b.astype(bool)))
    both_nan = np.isnan(a) & np.isnan(b)
    return bool(np.all((a.view(np.uint64) == b.view(np.uint64)) | both_nan))


def check_bits(methods, ms):
    """Whether each same-formula method gives tessarinth's bits (or, without
    tessarinth, the C loop's) on the largest M; the Python loop on its subset."""
    reference = TESS if TESS in methods else C_LOOP if C_LOOP in methods else None
    if reference is None:
        return {}
    top = ms[-1]
    expected = np.asarray(methods[reference](top)[0][0]())
    verdict = {}
    for label in SAME_FORMULA:
        if label in methods and label != reference:
            calls, count = methods[label](top)
            verdict[label] = same_bits(np.asarray(calls[0](), dtype=expected.dtype),
                                       expected[:count])
    return {"reference": reference, "same": verdict}


# ---------------------------------------------------------------- cases

CASES = [(f"polygon n={n}, one for all points", "polygon one", n) for n in SIZES] + \
        [(f"polygon n={n}, one per point", "polygon each", n) for n in SIZES] + \
        [("distance, one line for all points", "line one", 0),
         ("distance, one line per point", "line each", 0),
         ("triangle, one per point", "triangle each", 0)]


def c_goal(kind, n):
    if kind.startswith("polygon"):
        return GOAL_C_POLYGON if n <= 64 else None
    return GOAL_C_DISTANCE if kind.startswith("line") else GOAL_C_TRIANGLE


def run_cases(setup, ms, budget, slice_time, quick, log):
    rng = np.random.default_rng(SEED)
    results = {}
    for name, kind, n in CASES:
        usable = [M for M in ms if not kind == "polygon each" or M * n <= MAX_VERTICES]
        left_out = [M for M in ms if M not in usable]
        rows = max(usable[-1], WINDOW_POINTS)
        if kind == "polygon each":
            rows = max(usable[-1], min(rows, MAX_VERTICES // n))
        data = case_inputs(kind, n, rows, rng)
        methods = methods_for(kind, n, data, setup, quick)
        entry = {"kind": kind, "n": n, "times": {label: {} for label in methods},
                 "points timed": {label: {} for label in methods}, "left out": left_out}
        entry["bits"] = check_bits(methods, usable)
        if kind.startswith("polygon"):
            inside = methods[C_LOOP](usable[-1])[0][0]() if C_LOOP in methods else \
                numpy_scan(data["points"], data["polygon"][..., 0], data["polygon"][..., 1])
            entry["inside"] = float(np.mean(inside))
        for M in usable:
            prepared = {label: factory(M) for label, factory in methods.items()}
            best = measure({label: p[0] for label, p in prepared.items()}, budget, slice_time)
            for label, seconds in best.items():
                count = prepared[label][1]
                entry["times"][label][M] = seconds / count * 1e9
                entry["points timed"][label][M] = count
        del data, methods
        results[name] = entry
        log(f"  timed {name}")
    return results


def run_exact(setup, m, budget, slice_time, log):
    """The exact mode beside the default scan and Shapely, and its cost on
    near-boundary points; None when it cannot run.  Every call answers m
    points, cycling through fresh windows like the cases above; the answers
    compared are those for the whole pool of points."""
    if setup.tessarinth is None or not setup.exact:
        return None
    tess, shapely = setup.tessarinth, setup.shapely
    f = tess.point_in_polygon_convex
    rng = np.random.default_rng(SEED + 1)
    pool = max(m, WINDOW_POINTS)
    rows = []
    for spread in ("over the box", "near the boundary"):
        for n in EXACT_SIZES if spread == "over the box" else NEAR_SIZES:
            polygon = regular_polygon(n)
            points = over_box(rng, polygon, pool) if spread == "over the box" else \
                near_boundary(rng, polygon, pool)
            parts = windows(m, pool)
            calls = {EXACT: [lambda p=points[r]: f(p, polygon, exact=True) for r in parts],
                     TESS: [lambda p=points[r]: f(p, polygon) for r in parts]}
            answers = {EXACT: f(points, polygon, exact=True), TESS: f(points, polygon)}
            if shapely is not None:
                geometry = shapely.Polygon(polygon)
                shapely.prepare(geometry)
                x, y = np.ascontiguousarray(points[:, 0]), np.ascontiguousarray(points[:, 1])
                for label, function in ((SHAPELY_CONTAINS, shapely.contains_xy),
                                        (SHAPELY_INTERSECTS, shapely.intersects_xy)):
                    calls[label] = [lambda u=x[r], v=y[r], function=function:
                                    function(geometry, u, v) for r in parts]
                    answers[label] = function(geometry, x, y)
            best = measure(calls, budget, slice_time)
            row = {"n": n, "points": spread, "M": m,
                   "ns": {label: seconds / m * 1e9 for label, seconds in best.items()},
                   "inside": float(np.mean(answers[EXACT])), "compared": pool,
                   "differ from exact": {label: int(np.count_nonzero(a != answers[EXACT]))
                                         for label, a in answers.items() if label != EXACT}}
            rows.append(row)
            log(f"  timed exact mode, n={n}, points {spread}")
    return rows


# ---------------------------------------------------------------- reporting

def fmt_ns(value):
    if value is None:
        return "—"
    return f"{value:.3g}" if value < 100 else f"{value:,.0f}"


def fmt_ratio(value):
    if value is None:
        return "—"
    return f"{value:.0f}" if value >= 100 else f"{value:.3g}"


def fmt_m(M):
    return f"10^{round(math.log10(M))}" if M >= 1000 else str(M)


def ratio_over(entry, top, bottom, from_m):
    """top / bottom at every M >= from_m where both were timed."""
    a, b = entry["times"].get(top, {}), entry["times"].get(bottom, {})
    return {M: a[M] / b[M] for M in sorted(a) if M >= from_m and M in b}


def verdict(value, goal, at_most):
    if value is None:
        return "not measured"
    if goal is None:
        return "no goal"
    met = value <= goal if at_most else value >= goal
    return "met" if met else "NOT met"


def assess(results, exact_rows):
    """The goals, each with its measured worst case over the M it applies to."""
    goals = []
    for name, entry in results.items():
        kind, n = entry["kind"], entry["n"]
        c = ratio_over(entry, TESS, C_LOOP, 10**4)
        goal = c_goal(kind, n)
        worst_m = max(c, key=c.get) if c else None
        goals.append({"case": name, "what": "tessarinth ÷ C loop, M ≥ 10^4 (worst)",
                      "value": c[worst_m] if c else None, "at": worst_m,
                      "goal": goal, "at most": True,
                      "verdict": verdict(c[worst_m] if c else None, goal, True)})
        margins = []
        for peer in PEERS:
            if peer == PY_LOOP:
                continue
            for M, r in ratio_over(entry, peer, TESS, 100).items():
                margins.append((r, peer, M))
        nearest = min(margins) if margins else None
        peer_goal = None if kind.startswith("polygon") and n > 64 else 1.0
        goals.append({"case": name, "what": "nearest peer ÷ tessarinth, M ≥ 100 (worst)",
                      "value": nearest[0] if nearest else None,
                      "peer": nearest[1] if nearest else None, "at": nearest[2] if nearest else None,
                      "goal": peer_goal, "at most": False,
                      "verdict": verdict(nearest[0] if nearest else None, peer_goal, False)})
        p = ratio_over(entry, PY_LOOP, TESS, 10**4)
        worst_m = min(p, key=p.get) if p else None
        goals.append({"case": name, "what": "Python loop ÷ tessarinth, M ≥ 10^4 (worst)",
                      "value": p[worst_m] if p else None, "at": worst_m,
                      "at 100": ratio_over(entry, PY_LOOP, TESS, 100).get(100),
                      "goal": GOAL_PYTHON, "at most": False,
                      "verdict": verdict(p[worst_m] if p else None, GOAL_PYTHON, False)})
    for row in exact_rows or []:
        if row["points"] != "over the box":
            continue
        ns = row["ns"]
        name = f"exact mode, n={row['n']}, M={fmt_m(row['M'])}"
        if row["n"] <= 64:
            value = ns[EXACT] / ns[TESS]
            goals.append({"case": name, "what": "exact ÷ default", "value": value,
                          "goal": GOAL_EXACT_DEFAULT, "at most": True,
                          "verdict": verdict(value, GOAL_EXACT_DEFAULT, True)})
            continue
        for peer in (SHAPELY_CONTAINS, SHAPELY_INTERSECTS):
            if peer in ns:
                value = ns[peer] / ns[EXACT]
                goals.append({"case": name, "what": f"{peer} ÷ exact", "value": value,
                              "goal": GOAL_EXACT_SHAPELY, "at most": False,
                              "verdict": verdict(value, GOAL_EXACT_SHAPELY, False)})
        goals.append({"case": name, "what": "default scan ÷ exact", "value": ns[TESS] / ns[EXACT],
                      "goal": None, "at most": False, "verdict": "no goal (far ahead wanted)"})
    return goals


def shapely_statements(results):
    """The plain statement the large polygons call for, made only when the
    measurements bear it out."""
    lines = []
    for name, entry in results.items():
        if not entry["kind"].startswith("polygon") or entry["n"] <= 64:
            continue
        for peer in (SHAPELY_CONTAINS, SHAPELY_INTERSECTS):
            faster = {M: r for M, r in ratio_over(entry, peer, TESS, 100).items() if r < 1.0}
            if faster:
                M = max(faster)
                lines.append(
                    f"{name}: {peer} is faster than the default scan at M = "
                    f"{', '.join(fmt_m(k) for k in sorted(faster))} "
                    f"({fmt_ns(entry['times'][peer][M])} ns against "
                    f"{fmt_ns(entry['times'][TESS][M])} ns per point at M = {fmt_m(M)}): "
                    f"an edge-by-edge scan costs O(n) per point and cannot beat an indexed "
                    f"prepared polygon at n = {entry['n']:,}.")
    return lines


def times_table(name, entry, ms):
    labels = list(entry["times"])
    head = f"| {name}: ns per point | " + " | ".join(fmt_m(M) for M in ms) + " |"
    rows = [head, "|---" + "|---:" * len(ms) + "|"]
    for label in labels:
        cells = []
        for M in ms:
            value = entry["times"][label].get(M)
            cell = fmt_ns(value)
            timed = entry["points timed"][label].get(M)
            if value is not None and timed is not None and timed < M:
                cell += f" ({timed:,} of {M:,})"
            cells.append(cell)
        rows.append(f"| {label} | " + " | ".join(cells) + " |")
    if TESS in entry["times"]:
        for label in labels:
            if label == TESS:
                continue
            top, bottom = (TESS, label) if label.startswith(C_LOOP) else (label, TESS)
            ratios = ratio_over(entry, top, bottom, 1)
            rows.append(f"| {top} ÷ {bottom} | " + " | ".join(
                fmt_ratio(ratios.get(M)) for M in ms) + " |")
    return rows


def goal_cell(goal):
    if goal["value"] is None:
        return "—"
    text = fmt_ratio(goal["value"])
    if goal.get("peer"):
        text += f" ({goal['peer']}, M = {fmt_m(goal['at'])})"
    elif goal.get("at"):
        text += f" (M = {fmt_m(goal['at'])})"
    if goal["goal"] is not None:
        sign = "≤" if goal["at most"] else "≥" if goal["goal"] != 1.0 else ">"
        text += f"; goal {sign} {goal['goal']:g}: {goal['verdict']}"
    if goal.get("at 100") is not None:
        text += f"; at M = 100: {fmt_ratio(goal['at 100'])}"
    return text


def readme_table(goals, exact_rows):
    """The README's tables: ratios only, since absolute times belong to a machine."""
    by_case = {}
    for goal in goals:
        by_case.setdefault(goal["case"], []).append(goal)
    rows = ["| case | tessarinth ÷ C loop, M ≥ 10^4 | nearest peer ÷ tessarinth, M ≥ 100 "
            "| Python loop ÷ tessarinth, M ≥ 10^4 |", "|---|---|---|---|"]
    for case, entries in by_case.items():
        if case.startswith("exact mode"):
            continue
        rows.append(f"| {case} | " + " | ".join(goal_cell(g) for g in entries) + " |")
    if exact_rows:
        labels = [EXACT, TESS, SHAPELY_CONTAINS, SHAPELY_INTERSECTS]
        labels = [label for label in labels if label in exact_rows[0]["ns"]]
        rows += ["", f"| exact mode, regular n-gon, M = {fmt_m(exact_rows[0]['M'])}: ns per point | "
                 + " | ".join("tessarinth, default scan" if label == TESS else label
                              for label in labels) + " | goal |",
                 "|---" + "|---:" * len(labels) + "|---|"]
        exact_goals = [g for g in goals if g["case"].startswith("exact mode")]
        for row in exact_rows:
            name = f"n = {row['n']:,}, points {row['points']}"
            mine = [g for g in exact_goals if g["case"].startswith(f"exact mode, n={row['n']},")
                    and g["goal"] is not None] if row["points"] == "over the box" else []
            goal_text = "; ".join(f"{g['what']} = {fmt_ratio(g['value'])}, goal "
                                  f"{'≤' if g['at most'] else '≥'} {g['goal']:g}: {g['verdict']}"
                                  for g in mine) or "cost reported"
            rows.append(f"| {name} | " + " | ".join(fmt_ns(row["ns"].get(label)) for label in labels)
                        + f" | {goal_text} |")
    return "\n".join(rows)


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            model = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return (f"{model}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}, "
            f"CPython {platform.python_version()}, NumPy {np.__version__}")


def versions(setup):
    found = {"numpy": np.__version__}
    for name, module in (("tessarinth", setup.tessarinth), ("shapely", setup.shapely)):
        if module is not None:
            found[name] = getattr(module, "__version__", "?")
    try:
        import matplotlib
        found["matplotlib"] = matplotlib.__version__
    except ImportError:
        pass
    return found


def report(setup, results, exact_rows, goals, ms, elapsed, options):
    lines = [f"# Array functions: cost per point", "",
             f"Machine: {machine()}", f"Versions: {versions(setup)}",
             f"Run: {datetime.datetime.now().isoformat(timespec='seconds')}, "
             f"{'quick' if options.quick else 'full'}, total {elapsed:.0f} s", ""]
    for note in setup.notes:
        lines.append(f"- Note: {note}")
    if setup.notes:
        lines.append("")
    lines += ["## Goals", "", readme_table(goals, exact_rows), ""]
    met = [g for g in goals if g["verdict"] == "met"]
    missed = [g for g in goals if g["verdict"] == "NOT met"]
    lines.append(f"Goals met: {len(met)} of {len(met) + len(missed)} measured.")
    for g in missed:
        lines.append(f"- NOT met: {g['case']}: {g['what']} = {fmt_ratio(g['value'])} "
                     f"(goal {'≤' if g['at most'] else '≥' if g['goal'] != 1 else '>'} {g['goal']:g})")
    statements = shapely_statements(results)
    if statements:
        lines += [""] + [f"- {s}" for s in statements]
    lines += ["", "## Times per point", ""]
    for name, entry in results.items():
        lines += times_table(name, entry, ms)
        extra = []
        if "inside" in entry:
            extra.append(f"{entry['inside']:.0%} of the points inside")
        if entry["left out"]:
            extra.append("M = " + ", ".join(fmt_m(M) for M in entry["left out"])
                         + f" left out: more than {MAX_VERTICES:,} vertices in one array")
        bits = entry["bits"]
        if bits:
            same = ", ".join(f"{label} {'yes' if ok else 'NO'}" for label, ok in bits["same"].items())
            extra.append(f"same bits as {bits['reference']}: {same}")
        lines += ["", "; ".join(extra) + ".", ""]
    if exact_rows:
        lines += ["## Exact mode: answers that differ from exact=True", ""]
        for row in exact_rows:
            differ = ", ".join(f"{label} {count:,}" for label, count in row["differ from exact"].items())
            lines.append(f"- n = {row['n']:,}, points {row['points']} ({row['inside']:.0%} inside): "
                         f"{differ} of {row['compared']:,}")
        lines.append("")
    return "\n".join(lines)


def plot(results, exact_rows, ms):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = len(results) + (1 if exact_rows else 0)
    columns = 3
    rows = math.ceil(panels / columns)
    figure, axes = plt.subplots(rows, columns, figsize=(15, 3.6 * rows), dpi=80, squeeze=False)
    flat = list(axes.flat)
    for ax, (name, entry) in zip(flat, results.items()):
        for label, times in entry["times"].items():
            style = {"linewidth": 2.5} if label == TESS else {}
            if label.startswith(C_LOOP):
                style = {"linestyle": "--" if label == C_LOOP else ":"}
            xs = sorted(times)
            ax.loglog(xs, [times[M] for M in xs], marker="o", markersize=3, label=label,
                      color=COLOURS[label], **style)
        ax.set_title(name, fontsize=10)
        ax.set_xlabel("points M")
        ax.set_ylabel("ns per point")
        ax.grid(True, which="major", alpha=0.3)
        ax.set_xlim(min(ms) / 2, max(ms) * 2)
    if exact_rows:
        ax = flat[len(results)]
        spread = [r for r in exact_rows if r["points"] == "over the box"]
        near = [r for r in exact_rows if r["points"] != "over the box"]
        for label in spread[0]["ns"]:
            ax.loglog([r["n"] for r in spread], [r["ns"][label] for r in spread], marker="o",
                      markersize=3, color=COLOURS[label], label=label,
                      linewidth=2.5 if label == EXACT else 1.5)
        for label in (EXACT, TESS):
            ax.loglog([r["n"] for r in near], [r["ns"][label] for r in near], marker="x",
                      linestyle=":", color=COLOURS[label], label=f"{label}, near-boundary points")
        ax.set_title(f"exact mode: regular n-gon, M = {fmt_m(spread[0]['M'])}", fontsize=10)
        ax.set_xlabel("polygon vertices n")
        ax.set_ylabel("ns per point")
        ax.grid(True, which="major", alpha=0.3)
        ax.legend(fontsize=7)
    for ax in flat[panels:]:
        ax.axis("off")
    handles = {}
    for ax in flat[:len(results)]:
        for handle, label in zip(*ax.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    figure.suptitle("tessarinth array functions: time per point against the number of points")
    figure.text(0.01, 0.995, machine(), fontsize=7, color="grey", va="top")
    if panels < len(flat):   # the legend takes the first free panel
        flat[panels].legend(list(handles.values()), list(handles), loc="center", fontsize=10)
        figure.tight_layout(rect=(0, 0, 1, 0.97))
    else:
        figure.legend(list(handles.values()), list(handles), loc="lower center", fontsize=9,
                      ncol=4)
        figure.tight_layout(rect=(0, 0.8 / (3.6 * rows), 1, 0.97))
    PLOT.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(PLOT)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="fewer M and repeats: a smoke run of well under 30 s")
    parser.add_argument("--update-docs", action="store_true",
                        help="copy the plot to docs/array_scaling.png and print the README's table")
    options = parser.parse_args()
    started = time.perf_counter()
    if options.quick:
        ms, budget, slice_time, exact_m = [1, 100, 10**4], 0.01, 2e-4, 10**4
    else:
        ms, budget, slice_time, exact_m = [10**k for k in range(7)], 0.25, 2e-3, 10**5

    def log(text):
        print(text, file=sys.stderr, flush=True)

    if options.quick:
        global WINDOW_POINTS
        WINDOW_POINTS = 2 * 10**4
    setup = Setup()
    for note in setup.notes:
        log(f"note: {note}")
    results = run_cases(setup, ms, budget, slice_time, options.quick, log)
    exact_rows = run_exact(setup, exact_m, budget, slice_time, log)
    goals = assess(results, exact_rows)
    plot(results, exact_rows, ms)
    elapsed = time.perf_counter() - started
    text = report(setup, results, exact_rows, goals, ms, elapsed, options)
    table = "\n\n".join([readme_table(goals, exact_rows)]
                        + ["\n".join(f"- {line}" for line in shapely_statements(results))])
    RESULTS.mkdir(parents=True, exist_ok=True)
    (RESULTS / "arrays.md").write_text(text + "\n")
    (RESULTS / "README_table.md").write_text(table + "\n")
    (RESULTS / "arrays.json").write_text(json.dumps({
        "machine": machine(), "versions": versions(setup), "quick": options.quick,
        "seconds": elapsed, "notes": setup.notes,
        "cases": {name: {**entry, "times": {label: {str(M): v for M, v in t.items()}
                                            for label, t in entry["times"].items()},
                         "points timed": {label: {str(M): v for M, v in t.items()}
                                          for label, t in entry["points timed"].items()}}
                  for name, entry in results.items()},
        "exact": exact_rows, "goals": goals}, indent=1) + "\n")
    print(text)
    written = [RESULTS / "arrays.md", RESULTS / "arrays.json", RESULTS / "README_table.md", PLOT]
    if options.update_docs:
        DOCS_PLOT.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(PLOT, DOCS_PLOT)
        written.append(DOCS_PLOT)
        print("\nThe README's table:\n")
        print(table)
    print(f"\nwrote {', '.join(str(p.relative_to(ROOT)) for p in written)}")
    print(f"total run time: {elapsed:.0f} s")


if __name__ == "__main__":
    main()
