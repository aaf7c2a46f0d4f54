#!/usr/bin/env python3
"""Fuzz the array functions of tessarinth with arrays of any shape, layout and dtype (atheris).

Each input becomes one call, of the public function or of the ufunc behind
it, built from the fuzzer's bytes:
- shapes: zero to three loop dimensions that broadcast (sizes 0 and 1
  included) or do not, core dimensions of the right or the wrong size,
  polygons of any number of vertices, core axes moved by ``axes=``;
- layouts: C or Fortran order, sliced steps, negative strides, permuted
  axes, zero strides (broadcast views), storage that is not aligned;
- dtypes: float64 in either byte order, float32, float16, long double,
  ints, bool, and what must be refused: complex, object, strings, datetime,
  timedelta; casting rules from "no" to "unsafe";
- values: the awkward doubles, a few values repeated (coincident points,
  lines through points), points placed on a convex polygon's edges and
  nudged by units in the last place;
- outputs: none, a fresh array of any dtype and layout or of a wrong shape,
  or an array that overlaps an input (an element of the input's core, or
  any view of its memory, of any dtype).

Every array lives in a buffer of its own with guard bytes around it.  The
call must then
- return, for every element, what ``_tessarinth_c`` returns for the same
  doubles (the input as NumPy casts it to float64: the float32 loops, which
  NumPy takes where every input casts safely to float32, read the same
  doubles), bit for bit, cast to
  the output's dtype (exact mode: whether every edge value, computed with
  fractions.Fraction, is <= 0; any NaN or infinite coordinate gives False);
  and write only the bytes of ``out``: every other byte of every buffer is
  as it was; and warn only when the result is cast unsafely into ``out``;
- or raise what NumPy's rules for gufuncs predict (TypeError for a dtype
  or cast the rules refuse, ValueError for shapes), and the public function
  ValueError "A valid polygon must have at least three vertices" before
  anything else; never SystemError.
Anything else raises AssertionError, which atheris reports as a finding.

    python tests/fuzz/fuzz_arrays.py -max_total_time=60 [corpus dir]

Run it on a sanitizer build (see .ci/fuzz.sh), with that build first on
PYTHONPATH.  Crash inputs go to tests/fuzz/regressions/ as arrays-*, which
tests/fuzz/test_fuzz_corpus.py replays with the seeds in corpus_arrays/.
"""

import inspect
import math
import operator
import os
import sys
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import numpy as np  # noqa: E402

import _tessarinth_c as tc  # noqa: E402
from support import model  # noqa: E402
import tessarinth  # noqa: E402
from fuzz import decoding  # noqa: E402
from support import oracle  # noqa: E402
from support.probes import Boom, RaisingBool  # noqa: E402
from support.shapes import nudge  # noqa: E402
from support import values  # noqa: E402
from tessarinth import _core  # noqa: E402

EXACT = getattr(_core, "point_in_polygon_convex_exact", None)
TOO_FEW_VERTICES = "A valid polygon must have at least three vertices"
TRANSPOSED = ("polygon has shape {}, where (..., n, 2) with n >= 3 vertices is expected: "
              "it looks transposed (try polygon.T, or np.swapaxes(polygon, -1, -2) for a "
              "stack of polygons)")
INTERNAL_NAMES = ("point_in_polygon_convex_exact", "half_plane_distance_unnormalised")
ISAS = _core._available_isas()

# Accepted input dtypes: cast to float64 by NumPy.  Refused ones: NumPy's
# TypeError whatever the casting rule.
ACCEPTED = ["<f8", ">f8", "<f4", ">f4", "<f2", "g", "i1", "u1", "<i2", "<i4", ">i4",
            "<i8", ">i8", "<u8", "?"]
REFUSED = ["<c16", "<c8", "O", "<U24", "S24", "<M8[s]", "<m8[ms]", "V8"]
OUT_DTYPES = ["<f8", ">f8", "<f4", "<f2", "g", "<c16", "<i8", "u1", "?", "O", "<U8"]
CASTINGS = [None, None, None, "same_kind", "safe", "unsafe", "equiv", "no"]
GUARD = 16   # bytes of pattern before and after every array
PATTERN = 0xA5
MAX_LOOP = 40  # elements of the broadcast loop shape, so that each call stays small


