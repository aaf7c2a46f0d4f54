"""tessarinth.TriangleMesh: exact location against rational arithmetic, heights by bits."""

import concurrent.futures
import copy
import math
import pathlib
import pickle
import struct
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _tessarinth_c as tc
import tessarinth
from support.bits import bit_pattern as bits  # NaN results: the one positive quiet NaN
from support.isas import MESH_ISAS, exact_counters
from support.memory import UNDER_ASAN, peak_growth_kib, resident_bytes
from support.oracle import locate as oracle_locate
from tessarinth import _core

POSITIVE_NAN = 0x7FF8000000000000



@pytest.fixture(autouse=True, scope="module", params=MESH_ISAS)
def mesh_isa(request):
    """Each instruction set whose queries this CPU can run, in turn: every
    test of this file runs once per set, with those queries in use (a
    fresh Python, as some tests start, takes the widest)."""
    previous = _core._set_isa(request.param)
    yield request.param
    _core._set_isa(previous)


# --- support ------------------------------------------------------------------
def nudged(points, ulps=(1, 2, 3)):
    """Each point, and copies moved by a few units in the last place along each axis."""
    points = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    out = [points]
    for n in ulps:
        for direction in (np.inf, -np.inf):
            for axis in (0, 1):
                moved = points.copy()
                for _ in range(n):
                    moved[:, axis] = np.nextafter(moved[:, axis], direction)
                out.append(moved)
    return np.concatenate(out)


# --- meshes ---------------------------------------------------------------------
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


MESHES = {
    "grid with shared edges and vertices": (grid_mesh, lambda p, t: grid_queries()),
    "fan around a vertex": (fan_mesh, lambda p, t: fan_queries(p)),
    "delaunay": (delaunay_mesh, delaunay_queries),
    "overlapping and degenerate": (overlapping_mesh, lambda p, t: overlapping_queries()),
}

# Scales that keep the grid's exact structure (powers of two, down to the
# subnormals) and scales that round it (the oracle decides either way).
SCALES = {
    "1": 1.0,
    "2^-1062 (subnormal)": 2.0 ** -1062,
    "1e-300": 1e-300,
    "1e300": 1e300,
    "2^1015": 2.0 ** 1015,
}


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize("case", MESHES)
def test_locate_matches_the_rational_oracle(case, scale):
    make_mesh, make_queries = MESHES[case]
    points, triangles = make_mesh()
    query = make_queries(points, triangles)
    with np.errstate(over="ignore", under="ignore", invalid="ignore"):
        points, query = points * SCALES[scale], query * SCALES[scale]
    query = nudged(query, (1, 3) if case in ("grid with shared edges and vertices",
                                             "fan around a vertex") else (1,))  # ulps at the scale
    mesh = tessarinth.TriangleMesh(points, triangles)
    found = mesh.locate(query)
    expected = oracle_locate(points, triangles, query)
    assert found.dtype == np.int64 and found.shape == (len(query),)
    # The cases are not trivial: points inside, outside and on shared boundaries.
    assert (expected >= 0).any() and (expected < 0).any()
    mismatches = np.flatnonzero(found != expected)
    assert mismatches.size == 0, [(query[i].tolist(), found[i], expected[i])
                                  for i in mismatches[:5]]


def test_shared_edges_and_vertices_give_the_lowest_index():
    points, triangles = grid_mesh(flip_every=1000)
    mesh = tessarinth.TriangleMesh(points, triangles)
    # (1, 1) is a vertex of six triangles, (0.5, 0.5) on a diagonal, (1, 0.5) on a
    # vertical edge between two cells.
    at = {(1.0, 1.0): None, (0.5, 0.5): None, (1.0, 0.5): None}
    for point in at:
        holders = [t for t in range(len(triangles)) if oracle_locate(
            points, triangles[t:t + 1], [point])[0] == 0]
        assert len(holders) >= 2
        at[point] = min(holders)
    assert mesh.locate(list(at)).tolist() == list(at.values())


