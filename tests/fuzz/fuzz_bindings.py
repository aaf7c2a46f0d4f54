#!/usr/bin/env python3
"""Fuzz the three module functions with structured arguments (atheris).

Each input becomes one call.  Arguments are built from the fuzzer's bytes:
nested tuples and lists of any length, ints small and huge, floats with
NaN, infinities, subnormals and signed zeros, strings, None, objects whose
__float__ or __bool__ raises or answers oddly, and tuple subclasses that
override __len__, __getitem__ and __iter__.

Every call is checked against a mirror, in Python, of what it must do: the
argument parser (groups through the sequence protocol, PyFloat_AsDouble's
conversions, truth values, first failure decides), then the polygon
binding's checks in their order, then the plain-Python model.  A call may
only
- return what the mirror returns: a float, or the int 1 or 0, equal to the
  model's result bit for bit; or
- raise what the mirror raises: a documented exception (TypeError,
  ValueError, OverflowError, or a probe's own Boom) of the same type, and
  for the polygon binding's own errors the same message; never SystemError.
Anything else raises AssertionError, which atheris reports as a finding.

    python tests/fuzz/fuzz_bindings.py -max_total_time=60 [corpus dir]

Run it on a sanitizer build (see .ci/fuzz.sh) so that memory errors in the
module are findings too.  Crash inputs go to tests/fuzz/regressions/, which
tests/fuzz/test_fuzz_corpus.py replays.
"""

import inspect
import math
import operator
import os
import sys
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import _tessarinth_c as tc  # noqa: E402
from support import model  # noqa: E402
from support.probes import Boom  # noqa: E402
from support.values import FUZZ_BINDINGS  # noqa: E402

DOCUMENTED = (TypeError, ValueError, OverflowError)