TRUTHS = [True, False, 0, 1, 2.5, None, "", "x", np.True_, np.False_, np.array([1, 2]),
          RaisingBool()]


# --- the operations and their per-element oracles ---------------------------------
def scalar_distance(normalise):
    def call(line, point):
        return tc.half_plane_distance((tuple(line[0]), tuple(line[1])), tuple(point),
                                      normalise)
    return call


def scalar_triangle(point, triangle):
    return tc.interpolate_triangle(tuple(point), tuple(tuple(v) for v in triangle))


def scalar_polygon(point, polygon):
    if len(polygon) < 3:  # only the ufunc itself takes these: the kernel's own answer
        return bool(model.point_in_polygon_convex(point[0], point[1], polygon))
    return bool(tc.point_in_polygon_convex(tuple(point), tuple(tuple(v) for v in polygon)))


def fraction_polygon(point, polygon):
    """Exact containment: every edge value, computed exactly, is <= 0."""
    if not polygon:  # only the ufunc itself takes these: no edge, nothing positive
        return True
    return oracle.inside(point, polygon)


class Operation:
    def __init__(self, name, cores, result, oracle, ufunc, public):
        self.name = name
        self.cores = cores      # core shape of each input; "n" is the polygon's
        self.result = np.dtype(result)
        self.oracle = oracle    # doubles in canonical layout -> Python result
        self.ufunc = ufunc
        self.public = public    # (inputs, kwargs, fdp) -> the public function's result


def public_distance(normalise):
    def call(inputs, kwargs, fdp):
        truth = normalise
        how = fdp.ConsumeIntInRange(0, 3)
        if how == 0 and normalise:  # the default
            return tessarinth.half_plane_distance(*inputs, **kwargs)
        if how == 1:
            return tessarinth.half_plane_distance(*inputs, truth, **kwargs)
        return tessarinth.half_plane_distance(*inputs, normalise=truth, **kwargs)
    return call


def public_triangle(inputs, kwargs, fdp):
    return tessarinth.interpolate_triangle(*inputs, **kwargs)


def public_polygon(exact):
    def call(inputs, kwargs, fdp):
        if exact is None:
            return tessarinth.point_in_polygon_convex(*inputs, **kwargs)
        fdp.ConsumeBool()  # keeps the saved inputs replaying the calls they were found with
        return tessarinth.point_in_polygon_convex(*inputs, exact=exact, **kwargs)
    return call


OPERATIONS = [
    Operation("distance", [(2, 2), (2,)], "f8", scalar_distance(True),
              _core.half_plane_distance, public_distance(True)),
    Operation("distance_unnormalised", [(2, 2), (2,)], "f8", scalar_distance(False),
              _core.half_plane_distance_unnormalised, public_distance(False)),
    Operation("triangle", [(2,), (3, 3)], "f8", scalar_triangle,
              _core.interpolate_triangle, public_triangle),
    Operation("polygon", [(2,), ("n", 2)], "?", scalar_polygon,
              _core.point_in_polygon_convex, public_polygon(None)),
]
if EXACT is not None:
    OPERATIONS.append(Operation("polygon_exact", [(2,), ("n", 2)], "?", fraction_polygon,
                                EXACT, public_polygon(True)))


# --- values -------------------------------------------------------------------------
def consume_double(fdp):
    return decoding.consume_double(fdp, values.FUZZ_ARRAYS, grid=8, ulps=3, any_float=True)


def palette_values(fdp, shape):
    """Values drawn from a few doubles, so that points and vertices coincide."""
    palette = [consume_double(fdp) for _ in range(fdp.ConsumeIntInRange(1, 6))]
    count = int(np.prod(shape, dtype=np.int64))
    picks = fdp.ConsumeIntListInRange(count, 0, len(palette) - 1) if count else []
    picks += [0] * (count - len(picks))
    return np.array([palette[i] for i in picks], dtype=np.float64).reshape(shape)


