"""TriangleMesh.rasterize: bit for bit interpolate on the pixel centres, for
increasing, decreasing and irregular axes, one field and several, centres on
vertices and edges, with max_edge as the mesh without those triangles, with
outside="nearest", on threads and in lazy dask tiles."""

import numpy as np
import pytest

import tessarinth
from support.bits import bit_pattern as bits
from support.meshes import MESHES, delaunay_mesh, grid_mesh, lattice_mesh
from support.model import CANONICAL_NAN_BITS
from support.published import published

PUBLISHED = published()


def centres(x, y):
    return np.stack(np.meshgrid(x, y), -1)


def heights_for(points, fields, seed=3):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=(len(points), fields)) * 10.0 ** rng.integers(-3, 4, size=(len(points), 1))
    z[:2] = [[-0.0] * fields, [np.inf] * fields]  # non-finite heights flow through the formula
    return z[:, 0] if fields == 1 else z


def finite_box(points):
    finite = points[np.isfinite(points).all(axis=1)]
    low, high = finite.min(axis=0), finite.max(axis=0)
    pad = (high - low) * 0.1 + 0.5
    return low - pad, high + pad


def axis(kind, low, high, count, rng):
    """Pixel centres over [low, high] of the kind named."""
    if kind == "increasing":
        return np.linspace(low, high, count)
    if kind == "decreasing":
        return np.linspace(high, low, count)
    if kind == "irregular":  # uneven steps, sorted
        return np.sort(rng.uniform(low, high, count))
    if kind == "nearly uniform":  # even to within 1/100 of a step: the column model misses by one
        step = (high - low) / (count - 1)
        return np.linspace(low, high, count) + rng.uniform(-0.01, 0.01, count) * step
    if kind == "irregular decreasing":
        return np.sort(rng.uniform(low, high, count))[::-1].copy()
    raise AssertionError(kind)


AXES = [("increasing", "increasing"), ("decreasing", "increasing"),
        ("increasing", "decreasing"), ("irregular", "irregular"),
        ("irregular decreasing", "increasing"), ("nearly uniform", "nearly uniform")]


@pytest.mark.parametrize("case", MESHES)
@pytest.mark.parametrize("kinds", AXES, ids="/".join)
@pytest.mark.parametrize("fields", [1, 3])
def test_raster_is_interpolate_on_the_centres(case, kinds, fields):
    points, triangles = MESHES[case][0]()
    low, high = finite_box(points)
    if case.startswith("a vertex 10^6"):  # the data, not the far vertex's reach
        low, high = np.array([-0.5, -0.5]), np.array([1.5, 1.5])
    rng = np.random.default_rng(5)
    x = axis(kinds[0], low[0], high[0], 61, rng)
    y = axis(kinds[1], low[1], high[1], 47, rng)
    z = heights_for(points, fields)
    mesh = tessarinth.TriangleMesh(points, triangles)
    raster = mesh.rasterize(x, y, z)
    expected = mesh.interpolate(centres(x, y), z)
    assert raster.shape == expected.shape == (len(y), len(x)) + ((fields,) if fields > 1 else ())
    assert np.array_equal(bits(raster), bits(expected))
    inside = ~np.isnan(expected if fields == 1 else expected[..., 0])
    assert inside.any() and not inside.all()  # the raster reaches beyond the mesh


@pytest.mark.parametrize("step", [1.0, 0.5, 0.25, 1 / 3])
@pytest.mark.parametrize("flip", [False, True])
def test_centres_on_vertices_and_edges(step, flip):
    # Every vertex of the lattice and every point of its edges at these
    # steps is a pixel centre; the exact signs decide them as a query does.
    points, triangles = lattice_mesh(6)
    grid_points, grid_triangles = grid_mesh(6)
    x = np.arange(-1.0, 6.0 + step / 2, step)
    y = x[::-1].copy() if flip else x
    for p, t in ((points, triangles), (grid_points, grid_triangles)):
        mesh = tessarinth.TriangleMesh(p, t)
        z = heights_for(p, 1)
        assert np.array_equal(bits(mesh.rasterize(x, y, z)),
                              bits(mesh.interpolate(centres(x, y), z)))


