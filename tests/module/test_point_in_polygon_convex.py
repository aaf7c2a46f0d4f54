"""point_in_polygon_convex(point, polygon) -> int 1 or 0"""

import collections
import math
import sys

import pytest

from _tessarinth_c import half_plane_distance, point_in_polygon_convex
from support.memory import resident_bytes
from support.probes import Boom, Coordinate, RaisingCoordinate
from support.shapes import regular

SQUARE = ((0, 0), (1, 0), (1, 1), (0, 1))             # counter-clockwise
CLOCKWISE_SQUARE = ((0, 0), (0, 1), (1, 1), (1, 0))
COLLINEAR = ((0, 0), (1, 0), (2, 0))
SLIVER = ((0, 0), (0.7, 1), (-1, 0.7))                # edge 0 is slanted

NOT_TUPLES = "polygon is expected a tuple of tuples"
NOT_2D = "polygon is not 2d"
TOO_FEW = "A valid polygon must have at least three vertices"


@pytest.mark.parametrize(
    ("point", "polygon", "expect"),
    [
        ((0.5, 0.5), SQUARE, 1),
        ((2, 2), SQUARE, 0),
        ((0.5, -1e-300), SQUARE, 0),
        ((0.5, 0.5), CLOCKWISE_SQUARE, 0),   # orientation is not checked
        # the boundary counts as inside
        ((1, 0.5), SQUARE, 1),
        ((0.5, 1), SQUARE, 1),
        ((0, 0), SQUARE, 1),
        ((1, 1), SQUARE, 1),
        ((-0.0, -0.0), SQUARE, 1),
        # degenerate polygon: the segment itself is "inside"
        ((1, 0), COLLINEAR, 1),
        ((1, 1), COLLINEAR, 0),
        # on a slanted edge only up to rounding: the edge value is 1.39e-17 > 0
        ((0.07, 0.1), SLIVER, 0),
        ((0.0, 0.1), SLIVER, 1),
        # a NaN edge value rejects: NaN and infinite points are never inside
        ((math.nan, 0.5), SQUARE, 0),
        ((0.5, math.nan), SQUARE, 0),
        ((math.inf, 0.5), SQUARE, 0),
        ((0.5, -math.inf), SQUARE, 0),
        # non-finite vertices
        ((0.5, 0.5), ((0, 0), (math.nan, 0), (1, 1)), 0),
        ((0.5, 0.5), ((0, 0), (math.inf, 0), (1, 1)), 0),
    ],
)
def test_results(point, polygon, expect):
    result = point_in_polygon_convex(point, polygon)
    assert type(result) is int  # 1 and 0, not True and False
    assert result == expect


@pytest.mark.parametrize(
    "point",
    [
        [0.5, 0.5],                       # a list serves as the point
        (Coordinate(0.5), 0.5),
        (1, 0),                           # ints serve as coordinates
    ],
)
def test_point_is_any_sequence(point):
    assert point_in_polygon_convex(point, SQUARE) == 1


@pytest.mark.parametrize(
    "polygon",
    [
        ((0, 0), (1.0, 0), (True, True), (Coordinate(0.0), 1)),
        ((0, Coordinate(-1.0)), (1, 0), (1, 1), (0, 1)),  # -1.0 from __float__ is no error
        ((Coordinate(-1.0), -1.0), (1, -1.0), (1, 1)),
        tuple(collections.namedtuple("Point", "x y")(*v) for v in SQUARE),
    ],
)
def test_coordinates_that_convert(polygon):
    assert point_in_polygon_convex((0.5, 0.5), polygon) == 1


