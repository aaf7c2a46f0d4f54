"""The array benchmark's methods: what answers each case type, as a table.

`CASE_TYPES` says, for each case type, which function is measured, its two
inputs in call order and which of them has one row per point, the C loops
that stand beside it, its NumPy formula and the peer libraries that answer
it.  Each method is one builder below, written once for every case type:
`methods_for` asks each builder in `BUILDERS` for its methods of a case.
A builder returns {label: prepare} (see timing.py for what `prepare` is),
empty where the method does not apply or could not be loaded.
"""

import ctypes
import subprocess
from dataclasses import dataclass, field
from typing import Callable, Dict, Tuple

import numpy as np

from . import common
from .common import as_tuples
from .timing import WINDOW_POINTS, windows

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

# The NumPy formula over one polygon is an (points, n) array of edge values;
# it is evaluated for this many elements at a time (2 MiB per temporary) so
# that it neither exhausts memory at M = 10^6 and n = 1,024 nor runs out of
# cache, as a NumPy user would write it for large inputs.
NUMPY_BLOCK = 2**18


# ------------------------------------------------------------ NumPy formulas
# The same operations in the same order as the kernel, so the same bits;
# each takes the inputs in the order of the tessarinth function.

def numpy_scan(points, polygon):
    """The edge scan for one polygon (n, 2) or one polygon per point (M, n, 2)."""
    xs, ys = polygon[..., 0], polygon[..., 1]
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


# ------------------------------------------------------------ Python loops
# How a caller of the per-call module writes the loop: given the function and
# the two inputs as tuples (a list of them for a per-point input), the call
# that answers every point.  The distance loops pass normalise=True as a
# literal: a star call would cost more than parsing the argument does.

def loop_shared_second(f, points, shape):
    return lambda: [f(p, shape) for p in points]


def loop_shared_line(f, line, points):
    return lambda: [f(line, p, True) for p in points]


def loop_each(f, first, second):
    return lambda: [f(a, b) for a, b in zip(first, second)]


def loop_each_line(f, lines, points):
    return lambda: [f(line, p, True) for line, p in zip(lines, points)]


# ------------------------------------------------------------ the table

@dataclass(frozen=True)
class CaseType:
    function: str                 # the name in tessarinth and in _tessarinth_c
    inputs: Tuple[str, str]       # keys of the case's inputs, in call order
    per_point: Tuple[str, ...]    # which inputs have one row per point
    result: type                  # dtype of the answers
    c_loops: Dict[str, str]       # label -> function in c_loops.c
    numpy: Callable               # the formula as NumPy expressions
    python_loop: Callable         # the loop over _tessarinth_c, above
    peers: Tuple[str, ...] = ()   # the peer libraries' methods that answer it
    vertices: bool = field(default=False)   # the C loops take the vertex count n

    def operands(self, data, rows):
        """The inputs of the call answering `rows` of the points."""
        return tuple(data[key][rows] if key in self.per_point else data[key]
                     for key in self.inputs)


CASE_TYPES = {
    "polygon one": CaseType(
        function="point_in_polygon_convex", inputs=("points", "polygon"), per_point=("points",),
        result=bool, c_loops={C_LOOP: "pip_one"}, numpy=numpy_scan,
        python_loop=loop_shared_second, peers=(SHAPELY_CONTAINS, SHAPELY_INTERSECTS, MPL),
        vertices=True),
    # No array of matplotlib Paths exists: matplotlib answers only one polygon for all points.
    "polygon each": CaseType(
        function="point_in_polygon_convex", inputs=("points", "polygon"),
        per_point=("points", "polygon"), result=bool, c_loops={C_LOOP: "pip_each"},
        numpy=numpy_scan, python_loop=loop_each, peers=(SHAPELY_CONTAINS, SHAPELY_INTERSECTS),
        vertices=True),
    "line one": CaseType(
        function="half_plane_distance", inputs=("line", "points"), per_point=("points",),
        result=float, c_loops={C_LOOP: "distance_one", C_LOOP_RENORMAL: "distance_one_per_point"},
        numpy=numpy_distance, python_loop=loop_shared_line),
    "line each": CaseType(
        function="half_plane_distance", inputs=("line", "points"), per_point=("line", "points"),
        result=float, c_loops={C_LOOP: "distance_each"}, numpy=numpy_distance,
        python_loop=loop_each_line),
    "triangle each": CaseType(
        function="interpolate_triangle", inputs=("points", "triangle"),
        per_point=("points", "triangle"), result=float, c_loops={C_LOOP: "triangle_each"},
        numpy=numpy_triangle, python_loop=loop_each),
}


# ------------------------------------------------------------ what could be loaded