def test_slivers_and_steep_triangles():
    # Long thin triangles across many rows and columns, at every angle,
    # overlapping: rows of one column or none, runs the guess can miss.
    rng = np.random.default_rng(8)
    centre = rng.uniform(-1, 1, size=(300, 2))
    angle = rng.uniform(0, np.pi, 300)
    direction = np.stack([np.cos(angle), np.sin(angle)], 1)
    width = 10.0 ** rng.uniform(-9, -1, size=(300, 1))
    normal = direction[:, ::-1] * [-1, 1]
    points = np.concatenate([centre - direction, centre + direction, centre + normal * width])
    triangles = np.stack([np.arange(300), np.arange(300) + 300, np.arange(300) + 600], 1)
    mesh = tessarinth.TriangleMesh(points, triangles)
    x = np.linspace(-2, 2, 157)
    y = np.linspace(-2, 2, 131)
    z = heights_for(points, 1)
    assert np.array_equal(bits(mesh.rasterize(x, y, z)), bits(mesh.interpolate(centres(x, y), z)))


def too_long(points, triangles, limit):
    """The triangles with an edge of dx*dx + dy*dy > limit*limit, in floats."""
    out = []
    for t in triangles.tolist():
        long = False
        for e in range(3):
            (x1, y1), (x2, y2) = points[t[e]].tolist(), points[t[(e + 1) % 3]].tolist()
            dx, dy = x2 - x1, y2 - y1
            long = long or dx * dx + dy * dy > limit * limit
        out.append(long)
    return np.array(out)


@pytest.mark.parametrize("limit", [0.4, 0.9, 2.5, np.inf])
@pytest.mark.parametrize("outside", ["nan", "nearest"])
def test_max_edge_is_the_mesh_without_those_triangles(limit, outside):
    points, triangles = delaunay_mesh(200, seed=4)
    points = points * [0.5, 1.0]  # edges of every direction and length
    x = np.linspace(-2.0, 3.0, 73)
    y = np.linspace(-3.5, 5.5, 59)
    z = heights_for(points, 2)
    masked = tessarinth.TriangleMesh(points, triangles, mask=too_long(points, triangles, limit))
    raster = tessarinth.TriangleMesh(points, triangles).rasterize(x, y, z, max_edge=limit,
                                                                   outside=outside)
    assert np.array_equal(bits(raster), bits(masked.rasterize(x, y, z, outside=outside)))
    assert np.array_equal(bits(raster),
                          bits(masked.interpolate(centres(x, y), z, outside=outside)))


@pytest.mark.parametrize("case", ["a run that overflows", "a run among the subnormals",
                                  "a run that underflows to 0"])
def test_slivers_whose_rounded_crossings_have_no_bound(case):
    # The crossings settle a row only within a bound that needs each edge's
    # run (dx / dy) rounded with a relative error.  An overflowed run (a
    # sliver 10^307 wide and 10^-160 high, the fuzzer's find: the crossings
    # came out infinite and the row empty) or a subnormal one (10^-300 wide
    # and 10^20 high: the run 10^-320 is off by up to 1/4000, and centres
    # placed about the crossings fall between the rounded and the exact
    # one) or one that underflows to 0 (10^-300 wide, 10^308 high, the
    # fuzzer's second find: a 0 is exact only for a vertical edge) must
    # leave the rows to the exact tests.
    if case == "a run that overflows":
        points = [[-9.968688048918821e306, -2.3690476241907392e-176], [0.0, -0.0],
                  [-3.0, 1e-160]]
        x = np.array([-4.9843440244594105e306, -4.9843440244594099e306, 2.2250738585072009e-308])
        y = np.array([-1.1845238120953698e-176, -1.1845238120953696e-176])
    elif case == "a run that underflows to 0":
        points = [[1e-300, -1.2501312867542052e308],
                  [2.2250738585072014e-308, 2.4024997142197211e-145], [0.0, 0.0]]
        x = np.array([-0.75, 5.000000111253692e-301])
        y = np.array([-6.250656433771026e307])
    else:
        points = [[0.0, 0.0], [1e-300, 1e20], [-1e-300, 1e20]]
        near = 1 + np.arange(-40, 41) * 1e-5
        x = np.unique(np.concatenate([3e-301 * near, 5e-301 * near, 7e-301 * near]))
        y = np.array([3e19, 5e19, 7e19])
    mesh = tessarinth.TriangleMesh(points, [[0, 1, 2]])
    z = np.array([1.0, 2.0, 4.0])
    expected = mesh.interpolate(centres(x, y), z)
    assert not np.isnan(expected).all()
    assert np.array_equal(bits(mesh.rasterize(x, y, z)), bits(expected))