class FloatProbe:
    """__float__ returns whatever it was given, or raises."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value

    def __bool__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value  # an odd truth value makes bool() raise TypeError


class IndexProbe:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class LyingTuple(tuple):
    def __len__(self):
        return 2

    def __getitem__(self, index):
        return 0.0

    def __iter__(self):
        return iter((0.0, 0.0))


class FloatSubclass(float):
    pass


def consume_float(fdp):
    kind = fdp.ConsumeIntInRange(0, 3)
    if kind == 0:
        return fdp.PickValueInList(FUZZ_BINDINGS)
    if kind == 1:
        return fdp.ConsumeRegularFloat()
    if kind == 2:
        return float(fdp.ConsumeIntInRange(-4, 4))
    return fdp.ConsumeFloat()


class Budget:
    """Caps the objects built for one input, so that every call stays small."""

    def __init__(self, nodes=64):
        self.nodes = nodes

    def take(self):
        self.nodes -= 1
        return self.nodes > 0


def consume_value(fdp, budget, depth=0):
    nested = depth < 4 and budget.take()
    kind = fdp.ConsumeIntInRange(0, 15 if nested else 8)
    if kind <= 2:
        return consume_float(fdp)
    if kind == 3:
        return fdp.ConsumeIntInRange(-3, 3)
    if kind == 4:
        return fdp.ConsumeInt(fdp.ConsumeIntInRange(1, 160))  # up to huge ints
    if kind == 5:
        return fdp.PickValueInList([None, "", "1.5", "ab", b"xy", 1j, True, False,
                                    FloatSubclass(2.5)])
    if kind == 6:
        odd = fdp.PickValueInList([Boom("probe"), -1.0, math.nan, 1, "x", None,
                                   FloatSubclass(-1.0), 2, True, False])
        return FloatProbe(odd)
    if kind == 7:
        return IndexProbe(fdp.PickValueInList([0, -1, 10**400, "x"]))
    if kind == 8:
        return consume_float(fdp)
    items = [consume_value(fdp, budget, depth + 1)
             for _ in range(fdp.ConsumeIntInRange(0, 5))]
    if kind <= 11:
        return tuple(items)
    if kind <= 13:
        return items
    if kind == 14:
        return LyingTuple(items)
    return range(len(items))


def shaped(fdp, n):
    """A tuple of n floats (the well-formed case)."""
    return tuple(consume_float(fdp) for _ in range(n))


def as_double(obj):
    """PyFloat_AsDouble, mirrored: floats, __float__, then __index__."""
    if isinstance(obj, float):
        return float(obj)
    kind = type(obj)
    if hasattr(kind, "__float__"):
        value = kind.__float__(obj)
        if not isinstance(value, float):
            raise TypeError("__float__ returned non-float")
        return float(value)
    if hasattr(kind, "__index__"):
        return float(operator.index(obj))
    raise TypeError("must be real number")


# The argument parser, mirrored.  A group "(...)" takes any sequence except
# bytes (its length and items through the sequence protocol, so a tuple
# subclass's own __len__ and __getitem__ count), items are converted left to
# right, and the first failure decides.
def parse_group(obj, shape):
    if (isinstance(obj, (bytes, dict)) or not hasattr(type(obj), "__getitem__")
            or not hasattr(type(obj), "__len__")):
        raise TypeError("must be a sequence")
    if len(obj) != len(shape):
        raise TypeError("wrong length")
    values = []
    for i, unit in enumerate(shape):
        values.extend(parse_unit(obj[i], unit))
    return values


def parse_unit(obj, unit):
    if unit == "d":
        return [as_double(obj)]
    return parse_group(obj, unit)


# Shapes of the positional arguments: "d" a double, a tuple a group.
LINE_SHAPE = (("d", "d"), ("d", "d"))
POINT_SHAPE = ("d", "d")
TRIANGLE_SHAPE = (("d", "d", "d"),) * 3


def polygon_outcome(px, py, polygon):
    """What the polygon binding gives after parsing: ('result', r) or (type, message)."""
    if not isinstance(polygon, tuple):
        return TypeError, "polygon is expected a tuple of tuples"
    n = tuple.__len__(polygon)
    if n < 3:
        return ValueError, "A valid polygon must have at least three vertices"
    vertices = []
    for i in range(n):
        vertex = tuple.__getitem__(polygon, i)
        if not isinstance(vertex, tuple):
            return TypeError, "polygon is expected a tuple of tuples"
        if tuple.__len__(vertex) != 2:
            return TypeError, "polygon is not 2d"
        try:
            vertices.append((as_double(tuple.__getitem__(vertex, 0)),
                             as_double(tuple.__getitem__(vertex, 1))))
        except Exception as error:  # the conversion's own exception
            return type(error), None
    return "result", model.point_in_polygon_convex(px, py, vertices)


def expected_outcome(function, args):
    """('result', value) or (exception type, message or None), from the mirror."""
    try:
        if function is tc.half_plane_distance:
            if not 2 <= len(args) <= 3:
                raise TypeError("argument count")
            c = parse_unit(args[0], LINE_SHAPE) + parse_unit(args[1], POINT_SHAPE)
            normalise = bool(args[2]) if len(args) == 3 else True
            return "result", model.half_plane_distance(*c, normalise)
        if len(args) != 2:
            raise TypeError("argument count")
        if function is tc.interpolate_triangle:
            c = parse_unit(args[0], POINT_SHAPE) + parse_unit(args[1], TRIANGLE_SHAPE)
            return "result", model.interpolate_triangle(*c)
        px, py = parse_unit(args[0], POINT_SHAPE)
    except (*DOCUMENTED, Boom) as error:
        return type(error), None
    return polygon_outcome(px, py, args[1])


def check_call(function, args):
    """Call; the outcome must be documented and the mirror's, to the bit."""
    expect = expected_outcome(function, args)
    try:
        result = function(*args)
    except SystemError as error:
        raise AssertionError(f"SystemError from {function.__name__}{args!r}") from error
    except (*DOCUMENTED, Boom) as error:
        assert type(error) is expect[0], (args, error, expect)
        if expect[1] is not None:
            assert str(error) == expect[1], (args, error, expect)
        return
    assert expect[0] == "result", (args, result, expect)
    if function is tc.point_in_polygon_convex:
        assert type(result) is int and result == expect[1], (args, result, expect)
    else:
        assert type(result) is float and model.same(result, expect[1]), (args, result, expect)


def one_input(data):
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    target = fdp.ConsumeIntInRange(0, 5)
    if target == 0:  # well-formed distance
        c = shaped(fdp, 6)
        check_call(tc.half_plane_distance, ((c[0:2], c[2:4]), c[4:6], fdp.ConsumeBool()))
    elif target == 1:  # well-formed triangle
        c = shaped(fdp, 11)
        check_call(tc.interpolate_triangle, (c[0:2], (c[2:5], c[5:8], c[8:11])))
    elif target == 2:  # well-formed point, polygon of anything
        point = shaped(fdp, 2)
        if fdp.ConsumeBool():
            polygon = tuple(shaped(fdp, 2) for _ in range(fdp.ConsumeIntInRange(0, 12)))
        else:
            polygon = consume_value(fdp, Budget())
        check_call(tc.point_in_polygon_convex, (point, polygon))
    else:  # anything at all
        function = (tc.half_plane_distance, tc.interpolate_triangle,
                    tc.point_in_polygon_convex)[target - 3]
        budget = Budget()
        args = tuple(consume_value(fdp, budget) for _ in range(fdp.ConsumeIntInRange(0, 4)))
        check_call(function, args)


def main():
    import atheris

    # A __float__ returning a float subclass is deprecated, not an error.
    warnings.simplefilter("ignore", DeprecationWarning)
    # Coverage of the argument builders and the model guides the search
    # (instrument_all would take minutes over everything loaded).
    for namespace in (globals(), vars(model)):
        for name, value in list(namespace.items()):
            if inspect.isfunction(value) and value.__module__ in (__name__, "model"):
                namespace[name] = atheris.instrument_func(value)
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