class Setup:
    """What the run could load, and the notes on what it could not."""

    def __init__(self, quick):
        self.quick = quick
        self.window_points = WINDOW_POINTS // 10 if quick else WINDOW_POINTS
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
    """Build bench/native/c_loops.c with -march=native into bench/build/
    (again when the source or the flags change) and load it; None, with a
    note, when it cannot be built."""
    try:
        library = common.c_loops("c_loops", ["-march=native"])
    except (OSError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", "") or error
        notes.append(f"{C_LOOP} skipped: building c_loops.c failed ({detail})")
        return None
    pointer, count = ctypes.c_void_p, ctypes.c_int64
    for case_type in CASE_TYPES.values():
        for name in case_type.c_loops.values():
            function = getattr(library, name)
            counts = (count, count) if case_type.vertices else (count,)
            function.argtypes = (pointer, pointer, *counts, pointer)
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


# ------------------------------------------------------------ the builders

def rotating(make, total, setup):
    """prepare(M) for a method whose call answering rows `rows` is make(rows)."""
    return lambda M: ([make(rows) for rows in windows(M, total, setup.window_points)], M)


def two_inputs(f, case, data):
    """make(rows) for the call f(first, second) on the inputs answering `rows`
    (named, not a star call, which would add its own cost to small M)."""
    def make(rows):
        first, second = case.operands(data, rows)
        return lambda: f(first, second)
    return make


def tessarinth_method(case, n, data, setup):
    """The array package: one call for all M points."""
    if setup.tessarinth is None:
        return {}
    f = getattr(setup.tessarinth, case.function)
    return {TESS: rotating(two_inputs(f, case, data), len(data["points"]), setup)}


def c_loop_methods(case, n, data, setup):
    """The limit: c_loops.c through ctypes, into an output allocated once per
    M.  At the M its ratio is judged from, an allocation per call would add
    well under 0.1 ns per point here, but fetching a fresh array's address
    through ctypes would add more than the call itself."""
    if setup.c is None:
        return {}
    total = len(data["points"])

    def method(function):
        def prepare(M):
            result = np.empty(M, dtype=case.result)
            r = address(result)

            def call(rows):
                a, b = (address(x) for x in case.operands(data, rows))
                if case.vertices:
                    return lambda: function(a, b, M, n, r) or result
                return lambda: function(a, b, M, r) or result
            return [call(rows) for rows in windows(M, total, setup.window_points)], M
        return prepare

    return {label: method(getattr(setup.c, name)) for label, name in case.c_loops.items()}


def python_subset(n, quick):
    """How many points the Python loop times at most: enough for a steady
    per-call time, few enough that one repeat stays near a tenth of a second."""
    full = 10_000 if n <= 64 else 1_000
    return full // 10 if quick else full


def python_loop_method(case, n, data, setup):
    """One call of _tessarinth_c per point, the inputs as the tuples such a
    caller holds.  It keeps one window: its cost is the interpreter's (it
    does not depend on M, so large M time a subset), and tuples for more
    points would fill memory."""
    if setup.scalar is None:
        return {}
    f = getattr(setup.scalar, case.function)
    count = min(python_subset(n, setup.quick), len(data["points"]))
    rows = slice(0, count)
    per_point = [key in case.per_point for key in case.inputs]
    a, b = (to_tuples(x, each) for x, each in zip(case.operands(data, rows), per_point))

    def prepare(M):
        k = min(M, count)
        first, second = (x[:k] if each else x for x, each in zip((a, b), per_point))
        return [case.python_loop(f, first, second)], k

    return {PY_LOOP: prepare}


def to_tuples(array, per_point):
    """An input as the per-call module takes it: a tuple of tuples, or a list of those per point."""
    if not per_point:
        return as_tuples(array)
    return [tuple(map(tuple, x)) if array.ndim == 3 else tuple(x) for x in array.tolist()]


def shapely_methods(case, n, data, setup):
    """Shapely 2's vectorised predicates on polygons prepared once."""
    labels = [label for label in (SHAPELY_CONTAINS, SHAPELY_INTERSECTS) if label in case.peers]
    if setup.shapely is None or not labels:
        return {}
    shapely, points, polygon = setup.shapely, data["points"], data["polygon"]
    each = "polygon" in case.per_point
    geometry = shapely.polygons(polygon) if each else shapely.Polygon(polygon)
    shapely.prepare(geometry)
    x, y = np.ascontiguousarray(points[:, 0]), np.ascontiguousarray(points[:, 1])
    functions = {SHAPELY_CONTAINS: shapely.contains_xy, SHAPELY_INTERSECTS: shapely.intersects_xy}
    return {label: rotating(lambda rows, f=functions[label]:
                            lambda g=geometry[rows] if each else geometry, u=x[rows], v=y[rows]:
                            f(g, u, v), len(points), setup)
            for label in labels}


def matplotlib_method(case, n, data, setup):
    """matplotlib's Path.contains_points on a Path built once."""
    if setup.Path is None or MPL not in case.peers:
        return {}
    path, points = setup.Path(data["polygon"]), data["points"]
    return {MPL: rotating(lambda rows: lambda p=points[rows]: path.contains_points(p),
                          len(points), setup)}


def numpy_method(case, n, data, setup):
    """The same formula as NumPy expressions broadcast over the arrays."""
    return {NUMPY: rotating(two_inputs(case.numpy, case, data), len(data["points"]), setup)}


# In the order the tables and the plot show them.
BUILDERS = (tessarinth_method, c_loop_methods, python_loop_method, shapely_methods,
            matplotlib_method, numpy_method)


def methods_for(kind, n, data, setup):
    """label -> prepare(M) for every method that answers a case of type `kind`."""
    case = CASE_TYPES[kind]
    methods = {}
    for builder in BUILDERS:
        methods.update(builder(case, n, data, setup))
    return methods


def exact_methods(data, setup):
    """The exact mode beside the default scan and Shapely, on one polygon:
    label -> prepare(M), and label -> the answers for all the points."""
    f, points, polygon = setup.tessarinth.point_in_polygon_convex, data["points"], data["polygon"]
    total = len(points)
    methods = {EXACT: rotating(lambda rows: lambda p=points[rows]: f(p, polygon, exact=True),
                               total, setup),
               TESS: rotating(lambda rows: lambda p=points[rows]: f(p, polygon), total, setup)}
    methods.update(shapely_methods(CASE_TYPES["polygon one"], len(polygon), data, setup))
    # prepare(total) is one call over all the points.
    answers = {label: np.asarray(prepare(total)[0][0]()) for label, prepare in methods.items()}
    return methods, answers