def convex_polygon(fdp, n):
    """A regular polygon's vertices rounded to doubles, counter-clockwise or not;
    for some turns a ring of n - 1 vertices with its closing vertex repeated,
    a vertex doubled or a vertex inserted halfway along an edge (the forms
    that the exact routes' canonical form drops).  The turn picks the form,
    so that no input reads more bytes than before."""
    cx, cy = (fdp.ConsumeIntInRange(-4, 4) / 2.0 for _ in range(2))
    radius = math.ldexp(1.0, fdp.ConsumeIntInRange(-30, 30))
    step = fdp.ConsumeIntInRange(0, 7)
    turn = step / 8.0
    form = step - 4 if step >= 5 and n >= 4 else 0
    m = n - 1 if form else n
    vertices = [(cx + radius * math.cos(2 * math.pi * (k + turn) / m),
                 cy + radius * math.sin(2 * math.pi * (k + turn) / m)) for k in range(m)]
    if form == 1:
        vertices.append(vertices[0])
    elif form == 2:
        vertices.insert(1, vertices[0])
    elif form == 3:
        (x0, y0), (x1, y1) = vertices[0], vertices[1]
        vertices.insert(1, (x0 + 0.5 * (x1 - x0), y0 + 0.5 * (y1 - y0)))
    if fdp.ConsumeIntInRange(0, 3) == 0:
        vertices.reverse()
    return np.array(vertices, dtype=np.float64).reshape(n, 2)


def points_near(fdp, polygon, shape):
    """Points on the polygon's edges and vertices, nudged by a few ulps."""
    count = int(np.prod(shape[:-1], dtype=np.int64))
    n = len(polygon)
    points = []
    for _ in range(count):
        i = fdp.ConsumeIntInRange(0, n - 1)
        (xi, yi), (xj, yj) = polygon[i], polygon[(i + 1) % n]
        t = fdp.PickValueInList([0.0, 0.5, 1.0 / 3.0, 0.25, 1.0])
        points.append((nudge(xi + t * (xj - xi), fdp.ConsumeIntInRange(-2, 2)),
                       nudge(yi + t * (yj - yi), fdp.ConsumeIntInRange(-2, 2))))
    return np.array(points, dtype=np.float64).reshape(shape)


def in_dtype(values, dtype, fdp):
    """The float64 values (or, for ints and bool, values of the dtype's own) as dtype."""
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        extremes = [info.min, info.max, 0, 1, -1 if info.min else 2, 2**53 + 1]
        ints = [fdp.PickValueInList(extremes) if fdp.ConsumeBool()
                else fdp.ConsumeIntInRange(-3, 3) for _ in range(values.size)]
        ints = [min(max(v, info.min), info.max) for v in ints]
        return np.array(ints, dtype=dtype).reshape(values.shape)
    if dtype.kind == "b":
        return values != 0
    if dtype.kind == "M" or dtype.kind == "m":
        return np.arange(values.size).astype(dtype).reshape(values.shape)
    if dtype.kind == "V":
        return np.zeros(values.shape, dtype=dtype)
    if dtype.kind in "US":
        return np.array([repr(v) for v in values.ravel().tolist()],
                        dtype=dtype).reshape(values.shape)
    with np.errstate(all="ignore"):
        return values.astype(dtype)


# --- memory: every array in a buffer of its own, with guard bytes ---------------------
class Geometry:
    """Where an array's elements lie in a buffer: offset and strides in bytes."""

    def __init__(self, offset, strides, span):
        self.offset = offset
        self.strides = strides
        self.span = span    # bytes from the lowest element to past the highest


