"""TriangleMesh.delaunay: the one Delaunay triangulation of the tie rule,
checked with Python integers on sets where floating-point triangulators
fail (cocircular, nearly cocircular, clustered, far from the origin, at
extreme scales, with duplicates and collinear hull runs); the same rows in
a fresh process and on every instruction set; the errors for bad input;
the GIL released and the build interruptible."""

import hashlib
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import tessarinth
from support.delaunay_oracle import check_delaunay
from support.isas import same_on_every_isa
from support.memory import UNDER_ASAN, peak_growth_kib
from tessarinth import _core


def _random(rng):
    return rng.random((2000, 2))


def _clusters(rng):
    centres = rng.random((15, 2))
    return (centres[:, None, :] + rng.random((15, 80, 2)) * 1e-9).reshape(-1, 2)


def _grid(rng):
    return np.stack(np.meshgrid(np.arange(40.0), np.arange(35.0)), axis=-1).reshape(-1, 2)


def _lattice_circle(rng):
    # Every integer point on the circle of radius 5^2 * 13 * 17 (all of them
    # cocircular), shuffled, with the centre.
    r = 5525
    xs = np.arange(-r, r + 1)
    ys = np.sqrt(r * r - xs * xs).round()
    on = xs * xs + ys * ys == r * r
    points = np.concatenate([np.stack([xs[on], ys[on]], 1), np.stack([xs[on], -ys[on]], 1)])
    points = np.unique(points, axis=0)
    return np.concatenate([rng.permutation(points), [[0.0, 0.0]]]).astype(np.float64)


def _float_circle(rng):
    angles = rng.random(600) * 2 * np.pi
    return np.stack([np.cos(angles), np.sin(angles)], 1)


def _nudged_grid(rng):
    grid = _grid(rng) * 0.25
    ulps = rng.integers(-1, 2, size=grid.shape)
    return np.where(ulps > 0, np.nextafter(grid, np.inf),
                    np.where(ulps < 0, np.nextafter(grid, -np.inf), grid))


def _duplicates(rng):
    points = rng.integers(0, 8, size=(600, 2)).astype(np.float64)
    points[rng.random(600) < 0.2] *= -1.0  # 0.0 and -0.0 among them
    return points


def _hull_runs(rng):
    t = np.arange(50.0) / 50
    sides = [np.stack([t, 0 * t], 1), np.stack([1 + 0 * t, t], 1),
             np.stack([1 - t, 1 + 0 * t], 1), np.stack([0 * t, 1 - t], 1)]
    inside = rng.random((300, 2)) * 0.98 + 0.01
    return rng.permutation(np.concatenate(sides + [inside]))


def _scaled_up(rng):
    return _random(rng)[:800] * 2.0 ** 500


def _scaled_down(rng):
    return _grid(rng) * 2.0 ** -500


def _offset(rng):
    side = np.arange(60.0)
    grid = np.stack(np.meshgrid(side, side[:50]), axis=-1).reshape(-1, 2)
    return grid + 2.0 ** 40


def _whole_range(rng):
    # Subnormals beside points near 2^1000 in one set: in-circle tests across
    # all of the doubles' exponents.
    tiny = rng.integers(-50, 50, size=(40, 2)) * 2.0 ** -1074
    big = np.array([[-1, -1], [1, -1], [1, 1], [-1, 1], [0, 1]]) * 2.0 ** 1000
    return np.concatenate([tiny, big, [[2.0 ** -1000, 2.0 ** 900]]])


SETS = {
    "random": _random, "clusters_1e-9": _clusters, "integer_grid": _grid,
    "lattice_circle": _lattice_circle, "float_circle": _float_circle,
    "grid_nudged_1ulp": _nudged_grid, "duplicates": _duplicates, "hull_runs": _hull_runs,
    "scaled_2^500": _scaled_up, "scaled_2^-500": _scaled_down, "offset_2^40": _offset,
    "whole_range": _whole_range,
}


