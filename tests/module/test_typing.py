"""The type stubs: found for the installed module, true to it, and useful."""

import pathlib
import subprocess
import sys
import textwrap

import pytest

from support.typecheck import run_mypy

HERE = pathlib.Path(__file__).resolve().parent
PRELUDE = "import _tessarinth_c as tc\n"  # every caller's first line

GOOD_CALLER = """
    from typing import TYPE_CHECKING
    import _tessarinth_c as tc

    if TYPE_CHECKING:
        from _tessarinth_c import Line2D, Point2D, Polygon2D, Triangle3D

    line: "Line2D" = ((0, 0), (1.5, 0))
    point: "Point2D" = [0.25, -1]
    triangle: "Triangle3D" = ((0, 0, 0), (1, 0, 0), [0, 1, 1])
    square: "Polygon2D" = ((0, 0), (1, 0), (1, 1), (0, 1))

    d: float = tc.half_plane_distance(line, point)
    d += tc.half_plane_distance([[0, 0], [1, 0]], (0, 1), False)
    d += tc.half_plane_distance(line, point, "")  # any object, judged by truth
    h: float = tc.interpolate_triangle((0.25, 0.5), triangle)
    inside: int = tc.point_in_polygon_convex((0.5, 0.5), square)
    print(d + h + inside)
"""

BAD_CALLERS = {
    "result used as str": (
        "s: str = tc.half_plane_distance(((0, 0), (1, 0)), (0, 1))", "assignment"),
    "polygon result used as str": (
        "tc.point_in_polygon_convex((0, 0), ((0, 0), (1, 0), (0, 1))).upper()", "attr-defined"),
    "point of three numbers": (
        "tc.half_plane_distance(((0, 0), (1, 0)), (0, 1, 2))", "arg-type"),
    "vertex of two numbers": (
        "tc.interpolate_triangle((0, 0), ((0, 0), (1, 0, 0), (0, 1, 1)))", "arg-type"),
    "polygon as a list": (
        "tc.point_in_polygon_convex((0, 0), [(0, 0), (1, 0), (0, 1)])", "arg-type"),
    "keyword argument": (
        "tc.half_plane_distance(((0, 0), (1, 0)), (0, 1), normalise=False)", "call-arg"),
    "string coordinate": (
        "tc.interpolate_triangle(('0', 0), ((0, 0, 0), (1, 0, 0), (0, 1, 1)))", "arg-type"),
}


def test_stubtest(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_tessarinth_c",
         "--allowlist", str(HERE / "stubtest_allowlist.txt")],
        cwd=tmp_path, capture_output=True, text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_correct_caller_type_checks_and_runs(tmp_path):
    result = run_mypy(tmp_path, PRELUDE + textwrap.dedent(GOOD_CALLER))
    assert result.returncode == 0, result.stdout + result.stderr
    ran = subprocess.run([sys.executable, "caller.py"], cwd=tmp_path,
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr


@pytest.mark.parametrize("case", BAD_CALLERS)
def test_wrong_caller_is_rejected(tmp_path, case):
    source, code = BAD_CALLERS[case]
    result = run_mypy(tmp_path, PRELUDE + textwrap.dedent(source))
    assert result.returncode == 1, result.stdout + result.stderr
    assert f"[{code}]" in result.stdout, result.stdout
