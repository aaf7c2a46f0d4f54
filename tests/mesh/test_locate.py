"""TriangleMesh.locate: the lowest index of a triangle that holds each point,
as rational arithmetic decides (support/oracle.py), on meshes proven apart
and not, at scales down to the subnormals and up to overflow; the filter's
exact fallback, and the index's budget on uneven meshes."""

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tessarinth
from support.bits import bit_pattern as bits  # NaN results: the one positive quiet NaN
from support.isas import mesh_exact_counts
from support.meshes import (MESHES, UNEVEN, delaunay_mesh, fan_mesh, fan_queries, folded_pair, grid_mesh,
                            lattice_mesh, per_call_heights, raster, split_vertex, two_grids,
                            with_degenerate_triangles, wrapped_strip)
from support.oracle import locate as oracle_locate
from support.shapes import nudged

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


# --- the filter and its exact fallback ---------------------------------------------
def test_the_exact_fallback_runs_only_near_edges():
    points, triangles = fan_mesh()
    mesh = tessarinth.TriangleMesh(points, triangles)
    # Well inside the triangles, far from every spoke and rim edge.
    angles = (np.arange(24) + 0.5) * 2 * np.pi / 24
    clear = np.stack([np.cos(angles), np.sin(angles)], axis=1) * 1.5 + [0.25, -0.5]
    _, counts = mesh_exact_counts(lambda: mesh.locate(clear))
    assert counts["fallbacks"] == 0 and counts["filtered"] > 0
    on_spokes = nudged(fan_queries(points), (1,))
    found, counts = mesh_exact_counts(lambda: mesh.locate(on_spokes))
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
    found, counts = mesh_exact_counts(lambda: mesh.locate(near))
    assert counts["fallbacks"] == 0
    assert np.array_equal(found, oracle_locate(points, triangles, near))
    on = nudged(spokes, (1,))
    found, counts = mesh_exact_counts(lambda: mesh.locate(on))
    assert counts["fallbacks"] > 0
    assert np.array_equal(found, oracle_locate(points, triangles, on))


# --- the index: budget and uneven meshes --------------------------------------------
# Where the triangles crowd into a few cells of the grid over the box (a far
# vertex, a cluster, a long strip), those cells are split into grids of
# their own: a query there tests a few triangles, not all of the cell's.
# The edge tests counted per point are the index's cost, on any machine.
DENSE = {  # the half of each mesh's points where its triangles crowd
    "a vertex 10^6 times as far as the data": slice(0, 2000),
    "a cluster 10^-6 wide in a lattice": slice(-2000, None),
    "a strip 10^4 times as long as it is wide": slice(0, 2000),
}


@pytest.mark.parametrize("case", UNEVEN)
def test_an_uneven_mesh_is_split_so_that_each_query_tests_few_triangles(case):
    points, triangles = MESHES[case][0](count=4000)
    mesh = tessarinth.TriangleMesh(points, triangles)
    stats = mesh._index.stats()
    assert stats["children"] > 0 and 1 <= stats["depth"] <= 8
    T, V = len(triangles), len(points)  # the memory bound of docs/mesh.md, the children's budget in
    assert stats["bytes"] <= (76 * T + 16 * V + 8 * (3 * T + 3) + 4 * (24 * T + 65536)
                              + 4 * (16 * T + 65536) + 4096)
    dense = points[DENSE[case]]
    rng = np.random.default_rng(21)
    query = rng.uniform(dense.min(axis=0), dense.max(axis=0), size=(1500, 2))
    found, counts = mesh_exact_counts(lambda: mesh.locate(query))
    # Unsplit, these take 5 to 27,000 tests a point (all of one cell's).
    assert counts["filtered"] <= 30 * len(query)
    assert np.array_equal(found, oracle_locate(points, triangles, query))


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


def test_the_memory_figure_counts_a_proven_meshs_neighbours():
    # The same triangles proven apart, and left unproven by one vertex given
    # twice (its copy, one row more, takes the vertex's place in the first
    # triangle): only the proven mesh keeps 3 T neighbours of 4 bytes each.
    points, triangles = lattice_mesh(12)
    proven = tessarinth.TriangleMesh(points, triangles)._index.stats()
    split = triangles.copy()
    split[0, 0] = len(points)
    unproven = tessarinth.TriangleMesh(np.vstack([points, points[triangles[0, 0]]]),
                                       split)._index.stats()
    assert (proven["apart"], unproven["apart"]) == (1, 0)
    count = proven["triangles"]
    extra = proven["bytes"] - unproven["bytes"]
    assert 12 * count - 16 - 128 <= extra <= 12 * count + 128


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
