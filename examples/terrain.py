"""A terrain of many triangles, sampled at a million points with tessarinth.TriangleMesh.

The terrain is a grid of vertices carrying heights, each grid cell split into
two counter-clockwise triangles.  A TriangleMesh indexes it once; then one
call gives the height at every point of a sampling grid, each point located
exactly (points on the shared edges and vertices go to the lowest-numbered
triangle that holds them), and one more the signed distance of every point
to a ridge line (half_plane_distance).  A Python loop over _tessarinth_c,
point by point, is the reference on a sample of the points: it finds each
point's triangle among the few around it with point_in_polygon_convex and
interpolates with interpolate_triangle, and the script checks that both give
the same triangles and the same bits.  The sampling grid's spacing is a
power of two, so that the per-call containment test, which rounds, is exact
here too.  It prints both timings, a shaded map and a few figures.  Then
rasterize makes the same heights as a raster, triangle by triangle, and the
script checks that its bits are interpolate's; with --picture PATH (and
matplotlib) it draws that raster into a PNG (docs/raster.png).

    pip install . && python examples/terrain.py [--picture docs/raster.png]
"""

import argparse
import math
import time

import numpy as np

import tessarinth
from _tessarinth_c import half_plane_distance, interpolate_triangle, point_in_polygon_convex

CELLS = 256                   # grid cells per side of the terrain: 2 * 256^2 triangles
SAMPLES = 4                   # sampling points per cell side: 1024^2 points
RIDGE = ((0.0, 0.1 * CELLS), (CELLS, 0.9 * CELLS))  # from south-west to north-east
SHADES = " .:-=+*#%@"
COLUMNS, ROWS = 64, 24        # of the map
CHECKED = 4000                # points checked against the per-call loop


def vertex_heights(x, y):
    """Heights at the grid vertices: a ridge along RIDGE with a bump on it."""
    across = np.abs(tessarinth.half_plane_distance(RIDGE, np.stack([x, y], axis=-1)))
    u = across * 5.0 / CELLS
    return np.round(10.0 * np.exp(-u * u / 2.0) + 2.0 * np.sin(x * 5.0 / CELLS)
                    + y * 2.5 / CELLS, 3)


def terrain():
    """Vertices (V, 2), triangles (T, 3) and heights (V,): two counter-clockwise
    triangles per cell, (a, b, c) and (a, c, d) from its south-west corner a."""
    side = CELLS + 1
    j, i = np.divmod(np.arange(side * side), side)  # vertex j * side + i is at (i, j)
    points = np.stack([i, j], axis=1).astype(np.float64)
    ci, cj = np.meshgrid(np.arange(CELLS), np.arange(CELLS))
    a = (cj * side + ci).ravel()
    b, c, d = a + 1, a + side + 1, a + side
    triangles = np.stack([np.stack([a, b, c], axis=1), np.stack([a, c, d], axis=1)],
                         axis=1).reshape(-1, 3)
    return points, triangles, vertex_heights(points[:, 0], points[:, 1])


def sampling_grid():
    """Points (x, y) at spacing 1 / SAMPLES, row by row from the north, west to east."""
    count = CELLS * SAMPLES
    xs = np.arange(count) / SAMPLES
    x, y = np.meshgrid(xs, xs[::-1])
    return np.stack([x, y], axis=-1).reshape(-1, 2)