@pytest.mark.parametrize(
    ("args", "exception", "message"),
    [
        # the polygon itself
        (((0.5, 0.5), list(SQUARE)), TypeError, NOT_TUPLES),
        (((0.5, 0.5), None), TypeError, NOT_TUPLES),
        (((0.5, 0.5), "abc"), TypeError, NOT_TUPLES),
        (((0.5, 0.5), ()), ValueError, TOO_FEW),
        (((0.5, 0.5), SQUARE[:2]), ValueError, TOO_FEW),
        (((0.5, 0.5), (1, 2)), ValueError, TOO_FEW),     # length is checked before vertices
        # its vertices
        (((0.5, 0.5), tuple(list(v) for v in SQUARE)), TypeError, NOT_TUPLES),
        (((0.5, 0.5), ((0, 0), (1, 0), 7)), TypeError, NOT_TUPLES),
        (((0.5, 0.5), ((0, 0), (1, 0), (1, 1, 0))), TypeError, NOT_2D),
        (((0.5, 0.5), ((0, 0), (1, 0), (1,))), TypeError, NOT_2D),
        (((0.5, 0.5), ((0, 0), (1, 0), ())), TypeError, NOT_2D),
        # the first faulty vertex decides
        (((0.5, 0.5), ((0, 0), (1, 0, 0), [1, 1])), TypeError, NOT_2D),
        (((0.5, 0.5), ((0, 0), [1, 0], (1, 1, 0))), TypeError, NOT_TUPLES),
        (((0.5, 0.5), ((0, 0), ("1", 0), (1, 1, 0))), TypeError, None),
        # every vertex is validated before any edge rejects the point
        (((5, 5), SQUARE + ((0, 0, 0),)), TypeError, NOT_2D),
        (((5, 5), SQUARE + ([0, 0],)), TypeError, NOT_TUPLES),
        (((5, 5), SQUARE + ((0, None),)), TypeError, None),
        # coordinates that do not convert
        (((0.5, 0.5), ((0, 0), ("1", 0), (1, 1))), TypeError, None),
        (((0.5, 0.5), ((0, 0), (1, 0), (1, None))), TypeError, None),
        (((0.5, 0.5), ((0, 0), (1, 0), (1, 10**400))), OverflowError, None),
        (((0.5, 0.5), ((0, 0), (RaisingCoordinate(), 0), (1, 1))), Boom, None),
        (((0.5, 0.5), ((0, 0), (1, RaisingCoordinate()), (1, 1))), Boom, None),
        (((0.5, 0.5), ((0, 0), (Coordinate("x"), 0), (1, 1))), TypeError, None),
        # the parser
        (((0.5,), SQUARE), TypeError, None),
        (((0.5, 0.5, 0.5), SQUARE), TypeError, None),
        ((("ab", 0.5), SQUARE), TypeError, None),
        (((0.5, 0.5),), TypeError, None),
        (((0.5, 0.5), SQUARE, SQUARE), TypeError, None),
    ],
)
def test_errors(args, exception, message):
    with pytest.raises(exception) as caught:
        point_in_polygon_convex(*args)
    if message is not None:
        assert str(caught.value) == message


# The scale at which the edge value's products stay normal numbers ends
# near 1.5e-154 and 1.3e154.  Beyond, they underflow to 0 (which counts as
# on the boundary) or overflow to inf, whose sum of opposite signs is NaN
# (which rejects).
@pytest.mark.parametrize(
    ("scale", "point", "polygon", "expect"),
    [
        (1e-150, (2, 2), SQUARE, 0),
        (1e-170, (2, 2), SQUARE, 1),                 # outside, yet "inside"
        (1e-170, (-3, 0.5), SQUARE, 1),
        (1e150, (0.3, 0.3), ((0, 0), (1, 0), (0, 1)), 1),
        (1e155, (0.3, 0.3), ((0, 0), (1, 0), (0, 1)), 0),  # inside, yet "outside"
    ],
)
def test_scale_limits(scale, point, polygon, expect):
    scaled = tuple((x * scale, y * scale) for x, y in polygon)
    assert point_in_polygon_convex((point[0] * scale, point[1] * scale), scaled) == expect


