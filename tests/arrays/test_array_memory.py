"""Memory stays flat over repeated array calls: results, casts, out= and errors.

Each case calls one function many times on a million points (the results
alone are megabytes, so a result, a cast buffer or an input kept alive by
a lost reference shows at once in the process's resident memory) and
checks that neither the resident memory nor the reference counts of the
arguments grow.  Under valgrind (.ci/valgrind.sh) the same cases run on a
few points, set by TESSARINTH_MEMORY_POINTS, and valgrind looks for the
leaks and invalid accesses instead.
"""

import functools
import os
import sys

import numpy as np
import pytest

import tessarinth
from support.memory import peak_growth_kib, resident_bytes, run_short_of_memory, short_of_memory

POINTS = int(os.environ.get("TESSARINTH_MEMORY_POINTS", 10**6))
CALLS = 12


def grid_points(m):
    """m points spread over [-1, 2)^2, some on the unit square's boundary."""
    side = max(int(m ** 0.5), 1)
    xs = np.linspace(-1.0, 2.0, side, endpoint=False)
    points = np.stack(np.meshgrid(xs, xs), axis=-1).reshape(-1, 2)
    return np.resize(points, (m, 2))


@functools.lru_cache(maxsize=None)
def data():
    """The arguments, built once when the first case runs (some 300 MB)."""
    p = grid_points(POINTS)
    d = {"p": p, "square": np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]])}
    t = np.linspace(0, 2 * np.pi, 64, endpoint=False)
    d["polygon"] = np.stack([np.cos(t), np.sin(t)], axis=-1)              # 64 vertices
    d["lines"] = np.stack([p, p[::-1] + 0.5], axis=1)                     # (M, 2, 2)
    d["triangles"] = np.concatenate(
        [np.stack([p, p + [1.0, 0.0], p + [0.0, 1.0]], axis=1), np.ones((POINTS, 3, 1))],
        axis=2)                                                            # (M, 3, 3)
    d["squares"] = d["square"] + p[:, None, :] * 1e-3                     # (M, 4, 2)
    d["f32"] = p.astype(np.float32)
    d["fortran"] = np.asfortranarray(p)
    d["stepped"] = np.repeat(p, 2, axis=0)[::-2]  # every other row, backwards
    d["complex"] = p.astype(complex)
    d["overlapped"] = p.copy()
    d["out_f"] = np.empty(POINTS)
    d["out_b"] = np.empty(POINTS, dtype=np.bool_)
    d["out_f32"] = np.empty(POINTS, dtype=np.float32)
    d["out_i"] = np.empty(POINTS, dtype=np.int64)
    return d


hpd = tessarinth.half_plane_distance
tri = tessarinth.interpolate_triangle
pip = tessarinth.point_in_polygon_convex
# name: (function, arguments from the data, keyword arguments, exception or None)
CASES = {
    # each function and variant
    "distance, one line": (hpd, lambda d: ([[0, 0], [1, 1]], d["p"]), {}, None),
    "distance, a line per point": (hpd, lambda d: (d["lines"], d["p"]), {}, None),
    "distance, rescaled line": (hpd, lambda d: ([[0, 0], [1e-170, 1e-170]], d["p"]), {}, None),
    "distance, unnormalised": (hpd, lambda d: (d["lines"], d["p"], False), {}, None),
    "triangle per point": (tri, lambda d: (d["p"], d["triangles"]), {}, None),
    "polygon, one square": (pip, lambda d: (d["p"], d["square"]), {}, None),
    "polygon, one of 64 vertices": (pip, lambda d: (d["p"], d["polygon"]), {}, None),
    "polygon per point": (pip, lambda d: (d["p"], d["squares"]), {}, None),
    "exact, fan search": (pip, lambda d: (d["p"], d["polygon"]), {"exact": True}, None),
    "exact, scan per point": (pip, lambda d: (d["p"], d["squares"]), {"exact": True}, None),
    # NumPy's casts, copies and buffers around the loops
    "float32 cast": (pip, lambda d: (d["f32"], d["square"]), {}, None),
    "Fortran order": (tri, lambda d: (d["fortran"], d["triangles"]), {}, None),
    "negative steps": (hpd, lambda d: (d["lines"], d["stepped"]), {}, None),
    "out=": (hpd, lambda d: (d["lines"], d["p"]), {"out": "out_f"}, None),
    "out= of bool": (pip, lambda d: (d["p"], d["square"]), {"out": "out_b"}, None),
    "out= cast to float32": (tri, lambda d: (d["p"], d["triangles"]), {"out": "out_f32"}, None),
    "out= overlapping an input": (hpd, lambda d: (d["lines"], d["overlapped"]),
                                  {"out": "overlapped x"}, None),
    # errors
    "too few vertices": (pip, lambda d: (d["p"], d["squares"][:, :2]), {}, ValueError),
    "wrong core size": (tri, lambda d: (d["p"], d["triangles"][:, :2]), {}, ValueError),
    "shapes that do not broadcast": (hpd, lambda d: (d["lines"], d["p"][:-1]), {}, ValueError),
    "complex refused": (pip, lambda d: (d["complex"], d["square"]), {}, TypeError),
    "out of the wrong dtype": (hpd, lambda d: (d["lines"], d["p"]), {"out": "out_i"}, TypeError),
    "out of the wrong shape": (pip, lambda d: (d["p"], d["square"]), {"out": "out_b short"},
                               ValueError),
}


