"""tessarinth on dask arrays: lazy results, the same bits as in memory, and on a cluster."""

import pickle
import sys
import tracemalloc

import dask
import dask.array as da
import distributed
import numpy as np
import pytest

import tessarinth
from support.bits import assert_same_bits, bit_pattern
from support.values import SPECIAL as SPECIAL_DOUBLES

M = 40  # points per case: small, but several chunks of uneven size

SPECIAL = np.array(SPECIAL_DOUBLES)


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
    points = sample(rng, (M, 2))
    with np.errstate(over="ignore", invalid="ignore"):  # 1e300 becomes inf, a signalling NaN quiet
        points32 = points.astype(np.float32)
    return {
        "points": points,
        "points32": points32,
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
    # one NumPy operand for all elements of the dask one: mapped chunk by
    # chunk as they are, the operand bound into each task
    "distance, dask lines, one NumPy point": (
        tessarinth.half_plane_distance,
        lambda: (chunked("lines", (9, 2, 2)), D["points"][3]), {"normalise": False}),
    "triangle, dask points, one NumPy triangle": (
        tessarinth.interpolate_triangle,
        lambda: (chunked("points", (6, 2)), D["triangles"][0]), {}),
    "polygon, exact, dask points, one polygon of leading size 1": (
        tessarinth.point_in_polygon_convex,
        lambda: (chunked("points", (7, 2)), D["tiles"][:1] - 0.5), {"exact": True}),
    "polygon, float32 points in two leading dimensions, casting=": (
        tessarinth.point_in_polygon_convex,
        lambda: (da.from_array(D["points32"].reshape(8, 5, 2), chunks=(3, 2, 2)),
                 D["square"].tolist()), {"casting": "same_kind"}),
}


def in_memory(args):
    return [np.asarray(a) if isinstance(a, da.Array) else a for a in args]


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
    "one line of wrong core shape, by blockwise": (
        lambda p: tessarinth.half_plane_distance(np.zeros((2, 3)), p), "half_plane_distance"),
    "one triangle of wrong core shape, by blockwise": (
        lambda p: tessarinth.interpolate_triangle(p, np.zeros((3, 2))), "interpolate_triangle"),
}


@pytest.mark.parametrize("case", BAD_SHAPES)
def test_bad_shapes_raise_value_error_at_the_call(case):
    call, message = BAD_SHAPES[case]
    with pytest.raises(ValueError, match=message):  # at the call, not at compute()
        call(chunked("points", (10, 2)))


@pytest.mark.parametrize("polygon", [
    np.array(D["square"]).T,                                  # (2, 4)
    da.from_array(np.swapaxes(D["tiles"], -1, -2), chunks=2),  # (5, 2, 4)
])
def test_transposed_polygon_is_named_at_the_call(polygon):
    with pytest.raises(ValueError,
                       match=r"^polygon has shape \((5, )?2, 4\), where \(\.\.\., n, 2\)"):
        tessarinth.point_in_polygon_convex(chunked("points", (10, 2)), polygon)


def test_errors_at_the_call_name_the_public_function():
    points = da.zeros((M, 3), chunks=7)  # points of three coordinates
    for call, name in [
        (lambda: tessarinth.point_in_polygon_convex(points, D["square"], exact=True),
         "point_in_polygon_convex"),
        (lambda: tessarinth.half_plane_distance(D["lines"][0], points, normalise=False),
         "half_plane_distance"),
    ]:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value).startswith(name + ": "), raised.value
        assert "_exact" not in str(raised.value) and "_unnormalised" not in str(raised.value)


