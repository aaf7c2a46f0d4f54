"""A small terrain: locate, sample and measure a grid of points with tessarinth.

The terrain is a grid of vertices carrying heights, each grid cell split
into two counter-clockwise triangles.  For every point of a sampling grid the
script finds the triangle under it (point_in_polygon_convex), samples the
height there (interpolate_triangle) and measures the point's signed distance
to a ridge line (half_plane_distance), with one call of tessarinth per
function for the whole grid.  A Python loop over _tessarinth_c, point by
point, is the reference: the script checks that both give the same bits and
prints both timings, a shaded map and a few figures.

    pip install . && python examples/terrain.py
"""

import math
import time

import numpy as np

import tessarinth
from _tessarinth_c import half_plane_distance, interpolate_triangle, point_in_polygon_convex

SIZE = 6                      # vertices per side of the terrain grid
RIDGE = ((0.0, 0.5), (5.0, 4.5))  # from south-west to north-east
SHADES = " .:-=+*#%@"
COLUMNS, ROWS = 60, 24        # of the sampling grid and the map


def height(x, y):
    """Heights at the grid vertices: a ridge along RIDGE with a bump on it."""
    across = abs(half_plane_distance(RIDGE, (x, y)))
    return round(10.0 * math.exp(-across * across / 2.0) + 2.0 * math.sin(x) + y * 0.5, 3)


def triangles():
    """Two counter-clockwise triangles per grid cell, each vertex (x, y, z)."""
    for i in range(SIZE - 1):
        for j in range(SIZE - 1):
            a = (i, j, height(i, j))
            b = (i + 1, j, height(i + 1, j))
            c = (i + 1, j + 1, height(i + 1, j + 1))
            d = (i, j + 1, height(i, j + 1))
            yield (a, b, c)
            yield (a, c, d)


def grid():
    """The sampling points (x, y), row by row from the north, west to east."""
    extent = SIZE - 1
    return [(extent * column / (COLUMNS - 1), extent * (ROWS - 1 - row) / (ROWS - 1))
            for row in range(ROWS) for column in range(COLUMNS)]


def sample_point_by_point(points, mesh):
    """Triangle index, height and distance to the ridge of each point, by _tessarinth_c."""
    outlines = [tuple((x, y) for x, y, _ in triangle) for triangle in mesh]
    located, heights, distances = [], [], []
    for point in points:
        # The first triangle containing the point (its boundary counts as inside).
        index = next(i for i, outline in enumerate(outlines)
                     if point_in_polygon_convex(point, outline))
        located.append(index)
        heights.append(interpolate_triangle(point, mesh[index]))
        distances.append(half_plane_distance(RIDGE, point))
    return np.array(located), np.array(heights), np.array(distances)


def sample_as_arrays(points, mesh):
    """The same, by one call of tessarinth per function over all the points."""
    # (M, 1, 2) points against (1, T, 3, 2) outlines: an (M, T) matrix.
    inside = tessarinth.point_in_polygon_convex(points[:, None, :], mesh[None, :, :, :2])
    assert inside.any(axis=1).all(), "a point off the terrain"
    located = inside.argmax(axis=1)  # the first True of each row
    heights = tessarinth.interpolate_triangle(points, mesh[located])
    distances = tessarinth.half_plane_distance(RIDGE, points)
    return located, heights, distances


def timed(sample, *args):
    """The results of sample(*args) and its shortest time of five runs, in seconds."""
    times = []
    for _ in range(5):
        start = time.perf_counter()
        results = sample(*args)
        times.append(time.perf_counter() - start)
    return results, min(times)


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def main():
    mesh = list(triangles())
    points = grid()
    arrays = np.array(points), np.array(mesh)
    (located, heights, distances), array_time = timed(sample_as_arrays, *arrays)
    reference, loop_time = timed(sample_point_by_point, points, mesh)
    if not (np.array_equal(located, reference[0]) and same_bits(heights, reference[1])
            and same_bits(distances, reference[2])):
        raise SystemExit("tessarinth and _tessarinth_c disagree")

    low, high = heights.min(), heights.max()
    level = ((heights - low) / (high - low) * (len(SHADES) - 1)).astype(int)
    shades = np.array(list(SHADES))[level]
    lines = np.where(abs(distances) < 0.06, "/", shades).reshape(ROWS, COLUMNS)  # '/': on the ridge

    print(f"Terrain of {len(mesh)} triangles, sampled at {len(points)} points")
    print(f"(shades from {low:.2f} ' ' to {high:.2f} '@'; '/' marks the ridge line)")
    print("+" + "-" * COLUMNS + "+")
    for line in lines:
        print("|" + "".join(line) + "|")
    print("+" + "-" * COLUMNS + "+")

    right, left = distances > 0, distances < 0
    peak = heights.argmax()
    print(f"points right of the ridge (south-east): {right.sum()}, "
          f"mean height {heights[right].mean():.2f}")
    print(f"points left of the ridge (north-west):  {left.sum()}, "
          f"mean height {heights[left].mean():.2f}")
    print(f"highest sample {heights[peak]:.3f}, {abs(distances[peak]):.3f} from the ridge line")
    print(f"unnormalised distance of (5, 0): {half_plane_distance(RIDGE, (5, 0), False)}"
          f" = {half_plane_distance(RIDGE, (5, 0)):.4f} x ridge length "
          f"{math.hypot(5.0, 4.0):.4f}")
    print(f"the same bits point by point with _tessarinth_c ({loop_time * 1e3:.1f} ms) "
          f"and over whole arrays with tessarinth ({array_time * 1e3:.2f} ms, "
          f"{loop_time / array_time:.0f}x faster)")


if __name__ == "__main__":
    main()
