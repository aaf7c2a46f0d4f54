"""A terrain from scattered survey points, sampled at a million points with tessarinth.TriangleMesh.

The survey is SURVEYED points scattered over the terrain's square (and its
four corners), each with a measured height.  TriangleMesh.delaunay
triangulates them exactly (repeated points count once) and indexes the
triangulation; then one call gives the height at every point of a sampling
grid, each point located exactly (points on the shared edges and vertices
go to the lowest-numbered triangle that holds them), and one more the
signed distance of every point to a ridge line (half_plane_distance).  A
Python loop over _tessarinth_c, point by point, is the reference on a sample
of the points: it tries the triangles whose boxes hold the point, lowest
index first, with point_in_polygon_convex, interpolates with
interpolate_triangle, and the script checks that both give the same
triangles and the same bits.  The survey points lie on a lattice of spacing
2^-6 and the sampling grid's spacing is 2^-2, so that the per-call
containment test, which rounds, is exact here too.  It prints the timings,
a shaded map and a few figures.  Then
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

CELLS = 256                   # the terrain's side
SURVEYED = 60000              # scattered survey points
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


def survey():
    """Survey points (V, 2) and their heights (V,): SURVEYED points at random on
    a lattice of spacing 2^-6 over the square, and its corners."""
    rng = np.random.default_rng(29)
    scattered = rng.integers(0, CELLS * 64 + 1, size=(SURVEYED, 2)) / 64
    corners = np.array([[0, 0], [CELLS, 0], [CELLS, CELLS], [0, CELLS]], dtype=np.float64)
    points = np.concatenate([corners, scattered])
    return points, vertex_heights(points[:, 0], points[:, 1])


def sampling_grid():
    """Points (x, y) at spacing 1 / SAMPLES, row by row from the north, west to east."""
    count = CELLS * SAMPLES
    xs = np.arange(count) / SAMPLES
    x, y = np.meshgrid(xs, xs[::-1])
    return np.stack([x, y], axis=-1).reshape(-1, 2)


def per_call(points, triangles, heights, sample):
    """Triangle index and height of each sampled point, by _tessarinth_c alone."""
    corners = points[triangles]                       # (T, 3, 2)
    low, high = corners.min(axis=1), corners.max(axis=1)
    located, sampled = [], []
    for px, py in sample:
        # Only the triangles whose boxes hold the point can hold it; the
        # lowest index among those that do is the answer.
        around = np.flatnonzero((low[:, 0] <= px) & (px <= high[:, 0])
                                & (low[:, 1] <= py) & (py <= high[:, 1])).tolist()
        index = next(t for t in around if point_in_polygon_convex(
            (px, py), tuple(map(tuple, corners[t].tolist()))))
        vertices = tuple((points[v, 0], points[v, 1], heights[v]) for v in triangles[index])
        located.append(index)
        sampled.append(interpolate_triangle((px, py), vertices))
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
    points, heights = survey()
    query = sampling_grid()

    start = time.perf_counter()
    mesh = tessarinth.TriangleMesh.delaunay(points)
    built = time.perf_counter()
    triangles = mesh.triangles
    located = mesh.locate(query)
    height = mesh.interpolate(query, heights)
    distance = tessarinth.half_plane_distance(RIDGE, query)
    done = time.perf_counter()

    # Points at random, and points at survey points: vertices of several
    # triangles each (coordinates on the 2^-6 lattice, keyed as integers).
    def key(xy):
        return (xy[:, 0] * 64).astype(np.int64) << 20 | (xy[:, 1] * 64).astype(np.int64)
    at_vertices = np.flatnonzero(np.isin(key(query), key(points)))
    on_vertices = at_vertices[:: max(1, len(at_vertices) // 64)][:64]
    rng = np.random.default_rng(2026)
    chosen = rng.choice(len(query), CHECKED - len(on_vertices), replace=False)
    sample = np.concatenate([chosen, on_vertices])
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
    used = len(np.unique(triangles))
    print(f"Terrain of {len(triangles)} triangles from {len(points)} scattered survey points "
          f"({len(points) - used} repeated), sampled at {len(query)} points")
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
    print(f"sampling points at survey points (shared vertices): {len(at_vertices)}")
    print(f"triangulated and indexed in {(built - start) * 1e3:.1f} ms "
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