def consume_geometry(fdp, shape, itemsize, zero_strides=False):
    nd = len(shape)
    order = list(range(nd))
    steps = [1] * nd
    signs = [1] * nd
    zero = set()
    kind = fdp.ConsumeIntInRange(0, 6)
    if kind == 1:  # Fortran order
        order.reverse()
    elif kind == 2:  # every k-th element of a larger array
        steps = [fdp.ConsumeIntInRange(1, 3) for _ in shape]
    elif kind == 3:  # negative strides
        signs = [-1 if fdp.ConsumeBool() else 1 for _ in shape]
    elif kind == 4:  # all of it at once
        for i in range(nd - 1, 0, -1):
            j = fdp.ConsumeIntInRange(0, i)
            order[i], order[j] = order[j], order[i]
        steps = [fdp.ConsumeIntInRange(1, 3) for _ in shape]
        signs = [-1 if fdp.ConsumeBool() else 1 for _ in shape]
    elif kind == 5 and zero_strides:  # broadcast views: one element read many times
        zero = {ax for ax in range(nd) if shape[ax] > 1 and fdp.ConsumeBool()}
    strides = [0] * nd
    running = itemsize
    for ax in reversed(order):
        if ax in zero:
            continue
        strides[ax] = running * steps[ax]
        running = strides[ax] * max(shape[ax], 1)
    offset = 0
    for ax in range(nd):
        if signs[ax] < 0 and shape[ax] > 0:
            offset += strides[ax] * (shape[ax] - 1)
            strides[ax] = -strides[ax]
    return Geometry(offset, tuple(strides), running), zero


class Buffer:
    """Bytes holding one array, with guard bytes around it."""

    def __init__(self, span, misalign):
        self.bytes = np.full(2 * GUARD + misalign + span, PATTERN, dtype=np.uint8)
        self.start = GUARD + misalign

    def view(self, shape, dtype, geometry, at):
        return np.ndarray(shape, dtype=dtype, buffer=self.bytes, offset=at + geometry.offset,
                          strides=geometry.strides)

    def footprint(self, array):
        """A mask of the bytes of the array's elements in this buffer."""
        mask = np.zeros(self.bytes.shape, dtype=np.bool_)
        at = array.__array_interface__["data"][0] - self.bytes.__array_interface__["data"][0]
        np.ndarray(array.shape + (array.itemsize,), dtype=np.bool_, buffer=mask, offset=at,
                   strides=array.strides + (1,))[...] = True
        return mask


def place(fdp, values, zero_strides=False):
    """The values in a fresh buffer, laid out as the fuzzer asks: (array, buffer)."""
    if values.dtype.kind == "O":  # object arrays cannot live in raw bytes
        if values.ndim and fdp.ConsumeBool():  # negative strides
            return np.ascontiguousarray(values[::-1])[::-1], None
        return values.copy(), None
    geometry, zero = consume_geometry(fdp, values.shape, values.itemsize, zero_strides)
    for ax in zero:  # the values must agree along an axis read through stride 0
        values = np.broadcast_to(np.take(values, [0], axis=ax), values.shape)
    misalign = fdp.ConsumeIntInRange(1, values.itemsize - 1) if (
        values.itemsize > 1 and fdp.ConsumeIntInRange(0, 4) == 0) else 0
    buffer = Buffer(geometry.span, misalign)
    array = buffer.view(values.shape, values.dtype, geometry, buffer.start)
    array[...] = values
    return array, buffer


# --- shapes ---------------------------------------------------------------------------
def consume_loop_shape(fdp):
    shape = [fdp.PickValueInList([1, 2, 3, 4, 0, 5, 1, 2, 17, 33])
             for _ in range(fdp.ConsumeIntInRange(0, 3))]
    while int(np.prod(shape, dtype=np.int64)) > MAX_LOOP:
        shape[shape.index(max(shape))] -= 1
    return tuple(shape)


def operand_loop_shape(fdp, full):
    """A shape that broadcasts to full (or, now and then, one that does not)."""
    shape = list(full[fdp.ConsumeIntInRange(0, len(full)):])
    for i in range(len(shape)):
        if fdp.ConsumeIntInRange(0, 3) == 0:
            shape[i] = 1
    if shape and fdp.ConsumeIntInRange(0, 15) == 0:
        shape[fdp.ConsumeIntInRange(0, len(shape) - 1)] = fdp.PickValueInList([0, 2, 3, 6])
    return tuple(shape)