def test_max_edge_compares_the_rounded_squares():
    # An edge of exactly the limit is kept: 3-4-5, 5*5 == 3*3 + 4*4 in floats.
    mesh = tessarinth.TriangleMesh([[0, 0], [3, 0], [0, 4]], [[0, 1, 2]])
    x = y = np.array([0.5])
    assert mesh.rasterize(x, y, [1.0, 1.0, 1.0], max_edge=5.0)[0, 0] == 1.0
    assert np.isnan(mesh.rasterize(x, y, [1.0, 1.0, 1.0], max_edge=np.nextafter(5.0, 0))[0, 0])


@pytest.mark.parametrize("case", ["delaunay", "overlapping and degenerate",
                                  "grid with shared edges and vertices"])
def test_nearest_raster_is_nearest_interpolate(case):
    points, triangles = MESHES[case][0]()
    low, high = finite_box(points)
    x = np.linspace(low[0] - 2, high[0] + 2, 41)
    y = np.linspace(high[1] + 2, low[1] - 2, 37)
    z = heights_for(points, 1)
    mesh = tessarinth.TriangleMesh(points, triangles)
    raster = mesh.rasterize(x, y, z, outside="nearest")
    assert np.array_equal(bits(raster),
                          bits(mesh.interpolate(centres(x, y), z, outside="nearest")))
    inside = ~np.isnan(mesh.interpolate(centres(x, y), z))
    assert np.array_equal(bits(raster[inside]), bits(mesh.rasterize(x, y, z)[inside]))


def test_the_nearest_boundary_is_kept_per_max_edge_and_shared_by_threads():
    # The mesh keeps the boundary of its last max_edge for the nearest
    # answers; calls on threads that switch max_edge replace it while
    # others still paint with the old one, which must stay alive and right.
    from concurrent.futures import ThreadPoolExecutor

    points, triangles = delaunay_mesh(400, seed=11)
    x = np.linspace(-4.0, 6.0, 83)
    y = np.linspace(6.0, -4.0, 71)
    z = heights_for(points, 1)
    limits = [0.6, 1.5, np.inf]
    expected = {limit: bits(tessarinth.TriangleMesh(points, triangles).rasterize(
        x, y, z, outside="nearest", max_edge=limit)) for limit in limits}
    near = bits(tessarinth.TriangleMesh(points, triangles).interpolate(
        centres(x, y), z, outside="nearest"))
    mesh = tessarinth.TriangleMesh(points, triangles)

    def one(i):
        limit = limits[i % len(limits)]
        if i % 4 == 3:
            return np.array_equal(bits(mesh.interpolate(centres(x, y), z, outside="nearest")),
                                  near)
        return np.array_equal(bits(mesh.rasterize(x, y, z, outside="nearest", max_edge=limit)),
                              expected[limit])

    with ThreadPoolExecutor(8) as pool:
        assert all(pool.map(one, range(96)))


@pytest.mark.parametrize("workers", [2, 3, 8])
def test_workers_give_the_same_bits(workers):
    points, triangles = delaunay_mesh(400, seed=9)
    x = np.linspace(-3.5, 5.5, 211)
    y = np.linspace(5.5, -3.5, 307)  # many blocks of rows
    z = heights_for(points, 1)
    mesh = tessarinth.TriangleMesh(points, triangles)
    one = mesh.rasterize(x, y, z, outside="nearest")
    assert np.array_equal(bits(mesh.rasterize(x, y, z, outside="nearest", workers=workers)),
                          bits(one))


@pytest.mark.parametrize(("w", "h", "fields"), [(0, 5, 1), (4, 0, 1), (0, 0, 2), (3, 2, 0)])
def test_empty_rasters(w, h, fields):
    points, triangles = grid_mesh(4)
    mesh = tessarinth.TriangleMesh(points, triangles)
    z = np.zeros((len(points), fields)) if fields != 1 else np.zeros(len(points))
    raster = mesh.rasterize(np.arange(w, dtype=float), np.arange(h, dtype=float), z)
    assert raster.shape == (h, w) + ((fields,) if fields != 1 else ())


@pytest.mark.parametrize("outside", ["nan", "nearest"])
def test_a_mesh_of_no_usable_triangle_is_all_nan(outside):
    mesh = tessarinth.TriangleMesh([[0, 0], [1, 1], [2, 2]], [[0, 1, 2]])
    raster = mesh.rasterize([0.5, 1.0, 1.5], [1.0, 0.5], [1.0, 2.0, 3.0], outside=outside)
    assert (bits(raster) == CANONICAL_NAN_BITS).all()