def test_one_operand_for_all_points_reads_each_chunk_in_place():
    # Each chunk is made by a task and tested where it lies: the peak of
    # memory is one chunk and one chunk's results, never a joined copy of
    # the chunk (as apply_gufunc makes to join the core dimension).
    chunk = 250_000
    points = da.arange(4, chunks=1).map_blocks(
        lambda s: np.full((chunk, 2), 0.25), new_axis=1, chunks=((chunk,) * 4, (2,)),
        dtype=np.float64, meta=np.empty((0, 0)))
    for call in [
        lambda p: tessarinth.point_in_polygon_convex(p, D["square"]),
        lambda p: tessarinth.point_in_polygon_convex(p, D["square"], exact=True),
        lambda p: tessarinth.half_plane_distance([[0, 0], [1, 1]], p),
        lambda p: tessarinth.interpolate_triangle(p, D["triangles"][0]),
    ]:
        result = call(points)
        tracemalloc.start()
        try:
            # Every point is the same, so every result must be one value: the
            # least and the greatest are exact reductions (a sum would depend on
            # the order dask adds the chunks in).
            low, high = dask.compute(result.min(), result.max(), scheduler="synchronous")
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        expected = call(np.full((1, 2), 0.25))
        assert_same_bits(np.stack([low, high]), np.concatenate([expected, expected]))
        chunk_bytes = chunk * 2 * 8
        assert peak < chunk_bytes * 1.5 + chunk * result.dtype.itemsize, (peak, chunk_bytes)


@pytest.mark.parametrize("case", [
    "containment, shared square", "containment, exact=True", "distance, shared line",
    "distance, normalise=False", "triangle, shared", "distance, a line per point",
    "containment, a polygon per point", "triangle per point",
])
def test_a_task_pickles_its_ufunc_by_name(monkeypatch, case):
    # A ufunc has no __module__: pickled as itself it is looked for in every
    # module of sys.modules, which a scheduler would do for every task it
    # sends.  A module that records the names asked of it must hear none,
    # on the copy-free graph (a NumPy operand shared) and on apply_gufunc's.
    asked = []

    def record(name):
        asked.append(name)
        raise AttributeError(name)

    points = da.from_array(D["points"], chunks=(7, 2))
    tiles = da.from_array(np.tile(D["square"], (M, 1, 1)), chunks=(9, 4, 2))
    call, args = {
        "containment, shared square": (tessarinth.point_in_polygon_convex, (points, D["square"])),
        "containment, exact=True": (lambda p, s: tessarinth.point_in_polygon_convex(
            p, s, exact=True), (points, D["square"])),
        "distance, shared line": (tessarinth.half_plane_distance, (D["lines"][0], points)),
        "distance, normalise=False": (lambda l, p: tessarinth.half_plane_distance(
            l, p, normalise=False), (D["lines"][0], points)),
        "triangle, shared": (tessarinth.interpolate_triangle, (points, D["triangles"][0])),
        "distance, a line per point": (tessarinth.half_plane_distance,
                                       (chunked("lines", (9, 2, 2)), points)),
        "containment, a polygon per point": (tessarinth.point_in_polygon_convex,
                                             (points, tiles)),
        "triangle per point": (tessarinth.interpolate_triangle,
                               (points, chunked("triangles", (11, 3, 3)))),
    }[case]
    result = call(*args)
    probe = type(sys)("tessarinth_test_probe")
    probe.__getattr__ = record
    core = sys.modules["tessarinth._core"]
    monkeypatch.delitem(sys.modules, "tessarinth._core")  # re-entered after the probe, so
    monkeypatch.setitem(sys.modules, probe.__name__, probe)  # that a search meets the probe
    monkeypatch.setitem(sys.modules, "tessarinth._core", core)
    copies = {key: pickle.loads(pickle.dumps(node, protocol=5))
              for key, node in dict(result.__dask_graph__()).items()}
    assert asked == []
    # The unpickled graph gives the in-memory call's bits.
    again = da.Array(copies, result.name, result.chunks, meta=result._meta)
    assert_same_bits(again.compute(scheduler="synchronous"),
                     call(*(np.asarray(a) for a in args)))


