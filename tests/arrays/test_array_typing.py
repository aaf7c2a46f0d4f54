"""The stubs of tessarinth: installed with it, true to it, and useful under mypy --strict."""

import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

from support.typecheck import run_mypy


GOOD_CALLER = """
    import dask.array as da
    import numpy as np
    from numpy.typing import NDArray

    import tessarinth
    from tessarinth import _core

    points = np.array([[0.5, 0.5], [2.0, 2.0], [-1.0, 0.25]])
    lines = [((0, 0), (1, 0)), ((0, 0), (0, 1))]
    square = [[0, 0], [1, 0], [1, 1], [0, 1]]
    triangle = ((0, 0, 0), (1, 0, 0.5), (0, 1, 1))

    d: NDArray[np.float64] = tessarinth.half_plane_distance(lines[0], points)
    d = tessarinth.half_plane_distance(np.array(lines)[:, None], points, False)
    d = tessarinth.half_plane_distance(lines[1], points, normalise="", out=np.empty(3))
    h: NDArray[np.float64] = tessarinth.interpolate_triangle(points.astype(np.float32), triangle)
    inside: NDArray[np.bool_] = tessarinth.point_in_polygon_convex(points, square)
    inside = tessarinth.point_in_polygon_convex(points.tolist(), np.asarray(square), exact=0)
    inside = tessarinth.point_in_polygon_convex(points, square, exact=True, casting="same_kind")
    per_tile = tessarinth.point_in_polygon_convex(points[:, None], [square, square], exact=False)
    inside = tessarinth.point_in_polygon_convex(points.T, square, axes=[(0,), (0, 1), ()],
                                                out=(np.empty(3, bool),), order="C")
    # No leading dimensions, as the sequences' nesting tells: NumPy scalars.
    one_d: np.float64 = tessarinth.half_plane_distance(lines[0], (0.5, 2))
    one_h: np.float64 = tessarinth.interpolate_triangle([0.25, 0.5], triangle)
    one_in: np.bool_ = tessarinth.point_in_polygon_convex((0.5, 0.5), square, exact=True)
    # dask in, dask out
    lazy_points = da.from_array(points, chunks=(2, 2))
    lazy_d: da.Array = tessarinth.half_plane_distance(lines[1], lazy_points, normalise=False)
    lazy_h: da.Array = tessarinth.interpolate_triangle(lazy_points, triangle)
    lazy_in: da.Array = tessarinth.point_in_polygon_convex(lazy_points, square, exact=True)
    lazy_in = tessarinth.point_in_polygon_convex(points, da.from_array(np.array(square)))
    print(float(one_d + one_h), bool(one_in), lazy_d.sum().compute() + lazy_h.sum().compute(),
          lazy_in.compute().tolist())
    signature: "str | None" = _core.point_in_polygon_convex.signature
    isa: str = _core._current_isa()
    isas: "tuple[str, ...]" = _core._available_isas()
    previous: str = tessarinth._core._set_isa(isa)
    counts: "dict[str, int]" = _core._exact_counters()
    print(d.sum() + h.sum(), inside.tolist(), per_tile.shape, signature, previous in isas,
          sum(counts.values()))
"""

