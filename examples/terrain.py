"""A small terrain: locate, sample and measure points with _tessarinth_c.

The terrain is a grid of vertices carrying heights, each grid cell split
into two counter-clockwise triangles.  For every point of a sampling grid the
script finds the triangle under it (point_in_polygon_convex), samples the
height there (interpolate_triangle) and measures the point's signed distance
to a ridge line (half_plane_distance).  It prints a shaded map and a few
figures.  Standard library only:

    python examples/terrain.py
"""

import math

from _tessarinth_c import half_plane_distance, interpolate_triangle, point_in_polygon_convex

SIZE = 6                      # vertices per side of the terrain grid
RIDGE = ((0.0, 0.5), (5.0, 4.5))  # from south-west to north-east
SHADES = " .:-=+*#%@"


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


def locate(point, mesh):
    """The first triangle containing the point (its boundary counts as inside)."""
    for triangle in mesh:
        outline = tuple((x, y) for x, y, _ in triangle)
        if point_in_polygon_convex(point, outline):
            return triangle
    return None


def main():
    mesh = list(triangles())
    columns, rows = 60, 24
    extent = SIZE - 1
    samples = []  # (row, column, height, signed distance to the ridge)
    for row in range(rows):
        y = extent * (rows - 1 - row) / (rows - 1)  # north at the top
        for column in range(columns):
            x = extent * column / (columns - 1)
            triangle = locate((x, y), mesh)
            assert triangle is not None, (x, y)
            z = interpolate_triangle((x, y), triangle)
            samples.append((row, column, z, half_plane_distance(RIDGE, (x, y))))

    low = min(s[2] for s in samples)
    high = max(s[2] for s in samples)
    lines = [[" "] * columns for _ in range(rows)]
    for row, column, z, distance in samples:
        if abs(distance) < 0.06:
            lines[row][column] = "/"          # on the ridge line
        else:
            shade = int((z - low) / (high - low) * (len(SHADES) - 1))
            lines[row][column] = SHADES[shade]

    print(f"Terrain of {len(mesh)} triangles, sampled at {len(samples)} points")
    print(f"(shades from {low:.2f} ' ' to {high:.2f} '@'; '/' marks the ridge line)")
    print("+" + "-" * columns + "+")
    for line in lines:
        print("|" + "".join(line) + "|")
    print("+" + "-" * columns + "+")

    right = [s for s in samples if s[3] > 0]
    left = [s for s in samples if s[3] < 0]
    peak = max(samples, key=lambda s: s[2])
    print(f"points right of the ridge (south-east): {len(right)}, "
          f"mean height {sum(s[2] for s in right) / len(right):.2f}")
    print(f"points left of the ridge (north-west):  {len(left)}, "
          f"mean height {sum(s[2] for s in left) / len(left):.2f}")
    print(f"highest sample {peak[2]:.3f}, {abs(peak[3]):.3f} from the ridge line")
    print(f"unnormalised distance of (5, 0): {half_plane_distance(RIDGE, (5, 0), False)}"
          f" = {half_plane_distance(RIDGE, (5, 0)):.4f} x ridge length "
          f"{math.hypot(5.0, 4.0):.4f}")


if __name__ == "__main__":
    main()
