"""Many calls through every path leave arguments and memory as they were.

Each call borrows its arguments and returns one new reference; the polygon's
coordinate buffers are malloc'd and freed within the call.  A missing
decref, a stray incref or a leaked buffer shows up here as changed reference
counts or resident memory that keeps growing.
"""

import sys

import pytest

import _tessarinth_c as tc
from support.memory import UNDER_ASAN, resident_bytes
from support.probes import Boom, Coordinate, RaisingBool, RaisingCoordinate

CALLS = 100_000


def fresh(value):
    """A float object of our own (not a cached constant), to count references on."""
    return float(repr(value))


def flatten(obj):
    """The object and everything reachable from it through tuples and lists."""
    found = [obj]
    if isinstance(obj, (tuple, list)):
        for item in obj:
            found.extend(flatten(item))
    return found


def x_axis():
    return ((fresh(0.0), fresh(0.0)), (fresh(1.5), fresh(0.0)))


def square(*extra):
    return tuple((fresh(x), fresh(y)) for x, y in ((0, 0), (1, 0), (1, 1), (0, 1))) + extra


def ramp():
    return tuple(tuple(fresh(c) for c in v) for v in ((0, 0, 0), (1, 0, 0), (0, 1, 1)))


class FixedNotes(Boom):
    __notes__ = ("fixed",)  # not a list: adding the vertex note fails


class RaisingFixedNotes:
    def __float__(self):
        raise FixedNotes("__float__")


# (function, arguments, the exception the call raises or None)
PATHS = {
    "distance normalised": (tc.half_plane_distance, lambda: (
        x_axis(), (fresh(0.5), fresh(-1.0))), None),
    "distance unnormalised": (tc.half_plane_distance, lambda: (
        x_axis(), [fresh(0.5), fresh(2.0)], Coordinate(0.0)), None),
    "distance coincident": (tc.half_plane_distance, lambda: (
        ((fresh(1.0), fresh(1.0)),) * 2, (fresh(2.0), fresh(2.0))), None),
    "distance point too long": (tc.half_plane_distance, lambda: (
        x_axis(), (fresh(0.5), fresh(1.0), fresh(2.0))), TypeError),
    "distance bad coordinate": (tc.half_plane_distance, lambda: (
        x_axis(), (fresh(0.5), "y")), TypeError),
    "distance raising coordinate": (tc.half_plane_distance, lambda: (
        x_axis(), (fresh(0.5), RaisingCoordinate())), Boom),
    "distance raising truth": (tc.half_plane_distance, lambda: (
        x_axis(), (fresh(0.5), fresh(1.0)), RaisingBool()), Boom),
    "triangle": (tc.interpolate_triangle, lambda: ((fresh(0.25), fresh(0.5)), ramp()), None),
    "triangle collinear": (tc.interpolate_triangle, lambda: (
        (fresh(0.25), fresh(0.5)),
        ((fresh(0.0),) * 3, (fresh(1.0),) * 3, (fresh(2.0),) * 3)), None),
    "triangle short vertex": (tc.interpolate_triangle, lambda: (
        (fresh(0.25), fresh(0.5)), ramp()[:2] + ((fresh(0.0), fresh(1.0)),)), TypeError),
    "triangle raising height": (tc.interpolate_triangle, lambda: (
        (fresh(0.25), fresh(0.5)),
        ramp()[:2] + ((fresh(0.0), fresh(1.0), RaisingCoordinate()),)), Boom),
    "polygon inside": (tc.point_in_polygon_convex, lambda: (
        (fresh(0.5), fresh(0.5)), square()), None),
    "polygon outside": (tc.point_in_polygon_convex, lambda: (
        (fresh(5.0), fresh(0.5)), square()), None),
    "polygon bad point": (tc.point_in_polygon_convex, lambda: ((fresh(0.5),), square()), TypeError),
    "polygon as list": (tc.point_in_polygon_convex, lambda: (
        (fresh(0.5), fresh(0.5)), list(square())), TypeError),
    "polygon too small": (tc.point_in_polygon_convex, lambda: (
        (fresh(0.5), fresh(0.5)), square()[:2]), ValueError),
    "polygon vertex list": (tc.point_in_polygon_convex, lambda: (
        (fresh(0.5), fresh(0.5)), square([fresh(0.0), fresh(0.0)])), TypeError),
    "polygon vertex 3d": (tc.point_in_polygon_convex, lambda: (
        (fresh(0.5), fresh(0.5)), square((fresh(0.0), fresh(0.0), fresh(0.0)))), TypeError),
    "polygon x fails": (tc.point_in_polygon_convex, lambda: (
        (fresh(0.5), fresh(0.5)), square(("x", fresh(0.0)))), TypeError),
    "polygon y raises": (tc.point_in_polygon_convex, lambda: (
        (fresh(0.5), fresh(0.5)), square((fresh(0.0), RaisingCoordinate()))), Boom),
    "polygon note refused": (tc.point_in_polygon_convex, lambda: (
        (fresh(0.5), fresh(0.5)), square((RaisingFixedNotes(), fresh(0.0)))), FixedNotes),
}


# Objects that a failed vertex conversion handles besides the arguments: the
# exception's type (fetched and restored with the exception) and the
# add_note method looked up for the note.  The None that add_note returns
# is counted apart: other code takes and drops references to it too.
def error_path_objects(exception):
    if exception is None:
        return []
    add_note = vars(BaseException).get("add_note")
    return [exception] + ([add_note] if add_note is not None else [])


@pytest.mark.parametrize("path", PATHS)
def test_references_and_memory_are_unchanged(path):
    function, make_args, exception = PATHS[path]
    args = make_args()
    watched = flatten(list(args))[1:] + error_path_objects(exception)

    def call_many(count):
        for _ in range(count):
            try:
                result = function(*args)
            except (TypeError, ValueError, Boom) as error:
                assert type(error) is exception
            else:
                assert exception is None and type(result) in (float, int)

    call_many(1000)  # warm up: caches, the allocator's arenas
    before = [sys.getrefcount(o) for o in watched]
    nones = sys.getrefcount(None)
    rss = resident_bytes()
    blocks = sys.getallocatedblocks()
    call_many(CALLS)
    assert [sys.getrefcount(o) for o in watched] == before
    assert abs(sys.getrefcount(None) - nones) < CALLS // 100
    assert sys.getallocatedblocks() - blocks < CALLS // 100  # objects never freed
    # Buffers never freed.  (Not on the AddressSanitizer build, whose
    # allocator holds freed memory by design; the plain run and valgrind's
    # leak check cover the buffers there.)
    assert UNDER_ASAN or resident_bytes() - rss < 4 * 2**20