# Each wrong line runs in a function of its own, so that one error cannot
# hide or cause another; the expected error code is looked up on its line.
BAD_CALLERS = {
    "result used as str": (
        "s: str = tessarinth.half_plane_distance(LINE, [0, 1])", "assignment"),
    "booleans used as floats": (
        "f: NDArray[np.float64] = tessarinth.point_in_polygon_convex([0, 0], SQUARE)",
        "assignment"),
    "floats used as booleans": (
        "b: NDArray[np.bool_] = tessarinth.interpolate_triangle([0, 0], TRIANGLE)", "assignment"),
    "scalar used as an array": (
        "a: NDArray[np.float64] = tessarinth.half_plane_distance(LINE, (0, 1))", "assignment"),
    "dask result used as an ndarray": (
        "n: NDArray[np.bool_] = tessarinth.point_in_polygon_convex(LAZY, SQUARE)", "assignment"),
    "missing argument": (
        "tessarinth.interpolate_triangle([0, 0])", "call-overload"),
    "misspelt keyword in place of an argument": (
        "tessarinth.interpolate_triangle([0, 0], triangles=TRIANGLE)", "call-overload"),
    "too many positional arguments": (
        "tessarinth.half_plane_distance(LINE, [0, 1], True, [0, 1])", "call-overload"),
    "exact by position": (
        "tessarinth.point_in_polygon_convex([0, 0], SQUARE, True)", "call-overload"),
    "misspelt flag": (
        "tessarinth.point_in_polygon_convex([0, 0], SQUARE, exakt=True)", "call-overload"),
    "misspelt flag, dask": (
        "tessarinth.point_in_polygon_convex(LAZY, SQUARE, exakt=True)", "call-overload"),
    "keyword the ufunc does not take": (
        "tessarinth.half_plane_distance(LINE, [0, 1], where=True)", "call-overload"),
    "casting rule misspelt": (
        "tessarinth.interpolate_triangle([0, 0], TRIANGLE, casting='same-kind')",
        "call-overload"),
    "not array-like": (
        "tessarinth.half_plane_distance({'x': 0, 'y': 1}, [0, 1])", "call-overload"),
    "instruction set by number": (
        "_core._set_isa(3)", "arg-type"),
    "counters used as a list": (
        "_core._exact_counters().append(1)", "attr-defined"),
}

BAD_PRELUDE = """\
import dask.array as da
import numpy as np
from numpy.typing import NDArray

import tessarinth
from tessarinth import _core

LINE = ((0, 0), (1, 0))
SQUARE = [[0, 0], [1, 0], [1, 1], [0, 1]]
TRIANGLE = ((0, 0, 0), (1, 0, 0), (0, 1, 1))
LAZY: da.Array = da.zeros((4, 2), chunks=2)
"""


def test_stubtest(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tessarinth"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_are_installed_with_the_package():
    import tessarinth

    package = pathlib.Path(tessarinth.__file__).parent
    for name in ("__init__.pyi", "_core.pyi", "py.typed"):
        assert (package / name).is_file(), name


def test_correct_caller_type_checks_and_runs(tmp_path):
    result = run_mypy(tmp_path, textwrap.dedent(GOOD_CALLER))
    assert result.returncode == 0, result.stdout + result.stderr
    ran = subprocess.run([sys.executable, "caller.py"], cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stderr
    assert "(3, 2)" in ran.stdout, ran.stdout


@pytest.fixture(scope="module")
def bad_caller_errors(tmp_path_factory):
    """mypy's error codes on each line of one file holding every wrong caller."""
    lines = BAD_PRELUDE.splitlines()
    where = {}
    for i, (source, _) in enumerate(BAD_CALLERS.values()):
        lines += ["", f"def case_{i}() -> None:", f"    {source}"]
        where[source] = len(lines)
    result = run_mypy(tmp_path_factory.mktemp("bad"), "\n".join(lines) + "\n")
    assert result.returncode == 1, result.stdout + result.stderr
    codes = {}
    for line in result.stdout.splitlines():
        if re.match(r"caller\.py:\d+: note: ", line):
            continue  # the overload variants, listed under an error
        found = re.match(r"caller\.py:(\d+): error: .*\[([a-z-]+)\]$", line)
        assert found, line  # every error carries a code, and nothing else is printed
        codes.setdefault(int(found[1]), set()).add(found[2])
    return where, codes, result.stdout


@pytest.mark.parametrize("case", BAD_CALLERS)
def test_wrong_caller_is_rejected(bad_caller_errors, case):
    where, codes, output = bad_caller_errors
    source, code = BAD_CALLERS[case]
    assert codes.get(where[source]) == {code}, output
