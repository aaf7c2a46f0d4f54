"""Triangle meshes for the mesh tests, the queries they are asked, and the
heights the per-call function gives over them.

Each maker returns (points, triangles): points (V, 2) as float64, triangles
(T, 3) as vertex indices.  The tests of tests/mesh/ share them, and the
mesh's fuzz harness checks its heights with per_call_heights.
"""

import numpy as np

import _tessarinth_c as tc


# --- meshes and their queries ---------------------------------------------------
def grid_mesh(size=5, flip_every=3):
    """A grid of unit squares, each split in two along alternating diagonals;
    every flip_every-th triangle listed clockwise."""
    points = np.array([(i, j) for j in range(size) for i in range(size)], dtype=np.float64)
    triangles = []
    for j in range(size - 1):
        for i in range(size - 1):
            a, b, c, d = j * size + i, j * size + i + 1, (j + 1) * size + i + 1, (j + 1) * size + i
            pair = [(a, b, c), (a, c, d)] if (i + j) % 2 else [(a, b, d), (b, c, d)]
            triangles += pair
    triangles = np.array(triangles)
    triangles[::flip_every] = triangles[::flip_every, ::-1]
    return points, triangles


def grid_queries(size=5):
    """Every vertex, every edge midpoint and the cell centres, and points beyond."""
    half = np.arange(-1, 2 * size) / 2.0
    return np.array([(x, y) for x in half for y in half])


def fan_mesh(count=24):
    """Triangles around one centre vertex, alternately oriented: the centre is
    shared by all of them and each spoke by two."""
    angles = np.linspace(0, 2 * np.pi, count, endpoint=False)
    rim = np.stack([np.cos(angles), np.sin(angles)], axis=1) * 3.0 + [0.25, -0.5]
    points = np.vstack([[[0.25, -0.5]], rim])
    triangles = np.array([(0, 1 + k, 1 + (k + 1) % count) for k in range(count)])
    triangles[1::2] = triangles[1::2, ::-1]
    return points, triangles


def fan_queries(points):
    """The centre, points along each spoke (rounded, so on or next to it), beyond."""
    centre, rim = points[0], points[1:]
    along = [centre + f * (rim - centre) for f in (0.0, 0.125, 0.3, 0.5, 0.999, 1.0, 1.5)]
    return np.concatenate(along)


def delaunay_mesh(count=150, seed=7):
    from scipy.spatial import Delaunay

    rng = np.random.default_rng(seed)
    xy = rng.uniform(-3, 5, size=(count, 2))
    tri = Delaunay(xy)
    return tri.points, tri.simplices


def delaunay_queries(points, triangles, seed=8):
    rng = np.random.default_rng(seed)
    low, high = points.min(axis=0), points.max(axis=0)
    random = rng.uniform(low - 0.5, high + 0.5, size=(200, 2))
    edges = (points[triangles[:40]] + points[np.roll(triangles[:40], 1, axis=1)]) / 2
    return np.concatenate([random, points[:40], edges.reshape(-1, 2)])


def overlapping_mesh(seed=3):
    """Random overlapping triangles, either orientation, with degenerate ones among them."""
    rng = np.random.default_rng(seed)
    points = rng.integers(-4, 5, size=(30, 2)).astype(np.float64)
    points[5] = points[4] * 2 - points[3]        # 3, 4, 5 collinear
    points[6] = [np.nan, 0.0]
    points[7] = [1.0, np.inf]
    triangles = rng.integers(0, 30, size=(60, 3))
    triangles[:4] = [(3, 4, 5), (0, 0, 1), (6, 1, 2), (7, 1, 2)]  # usable by none
    return points, triangles


def overlapping_queries():
    half = np.arange(-5, 6) / 1.25
    return np.array([(x, y) for x in half for y in half])


# The meshes that the location and the height tests both take, each with the
# maker of its queries.
# Meshes whose vertices are spread unevenly: the grid over their box
# leaves the triangles crowded in a few cells, which the index splits.
def far_vertex_mesh(count=600, far=1e6, seed=11):
    """A Delaunay triangulation of points in the unit square, and one vertex
    at (far, far) joined to each hull edge that it sees: a triangulation
    (no two triangles overlap) whose box is far larger than its data."""
    from scipy.spatial import Delaunay

    xy = np.random.default_rng(seed).random((count, 2))
    tri = Delaunay(xy)
    inner = xy.mean(axis=0)
    seen = [(a, b) for a, b in tri.convex_hull.tolist()
            if _side(xy[a], xy[b], (far, far)) * _side(xy[a], xy[b], inner) < 0]
    points = np.vstack([xy, [[far, far]]])
    fan = np.array([[a, b, count] for a, b in seen], dtype=np.int64)
    return points, np.vstack([tri.simplices, fan])