def test_single_centres():
    mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2]], [[0, 1, 2]])
    z = [0.0, 2.0, 4.0]
    for x, y in [([0.5], [0.5]), ([0.0], [0.0]), ([1.0], [1.0]), ([3.0], [0.5])]:
        assert np.array_equal(bits(mesh.rasterize(x, y, z)),
                              bits(mesh.interpolate(centres(x, y), z)))


BAD = [
    (dict(x=[[0.0, 1.0]]), ValueError, "x must be 1-D"),
    (dict(y=np.float64(2.0)), ValueError, "y must be 1-D"),
    (dict(x=[0.0, np.nan, 2.0]), ValueError, r"x must be finite .*x\[1\] is nan"),
    (dict(y=[0.0, 1.0, np.inf]), ValueError, r"y must be finite .*y\[2\] is inf"),
    (dict(x=[0.0, 1.0, 1.0]), ValueError, r"strictly .*x\[1\] = 1.0, x\[2\] = 1.0"),
    (dict(x=[0.0, 1.0, 0.5]), ValueError, "x must be strictly increasing or strictly"),
    (dict(y=[3.0, 2.0, 2.5]), ValueError, r"y\[1\] = 2.0, y\[2\] = 2.5"),
    (dict(x=[-0.0, 0.0]), ValueError, "strictly"),
    (dict(x=["a", "b"]), TypeError, "x must be an array of real numbers"),
    (dict(heights=[1.0, 2.0]), ValueError, r"heights must have shape \(4,\)"),
    (dict(heights=np.ones((4, 2, 1))), ValueError, "heights must have shape"),
    (dict(max_edge=np.nan), ValueError, "max_edge must be positive"),
    (dict(max_edge=0.0), ValueError, "max_edge must be positive"),
    (dict(max_edge=-1), ValueError, "max_edge must be positive"),
    (dict(max_edge="1"), TypeError, "max_edge must be a real number"),
    (dict(max_edge=1j), TypeError, "max_edge must be a real number"),
    (dict(outside="none"), ValueError, 'outside must be "nan" or "nearest"'),
    (dict(outside=None), ValueError, 'outside must be "nan" or "nearest"'),
    (dict(workers=0), ValueError, "workers must be at least 1"),
    (dict(workers=1.5), TypeError, "workers must be an integer"),
]


@pytest.mark.parametrize(("change", "error", "message"), BAD,
                         ids=[str(c) for c, _, _ in BAD])
def test_bad_input_gets_a_clear_error(change, error, message):
    mesh = tessarinth.TriangleMesh([[0, 0], [1, 0], [1, 1], [0, 1]], [[0, 1, 2], [0, 2, 3]])
    arguments = dict(x=[0.25, 0.75], y=[0.25, 0.75], heights=[0.0, 1.0, 2.0, 3.0])
    arguments.update(change)
    options = {key: arguments.pop(key) for key in ("max_edge", "outside", "workers")
               if key in arguments}
    with pytest.raises(error, match=message):
        mesh.rasterize(arguments["x"], arguments["y"], arguments["heights"], **options)


def test_the_native_entry_guards_its_arguments():
    from tessarinth import _core

    mesh = tessarinth.TriangleMesh([[0, 0], [1, 0], [0, 1]], [[0, 1, 2]])
    x = np.array([0.25])
    z = np.zeros(3)
    with pytest.raises(TypeError, match="index must be a MeshIndex"):
        _core._mesh_rasterize(object(), x, x, z, 1.0, False, 1)
    with pytest.raises(TypeError, match="C-contiguous float64"):
        _core._mesh_rasterize(mesh._index, x.astype(np.float32), x, z, 1.0, False, 1)
    with pytest.raises(ValueError, match="max_edge must be positive"):
        _core._mesh_rasterize(mesh._index, x, x, z, np.nan, False, 1)
    with pytest.raises(ValueError, match="workers must be at least 1"):
        _core._mesh_rasterize(mesh._index, x, x, z, 1.0, False, 0)
    with pytest.raises(ValueError, match="heights must have shape"):
        _core._mesh_rasterize(mesh._index, x, x, np.zeros(4), 1.0, False, 1)


# --- lazy tiles ---------------------------------------------------------------------