@pytest.mark.parametrize("scale", [1.0, 1e-150, 1e150])
def test_a_cells_first_triangle_yields_to_a_lower_index_on_its_boundary(scale):
    """On a mesh proven apart, each cell tests first the triangle that holds
    its middle, whatever its index, and answers it for a point strictly
    inside.  A point on (or a rounding away from) its boundary may be in a
    neighbour too, and the lower index must win: here the triangles are
    numbered against their order (so the first is rarely the lowest), and
    every vertex and edge midpoint, moved by an ulp each way, is compared
    with the oracle, at scales where the filter's floor sends the signs to
    the exact evaluation (1e-150) and where the products are near overflow."""
    points, triangles = delaunay_mesh(200, seed=11)
    triangles = np.ascontiguousarray(triangles[::-1])
    points = points * scale
    mesh = tessarinth.TriangleMesh(points, triangles)
    assert mesh._index.stats()["apart"] == 1
    edges = (points[triangles] + points[np.roll(triangles, 1, axis=1)]) / 2
    query = nudged(np.concatenate([points, edges.reshape(-1, 2)]), (1,))
    found = mesh.locate(query)
    expected = oracle_locate(points, triangles, query)
    # Not trivial: many points are on edges shared by two triangles.
    assert (expected >= 0).mean() > 0.9
    mismatches = np.flatnonzero(found != expected)
    assert mismatches.size == 0, [(query[i].tolist(), found[i], expected[i])
                                  for i in mismatches[:5]]


def test_non_finite_queries_are_in_nothing():
    mesh = tessarinth.TriangleMesh(*grid_mesh())
    query = [[np.nan, 1.0], [1.0, np.nan], [np.inf, 1.0], [-np.inf, 1.0], [1.0, np.inf],
             [np.nan, np.nan], [1.0, 1.0]]
    assert mesh.locate(query).tolist() == [-1] * 6 + [mesh.locate([1.0, 1.0])]


def test_unusable_triangles_contain_nothing_but_keep_their_indices():
    points = np.array([[0, 0], [4, 0], [0, 4], [2, 2], [np.nan, 1], [1, np.inf]], dtype=float)
    triangles = [(0, 3, 1), (1, 2, 3), (0, 0, 2), (4, 0, 1), (5, 0, 1), (0, 1, 2)]
    mesh = tessarinth.TriangleMesh(points, triangles)
    # (0, 3, 1) has (0, 0), (2, 2) and (4, 0): not collinear.  (1, 2, 3) is:
    # (4, 0), (0, 4), (2, 2).  The rest but the last are degenerate or non-finite.
    assert mesh.locate([[2, 1], [2, 2], [1, 2.5], [0.5, 0.5]]).tolist() == [0, 0, 5, 0]
    assert mesh._index.stats()["usable"] == 2


# --- raster queries, on meshes proven apart and not -----------------------------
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


# Meshes, each with its raster of queries (on vertices and edges where the
# mesh has them on the raster), the ulps it is also moved by, and whether
# the build proves the mesh apart.
RASTERS = {
    "grid, both orientations": (lambda: grid_mesh(5), (-0.5, 4.5, 1 / 4), (1,), True),
    "grid with degenerate triangles": (lambda: with_degenerate_triangles(*grid_mesh(5)),
                                       (-0.5, 4.5, 1 / 4), (), True),
    "fan around a vertex": (fan_mesh, (-3, 3.5, 1 / 4), (), True),
    "delaunay": (delaunay_mesh, (-3.5, 5.5, 1 / 3), (), True),
    "band wound past its start": (wrapped_strip, (-2.75, 2.75, 1 / 8), (), False),
    "two grids, one over the other": (two_grids, (-0.5, 4, 1 / 4), (1,), False),
    "two triangles folded over an edge": (folded_pair, (-0.5, 4.5, 1 / 8), (), False),
    "a vertex given twice": (split_vertex, (-0.5, 4.5, 1 / 4), (1,), False),
}


@pytest.mark.parametrize("case", RASTERS)
def test_raster_queries_give_the_lowest_index(case):
    make_mesh, (low, high, step), ulps, apart = RASTERS[case]
    points, triangles = make_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    assert mesh._index.stats()["apart"] == int(apart)
    # Each copy of the raster, moved by an ulp or not, is in raster order.
    query = nudged(raster(low, high, step), ulps)
    found = mesh.locate(query)
    expected = oracle_locate(points, triangles, query)
    assert (expected >= 0).mean() > 0.3 and (expected < 0).any()
    mismatches = np.flatnonzero(found != expected)
    assert mismatches.size == 0, [(query[i].tolist(), found[i], expected[i])
                                  for i in mismatches[:5]]
    heights = np.random.default_rng(4).normal(size=len(points))
    result = mesh.interpolate(query, heights)
    inside = found >= 0
    assert np.array_equal(
        bits(result[inside]),
        bits(per_call_heights(points, triangles, heights, query[inside], found[inside])))


def test_the_order_of_the_points_changes_no_answer():
    """A raster query of a proven mesh, off the edges (where points are
    answered by the first triangle of their cell, its neighbour or the rest
    of the cell), and the same points shuffled."""
    points, triangles = lattice_mesh(40)
    mesh = tessarinth.TriangleMesh(points, triangles)
    assert mesh._index.stats()["apart"] == 1
    query = raster(0, 39, 1 / 8) + [0.013, 0.029]
    shuffle = np.random.default_rng(2).permutation(len(query))
    in_order = mesh.locate(query)
    assert np.array_equal(in_order[shuffle], mesh.locate(query[shuffle]))
    assert (in_order >= 0).mean() > 0.9


