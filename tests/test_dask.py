"""tessarinth on dask arrays: lazy results, the same bits as in memory, and on a cluster."""

import sys

import dask
import dask.array as da
import distributed
import numpy as np
import pytest

import tessarinth

M = 40  # points per case: small, but several chunks of uneven size

SPECIAL = np.array([np.nan, np.inf, -np.inf, -0.0, 0.0, 1e300, -1e-300, 5e-324])


def sample(rng, shape, low=-2.0, high=3.0):
    """Doubles in [low, high) with one entry in seven a special value."""
    values = rng.uniform(low, high, size=shape)
    special = rng.random(size=shape) < 1 / 7
    values[special] = rng.choice(SPECIAL, size=int(special.sum()))
    return values


def data():
    rng = np.random.default_rng(20240911)
    square = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]])
    tiles = square + rng.integers(-1, 2, size=(5, 1, 2))  # 5 unit squares, (5, 4, 2)
    return {
        "points": sample(rng, (M, 2)),
        "lines": sample(rng, (M, 2, 2)),
        "triangles": sample(rng, (M, 3, 3)),
        "tiles": tiles,
        "square": square,
    }


D = data()


def chunked(name, chunks):
    return da.from_array(D[name], chunks=chunks)


# Each case: the function, its arguments (NumPy arrays, lists or dask arrays
# of the same values) and its keywords.  The in-memory reference is the same
# call with every dask array replaced by its NumPy array.
CASES = {
    # a list or a NumPy array beside a dask array, on either side
    "distance, list line, dask points": (
        tessarinth.half_plane_distance,
        lambda: ([[0.0, 0.5], [5.0, 4.5]], chunked("points", (7, 2))), {}),
    "distance, dask lines, NumPy points": (
        tessarinth.half_plane_distance,
        lambda: (chunked("lines", (9, 2, 2)), D["points"]), {}),
    "distance, not normalised by keyword": (
        tessarinth.half_plane_distance,
        lambda: (chunked("lines", (16, 1, 2)), chunked("points", (5, 2))), {"normalise": False}),
    "distance, not normalised by position": (
        tessarinth.half_plane_distance,
        lambda: (D["lines"], chunked("points", (11, 1)), False), {}),
    "triangle, dask points, NumPy triangles": (
        tessarinth.interpolate_triangle,
        lambda: (chunked("points", (6, 2)), D["triangles"]), {}),
    "triangle, NumPy points, dask triangles split in the core": (
        tessarinth.interpolate_triangle,
        lambda: (D["points"], chunked("triangles", (13, 2, 3))), {}),
    "polygon, dask points, one NumPy square": (
        tessarinth.point_in_polygon_convex,
        lambda: (chunked("points", (8, 2)), D["square"]), {}),
    # every point against every tile: an (M, 5) matrix chunked both ways
    "polygon, NumPy points, dask tiles": (
        tessarinth.point_in_polygon_convex,
        lambda: (D["points"][:, None, :], chunked("tiles", (2, 4, 2))), {}),
    "polygon, dask points, vertices split in the core": (
        tessarinth.point_in_polygon_convex,
        lambda: (chunked("points", (10, 2))[:, None, :], chunked("tiles", (3, 3, 1))), {}),
    "polygon, axes= passed to dask": (
        tessarinth.point_in_polygon_convex,
        lambda: (chunked("points", (10, 2)).T, D["square"].T), {"axes": [(0,), (1, 0), ()]}),
    "polygon, exact": (
        tessarinth.point_in_polygon_convex,
        lambda: (chunked("points", (8, 2))[:, None, :], chunked("tiles", (2, 4, 2))),
        {"exact": True}),
}


def in_memory(args):
    return [np.asarray(a) if isinstance(a, da.Array) else a for a in args]


def bit_pattern(array):
    """The array as integers of its bits, every NaN mapped to one pattern."""
    array = np.asarray(array)
    if array.dtype == np.bool_:
        return array
    assert array.dtype == np.float64, array.dtype
    return np.where(np.isnan(array), np.nan, array).view(np.uint64)


