"""The module object: its documentation, its functions, its exports."""

import builtins
import inspect
import shutil
import subprocess
import sys
import types

import pytest

import _tessarinth_c

HALF_PLANE_DISTANCE_DOC = (
    "Return the signed half plane distance for this point and line.\n\nThe span of the vector"
    " defined by the given line bisects the 2D\nplane. If the given point lies on the span of"
    " the vector, `0.0`\nis returned.\nA positive distance means that the point lies to the"
    " right of an\nobserver looking along the vector, a negative distance is returned\nfor"
    " points to their left.\n\nBy default, the returned distance is normalised, i.e. it equals"
    " the\nactual Euclidean distance between the two points. This behaviour\ncan be disabled"
    " using the `normalise` kwarg, which will result in\nslightly improved performance.\nYou"
    " can also manually calculate the Euclidean distance by dividing\nthe return value by the"
    " length of the input line.\n\nArguments:\n    line {Line2D} -- The vector splitting the"
    " plane\n    point {Point2D} -- The point to test\n\nKeyword arguments:\n    normalise"
    " {bool} -- Whether to normalize the return distance\n        {default: {True}}\n\n"
    "Returns:\n    float -- The signed distance from the span of the vecor\n"
)
INTERPOLATE_TRIANGLE_DOC = (
    "Interpolate a point using the given triangle.\n\nInterpolate the height at a given point"
    " using Barycentric\ncoordinates.\n\nArguments:\n    point {Point2D} -- Target point as a"
    " tuple of two floats\n    triangle {Triangle3D} -- Triangle to use for interpolation, a\n"
    "        tuple of three tuples of three floats each\n\nReturns:\n    float -- The"
    " interpolated height of the point\n"
)
POINT_IN_POLYGON_CONVEX_DOC = (
    "Return whether the given point lies within the given polygon.\n\nNote that this"
    " algorithm does not check whether the given polygon\nis actually convex. It also does not"
    " check for self-intersections\nor whether the vertices are ordered in counter-clockwise"
    " order.\n\nArguments:\n    point {Point2D} -- The point to check\n    polygon {Polygon2D}"
    " -- Any number of vertices forming a convex\n        polygon. At least three vertices are"
    " required.\n\nRaises:\n    ValueError: Raised if the given polygon tuple has fewer than\n"
    "        three vertices\n\nReturns:\n    bool -- Whether the point lies within the given"
    " polygon\n"
)

FUNCTIONS = {
    "half_plane_distance": HALF_PLANE_DISTANCE_DOC,
    "interpolate_triangle": INTERPOLATE_TRIANGLE_DOC,
    "point_in_polygon_convex": POINT_IN_POLYGON_CONVEX_DOC,
}


def test_module_doc():
    assert _tessarinth_c.__doc__ == "Shared algorithms which could be reused or optimised."


def test_module_name_and_file():
    assert _tessarinth_c.__name__ == "_tessarinth_c"
    assert _tessarinth_c.__file__.endswith(".abi3.so")  # one wheel for CPython 3.9+


def test_module_holds_exactly_the_three_functions():
    public = {name for name in vars(_tessarinth_c) if not name.startswith("__")}
    assert public == set(FUNCTIONS)


@pytest.mark.parametrize(("name", "doc"), FUNCTIONS.items())
def test_function_doc(name, doc):
    function = getattr(_tessarinth_c, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__doc__ == doc
    assert function.__module__ == "_tessarinth_c"


SIGNATURES = {
    "half_plane_distance": "(line, point, normalise=True, /)",
    "interpolate_triangle": "(point, triangle, /)",
    "point_in_polygon_convex": "(point, polygon, /)",
}


@pytest.mark.parametrize(("name", "text"), SIGNATURES.items())
def test_signature(name, text):
    # Read from the first line of the C text, which __doc__ does not show
    # (test_function_doc): every parameter positional-only.
    signature = inspect.signature(getattr(_tessarinth_c, name))
    assert str(signature) == text
    kinds = {p.kind for p in signature.parameters.values()}
    assert kinds == {inspect.Parameter.POSITIONAL_ONLY}
    if name == "half_plane_distance":
        assert signature.parameters["normalise"].default is True


def test_import_registers_nothing_else():
    assert "_tessarinth_c" in sys.modules
    assert not hasattr(builtins, "half_plane_distance")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="ELF module file")
def test_only_the_initialiser_is_exported():
    nm = shutil.which("nm")
    assert nm, "binutils' nm is needed for this check"
    listing = subprocess.run(
        [nm, "-D", "--defined-only", _tessarinth_c.__file__],
        check=True, capture_output=True, text=True,
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit__tessarinth_c"]