# --- heights ----------------------------------------------------------------------
def per_call_heights(points, triangles, heights, query, found):
    out = []
    for (px, py), t in zip(query.tolist(), found.tolist()):
        if t < 0:
            out.append(math.nan)
            continue
        vertices = tuple((points[v, 0], points[v, 1], heights[v]) for v in triangles[t])
        out.append(tc.interpolate_triangle((px, py), vertices))
    return np.array(out)


@pytest.mark.parametrize("case", MESHES)
def test_interpolate_is_the_per_call_function_bit_for_bit(case):
    make_mesh, make_queries = MESHES[case]
    points, triangles = make_mesh()
    query = nudged(make_queries(points, triangles), (1,))
    rng = np.random.default_rng(11)
    heights = rng.normal(size=len(points)) * 10.0 ** rng.integers(-5, 6, size=len(points))
    heights[:3] = [np.inf, -0.0, np.nan]  # non-finite heights flow through the formula
    mesh = tessarinth.TriangleMesh(points, triangles)
    found = mesh.locate(query)
    result = mesh.interpolate(query, heights)
    expected = per_call_heights(points, triangles, heights, query, found)
    missing = found < 0
    assert missing.any() and not missing.all()
    assert np.array_equal(bits(result[~missing]), bits(expected[~missing]))
    assert (bits(result[missing]) == POSITIVE_NAN).all()


def test_several_fields_share_one_location():
    points, triangles = delaunay_mesh()
    query = delaunay_queries(points, triangles)
    rng = np.random.default_rng(5)
    fields = rng.normal(size=(len(points), 5))
    fields[7, 2] = -np.inf
    mesh = tessarinth.TriangleMesh(points, triangles)
    together = mesh.interpolate(query, fields)
    assert together.shape == (len(query), 5)
    for j in range(5):
        alone = mesh.interpolate(query, np.ascontiguousarray(fields[:, j]))
        assert np.array_equal(bits(together[:, j]), bits(alone))
    # Leading dimensions carry through; k = 0 is an empty last axis.
    grid = query[:60].reshape(3, 4, 5, 2)
    assert mesh.interpolate(grid, fields).shape == (3, 4, 5, 5)
    assert mesh.interpolate(grid, np.empty((len(points), 0))).shape == (3, 4, 5, 0)
    assert mesh.locate(grid).shape == (3, 4, 5)


def test_single_points_and_empty_queries():
    points, triangles = grid_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    heights = np.arange(len(points), dtype=float)
    assert isinstance(mesh.locate([0.5, 0.25]), np.int64)
    assert isinstance(mesh.interpolate([0.5, 0.25], heights), np.float64)
    assert mesh.interpolate([0.5, 0.25], heights[:, None] * [1, 2]).shape == (2,)
    assert mesh.locate(np.empty((0, 2))).shape == (0,)
    assert mesh.interpolate(np.empty((0, 2)), heights).shape == (0,)
    # ints and float32 are converted like the ufuncs' inputs
    assert (mesh.locate(np.array([[1, 1]], dtype=np.int32)).tolist()
            == mesh.locate([[1.0, 1.0]]).tolist())


@pytest.mark.parametrize("triangles", [np.empty((0, 3), dtype=np.int64), [[0, 1, 1], [2, 2, 2]]],
                         ids=["no triangles", "only degenerate ones"])
def test_a_mesh_without_usable_triangles_contains_nothing(triangles):
    """Whole blocks of points too (37: blocks of 16 and a tail), one field
    and several: the queries never read a triangle of such a mesh."""
    mesh = tessarinth.TriangleMesh([[0, 0], [1, 0], [0, 1]], triangles)
    assert mesh.locate([[0, 0], [0.2, 0.2]]).tolist() == [-1, -1]
    query = np.random.default_rng(3).random((37, 2))
    assert (mesh.locate(query) == -1).all()
    assert (bits(mesh.interpolate([[0.2, 0.2]], [1, 2, 3])) == POSITIVE_NAN).all()
    assert (bits(mesh.interpolate(query, [1, 2, 3])) == POSITIVE_NAN).all()
    assert (bits(mesh.interpolate(query, [[1, 4], [2, 5], [3, 6]])) == POSITIVE_NAN).all()


# --- the filter and its exact fallback ---------------------------------------------
def counted(call):
    before = exact_counters("mesh")
    result = call()
    after = exact_counters("mesh")
    return result, {k: after[k] - before[k] for k in after}