@pytest.mark.parametrize("name", SETS)
def test_is_the_delaunay_triangulation(name):
    points = SETS[name](np.random.default_rng(sorted(SETS).index(name)))
    mesh = same_on_every_isa(lambda: tessarinth.TriangleMesh.delaunay(points).triangles)
    check_delaunay(points, mesh)


def _degenerate_sets():
    """Small sets with many collinear and cocircular points and copies: a few
    integer values (a scale and an offset apart), nudged by an ulp or not."""
    small = st.integers(-4, 4)
    return st.tuples(
        st.lists(st.tuples(small, small), min_size=3, max_size=40),
        st.sampled_from([1.0, 0.1, 2.0 ** -600, 2.0 ** 600, 3.0]),
        st.sampled_from([0.0, 2.0 ** 40, -7.5, 1e-300]),
        st.booleans())


@given(_degenerate_sets())
def test_degenerate_sets_are_delaunay(drawn):
    values, scale, offset, nudge = drawn
    points = np.array(values, dtype=np.float64) * scale + offset
    if nudge:
        points[::3] = np.nextafter(points[::3], np.inf)
    try:
        triangles = tessarinth.TriangleMesh.delaunay(points).triangles
    except ValueError as error:
        # Only sets of fewer than three distinct points or all on one line
        # are refused: the oracle's hull of them is a segment or a point.
        from support.delaunay_oracle import collinear
        assert collinear(points), error
        return
    check_delaunay(points, triangles)


@given(st.lists(st.tuples(st.floats(allow_nan=False, allow_infinity=False),
                          st.floats(allow_nan=False, allow_infinity=False)),
                min_size=3, max_size=9),
       st.integers(-1074, 1023))
def test_any_finite_doubles_are_delaunay(values, exponent):
    # Any doubles, and the same around one point 2^exponent: in-circle tests
    # across the whole exponent range, through every exact path.
    for points in (np.array(values), np.array(values) * 2.0 ** -1074 + 2.0 ** exponent):
        points = points[np.isfinite(points).all(axis=1)]
        try:
            triangles = tessarinth.TriangleMesh.delaunay(points).triangles
        except ValueError as error:
            from support.delaunay_oracle import collinear
            assert len(points) < 3 or collinear(points), error
            continue
        check_delaunay(points, triangles)


def test_points_kept_row_for_row_and_the_mesh_locates():
    rng = np.random.default_rng(5)
    given = rng.integers(-100, 100, size=(500, 2)).astype(np.int32)
    mesh = tessarinth.TriangleMesh.delaunay(given)
    assert mesh.points.dtype == np.float64 and np.array_equal(mesh.points, given)
    assert not mesh.points.flags.writeable and not mesh.triangles.flags.writeable
    query = rng.uniform(-120, 120, size=(2000, 2))
    found = mesh.locate(query)
    low, high = given.min(axis=0), given.max(axis=0)
    # Inside the hull every point finds a triangle that holds it; the oracle
    # locate agrees on all of them.
    from support.oracle import locate
    assert np.array_equal(found, locate(mesh.points, mesh.triangles, query))
    assert (found[((query > low + 10) & (query < high - 10)).all(axis=1)] >= 0).all()


def test_cocircular_ties_are_broken_by_rows():
    # The unit square's two diagonals are both Delaunay; the rule picks one
    # by the rows, so listing the corners in another order may change it,
    # and each answer is the one the rule gives.
    square = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]])
    seen = set()
    for order in ([0, 1, 2, 3], [1, 2, 3, 0], [3, 1, 0, 2], [2, 0, 3, 1]):
        points = square[order]
        triangles = tessarinth.TriangleMesh.delaunay(points).triangles
        check_delaunay(points, triangles)
        shared = np.intersect1d(triangles[0], triangles[1])
        seen.add(frozenset(map(tuple, points[shared].tolist())))
    assert len(seen) == 2  # both diagonals occur