def test_keywords_are_refused():
    with pytest.raises(TypeError, match="keyword"):
        point_in_polygon_convex((0.5, 0.5), polygon=SQUARE)


class LyingTuple(tuple):
    """A tuple whose Python-level length and items disagree with its storage."""

    def __len__(self):
        raise AssertionError("__len__ consulted")

    def __getitem__(self, index):
        raise AssertionError("__getitem__ consulted")

    def __iter__(self):
        raise AssertionError("__iter__ consulted")


def test_tuple_subclasses_are_read_from_their_storage():
    polygon = LyingTuple(LyingTuple(v) for v in SQUARE)
    assert point_in_polygon_convex((0.5, 0.5), polygon) == 1
    assert point_in_polygon_convex((2, 0.5), polygon) == 0


@pytest.mark.parametrize(
    ("polygon", "message"),
    [
        (LyingTuple(SQUARE[:2]), TOO_FEW),
        (LyingTuple(SQUARE[:3] + (LyingTuple((1, 1, 1)),)), NOT_2D),
    ],
)
def test_tuple_subclass_lengths_come_from_storage(polygon, message):
    with pytest.raises((TypeError, ValueError), match=message):
        point_in_polygon_convex((0.5, 0.5), polygon)


class ReversedPair(tuple):
    """A pair whose Python-level items are its stored ones swapped."""

    def __getitem__(self, index):
        return tuple.__getitem__(self, 1 - index)


class LongPair(tuple):
    def __len__(self):
        return 3


TRIANGLE = ((0, 0), (4, 0), (0, 1))  # (2, 0.25) inside, (0.25, 2) outside


@pytest.mark.parametrize(
    ("point", "polygon", "expect"),
    [
        # the point goes through the parser's sequence protocol
        (ReversedPair((2, 0.25)), TRIANGLE, 0),
        (ReversedPair((0.25, 2)), TRIANGLE, 1),
        # a vertex is read from the tuple's storage
        ((2, 0.25), tuple(ReversedPair(v) for v in TRIANGLE), 1),
        ((2, 0.25), tuple(LongPair(v) for v in TRIANGLE), 1),
    ],
)
def test_tuple_subclass_as_point_and_as_vertex(point, polygon, expect):
    assert point_in_polygon_convex(point, polygon) == expect


def test_tuple_subclass_point_length_is_its_own():
    with pytest.raises(TypeError):
        point_in_polygon_convex(LongPair((0.5, 0.5)), SQUARE)


# A failed coordinate conversion keeps its exception as PyFloat_AsDouble
# raised it; from CPython 3.11 on, a note names the vertex and coordinate.
HAS_NOTES = sys.version_info >= (3, 11)


class NotedBoom(Boom):
    pass


class FixedNotes(Boom):
    __notes__ = ("fixed",)  # not a list: BaseException.add_note refuses it


class OwnAddNote(Boom):
    calls = []

    def add_note(self, note):
        self.calls.append(note)


class Raising:
    """__float__ raises a fresh instance of the given Boom subclass."""

    def __init__(self, kind):
        self.kind = kind

    def __float__(self):
        error = self.kind("__float__")
        if self.kind is NotedBoom:
            error.add_note("from __float__")
        raise error


BAD_COORDINATES = {
    "str": "1",
    "None": None,
    "huge int": 10**400,
    "non-float from __float__": Coordinate("x"),
    "raising __float__": RaisingCoordinate(),
}


def conversion_error(coordinate):
    """What the float conversion raises for this object, with no vertex around."""
    with pytest.raises(Exception) as caught:
        half_plane_distance(((0, 0), (1, 0)), (coordinate, 0))
    return caught.value


def polygon_error(polygon):
    with pytest.raises(Exception) as caught:
        point_in_polygon_convex((0.5, 0.5), polygon)
    return caught.value


def with_bad(index, axis, coordinate):
    """SQUARE three times over, with one coordinate replaced."""
    vertices = [list(v) for v in SQUARE * 3]
    vertices[index][axis] = coordinate
    return tuple(tuple(v) for v in vertices)