def test_the_exact_fallback_runs_only_near_edges():
    points, triangles = fan_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    # Well inside the triangles, far from every spoke and rim edge.
    angles = (np.arange(24) + 0.5) * 2 * np.pi / 24
    clear = np.stack([np.cos(angles), np.sin(angles)], axis=1) * 1.5 + [0.25, -0.5]
    _, counts = counted(lambda: mesh.locate(clear))
    assert counts["fallbacks"] == 0 and counts["filtered"] > 0
    on_spokes = nudged(fan_queries(points), (1,))
    found, counts = counted(lambda: mesh.locate(on_spokes))
    assert counts["fallbacks"] > 0
    assert np.array_equal(found, oracle_locate(points, triangles, on_spokes))


def test_a_small_triangle_in_a_wide_box_is_decided_by_each_point():
    # Each triangle's first screen uses bounds that hold for the whole box of
    # the mesh, here a million times its size: points within about 1e-10 of
    # an edge of the fan pass it undecided, the filter of the point decides
    # those 1e-13 away without the exact sign, and those on or an ulp off
    # the spokes need the exact sign; all agree with the oracle.
    fan, triangles = fan_mesh()
    fan = fan * 1e-6
    points = np.vstack([fan, [[1e6, 1e6], [1e6 + 1, 1e6], [1e6, 1e6 + 1]]])
    triangles = np.vstack([triangles, [[len(fan), len(fan) + 1, len(fan) + 2]]])
    mesh = tessarinth.TriangleMesh(points, triangles)
    spokes = fan_queries(fan)
    # Moved across the lines of the spokes and rim edges (at multiples of
    # 7.5 degrees), never along one.
    near = np.concatenate([spokes + offset for offset in ([1e-13, 3.7e-14], [-1e-13, -3.7e-14],
                                                          [3.7e-14, -1e-13], [-3.7e-14, 1e-13])])
    found, counts = counted(lambda: mesh.locate(near))
    assert counts["fallbacks"] == 0
    assert np.array_equal(found, oracle_locate(points, triangles, near))
    on = nudged(spokes, (1,))
    found, counts = counted(lambda: mesh.locate(on))
    assert counts["fallbacks"] > 0
    assert np.array_equal(found, oracle_locate(points, triangles, on))


# --- the index: budget and uneven meshes --------------------------------------------
def test_many_large_overlapping_triangles_stay_within_the_budget():
    rng = np.random.default_rng(4)
    count = 1000
    far = rng.uniform(-1, 1, size=(count, 2)) + [[100, 0]]
    points = np.vstack([[[-100, -100], [0, 100]], far])
    # Every triangle spans the whole box: a grid cell per triangle would need
    # about count^2 entries.
    triangles = np.stack([np.zeros(count, int), np.ones(count, int), 2 + np.arange(count)], axis=1)
    mesh = tessarinth.TriangleMesh(points, triangles)
    stats = mesh._index.stats()
    assert stats["coarsened"] > 0
    assert stats["references"] <= 24 * count + 65536
    assert stats["bytes"] <= 64 * count + 8 * (3 * count + 1) + 4 * (24 * count + 65536) + 4096
    query = rng.uniform(-100, 100, size=(12, 2))
    assert np.array_equal(mesh.locate(query), oracle_locate(points, triangles, query))


def test_a_dense_cluster_beside_huge_triangles():
    rng = np.random.default_rng(9)
    from scipy.spatial import Delaunay

    cluster = rng.uniform(0, 1e-6, size=(200, 2))
    xy = np.vstack([cluster, [[-1e6, -1e6], [1e6, -1e6], [0, 1e6]]])
    tri = Delaunay(xy)
    mesh = tessarinth.TriangleMesh(tri.points, tri.simplices)
    query = np.vstack([rng.uniform(0, 1e-6, size=(100, 2)), rng.uniform(-1e6, 1e6, size=(50, 2))])
    assert np.array_equal(mesh.locate(query), oracle_locate(tri.points, tri.simplices, query))


@settings(max_examples=40, deadline=None)
@given(st.data())
def test_random_small_meshes(data):
    coordinate = st.integers(-6, 6).map(lambda v: v / 2.0) | st.sampled_from(
        [0.1, -0.3, 1 / 3, 1e-300, 5e-324, 2.5000000000000004])
    points = np.array(data.draw(st.lists(st.tuples(coordinate, coordinate), min_size=3,
                                         max_size=9)))
    index = st.integers(0, len(points) - 1)
    triangles = np.array(data.draw(st.lists(st.tuples(index, index, index), min_size=1,
                                            max_size=8))).reshape(-1, 3)
    query = np.array(data.draw(st.lists(st.tuples(coordinate, coordinate), min_size=1,
                                        max_size=12)))
    query = np.concatenate([query, points, nudged(points, (1,))])
    mesh = tessarinth.TriangleMesh(points, triangles)
    assert np.array_equal(mesh.locate(query), oracle_locate(points, triangles, query))