def per_call(points, triangles, heights, sample):
    """Triangle index and height of each sampled point, by _tessarinth_c alone."""
    located, sampled = [], []
    for px, py in sample:
        # The triangles of the cells around the point, in increasing index:
        # only they can hold it (cell (i, j) holds triangles 2(j*CELLS + i) and +1).
        ci, cj = int(px), int(py)
        around = sorted(2 * (j * CELLS + i) + k
                        for i in (ci - 1, ci) if 0 <= i < CELLS
                        for j in (cj - 1, cj) if 0 <= j < CELLS for k in (0, 1))
        index = next(t for t in around if point_in_polygon_convex(
            (px, py), tuple(map(tuple, points[triangles[t]].tolist()))))
        corners = tuple((points[v, 0], points[v, 1], heights[v]) for v in triangles[index])
        located.append(index)
        sampled.append(interpolate_triangle((px, py), corners))
    return np.array(located), np.array(sampled)


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def draw(raster, extent, path):
    """The raster as a shaded picture, north up."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(6, 5), dpi=100)
    image = axes.imshow(raster, extent=extent, cmap="terrain", interpolation="nearest")
    figure.colorbar(image, ax=axes, label="height")
    axes.set_title(f"TriangleMesh.rasterize: {raster.shape[1]} x {raster.shape[0]} pixels")
    axes.set_xlabel("x")
    axes.set_ylabel("y")
    figure.tight_layout()
    figure.savefig(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--picture", help="draw the raster into this PNG file (matplotlib)")
    options = parser.parse_args()
    points, triangles, heights = terrain()
    query = sampling_grid()

    start = time.perf_counter()
    mesh = tessarinth.TriangleMesh(points, triangles)
    built = time.perf_counter()
    located = mesh.locate(query)
    height = mesh.interpolate(query, heights)
    distance = tessarinth.half_plane_distance(RIDGE, query)
    done = time.perf_counter()

    rng = np.random.default_rng(2026)
    chosen = rng.choice(len(query), CHECKED - 64, replace=False)
    # and points on the shared edges and vertices: the grid lines
    on_lines = np.flatnonzero((query[:, 0] % 1 == 0) | (query[:, 1] % 1 == 0))[:: 10000][:64]
    sample = np.concatenate([chosen, on_lines])
    loop_start = time.perf_counter()
    reference_triangles, reference_heights = per_call(points, triangles, heights,
                                                      query[sample].tolist())
    loop_time = time.perf_counter() - loop_start
    if not (np.array_equal(located[sample], reference_triangles)
            and same_bits(height[sample], reference_heights)):
        raise SystemExit("TriangleMesh and _tessarinth_c disagree")
    if (located < 0).any():
        raise SystemExit("a point off the terrain")

    low, high = height.min(), height.max()
    rows = height.reshape(CELLS * SAMPLES, CELLS * SAMPLES)
    across = np.abs(distance).reshape(rows.shape)
    pick_rows = np.linspace(0, rows.shape[0] - 1, ROWS).astype(int)
    pick_columns = np.linspace(0, rows.shape[1] - 1, COLUMNS).astype(int)
    level = ((rows - low) / (high - low) * (len(SHADES) - 1)).astype(int)
    shades = np.array(list(SHADES))[level[np.ix_(pick_rows, pick_columns)]]
    ridge = across[np.ix_(pick_rows, pick_columns)] < 0.012 * CELLS
    lines = np.where(ridge, "/", shades)  # '/': on the ridge

    per_point = (done - built) / len(query)
    print(f"Terrain of {len(triangles)} triangles, sampled at {len(query)} points")
    print(f"(shades from {low:.2f} ' ' to {high:.2f} '@'; '/' marks the ridge line)")
    print("+" + "-" * COLUMNS + "+")
    for line in lines:
        print("|" + "".join(line) + "|")
    print("+" + "-" * COLUMNS + "+")

    right, left = distance > 0, distance < 0
    peak = height.argmax()
    print(f"points right of the ridge (south-east): {right.sum()}, "
          f"mean height {height[right].mean():.2f}")
    print(f"points left of the ridge (north-west):  {left.sum()}, "
          f"mean height {height[left].mean():.2f}")
    print(f"highest sample {height[peak]:.3f} at {tuple(query[peak].tolist())}, "
          f"{abs(distance[peak]):.3f} from the ridge line")
    print(f"points on shared edges or vertices: "
          f"{int(((query[:, 0] % 1 == 0) | (query[:, 1] % 1 == 0)).sum())}")
    print(f"index built in {(built - start) * 1e3:.1f} ms "
          f"({mesh._index.stats()['bytes'] / 2**20:.1f} MiB); locate, interpolate and "
          f"distance of every point in {(done - built) * 1e3:.0f} ms "
          f"({per_point * 1e9:.0f} ns per point)")
    print(f"the same triangles and bits point by point with _tessarinth_c on {len(sample)} "
          f"of the points ({loop_time / len(sample) * 1e6:.1f} us per point, "
          f"{loop_time / len(sample) / per_point:.0f}x slower)")
    count = CELLS * SAMPLES
    xs = np.arange(count) / SAMPLES
    raster_start = time.perf_counter()
    raster = mesh.rasterize(xs, xs[::-1], heights)  # the sampling grid's rows, north first
    raster_time = time.perf_counter() - raster_start
    if not same_bits(raster, rows):
        raise SystemExit("rasterize and interpolate disagree")
    print(f"the same heights as a {count} x {count} raster in {raster_time * 1e3:.0f} ms "
          f"({raster_time / len(query) * 1e9:.1f} ns per pixel), the same bits")
    if options.picture:
        draw(raster, (xs[0], xs[-1], xs[0], xs[-1]), options.picture)
        print(f"the raster drawn into {options.picture}")
    print(f"unnormalised distance of ({CELLS}, 0): {half_plane_distance(RIDGE, (CELLS, 0), False)}"
          f" = {half_plane_distance(RIDGE, (CELLS, 0)):.4f} x ridge length "
          f"{math.hypot(RIDGE[1][0] - RIDGE[0][0], RIDGE[1][1] - RIDGE[0][1]):.4f}")


if __name__ == "__main__":
    main()