def _canonical(triangles):
    """The triangles as a set of rotations that start at their lowest vertex."""
    found = set()
    for a, b, c in np.asarray(triangles).tolist():
        while a > b or a > c:
            a, b, c = b, c, a
        found.add((a, b, c))
    return found


@pytest.mark.parametrize("name", ["integer_grid", "lattice_circle", "duplicates", "offset_2^40"])
def test_one_triangulation_whatever_the_insertion_order(name):
    # Scaling by 2^-600 and moving by 2^20 (both exact on these integer
    # sets) change the bits that the insertion order is drawn from, not the
    # triangulation that the tie rule defines.
    points = SETS[name](np.random.default_rng(3))
    first = _canonical(tessarinth.TriangleMesh.delaunay(points).triangles)
    moved = tessarinth.TriangleMesh.delaunay(points * 2.0 ** -600).triangles
    assert _canonical(moved) == first
    shifted = tessarinth.TriangleMesh.delaunay(points + 2.0 ** 20).triangles
    assert _canonical(shifted) == first


def _digest(triangles):
    return hashlib.sha256(np.ascontiguousarray(triangles, dtype="<i8").tobytes()).hexdigest()


def _determinism_sets():
    rng = np.random.default_rng(2027)
    return {"random": rng.random((20000, 2)), "grid": _grid(rng), "clusters": _clusters(rng)}


def test_same_rows_in_a_fresh_process():
    here = {name: _digest(tessarinth.TriangleMesh.delaunay(points).triangles)
            for name, points in _determinism_sets().items()}
    code = textwrap.dedent("""
        import sys
        sys.path[:0] = sys.argv[1:]
        import test_delaunay as t, tessarinth
        for name, points in t._determinism_sets().items():
            print(name, t._digest(tessarinth.TriangleMesh.delaunay(points).triangles))
    """)
    paths = [str(p) for p in (__import__("pathlib").Path(__file__).parent,
                              __import__("pathlib").Path(__file__).parents[1])]
    paths += [p for p in sys.path if p]
    fresh = subprocess.run([sys.executable, "-c", code, *paths], capture_output=True, text=True,
                           check=True, timeout=120).stdout.split()
    assert dict(zip(fresh[0::2], fresh[1::2])) == here


# The rows themselves, pinned: the same on every machine, compiler and
# instruction set (CI runs this on x86-64 and AArch64).
GOLDEN = {
    "grid": "f7a78d0dcc54f9546e71520667888f9c93850dd95c9db8a4e7485c0807a47804",
    "random": "df9e06bd1d244d4b35c1ecfb27aff29e1078479b1f0fb781ca095ea91eb3edb9",
    "clusters": "37297260aafc033399a4f42fb5faf47060f611053a79b32a18dd51a7ccde8008",
}


@pytest.mark.parametrize("name", sorted(GOLDEN))
def test_same_rows_everywhere(name):
    points = _determinism_sets()[name]
    assert _digest(tessarinth.TriangleMesh.delaunay(points).triangles) == GOLDEN[name]


@pytest.mark.parametrize("points, message", [
    ([[0, 0], [1, 0], [np.nan, 1], [np.inf, 2]], "row 2 has a NaN or infinite"),
    ([[0, 0], [1, 0], [0, 1], [0, -np.inf]], "row 3 has a NaN or infinite"),
    ([[0, 0], [1, 1]], "at least three distinct points"),
    ([[0, 0], [1, 1], [0.0, -0.0], [1, 1], [-0.0, 0]], "at least three distinct points"),
    ([[0, 0], [1, 1], [2, 2], [3, 3], [1, 1]], "all the distinct points lie on one line"),
    ([[0, 0, 0], [1, 1, 1], [0, 1, 2]], r"points must have shape \(V, 2\)"),
    ([0, 1, 2], r"points must have shape \(V, 2\)"),
])
def test_bad_points_raise_value_error(points, message):
    with pytest.raises(ValueError, match=message):
        tessarinth.TriangleMesh.delaunay(points)