# --- bad input ----------------------------------------------------------------------
POINTS = [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]
TRIANGLES = [[0, 1, 2], [1, 3, 2]]

BAD_MESHES = {
    # points
    "points of three columns": (np.zeros((4, 3)), TRIANGLES, ValueError,
                                r"points must have shape \(V, 2\), got shape \(4, 3\)"),
    "points flat": (np.zeros(8), TRIANGLES, ValueError, r"points must have shape \(V, 2\)"),
    "two points": (POINTS[:2], [[0, 1, 1]], ValueError,
                   "a mesh needs at least three points, got 2"),
    "complex points": (np.array(POINTS) * 1j, TRIANGLES, TypeError, "complex128"),
    "points as strings": ([["a", "b"]] * 4, TRIANGLES, TypeError, "real numbers"),
    # triangles
    "float indices": (POINTS, np.array(TRIANGLES, dtype=float), TypeError,
                      "integer vertex indices.*float64"),
    "bool indices": (POINTS, np.ones((2, 3), dtype=bool), TypeError, "integer vertex indices"),
    "triangles of two columns": (POINTS, [[0, 1], [1, 2]], ValueError,
                                 r"triangles must have shape \(T, 3\), got shape \(2, 2\)"),
    "triangles flat": (POINTS, [0, 1, 2], ValueError, r"triangles must have shape \(T, 3\)"),
    "index past the last point": (POINTS, [[0, 1, 2], [1, 4, 2]], ValueError,
                                  r"triangle 1 has vertex indices \[1, 4, 2\], but points has 4 "
                                  r"rows: each index must be in 0 \.\. 3"),
    "negative index": (POINTS, [[0, 1, 2], [0, 1, 2], [-1, 1, 2]], ValueError,
                       r"triangle 2 has vertex indices \[-1, 1, 2\]"),
    "huge unsigned index": (POINTS, np.array([[0, 1, 2**63 + 5]], dtype=np.uint64), ValueError,
                            r"triangle 0 has vertex indices \[0, 1, 9223372036854775813\]"),
}


@pytest.mark.parametrize("case", BAD_MESHES)
def test_bad_meshes_are_refused_by_name(case):
    points, triangles, error, message = BAD_MESHES[case]
    points_before, triangles_before = copy.deepcopy(points), copy.deepcopy(triangles)
    with pytest.raises(error, match=message):
        tessarinth.TriangleMesh(points, triangles)
    assert np.array_equal(np.asarray(points), np.asarray(points_before))  # changes nothing
    assert np.array_equal(np.asarray(triangles), np.asarray(triangles_before))


MESH = tessarinth.TriangleMesh(POINTS, TRIANGLES)

BAD_QUERIES = {
    "query of three columns": (lambda: MESH.locate(np.zeros((5, 3))), ValueError,
                               r"query must have shape \(\.\.\., 2\), got shape \(5, 3\)"),
    "scalar query": (lambda: MESH.locate(1.0), ValueError, r"query must have shape"),
    "complex query": (lambda: MESH.locate([[1j, 0]]), TypeError, "query must be an array of real"),
    "string query": (lambda: MESH.interpolate(["ab"], [0, 1, 2, 3]), TypeError, "query"),
    "heights too short": (lambda: MESH.interpolate([[0, 0]], [0, 1, 2]), ValueError,
                          r"heights must have shape \(4,\) or \(4, k\), one row per point of the "
                          r"mesh, got shape \(3,\)"),
    "heights of three dimensions": (lambda: MESH.interpolate([[0, 0]], np.zeros((4, 1, 1))),
                                    ValueError, r"heights must have shape \(4,\)"),
    "complex heights": (lambda: MESH.interpolate([[0, 0]], np.zeros(4) * 1j), TypeError,
                        "heights must be an array of real numbers"),
    # The native index guards itself (it is importable on its own), with short
    # errors: the user's messages are TriangleMesh's (tests/mesh/test_mesh_entry.py).
    "native: points of one column": (lambda: _core.MeshIndex(np.zeros((4, 1)), TRIANGLES),
                                     ValueError, r"MeshIndex: points must have shape \(V, 2\)"),
    "native: bad index": (lambda: _core.MeshIndex(np.zeros((4, 2)), np.array([[0, 1, 9]])),
                          ValueError, "MeshIndex: triangle 0 has an index outside the points"),
    "native: float indices": (lambda: _core.MeshIndex(np.zeros((4, 2)), [[0.0, 1.0, 2.0]]),
                              TypeError, None),
    "native: missing argument": (lambda: _core.MeshIndex(np.zeros((4, 2))), TypeError, None),
    "native: query of one column": (lambda: MESH._index.locate(np.zeros((3, 1))), ValueError,
                                    r"MeshIndex: query must have shape \(\.\.\., 2\)"),
    "native: heights of another mesh": (lambda: MESH._index.interpolate(np.zeros((3, 2)),
                                                                        np.zeros(5)),
                                        ValueError, "MeshIndex: heights must have shape"),
    "native: object query": (lambda: MESH._index.locate(np.array([[object(), 1]])), TypeError,
                             None),
}