def assert_same_bits(result, expected):
    assert result.dtype == expected.dtype
    assert result.shape == expected.shape
    assert np.array_equal(bit_pattern(result), bit_pattern(expected))


@pytest.mark.parametrize("case", CASES)
def test_lazy_and_same_bits_as_in_memory(case):
    function, make_args, kwargs = CASES[case]
    args = make_args()
    expected = function(*in_memory(args), **kwargs)
    assert isinstance(expected, np.ndarray)

    result = function(*args, **kwargs)
    assert isinstance(result, da.Array)
    assert (result.dtype, result.shape) == (expected.dtype, expected.shape)
    # Not a degenerate case: the results are not all alike.
    assert len(np.unique(bit_pattern(expected))) > 1
    # By dask's default scheduler, its threads (or the cluster below, while
    # its client is open): the bits are the same either way.
    assert_same_bits(result.compute(), expected)


def test_nothing_is_computed_before_compute():
    computed = []

    def record(block):
        computed.append(block.shape)
        return block

    points = chunked("points", (10, 2)).map_blocks(record, meta=np.empty((0, 0)))
    results = [
        tessarinth.half_plane_distance(D["lines"], points),
        tessarinth.half_plane_distance(D["lines"], points, normalise=False),
        tessarinth.interpolate_triangle(points, D["triangles"]),
        tessarinth.point_in_polygon_convex(points, D["square"]),
    ]
    assert computed == []
    # The leading chunks of the points carry through to the results.
    assert [r.chunks for r in results] == [((10, 10, 10, 10),)] * 4
    dask.compute(*results)
    assert computed  # every block of the points was read for the results


BAD_SHAPES = {
    "polygon of two vertices, a list": (
        lambda p: tessarinth.point_in_polygon_convex(p, [[0, 0], [1, 0]]),
        "A valid polygon must have at least three vertices"),
    "polygons of two vertices, a dask array": (
        lambda p: tessarinth.point_in_polygon_convex(p, da.zeros((M, 2, 2), chunks=7)),
        "A valid polygon must have at least three vertices"),
    "line of wrong core shape": (
        lambda p: tessarinth.half_plane_distance(np.zeros((3, 2)), p), None),
    "leading dimensions that do not broadcast": (
        lambda p: tessarinth.interpolate_triangle(p, np.zeros((M + 1, 3, 3))), None),
}


@pytest.mark.parametrize("case", BAD_SHAPES)
def test_bad_shapes_raise_value_error_at_the_call(case):
    call, message = BAD_SHAPES[case]
    with pytest.raises(ValueError, match=message):  # at the call, not at compute()
        call(chunked("points", (10, 2)))


# --- on a cluster of worker processes --------------------------------------

TIMEOUT = 60  # seconds: far above the second or two a healthy cluster needs


@pytest.fixture(scope="module")
def client(request):
    # Loopback only, no dashboard: nothing listens beyond this machine.  The
    # scheduler serves its health and metrics pages all the same, on port
    # 8787 unless told otherwise, and a second cluster on this machine would
    # then get a warning (an error here): a free loopback port it is.
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, worker_dashboard_address=None,
        scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"})
    request.addfinalizer(cluster.close)
    client = distributed.Client(cluster, timeout=TIMEOUT)
    request.addfinalizer(client.close)
    return client


def test_cluster_of_processes_gives_the_same_bits(client):
    def imported():
        return "tessarinth._ufuncs" in sys.modules

    assert not any(client.run(imported).values())  # the workers start without it
    expected, results = [], []
    for function, make_args, kwargs in CASES.values():
        args = make_args()
        expected.append(function(*in_memory(args), **kwargs))
        results.append(function(*args, **kwargs))
    futures = client.compute(results)
    for future, reference in zip(futures, expected):
        assert_same_bits(future.result(timeout=TIMEOUT), reference)
    # The ufuncs reached the workers by name and ran there.
    assert any(client.run(imported).values())