# --- out= ---------------------------------------------------------------------------
@pytest.fixture(scope="module")
def threads_client(request):
    """A small distributed cluster of threads, in this process."""
    cluster = distributed.LocalCluster(
        n_workers=1, threads_per_worker=2, processes=False, protocol="tcp", host="127.0.0.1",
        dashboard_address=None, worker_dashboard_address=None,
        scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"})
    request.addfinalizer(cluster.close)
    client = distributed.Client(cluster, timeout=TIMEOUT, set_as_default=False)
    request.addfinalizer(client.close)
    return client


OUT_CALLS = {
    "distance": lambda p, **k: tessarinth.half_plane_distance([[0, 0], [1, 0]], p, **k),
    "distance, not normalised": lambda p, **k: tessarinth.half_plane_distance(
        [[0, 0], [1, 0]], p, False, **k),
    "triangle": lambda p, **k: tessarinth.interpolate_triangle(p, D["triangles"][1], **k),
    "polygon": lambda p, **k: tessarinth.point_in_polygon_convex(p, D["square"], **k),
    "polygon, exact": lambda p, **k: tessarinth.point_in_polygon_convex(
        p, D["square"], exact=True, **k),
}
OUTS = {  # the result's dtype -> out
    "of one chunk's size": lambda dtype: np.full(2, 7, dtype),
    "of the full size": lambda dtype: np.arange(4).astype(dtype),
    "in a tuple": lambda dtype: (np.full(4, 7, dtype),),
    "a dask array": lambda dtype: da.zeros(4, dtype=dtype, chunks=2),
}


@pytest.mark.parametrize("scheduler", ["synchronous", "threads", "distributed"])
@pytest.mark.parametrize("out", OUTS)
@pytest.mark.parametrize("call", OUT_CALLS)
def test_out_is_refused_before_any_work(request, scheduler, out, call):
    if scheduler == "distributed":
        scheduler = request.getfixturevalue("threads_client")
    computed = []

    def record(block):
        computed.append(block.shape)
        return block

    values = np.array([[0.5, 0.5], [2.0, 2.0], [0.2, 0.2], [3.0, 3.0]])
    points = da.from_array(values, chunks=(2, 2)).map_blocks(record, meta=np.empty((0, 0)))
    expected = OUT_CALLS[call](values)
    target = OUTS[out](expected.dtype)
    arrays = [a for a in (target if isinstance(target, tuple) else (target,))
              if isinstance(a, np.ndarray)]
    before = [a.copy() for a in arrays]
    with pytest.raises(TypeError, match=r"^out= cannot be used with dask arrays: "):
        OUT_CALLS[call](points, out=target)
    if out == "a dask array":  # NumPy points, a dask out: refused all the same
        with pytest.raises(TypeError, match=r"^out= cannot be used with dask arrays: "):
            OUT_CALLS[call](values, out=target)
    assert computed == []
    assert all(np.array_equal(a, b) for a, b in zip(arrays, before))  # untouched
    # Without out=, each chunk's own answers, on this scheduler (not the
    # first chunk's written into a shared out twice).
    assert_same_bits(OUT_CALLS[call](points).compute(scheduler=scheduler), expected)
    if isinstance(scheduler, str):  # distributed runs a copy of record, not this one
        assert computed


@pytest.mark.parametrize("call", OUT_CALLS)
def test_out_none_is_no_out(call):
    # out=None says nothing, with dask as with NumPy: a lazy result, not a refusal.
    values = np.array([[0.5, 0.5], [2.0, 2.0], [0.2, 0.2], [3.0, 3.0]])
    result = OUT_CALLS[call](da.from_array(values, chunks=(2, 2)), out=None)
    assert isinstance(result, da.Array)
    assert_same_bits(result.compute(scheduler="synchronous"), OUT_CALLS[call](values, out=None))
    assert_same_bits(OUT_CALLS[call](values, out=None), OUT_CALLS[call](values))


# --- on a cluster of worker processes --------------------------------------
# (the client fixture of tests/conftest.py)

TIMEOUT = 60  # seconds: far above the second or two a healthy cluster needs


def test_cluster_of_processes_gives_the_same_bits(client):
    def imported():
        return "tessarinth._core" in sys.modules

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