@pytest.mark.parametrize("case", BAD_QUERIES)
def test_bad_queries_raise_clear_errors(case):
    call, error, message = BAD_QUERIES[case]
    with pytest.raises(error, match=message):
        call()


def test_the_mesh_keeps_its_own_copies():
    points, triangles = np.array(POINTS), np.array(TRIANGLES)
    mesh = tessarinth.TriangleMesh(points, triangles)
    before = mesh.locate([[0.25, 0.25], [0.75, 0.75]]).tolist()
    points += 10
    triangles[:] = 0
    assert mesh.locate([[0.25, 0.25], [0.75, 0.75]]).tolist() == before == [0, 1]
    with pytest.raises(ValueError):
        mesh.points[0, 0] = 1.0  # read-only
    assert mesh.triangles.dtype == np.int64 and mesh.points.dtype == np.float64


# --- threads, pickling, dask --------------------------------------------------------
def test_threads_query_one_mesh_at_once():
    points, triangles = delaunay_mesh(count=400)
    mesh = tessarinth.TriangleMesh(points, triangles)
    rng = np.random.default_rng(1)
    query = rng.uniform(-3, 5, size=(8, 20000, 2))
    heights = rng.normal(size=len(points))
    expected = [mesh.interpolate(q, heights) for q in query]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda q: mesh.interpolate(q, heights), query))
    for result, reference in zip(results, expected):
        assert np.array_equal(bits(result), bits(reference))


def test_pickles_and_copies():
    points, triangles = delaunay_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    query = delaunay_queries(points, triangles)
    for clone in (pickle.loads(pickle.dumps(mesh)), copy.deepcopy(mesh), copy.copy(mesh)):
        assert isinstance(clone, tessarinth.TriangleMesh)
        assert np.array_equal(clone.locate(query), mesh.locate(query))
        assert np.array_equal(clone.triangles, mesh.triangles)
    with pytest.raises(TypeError):
        pickle.dumps(mesh._index)  # the native index is rebuilt, never pickled
    assert "150 points" in repr(mesh)