def _side(a, b, p):
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])


def cluster_mesh(count=400, width=1e-6):
    """A lattice of the unit square, one of whose squares holds a lattice
    `width` wide at its middle, the band between them triangulated: a
    triangulation (no two triangles overlap) with half of its vertices in
    a cluster.  Both lattices have the same number of points, the outer's
    first.  From about 900 points on, the band's fans are too wide for the
    proof that no two triangles overlap: the mesh is then left unproven."""
    side = max(int(round(count ** 0.5)), 4)
    outer, outer_triangles = lattice_mesh(side)
    inner, inner_triangles = lattice_mesh(side)
    m = side - 1
    i0 = m // 2  # the square (i0, i0) .. (i0 + 1, i0 + 1) holds the cluster
    corners = [i0 * side + i0, i0 * side + i0 + 1, (i0 + 1) * side + i0 + 1, (i0 + 1) * side + i0]
    kept = ~np.isin(outer_triangles, corners).all(axis=1)
    middle = (i0 + 0.5) / m
    points = np.vstack([outer / m, middle + (inner / m - 0.5) * width])
    # The inner lattice's boundary, side by side counter-clockwise, each
    # side from the corner at the start of the outer side of the same turn.
    n = side * side
    sides = [[n + i for i in range(side)], [n + j * side + m for j in range(side)],
             [n + m * side + i for i in range(m, -1, -1)], [n + j * side for j in range(m, -1, -1)]]
    band = []
    for k, run in enumerate(sides):
        p, q = corners[k], corners[(k + 1) % 4]
        band += [[p, a, b] for a, b in zip(run, run[1:])]
        band.append([p, q, run[-1]])
    triangles = np.vstack([outer_triangles[kept], inner_triangles + n, np.array(band)])
    return points, triangles


def strip_mesh(count=600, ratio=1e4, seed=13):
    """A Delaunay triangulation of points in a strip `ratio` long and 1
    wide (wide enough to keep its triangles at the subnormals' scale): long
    slivers along its hull."""
    from scipy.spatial import Delaunay

    xy = np.random.default_rng(seed).random((count, 2)) * [ratio, 1.0]
    return xy, Delaunay(xy).simplices