@pytest.mark.parametrize("points", [
    np.array([[0, 0], [1, 0], [0, 1]], dtype=complex),
    np.array([["0", "0"], ["1", "0"], ["0", "1"]]),
    np.ma.masked_array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]),
])
def test_bad_dtypes_raise_type_error(points):
    with pytest.raises(TypeError):
        tessarinth.TriangleMesh.delaunay(points)


@pytest.mark.parametrize("points", [
    np.zeros((3, 2), dtype=np.float32),
    np.zeros((3, 2))[:, ::1].T.copy().T,
    np.zeros((3, 4))[:, ::2],
])
def test_native_function_refuses_what_it_does_not_read(points):
    with pytest.raises(TypeError, match="C-contiguous float64"):
        _core._delaunay(points)


def test_counts_show_the_exact_paths():
    _, grid = _core._delaunay(np.ascontiguousarray(_grid(None)), counts=True)
    assert grid["incircle_ties"] > 0 and grid["incircle_ties"] == grid["incircle_fallbacks"]
    _, spread = _core._delaunay(np.random.default_rng(1).random((5000, 2)), counts=True)
    assert spread["incircle_ties"] == 0 and spread["incircle_fallbacks"] < spread["incircles"]
    # Far from 1, the same: the points are taken at a working scale where
    # the filters decide (only the exact ties fall back).
    for factor in (2.0 ** -700, 2.0 ** -1000, 2.0 ** 600, 2.0 ** 900):
        _, far = _core._delaunay(np.ascontiguousarray(_grid(None)) * factor, counts=True)
        assert far["incircle_fallbacks"] == far["incircle_ties"] > 0
        assert far["orientation_fallbacks"] < far["orientations"] / 4  # exactly collinear ones
    points = np.ascontiguousarray(_duplicates(np.random.default_rng(2)))
    _, copies = _core._delaunay(points, counts=True)
    distinct = len(np.unique(points + 0.0, axis=0))  # + 0.0: -0.0 becomes 0.0
    assert copies["duplicates"] == len(points) - distinct


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer's allocator keeps freed memory")
@pytest.mark.parametrize("kind", ["random", "grid"])
def test_peak_memory_within_twice_the_mesh(kind):
    prepare = f"""
        import numpy as np, tessarinth
        if {kind!r} == "random":
            points = np.random.default_rng(6).random((300_000, 2))
        else:
            side = np.arange(550.0)
            points = np.stack(np.meshgrid(side, side), -1).reshape(-1, 2).copy()
    """
    calls = """
        mesh = tessarinth.TriangleMesh.delaunay(points)
        print(mesh._index.stats()["bytes"] + mesh.points.nbytes + mesh.triangles.nbytes)
    """
    code = textwrap.dedent(prepare)
    result = subprocess.run([sys.executable, "-c", code + textwrap.dedent(calls)],
                            capture_output=True, text=True, check=True, timeout=120)
    finished = int(result.stdout)
    growth = peak_growth_kib(prepare, calls.replace("print(", "(")) * 1024
    assert growth <= 2 * finished, (growth / 2**20, finished / 2**20)


def test_releases_the_gil():
    points = np.random.default_rng(3).random((1_000_000, 2))
    ticks = []
    worker = threading.Thread(target=lambda: ticks.append(tessarinth.TriangleMesh.delaunay(points)))
    worker.start()
    count = 0
    while worker.is_alive():
        count += 1
        time.sleep(0.001)
    worker.join()
    assert count > 50  # the main thread ran all along


def test_keyboard_interrupt_stops_a_long_build():
    points = np.random.default_rng(4).random((4_000_000, 2))
    timer = threading.Timer(0.3, __import__("_thread").interrupt_main)
    start = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        _core._delaunay(points)
    elapsed = time.perf_counter() - start
    timer.join()
    assert elapsed < 2.0  # stopped within ~ms of the interrupt, with a generous margin