@pytest.mark.parametrize("name", CASES)
def test_memory_stays_flat(name):
    function, arguments, keywords, error = CASES[name]
    d = data()
    args = arguments(d)
    kwargs = {}
    if "out" in keywords:
        out = keywords["out"]
        kwargs["out"] = (d["overlapped"][:, 0] if out == "overlapped x"
                         else d["out_b"][:-1] if out == "out_b short" else d[out])

    def call():
        if error is None:
            result = function(*args, **kwargs)
            assert isinstance(result, np.ndarray) and result.shape == (POINTS,)
        else:
            with pytest.raises(error):
                function(*args, **kwargs)

    # The arrays' counts; not those of shared singletons such as False,
    # which any other thread of the process (a dask cluster's, from an
    # earlier test in this worker) may take and drop meanwhile.
    watched = [o for o in list(args) + list(kwargs.values())
               if not isinstance(o, (bool, int, type(None)))]
    for _ in range(3):  # warm up: NumPy's caches, the allocator's arenas
        call()
    before = [sys.getrefcount(o) for o in watched]
    rss = resident_bytes()
    for _ in range(CALLS):
        call()
    growth = resident_bytes() - rss
    assert [sys.getrefcount(o) for o in watched] == before
    # One result is 8 MB (1 MB of bools): anything kept per call that holds
    # or copies the points would add at least that much each time.
    assert growth < 4 * 2**20, f"{growth / 2**20:.1f} MiB more after {CALLS} calls"


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_zero_stride_polygon_needs_no_scratch_per_vertex(dtype):
    # A polygon of 10^8 vertices broadcast from one (np.broadcast_to): its
    # input is 16 bytes (8 in float32), and so must its scratch space be, not
    # 32 bytes a vertex (3.2 GB), and a float32 one is converted to doubles
    # as its one vertex, not 10^8 of them (1.6 GB).  The peak is measured in
    # a fresh process.
    growth_kib = peak_growth_kib(f"""
        import numpy as np, tessarinth
        points = np.random.default_rng(0).uniform(-1, 3, (4096, 2)).astype(np.{dtype})
        small = np.broadcast_to(np.{dtype}([1.0, 2.0]), (8, 2))
        tessarinth.point_in_polygon_convex(points, small, exact=True)  # warm up
        """, f"""
        huge = np.broadcast_to(np.{dtype}([1.0, 2.0]), (10**8, 2))
        for exact in (False, True):
            for chunk in (points, points[:3], points[::3]):
                inside = tessarinth.point_in_polygon_convex(chunk, huge, exact=exact)
                # every edge has length 0 and value 0: nothing rejects
                assert inside.all() and inside.shape == chunk.shape[:1]
        assert not tessarinth.is_convex_ccw(huge)
        assert not tessarinth.is_convex_ccw(np.broadcast_to(huge, (3, 10**8, 2))).any()
        """)
    assert growth_kib < 100 * 1024, f"peak grew by {growth_kib / 1024:.0f} MiB"


@short_of_memory
def test_no_memory_for_the_preparation():
    # With no memory for a large polygon's preparation, containment answers
    # point by point (the same answers) and is_convex_ccw raises MemoryError.
    result = run_short_of_memory("""
        import numpy as np, tessarinth
        n = 4 * 10**6
        t = 2 * np.pi * np.arange(n) / n
        polygon = np.stack([np.cos(t), np.sin(t)], axis=-1)   # 64 MB
        points = np.random.default_rng(0).uniform(-1.1, 1.1, (64, 2))
        want = [tessarinth.point_in_polygon_convex(points, polygon, exact=e) for e in (False, True)]
        """, """
        got = [tessarinth.point_in_polygon_convex(points, polygon, exact=e) for e in (False, True)]
        assert all((g == w).all() for g, w in zip(got, want))
        try:
            tessarinth.is_convex_ccw(polygon)
        except MemoryError:
            print("MemoryError")
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "MemoryError"