def consume_core(fdp, core, n):
    shape = [n if size == "n" else size for size in core]
    if fdp.ConsumeIntInRange(0, 15) == 0:  # a wrong core size
        shape[fdp.ConsumeIntInRange(0, len(shape) - 1)] = fdp.PickValueInList([0, 1, 3, 4, 2])
    if fdp.ConsumeIntInRange(0, 31) == 0:  # a core dimension missing or one too many
        shape = shape[1:] if fdp.ConsumeBool() else [fdp.ConsumeIntInRange(1, 3)] + shape
    return tuple(shape)


def consume_dtype(fdp):
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind <= 4:
        return np.dtype("<f8")
    if kind <= 8:
        return np.dtype(fdp.PickValueInList(ACCEPTED))
    return np.dtype(fdp.PickValueInList(REFUSED))


# --- what NumPy's rules predict -------------------------------------------------------
class Refused(Exception):
    """A prediction that the call raises."""


def core_positions(ndim, count, axes_entry):
    if ndim < count:
        raise Refused(ValueError)
    if axes_entry is None:
        return list(range(ndim - count, ndim))
    positions = []
    for p in axes_entry:
        if not -ndim <= p < ndim:
            raise Refused(ValueError)  # AxisError
        positions.append(p % ndim)
    if len(set(positions)) != len(positions):
        raise Refused(ValueError)
    return positions


def predict_shapes(operation, shapes, axes, out_shape):
    """The loop shape NumPy gives the call, or Refused(ValueError)."""
    loops = []
    n = None
    for i, (core, shape) in enumerate(zip(operation.cores, shapes)):
        positions = core_positions(len(shape), len(core), None if axes is None else axes[i])
        for size, p in zip(core, positions):
            if size == "n":
                n = shape[p]
            elif shape[p] != size:
                raise Refused(ValueError)
        loops.append(tuple(s for ax, s in enumerate(shape) if ax not in positions))
    try:
        loop = np.broadcast_shapes(*loops)
        if out_shape is not None:
            # out takes part in broadcasting, but is never broadcast itself:
            # it may lack only axes of size 1.
            loop = np.broadcast_shapes(loop, out_shape)
            if (1,) * (len(loop) - len(out_shape)) + out_shape != loop:
                raise Refused(ValueError)
    except ValueError:
        raise Refused(ValueError) from None
    return loop, n


def public_vertex_count(polygon_shape, axes):
    """The polygon's n as the public function reads it before anything else."""
    core = -2 if axes is None else axes[1][0]
    if not -len(polygon_shape) <= core < len(polygon_shape):
        return None
    return polygon_shape[core]


def canonical(array, positions):
    """The array with its core axes last, in signature order."""
    return np.moveaxis(array, positions, list(range(-len(positions), 0)))


def expected_results(operation, inputs, axes, loop):
    """Each element's result, from the per-call oracle on the cast doubles."""
    arrays = []
    for i, (core, x) in enumerate(zip(operation.cores, inputs)):
        x = np.asarray(x).astype(np.float64)  # NumPy's cast to float64
        positions = core_positions(x.ndim, len(core), None if axes is None else axes[i])
        x = canonical(x, positions)
        arrays.append(np.broadcast_to(x, loop + x.shape[x.ndim - len(core):]))
    results = [operation.oracle(*(a[index].tolist() for a in arrays))
               for index in np.ndindex(*loop)]
    return np.array(results, dtype=operation.result).reshape(loop)


def same_bits(actual, expected):
    """Equal to the bit (NaN equal to NaN; object elements compared as doubles)."""
    actual = np.ascontiguousarray(actual)
    expected = np.ascontiguousarray(expected)
    if actual.dtype != expected.dtype or actual.shape != expected.shape:
        return False
    if actual.dtype.kind == "O":
        return all(model.same(a, e) for a, e in zip(actual.ravel().tolist(),
                                                    expected.ravel().tolist()))
    if actual.dtype == np.longdouble:  # padding bytes; every value here is a double
        actual, expected = actual.astype(np.float64), expected.astype(np.float64)
    if actual.dtype.kind in "fc":
        parts = (actual.real, actual.imag, expected.real, expected.imag)
        ar, ai, er, ei = (np.ascontiguousarray(p) for p in parts)
        nans = np.isnan(ar) | np.isnan(ai)
        if not np.array_equal(nans, np.isnan(er) | np.isnan(ei)):
            return False
        return (ar[~nans].tobytes() == er[~nans].tobytes()
                and ai[~nans].tobytes() == ei[~nans].tobytes())
    return actual.tobytes() == expected.tobytes()


