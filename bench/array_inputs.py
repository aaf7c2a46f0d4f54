"""The array benchmark's cases and their inputs: contiguous float64 arrays, drawn from one seed."""

import numpy as np

from common import LINE, regular_polygon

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