def test_dask_query_gives_a_lazy_result():
    da = pytest.importorskip("dask.array")
    points, triangles = delaunay_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    query = delaunay_queries(points, triangles)
    fields = np.random.default_rng(3).normal(size=(len(points), 3))
    lazy_query = da.from_array(query.reshape(-1, 2, 2), chunks=(37, 1, 1))
    located = mesh.locate(lazy_query)
    heights = mesh.interpolate(lazy_query, fields[:, 0])
    several = mesh.interpolate(lazy_query, fields)
    assert all(isinstance(r, da.Array) for r in (located, heights, several))
    assert located.shape == (len(query) // 2, 2) and several.shape == (len(query) // 2, 2, 3)
    assert np.array_equal(located.compute(), mesh.locate(query.reshape(-1, 2, 2)))
    assert np.array_equal(bits(heights.compute()), bits(mesh.interpolate(query.reshape(-1, 2, 2),
                                                                         fields[:, 0])))
    assert np.array_equal(bits(several.compute()), bits(mesh.interpolate(query.reshape(-1, 2, 2),
                                                                         fields)))
    with pytest.raises(ValueError, match="query must have shape"):
        mesh.locate(da.zeros((4, 3), chunks=2))


@pytest.fixture(scope="module")
def client(request):
    distributed = pytest.importorskip("distributed")
    # Loopback only, no dashboard (see test_dask.py).
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, worker_dashboard_address=None,
        scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"})
    request.addfinalizer(cluster.close)
    client = distributed.Client(cluster, timeout=60)
    request.addfinalizer(client.close)
    return client


def test_dask_on_a_cluster_of_processes(client):
    import dask.array as da

    points, triangles = delaunay_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    query = delaunay_queries(points, triangles)
    heights = np.random.default_rng(6).normal(size=len(points))
    lazy = mesh.interpolate(da.from_array(query, chunks=(50, 2)), heights)
    result = client.compute(lazy).result(timeout=60)
    assert np.array_equal(bits(result), bits(mesh.interpolate(query, heights)))
    assert any(client.run(lambda: "tessarinth._core" in sys.modules).values())


# --- the fuzzer's corpus ------------------------------------------------------------
FUZZ = pathlib.Path(__file__).resolve().parents[1] / "fuzz"
MESH_INPUTS = sorted((FUZZ / "corpus_mesh").glob("*")) + sorted(
    (FUZZ / "regressions").glob("mesh-*"))


@pytest.mark.parametrize("path", MESH_INPUTS, ids=lambda p: f"{p.parent.name}/{p.name[:18]}")
def test_replay_mesh_fuzz_inputs(path):
    pytest.importorskip("atheris", reason="atheris has wheels for x86-64 Linux only")
    import fuzz.fuzz_mesh as harness

    harness.one_input(path.read_bytes())


def test_positive_nan_is_the_quiet_one():
    assert struct.unpack("<Q", struct.pack("<d", float("nan")))[0] == POSITIVE_NAN


# --- types ----------------------------------------------------------------------------
TYPED_CALLER = """
import numpy as np
from numpy.typing import NDArray

import tessarinth
from tessarinth import TriangleMesh

mesh = TriangleMesh([[0, 0], [1, 0], [0, 1]], np.array([[0, 1, 2]]))
where: NDArray[np.int64] = mesh.locate(np.array([[0.25, 0.25]]))
height: NDArray[np.float64] = mesh.interpolate([[0.25, 0.25]], [0.0, 1.0, 2.0])
fields: NDArray[np.float64] = tessarinth.TriangleMesh(mesh.points, mesh.triangles).interpolate(
    [[0.1, 0.1]], np.ones((3, 4)))
print(where.tolist(), height.tolist(), fields.shape)
"""

MISTYPED_CALLER = TYPED_CALLER + """
wrong: NDArray[np.float64] = mesh.locate([[0, 0]])
mesh.interpolate([[0, 0]])
"""


def run_mypy(directory, source):
    import subprocess

    (directory / "caller.py").write_text(source)
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--show-error-codes",
         "--no-error-summary", "caller.py"],
        cwd=directory, capture_output=True, text=True, timeout=300)


def test_stubs_type_check_a_caller_under_mypy_strict(tmp_path):
    good = run_mypy(tmp_path, TYPED_CALLER)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = run_mypy(tmp_path, MISTYPED_CALLER)
    assert bad.returncode == 1
    codes = sorted(line.rsplit("[", 1)[-1] for line in bad.stdout.splitlines())
    assert codes == ["assignment]", "call-arg]"], bad.stdout


# --- the documentation ------------------------------------------------------------------
def test_the_page_and_the_docstrings_run_as_written():
    import doctest

    import tessarinth._mesh

    page = pathlib.Path(__file__).resolve().parents[2] / "docs" / "mesh.md"
    result = doctest.testfile(str(page), module_relative=False)
    assert result.attempted > 10 and result.failed == 0
    result = doctest.testmod(tessarinth._mesh)
    assert result.attempted > 5 and result.failed == 0


# --- large queries, taken in the order of the index's cells -----------------------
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


LARGE_SIDE = 440  # vertices along each side of the large lattice


@pytest.fixture(scope="module")
def large_lattice():
    points, triangles = lattice_mesh(LARGE_SIDE)
    mesh = tessarinth.TriangleMesh(points, triangles)
    # Large enough (more than the caches hold) that large queries are sorted.
    assert mesh._index.stats()["bytes"] > 40 * 2**20
    return mesh