@pytest.mark.skipif(not HAS_NOTES, reason="PEP 678 notes exist from CPython 3.11")
@pytest.mark.parametrize("coordinate", BAD_COORDINATES.values(), ids=BAD_COORDINATES)
@pytest.mark.parametrize(("index", "axis", "note"),
                         [(0, 0, "polygon vertex 0, x"), (5, 1, "polygon vertex 5, y"),
                          (11, 0, "polygon vertex 11, x")])
def test_failed_conversion_names_the_vertex(coordinate, index, axis, note):
    expected = conversion_error(coordinate)
    error = polygon_error(with_bad(index, axis, coordinate))
    assert type(error) is type(expected)
    assert error.args == expected.args
    assert error.__notes__ == [note]
    assert error.__context__ is None and error.__cause__ is None


@pytest.mark.skipif(not HAS_NOTES, reason="PEP 678 notes exist from CPython 3.11")
def test_note_follows_the_exceptions_own_notes():
    error = polygon_error(with_bad(2, 1, Raising(NotedBoom)))
    assert error.__notes__ == ["from __float__", "polygon vertex 2, y"]


@pytest.mark.skipif(HAS_NOTES, reason="before CPython 3.11 there are no notes")
@pytest.mark.parametrize("coordinate", BAD_COORDINATES.values(), ids=BAD_COORDINATES)
def test_failed_conversion_is_unchanged_before_notes(coordinate):
    expected = conversion_error(coordinate)
    error = polygon_error(with_bad(5, 1, coordinate))
    assert type(error) is type(expected)
    assert error.args == expected.args
    assert not hasattr(error, "__notes__")
    assert error.__context__ is None


def test_a_note_that_cannot_be_added_leaves_the_exception_alone():
    error = polygon_error(with_bad(1, 0, Raising(FixedNotes)))
    assert type(error) is FixedNotes and error.args == ("__float__",)
    assert error.__notes__ == ("fixed",)
    assert error.__context__ is None


def test_an_exceptions_own_add_note_is_not_called():
    # The note goes through BaseException.add_note, as the interpreter's own
    # notes do; before 3.11 there is none to call.
    OwnAddNote.calls.clear()
    error = polygon_error(with_bad(1, 0, Raising(OwnAddNote)))
    assert type(error) is OwnAddNote and OwnAddNote.calls == []
    assert getattr(error, "__notes__", None) == (["polygon vertex 1, x"] if HAS_NOTES else None)


def test_large_polygon():
    polygon = tuple(map(tuple, regular(300_000).tolist()))
    assert point_in_polygon_convex((0, 0), polygon) == 1
    assert point_in_polygon_convex((0.999, 0.0), polygon) == 1
    assert point_in_polygon_convex((1.001, 0.0), polygon) == 0
    assert point_in_polygon_convex((0, -1.001), polygon) == 0


BIG = tuple(map(tuple, regular(100_000).tolist()))
CALL_PATHS = {
    "inside": ((0, 0), BIG),
    "outside": ((5, 5), BIG),
    "vertex not a tuple": ((0, 0), BIG + ([0, 0],)),
    "vertex not 2d": ((0, 0), BIG + ((0, 0, 0),)),
    "x does not convert": ((0, 0), BIG + ((None, 0),)),
    "y does not convert": ((0, 0), BIG + ((0, RaisingCoordinate()),)),
}


@pytest.mark.parametrize("path", CALL_PATHS)
def test_buffers_are_released(path):
    # 1.6 MB of buffers a call: 300 leaked calls would hold 480 MB.
    args = CALL_PATHS[path]

    def call():
        try:
            point_in_polygon_convex(*args)
        except (TypeError, Boom):
            pass

    for _ in range(20):
        call()
    before = resident_bytes()
    for _ in range(300):
        call()
    assert resident_bytes() - before < 64 * 2**20