# --- one input, one call --------------------------------------------------------------
def consume_inputs(fdp, operation, loop_full, n, axes_wanted, alias):
    """The inputs, their buffers and the axes= entry of each."""
    inputs, buffers, axes = [], [], []
    polygon = convex_polygon(fdp, n) if (operation.cores[1] == ("n", 2) and n >= 3
                                         and fdp.ConsumeBool()) else None
    for i, core in enumerate(operation.cores):
        if alias == i or (polygon is not None and i == 0 and fdp.ConsumeBool()):
            loop = loop_full  # (many points for one polygon: blocks of them at a time)
        elif polygon is not None and i == 1 and fdp.ConsumeBool():
            loop = ()  # one polygon for all points: the exact loop's fan search
        else:
            loop = operand_loop_shape(fdp, loop_full)
        core_shape = consume_core(fdp, core, n) if axes_wanted is None else \
            tuple(n if s == "n" else s for s in core)
        shape = loop + core_shape
        if polygon is not None and i == 1 and core_shape == (n, 2):
            values = np.broadcast_to(polygon, shape).copy()
        elif polygon is not None and i == 0 and core_shape == (2,):
            values = points_near(fdp, polygon, shape) if fdp.ConsumeBool() else \
                palette_values(fdp, shape)
        else:
            values = palette_values(fdp, shape)
        dtype = consume_dtype(fdp)
        values = in_dtype(values, dtype, fdp)
        entry = None
        if axes_wanted is not None:  # the core axes moved to places of the fuzzer's choice
            ndim = len(shape)
            entry = []
            free = list(range(ndim))
            for _ in core_shape:
                p = free.pop(fdp.ConsumeIntInRange(0, len(free) - 1))
                entry.append(p - ndim if fdp.ConsumeBool() else p)
            values = np.moveaxis(values, list(range(len(loop), ndim)), entry)
            entry = tuple(entry)
        if (alias != i and dtype.kind == "f" and not axes_wanted
                and fdp.ConsumeIntInRange(0, 7) == 0):
            inputs.append(values.astype(np.float64).tolist())  # a nested list
            buffers.append(None)
        else:
            array, buffer = place(fdp, values, zero_strides=alias != i)
            inputs.append(array)
            buffers.append(buffer)
        axes.append(entry)
    return inputs, buffers, axes


def consume_out(fdp, operation, loop, inputs, buffers, axes, alias):
    """(out array or None, its buffer, whether to pass it in a tuple)."""
    if alias is not None and buffers[alias] is not None:
        source = inputs[alias]
        core = operation.cores[alias]
        if (fdp.ConsumeBool() and source.ndim >= len(core)
                and 0 not in np.shape(source)):  # an element of the input's core
            view = canonical(source, core_positions(source.ndim, len(core), axes[alias]))
            view = view[(Ellipsis,) + tuple(fdp.ConsumeIntInRange(0, max(s - 1, 0))
                                            for s in view.shape[view.ndim - len(core):])]
            if view.shape == loop and view.size and 0 not in view.strides:
                return view, buffers[alias]
        buffer = buffers[alias]  # any view of the input's memory, of any dtype
        dtype = np.dtype(fdp.PickValueInList([o for o in OUT_DTYPES if o not in ("O", "<U8")]))
        geometry, _ = consume_geometry(fdp, loop, dtype.itemsize)
        room = buffer.bytes.size - geometry.span
        if room >= 0:
            return buffer.view(loop, dtype, geometry, fdp.ConsumeIntInRange(0, room)), buffer
    if fdp.ConsumeIntInRange(0, 2) == 0:
        return None, None
    shape = list(loop)
    wrong = fdp.ConsumeIntInRange(0, 11)
    if wrong == 0:
        shape.insert(0, fdp.ConsumeIntInRange(0, 3))  # extra leading axis: broadcasts
    elif wrong == 1 and shape:
        shape.pop(fdp.ConsumeIntInRange(0, len(shape) - 1))
    elif wrong == 2 and shape:
        shape[fdp.ConsumeIntInRange(0, len(shape) - 1)] = fdp.PickValueInList([0, 1, 2, 7])
    shape = tuple(shape)
    if fdp.ConsumeIntInRange(0, 2) == 0:
        dtype = np.dtype(fdp.PickValueInList(OUT_DTYPES))
    else:
        dtype = operation.result
    if dtype.kind in "OU":
        return np.empty(shape, dtype=dtype), None
    geometry, _ = consume_geometry(fdp, shape, dtype.itemsize)
    buffer = Buffer(geometry.span, 0)
    return buffer.view(shape, dtype, geometry, buffer.start), buffer