def lattice_query(count, order, seed=5):
    """Half-integer points over the lattice and beyond (vertices, edges,
    diagonals), with NaN and infinite ones, in random or raster order."""
    rng = np.random.default_rng(seed)
    query = rng.integers(-4, 2 * (LARGE_SIDE + 3), (count, 2)) / 2.0
    query[rng.random(count) < 0.01, 0] = np.nan
    query[rng.random(count) < 0.01, 1] = -np.inf
    raster = np.stack(np.divmod(np.arange(count), 800)[::-1], 1) / 2.0 % LARGE_SIDE
    if order == "raster":
        return raster
    if order == "raster, then random":
        query[: count // 2] = raster[: count // 2]
    return query


def in_small_calls(call, query):
    """The call on slices of 1000 points, too few to be sorted."""
    parts = [call(query[i:i + 1000]) for i in range(0, len(query), 1000)]
    return np.concatenate(parts) if parts else call(query)


@pytest.mark.parametrize("count", [1023, 1024, 65536, 65537, 140000])
@pytest.mark.parametrize("order", ["random", "raster", "raster, then random"])
def test_large_queries_give_the_answers_of_small_ones(large_lattice, count, order):
    mesh = large_lattice
    query = lattice_query(count, order)
    found = mesh.locate(query)
    np.testing.assert_array_equal(found, in_small_calls(mesh.locate, query))
    assert (found >= 0).mean() > 0.9
    assert (found[~np.isfinite(query).all(axis=1)] == -1).all()
    rng = np.random.default_rng(6)
    for heights in (rng.random(len(mesh.points)), rng.random((len(mesh.points), 3))):
        expected = in_small_calls(lambda q: mesh.interpolate(q, heights), query)
        assert (bits(mesh.interpolate(query, heights)) == bits(expected)).all()


@pytest.mark.parametrize("layout", ["strided", "fortran", "leading axes"])
def test_large_queries_of_any_layout(large_lattice, layout):
    mesh = large_lattice
    query = lattice_query(70000, "random", seed=9)
    expected = in_small_calls(mesh.locate, query)
    if layout == "strided":
        wide = np.zeros((len(query), 5))
        wide[:, 1:4:2] = query
        given = wide[:, 1:4:2]
    elif layout == "fortran":
        given = np.asfortranarray(query)
    else:
        given = query.reshape(7, 10000, 2)
    assert not given.flags.c_contiguous or layout == "leading axes"
    np.testing.assert_array_equal(mesh.locate(given).reshape(-1), expected)
    heights = np.arange(len(mesh.points), dtype=np.float64)
    z = mesh.interpolate(given, heights).reshape(-1)
    assert (bits(z) == bits(in_small_calls(lambda q: mesh.interpolate(q, heights), query))).all()


# The meshes of the build's peak memory: random points jittered from a grid
# and cut into triangles (a proven mesh of similar triangles), and long
# overlapping slivers across the whole box (the grid coarsened to keep its
# entries within their budget).
PEAK_MESHES = {
    "similar triangles": """
        side = 400
        rng = np.random.default_rng(5)
        xs, ys = np.meshgrid(np.arange(side), np.arange(side))
        points = np.stack([xs.ravel(), ys.ravel()], 1) + rng.uniform(-0.3, 0.3, (side * side, 2))
        k = (ys[:-1, :-1] * side + xs[:-1, :-1]).ravel()
        triangles = np.concatenate([np.stack([k, k + 1, k + side + 1], 1),
                                    np.stack([k, k + side + 1, k + side], 1)])
        """,
    "long overlapping slivers": """
        rng = np.random.default_rng(6)
        count = 400000
        points = rng.random((3 * count, 2)) * [1000, 1]
        points[0::3, 0] = 0
        points[1::3, 0] = 1000
        triangles = np.arange(3 * count).reshape(count, 3)
        """,
}


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer's allocator keeps freed memory")
@pytest.mark.parametrize("case", PEAK_MESHES)
def test_a_build_holds_at_most_twice_the_memory_bound(case):
    """While it is built, an index holds at most about twice the bound on the
    finished index, 196 T + 16 V + 262,144 bytes; beside it, the mesh keeps its own
    copies of the points and the triangles (16 V + 24 T bytes)."""
    prepare = "import numpy as np, tessarinth\n" + textwrap.dedent(PEAK_MESHES[case])
    prepare += "\ntriangles = triangles.astype(np.int64)\n"
    growth = peak_growth_kib(prepare, "mesh = tessarinth.TriangleMesh(points, triangles)\n") * 1024
    namespace = {"np": np}
    exec(textwrap.dedent(PEAK_MESHES[case]), namespace)
    v, t = len(namespace["points"]), len(namespace["triangles"])
    bound = 196 * t + 16 * v + 262144
    assert growth <= 2 * bound + 16 * v + 24 * t, (growth / 2**20, bound / 2**20)


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer's allocator keeps freed memory")
def test_large_queries_keep_no_memory(large_lattice):
    mesh = large_lattice
    query = lattice_query(140000, "random", seed=11)
    heights = np.ones(len(mesh.points))
    for _ in range(3):  # warm up the allocator
        mesh.locate(query), mesh.interpolate(query, heights)
    before = resident_bytes()
    for _ in range(40):
        mesh.locate(query)
        mesh.interpolate(query, heights)
    growth = resident_bytes() - before
    # The scratch is 1.75 MiB a call and each result 1.1 MiB: anything
    # kept per call would add that much forty times.
    assert growth < 4 * 2**20, f"{growth / 2**20:.1f} MiB more after 40 calls"
