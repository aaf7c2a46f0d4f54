"""The array benchmark's cases, their inputs (contiguous float64 arrays,
drawn from one seed) and their goals (one record per case and ratio, see
goals.py)."""

import numpy as np

from .array_methods import (C_LOOP, EXACT, PEERS, PY_LOOP, SHAPELY_CONTAINS, SHAPELY_INTERSECTS,
                            TESS)
from .common import LINE, regular_polygon
from .goals import AT_LEAST, AT_MOST, Goal, Ratio

SEED = 20_240_611
SIZES = (4, 64, 1024)
# One polygon per point is an (M, n, 2) array: above this many vertices in
# all (256 MiB of coordinates, and as many Shapely polygons) the larger M
# are left out rather than filling a shared machine's memory.
MAX_VERTICES = 2**24

# (name, case type, polygon vertices n or 0).  The case type names the
# inputs below and the methods in array_methods.CASE_TYPES.
CASES = ([(f"polygon n={n}, one for all points", "polygon one", n) for n in SIZES]
         + [(f"polygon n={n}, one per point", "polygon each", n) for n in SIZES]
         + [("distance, one line for all points", "line one", 0),
            ("distance, one line per point", "line each", 0),
            ("triangle, one per point", "triangle each", 0)])

# The exact containment mode: a regular n-gon and points over its bounding
# box, and points nudged a few ulps off its edges, where the mode's
# floating-point filter cannot decide and its exact fallback runs.
EXACT_SIZES = (4, 1024, 16384, 65536)
NEAR_SIZES = (4, 1024)
NUDGE_ULPS = 3
OVER_THE_BOX, NEAR_THE_BOUNDARY = "over the box", "near the boundary"
EXACT_CASES = ([(f"exact mode, n={n}, points {OVER_THE_BOX}", OVER_THE_BOX, n) for n in EXACT_SIZES]
               + [(f"exact mode, n={n}, points {NEAR_THE_BOUNDARY}", NEAR_THE_BOUNDARY, n)
                  for n in NEAR_SIZES])


def usable_sizes(kind, n, ms):
    """The M of `ms` a case is timed at: all but those over MAX_VERTICES."""
    return [M for M in ms if kind != "polygon each" or M * n <= MAX_VERTICES]


def rows_needed(kind, n, largest, window_points):
    """Rows to draw: the largest M, or enough for the fresh windows."""
    rows = max(largest, window_points)
    if kind == "polygon each":
        rows = max(largest, min(rows, MAX_VERTICES // n))
    return rows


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
    first M rows of each per-point array are the inputs for M points."""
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
        return {"points": rng.uniform(-4.0, 4.0, (m, 2)), "line": np.array(LINE)}
    if kind == "line each":
        return {"points": rng.uniform(-4.0, 4.0, (m, 2)), "line": rng.uniform(-4.0, 4.0, (m, 2, 2))}
    if kind == "triangle each":
        triangles = rng.random((m, 3, 3))
        triangles[:, :, 2] = rng.uniform(-10.0, 10.0, (m, 3))
        return {"points": rng.random((m, 2)), "triangle": triangles}
    raise ValueError(kind)


def exact_inputs(spread, n, m, rng):
    polygon = regular_polygon(n)
    points = over_box(rng, polygon, m) if spread == OVER_THE_BOX else near_boundary(rng, polygon, m)
    return {"points": points, "polygon": polygon}


# ------------------------------------------------------------ goals

# tessarinth ÷ C loop: judged from M = 10^4, where one array call's fixed
# cost (microseconds) no longer decides.
OVER_C = Ratio("tessarinth ÷ C loop, M ≥ 10^4", (TESS,), C_LOOP, from_m=10**4)
NEAREST_PEER = Ratio("nearest peer ÷ tessarinth, M ≥ 100",
                     tuple(p for p in PEERS if p != PY_LOOP), TESS, from_m=100)
# Python loop ÷ tessarinth, judged from M = 10^4 like the C loop: at M = 100
# one array call's fixed cost alone caps the ratio near 10.
PYTHON = Ratio("Python loop ÷ tessarinth, M ≥ 10^4", (PY_LOOP,), TESS, from_m=10**4)
PYTHON_AT_100 = Ratio("Python loop ÷ tessarinth, M = 100", (PY_LOOP,), TESS, from_m=100, to_m=100)
EXACT_OVER_DEFAULT = Ratio("exact ÷ default scan", (EXACT,), TESS)
DEFAULT_OVER_EXACT = Ratio("default scan ÷ exact", (TESS,), EXACT)
SHAPELY_OVER_EXACT = [Ratio(f"{peer} ÷ exact", (peer,), EXACT)
                      for peer in (SHAPELY_CONTAINS, SHAPELY_INTERSECTS)]


def c_loop_goal(kind, n):
    """At most this many times the C loop's time; None for a polygon of
    1,024 vertices, where the vectorised scan and the early exit differ in
    kind and the ratio is only reported."""
    if kind.startswith("polygon"):
        return 1.3 if n <= 64 else None
    return 1.5 if kind.startswith("line") else 1.3


def case_goals(name, kind, n):
    # At n = 1,024 an edge-by-edge scan cannot beat an indexed prepared polygon: no peer goal.
    peer_goal = None if kind.startswith("polygon") and n > 64 else 1.0
    return [Goal(name, OVER_C, c_loop_goal(kind, n), AT_MOST),
            Goal(name, NEAREST_PEER, peer_goal, AT_LEAST),
            Goal(name, PYTHON, 50.0, AT_LEAST),
            Goal(name, PYTHON_AT_100, None, AT_LEAST)]


def exact_goals(name, spread, n):
    if spread != OVER_THE_BOX:
        return []   # near the boundary: the cost is reported
    if n <= 64:
        return [Goal(name, EXACT_OVER_DEFAULT, 2.0, AT_MOST)]
    return ([Goal(name, ratio, 2.0, AT_LEAST) for ratio in SHAPELY_OVER_EXACT]
            + [Goal(name, DEFAULT_OVER_EXACT, None, AT_LEAST)])


GOALS = [goal for case in CASES for goal in case_goals(*case)]
EXACT_GOALS = [goal for case in EXACT_CASES for goal in exact_goals(*case)]