def one_input(data):
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    previous = _core._set_isa(fdp.PickValueInList(list(ISAS)))
    try:
        check_one_call(fdp)
    finally:
        _core._set_isa(previous)


def check_one_call(fdp):
    operation = OPERATIONS[fdp.ConsumeIntInRange(0, len(OPERATIONS) - 1)]
    public = fdp.ConsumeIntInRange(0, 3) != 0
    n = fdp.PickValueInList([3, 4, 5, 6, 8, 12, 0, 1, 2, 3, 4, 7])
    if fdp.ConsumeIntInRange(0, 7) == 0:  # past the loops' thresholds for a block,
        # the default mode's fan (65), the exact fan (257), the heap
        n = fdp.PickValueInList([17, 33, 40, 64, 65, 257])
    loop_full = consume_loop_shape(fdp)
    axes_wanted = True if fdp.ConsumeIntInRange(0, 7) == 0 else None
    alias = fdp.ConsumeIntInRange(0, 1) if fdp.ConsumeIntInRange(0, 3) == 0 else None

    inputs, buffers, axes = consume_inputs(fdp, operation, loop_full, n, axes_wanted, alias)
    shapes = [np.shape(x) for x in inputs]
    # The loop shape the inputs give (an out that aliases one needs it).
    try:
        loop, _ = predict_shapes(operation, shapes, axes if axes_wanted else None, None)
    except Refused:
        loop = loop_full
    out, out_buffer = consume_out(fdp, operation, loop, inputs, buffers, axes, alias)

    kwargs = {}
    casting = fdp.PickValueInList(CASTINGS)
    if casting is not None:
        kwargs["casting"] = casting
    if axes_wanted:
        kwargs["axes"] = axes + ([()] if fdp.ConsumeBool() else [])
    if out is not None:
        kwargs["out"] = (out,) if fdp.ConsumeBool() else out
    elif fdp.ConsumeIntInRange(0, 3) == 0:
        kwargs["order"] = fdp.PickValueInList(["C", "F", "A", "K"])

    # The normalise argument as the caller gives it: its truth value chooses
    # the variant, before anything else is looked at.
    truth = truth_error = None
    if public and operation.name.startswith("distance") and fdp.ConsumeIntInRange(0, 5) == 0:
        truth = fdp.PickValueInList(TRUTHS)
        try:
            operation = OPERATIONS[0] if operator.truth(truth) else OPERATIONS[1]
        except (ValueError, Boom) as error:
            truth_error = type(error)

    # The prediction: the results, or what must be raised.
    axes_given = axes if axes_wanted else None
    try:
        if truth_error is not None:
            raise Refused(truth_error)
        if public and operation.cores[1] == ("n", 2):
            count = public_vertex_count(shapes[1], axes_given)
            if count is not None and count < 3:
                if axes_given is None and count == 2 and shapes[1][-1] >= 3:
                    raise Refused(TRANSPOSED.format(shapes[1]))
                raise Refused(TOO_FEW_VERTICES)
        refused = set()
        try:
            loop, _ = predict_shapes(operation, shapes, axes_given,
                                     None if out is None else out.shape)
        except Refused:
            refused.add(ValueError)
        # The loop NumPy takes: each input as float32 when it casts safely to
        # float32, else as float64 (there is a loop for every mix of the
        # two); the casting rule applies to each input's cast.
        dtypes = [np.asarray(x).dtype for x in inputs]
        # A Python float is a weak scalar, which the promoter may take as
        # float32: under "no" or "equiv" that cast is refused (any such
        # input is refused anyway, for its shape).
        if casting in ("no", "equiv") and any(isinstance(x, float) for x in inputs):
            refused.add(TypeError)
        for dtype in dtypes:
            real = np.float32 if np.can_cast(dtype, np.float32, "safe") else np.float64
            if not (np.can_cast(dtype, np.float64, "safe")
                    and np.can_cast(dtype, real, casting or "same_kind")):
                refused.add(TypeError)
        if out is not None and not np.can_cast(operation.result, out.dtype,
                                               casting or "same_kind"):
            refused.add(TypeError)
        if refused:
            raise Refused(tuple(refused))
        expected = expected_results(operation, inputs, axes_given, loop)
    except Refused as refused:
        expected = refused.args[0]

    snapshots = {id(b): b.bytes.copy() for b in buffers + [out_buffer] if b is not None}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            if not public:
                result = operation.ufunc(*inputs, **kwargs)
            elif truth is not None:
                result = (tessarinth.half_plane_distance(*inputs, truth, **kwargs)
                          if fdp.ConsumeBool() else
                          tessarinth.half_plane_distance(*inputs, normalise=truth, **kwargs))
            else:
                result = operation.public(inputs, kwargs, fdp)
        except SystemError as error:
            raise AssertionError(f"SystemError from {operation.name}") from error
        except (TypeError, ValueError, Boom) as error:
            result = error
    check_memory(buffers, out_buffer, out, snapshots, wrote=not isinstance(result, Exception))

    where = (operation.name, public, shapes, [np.asarray(x).dtype.str for x in inputs],
             kwargs.get("axes"), casting, None if out is None else (out.shape, out.dtype.str))
    if isinstance(result, Exception):
        assert not isinstance(expected, np.ndarray), (where, result)
        if public:  # the caller never named the loops of exact=True and normalise=False
            assert not any(name in str(result) for name in INTERNAL_NAMES), (where, result)
        if isinstance(expected, str):  # the public function's own error, first
            assert type(result) is ValueError and str(result) == expected, (where, result)
        elif isinstance(expected, tuple):  # NumPy's, in its own words
            assert isinstance(result, expected), (where, result, expected)
        else:
            assert type(result) is expected, (where, result, expected)
        return
    assert isinstance(expected, np.ndarray), (where, result, expected)
    if out is not None:
        assert result is out, where
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            expected = expected.astype(out.dtype).reshape(out.shape)
        assert same_bits(out, expected), (where, out, expected)
        unsafe_cast = not np.can_cast(operation.result, out.dtype, "safe")
    else:
        assert isinstance(result, (np.ndarray, np.generic)), where
        assert result.dtype == operation.result and result.shape == loop, (where, result)
        assert same_bits(result, expected), (where, result, expected)
        unsafe_cast = False
    assert unsafe_cast or not caught, (where, [str(w.message) for w in caught])


def check_memory(buffers, out_buffer, out, snapshots, wrote):
    """Only the bytes of out's elements may have changed, in every buffer."""
    for buffer in buffers + [out_buffer]:
        if buffer is None:
            continue
        before = snapshots[id(buffer)]
        changed = buffer.bytes != before
        if wrote and buffer is out_buffer:
            changed &= ~buffer.footprint(out)
        assert not changed.any(), ("bytes written outside out",
                                   np.flatnonzero(changed)[:16].tolist())


def main():
    import atheris

    # Coverage of the harness and of the public functions' Python guides the
    # search; the extension's own is compiled in (see .ci/fuzz.sh).
    for namespace, module in ((globals(), __name__), (vars(tessarinth), "tessarinth")):
        for name, value in list(namespace.items()):
            if inspect.isfunction(value) and value.__module__ == module:
                namespace[name] = atheris.instrument_func(value)
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