def uneven_queries(points, triangles, seed=14):
    """Points over the data (the first rows' box, where the triangles crowd)
    and over the whole box, the vertices and the middles of edges."""
    rng = np.random.default_rng(seed)
    data = points[: len(points) // 2]
    low, high = data.min(axis=0), data.max(axis=0)
    near = rng.uniform(low, high, size=(150, 2))
    dense = points[len(points) // 2 :]
    inner = rng.uniform(dense.min(axis=0), dense.max(axis=0), size=(100, 2))
    spread = rng.uniform(points.min(axis=0), points.max(axis=0), size=(50, 2))
    edges = (points[triangles[::7]] + points[np.roll(triangles[::7], 1, axis=1)]) / 2
    return np.concatenate([near, inner, spread, points[::5], edges.reshape(-1, 2)[:150]])


MESHES = {
    "grid with shared edges and vertices": (grid_mesh, lambda p, t: grid_queries()),
    "fan around a vertex": (fan_mesh, lambda p, t: fan_queries(p)),
    "delaunay": (delaunay_mesh, delaunay_queries),
    "overlapping and degenerate": (overlapping_mesh, lambda p, t: overlapping_queries()),
    "a vertex 10^6 times as far as the data": (far_vertex_mesh, uneven_queries),
    "a cluster 10^-6 wide in a lattice": (cluster_mesh, uneven_queries),
    "a strip 10^4 times as long as it is wide": (strip_mesh, uneven_queries),
}
UNEVEN = ("a vertex 10^6 times as far as the data", "a cluster 10^-6 wide in a lattice",
          "a strip 10^4 times as long as it is wide")


def lattice_mesh(side):
    """The corners of side x side unit squares, two triangles per square along
    alternating diagonals, the second of each pair clockwise."""
    j, i = np.divmod(np.arange((side - 1) ** 2), side - 1)
    a = j * side + i
    b, c, d = a + 1, a + side + 1, a + side
    even = ((i + j) % 2 == 0)[:, None]
    first = np.where(even, np.stack([a, b, c], 1), np.stack([a, b, d], 1))
    second = np.where(even, np.stack([a, d, c], 1), np.stack([b, d, c], 1))[:, ::-1]
    triangles = np.stack([first, second], 1).reshape(-1, 3)
    points = np.stack(np.divmod(np.arange(side * side), side)[::-1], 1).astype(np.float64)
    return points, triangles


# --- raster queries, and meshes proven apart and not ------------------------------
def raster(low, high, step):
    """Points row by row (x fastest), so that neighbours share triangles."""
    xs = np.arange(low, high + step / 2, step)
    return np.stack(np.meshgrid(xs, xs), axis=-1).reshape(-1, 2)


def with_degenerate_triangles(points, triangles):
    """The mesh, and after it triangles that contain nothing: collinear, and
    with a NaN vertex (on points of their own)."""
    extra = np.array([[np.nan, 0.0], [0.0, 0.5], [0.0, 1.5]])
    v = len(points)
    degenerate = [(0, 1, 2), (v, v + 1, v + 2), (v + 1, v + 2, 0)]
    return np.vstack([points, extra]), np.vstack([triangles, degenerate])


def wrapped_strip(turns=1.5, segments=36):
    """A band, one unit wide, wound one and a half times round the origin and
    drifting outwards: its edges match up as in a triangulation, but its last
    turn lies partly over its first."""
    angles = np.linspace(0, 2 * np.pi * turns, segments + 1)
    ring = np.stack([np.cos(angles), np.sin(angles)], axis=1)
    radius = (1 + 0.4 * angles / (2 * np.pi))[:, None]
    points = np.concatenate([radius * ring, (radius + 1) * ring])  # inner k, outer o + k
    k, o = np.arange(segments), segments + 1
    triangles = np.concatenate([np.stack([k, o + k, o + k + 1], 1),
                                np.stack([k, o + k + 1, k + 1], 1)])
    return points, triangles


def two_grids():
    """Two grids of squares, the second over the first, half a square off."""
    points, triangles = grid_mesh(4)
    return np.vstack([points, points + 0.5]), np.vstack([triangles, triangles + len(points)])


def folded_pair():
    """Two triangles on the same side of the edge they share, beside a third."""
    points = np.array([[0, 0], [4, 0], [1, 3], [3, 2], [4, 4]], dtype=np.float64)
    return points, np.array([(0, 1, 2), (1, 0, 3), (1, 4, 2)])


def split_vertex():
    """A grid whose vertex (2, 2) is given twice, each copy used by some of
    its triangles: the same points, but the edges do not match up."""
    points, triangles = grid_mesh(5)
    points = np.vstack([points, points[12]])
    triangles = triangles.copy()
    half = triangles[: len(triangles) // 2]
    half[half == 12] = len(points) - 1
    return points, triangles


# --- heights --------------------------------------------------------------------------
def per_call_heights(points, triangles, heights, query, found):
    """The heights that _tessarinth_c.interpolate_triangle gives each point of
    query (n, 2) over the triangle found for it, NaN where found is -1, one
    field after another: heights (V,) give (n,), heights (V, k) give (n, k)."""
    fields = heights if np.ndim(heights) == 2 else np.asarray(heights)[:, None]
    out = np.full((len(query), fields.shape[1]), np.nan)
    for i, ((px, py), t) in enumerate(zip(np.asarray(query).tolist(), np.asarray(found).tolist())):
        if t < 0:
            continue
        for j in range(fields.shape[1]):
            vertices = tuple((points[v, 0], points[v, 1], fields[v, j]) for v in triangles[t])
            out[i, j] = tc.interpolate_triangle((px, py), vertices)
    return out if np.ndim(heights) == 2 else out[:, 0]


# --- the stored index -----------------------------------------------------------------
# The stored index's layout (kernel/mesh_build/store.cpp): a header of 40
# bytes (magic, version, byte order, sizes, the number of fields, a zero,
# the length), then a table of 40-byte fields (a NUL-padded name of 16
# bytes, then the offset, count and element size, each 64 bits), in the
# machine's byte order.
STORED_HEADER = 40
STORED_FIELD = 40


def stored_fields(data):
    """The fields of the bytes of MeshIndex.to_bytes(): {name: (offset,
    count, size)}, and the offset of each entry of the table as
    {name: place}."""
    count = int(np.frombuffer(data, np.uint32, 1, 24)[0])
    fields, places = {}, {}
    for f in range(count):
        place = STORED_HEADER + f * STORED_FIELD
        name = bytes(data[place:place + 16]).rstrip(b"\0").decode()
        offset, many, size = np.frombuffer(data, np.uint64, 3, place + 16).tolist()
        fields[name], places[name] = (offset, many, size), place
    return fields, places
