"""Large queries, taken in the order of the index's cells: the answers of
small calls, in any layout; and the memory that a build and large queries
hold."""

import textwrap

import numpy as np
import pytest

import tessarinth
from support.bits import bit_pattern as bits  # NaN results: the one positive quiet NaN
from support.memory import UNDER_ASAN, peak_growth_kib, resident_bytes
from support.meshes import lattice_mesh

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


# --- memory -----------------------------------------------------------------------------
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