@pytest.mark.parametrize(("x_chunks", "y_chunks"), [(20, 15), (7, None), (None, 11)])
@pytest.mark.parametrize("fields", [1, 2])
def test_lazy_tiles_have_the_same_bits(x_chunks, y_chunks, fields):
    da = pytest.importorskip("dask.array")
    points, triangles = delaunay_mesh(300, seed=2)
    x = np.linspace(-3.5, 5.5, 53)
    y = np.linspace(5.5, -3.5, 41)
    z = heights_for(points, fields)
    mesh = tessarinth.TriangleMesh(points, triangles)
    lazy_x = da.from_array(x, chunks=x_chunks) if x_chunks else x
    lazy_y = da.from_array(y, chunks=y_chunks) if y_chunks else y
    lazy = mesh.rasterize(lazy_x, lazy_y, z, max_edge=1.5, outside="nearest")
    assert isinstance(lazy, da.Array)
    assert lazy.chunks[:2] == (lazy_y.chunks[0] if y_chunks else (len(y),),
                               lazy_x.chunks[0] if x_chunks else (len(x),))
    eager = mesh.rasterize(x, y, z, max_edge=1.5, outside="nearest")
    assert np.array_equal(bits(lazy.compute(scheduler="threads")), bits(eager))


def test_lazy_tiles_send_the_mesh_and_heights_once():
    da = pytest.importorskip("dask.array")
    points, triangles = delaunay_mesh(100, seed=2)
    mesh = tessarinth.TriangleMesh(points, triangles)
    z = heights_for(points, 1)
    lazy = mesh.rasterize(da.from_array(np.linspace(-3, 5, 40), chunks=10),
                          da.from_array(np.linspace(-3, 5, 30), chunks=10), z)
    graph = dict(lazy.__dask_graph__())
    holding_mesh = [key for key, task in graph.items() if _holds(task, mesh)]
    holding_heights = [key for key, task in graph.items() if _holds(task, z)]
    assert len(holding_mesh) == 1 and len(holding_heights) == 1
    assert len(lazy.__dask_keys__()) * len(lazy.__dask_keys__()[0]) == 12


def _holds(task, value):
    """Whether a task of the graph holds value itself (not a key naming it),
    a mesh as the graph ships it (tessarinth._mesh._Shipped) too."""
    if task is value or getattr(task, "_mesh", None) is value:
        return True
    if isinstance(task, (tuple, list)):
        return any(_holds(part, value) for part in task)
    inner = getattr(task, "value", None)  # dask's task specs keep a literal in .value
    if inner is not None and inner is not task:
        return _holds(inner, value)
    for name in ("args", "kwargs"):
        parts = getattr(task, name, None)
        if isinstance(parts, (tuple, list)) and _holds(parts, value):
            return True
        if isinstance(parts, dict) and _holds(list(parts.values()), value):
            return True
    return False


@pytest.mark.parametrize("bad", [[0.0, 1.0, 2.0, 2.0, 3.0, 4.0], [0.0, 1.0, 2.0, 1.5, 1.0, 0.5],
                                 [0.0, 1.0, 2.0, np.nan, 4.0, 5.0]])
def test_lazy_axes_are_checked_whole_when_computed(bad):
    # Each chunk of three is monotone, or finite, by itself: only the whole
    # axis shows what is wrong, and only once the tiles are computed.
    da = pytest.importorskip("dask.array")
    mesh = tessarinth.TriangleMesh([[0, 0], [5, 0], [0, 5]], [[0, 1, 2]])
    lazy = mesh.rasterize(da.from_array(np.array(bad), chunks=3), [1.0, 2.0], [0.0, 1.0, 2.0])
    with pytest.raises(ValueError, match="x must be"):
        lazy.compute(scheduler="sync")


def test_lazy_axes_refuse_what_their_shape_shows():
    da = pytest.importorskip("dask.array")
    mesh = tessarinth.TriangleMesh([[0, 0], [5, 0], [0, 5]], [[0, 1, 2]])
    with pytest.raises(ValueError, match="y must be 1-D"):
        mesh.rasterize(da.zeros(3, chunks=1), da.zeros((2, 2), chunks=1), [0.0, 1.0, 2.0])
    with pytest.raises(TypeError, match="x must be an array of real numbers"):
        mesh.rasterize(da.from_array(np.array(["a"])), [1.0], [0.0, 1.0, 2.0])
