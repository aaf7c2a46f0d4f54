"""The array functions of tessarinth: the checks of the caller's input and
the calls of the generalized ufuncs of tessarinth._core, in memory or on
dask.  The package's namespace re-exports the four public functions."""

import operator as _operator
import sys as _sys

import numpy as _np

from . import _core

_TOO_FEW_VERTICES = "A valid polygon must have at least three vertices"
_TRANSPOSED = ("polygon has shape {shape}, where (..., n, 2) with n >= 3 vertices is expected: "
               "it looks transposed (try polygon.T, or np.swapaxes(polygon, -1, -2) for a "
               "stack of polygons)")
_OUT_WITH_DASK = ("out= cannot be used with dask arrays: the result is a lazy dask array, "
                  "computed chunk by chunk; drop out= and keep the result, or write it "
                  "where you want with dask.array.store(result, target)")
_XARRAY = ("{name}() does not take xarray objects: call it through xarray.apply_ufunc, which "
           "names the core dimensions, e.g. xarray.apply_ufunc(tessarinth.{name}, {args}, "
           "input_core_dims={dims}) with your own dimension names (and dask=\"parallelized\", "
           "output_dtypes=[{dtype}] for data in dask arrays); see docs/arrays.md")
_MASKED = ("{name}() does not take masked arrays: fill in the masked values first, "
           "e.g. {arg}.filled(np.nan){outcome}")

_ndarray = _np.ndarray
_asarray = _np.asarray
# Argument types that can be handed to the ufunc unseen: they dispatch
# nowhere, are neither dask nor xarray nor masked, and their errors are
# NumPy's.  (An ndarray subclass may be any of those, so it is looked at.)
# Calls of these alone, with no keyword but out= of an ndarray, take the
# fast path: a few type checks before the ufunc, no more.  Each check is
# `type(x) is _ndarray` first, which costs less than the set's lookup.
# out= is a named parameter, not one of **kwargs, so that the fast path
# hands it on as a plain keyword: a dict unpacked into the ufunc's call
# costs more than all of the checks.
_PLAIN = frozenset({_np.ndarray, list, tuple, float, int})
# A polygon of these is made an array on the fast path, as the slow path
# would make it, for the check of n.
_NESTED = frozenset({list, tuple})

_distance = _core.half_plane_distance
_distance_unnormalised = _core.half_plane_distance_unnormalised
_triangle = _core.interpolate_triangle
_polygon = _core.point_in_polygon_convex
_polygon_exact = _core.point_in_polygon_convex_exact
_convex = _core.is_convex_ccw


class _Function:
    """What the slow path needs to know of a public function."""

    def __init__(self, name, arguments, cores, dtype, dims, outcomes):
        self.name = name
        self.arguments = arguments  # argument names, in order
        self.cores = cores          # number of core dimensions of each argument
        self.dtype = _np.dtype(dtype)
        self.xarray = _XARRAY.format(name=name, args=", ".join(arguments), dims=dims,
                                     dtype=self.dtype.name)
        self.outcomes = outcomes    # what a NaN coordinate gives, per argument


_DISTANCE = _Function("half_plane_distance", ("line", "point"), (2, 1), _np.float64,
                      '[["end", "xy"], ["xy"]]',
                      {"line": " (NaN in gives NaN out)", "point": " (NaN in gives NaN out)"})
_TRIANGLE = _Function("interpolate_triangle", ("point", "triangle"), (1, 2), _np.float64,
                      '[["xy"], ["vertex", "xyz"]]',
                      {"point": " (NaN in gives NaN out)", "triangle": " (NaN in gives NaN out)"})
_POLYGON = _Function("point_in_polygon_convex", ("point", "polygon"), (1, 2), _np.bool_,
                     '[["xy"], ["vertex", "xy"]]',
                     {"point": " (a point with a NaN coordinate is never inside)",
                      "polygon": ""})
_CONVEX = _Function("is_convex_ccw", ("polygon",), (2,), _np.bool_, '[["vertex", "xy"]]',
                    {"polygon": " (a polygon with a NaN coordinate is not convex)"})


def _public_error(error, ufunc, function):
    """The ufunc's error in the public function's name.

    NumPy names the ufunc in some messages; the loops of ``exact=True`` and
    ``normalise=False`` are ufuncs of other names, which the caller never
    used.  NumPy's private subclasses of TypeError compute their message
    from their fields, so the renamed error is a plain TypeError or
    ValueError.
    """
    internal = ufunc.__name__
    message = str(error)
    if internal == function.name or internal not in message:
        return error
    kind = TypeError if isinstance(error, TypeError) else ValueError
    return kind(message.replace(internal, function.name))


def _call(ufunc, function, args, out, kwargs, polygon_at=None):
    """The slow path: every argument looked at before the ufunc runs."""
    if out is not None:
        kwargs["out"] = out
    dask_array = _sys.modules.get("dask.array")
    xarray = _sys.modules.get("xarray")
    xarray_types = (() if xarray is None else
                    (xarray.DataArray, xarray.Dataset, xarray.Variable))
    outs = out if type(out) is tuple else () if out is None else (out,)
    on_dask = False
    for name, x in zip(function.arguments, args):
        if xarray_types and isinstance(x, xarray_types):
            raise TypeError(function.xarray)
        if isinstance(x, _np.ma.MaskedArray):
            raise TypeError(_MASKED.format(name=function.name, arg=name,
                                           outcome=function.outcomes[name]))
        if dask_array is not None and isinstance(x, dask_array.Array):
            on_dask = True
    for x in outs:
        if xarray_types and isinstance(x, xarray_types):
            raise TypeError(function.xarray)
        if dask_array is not None and isinstance(x, dask_array.Array):
            on_dask = True
    if on_dask:
        if out is not None:
            raise TypeError(_OUT_WITH_DASK)
    if polygon_at is not None:
        args = list(args)
        args[polygon_at] = _checked_polygon(args[polygon_at], kwargs)
    if on_dask:
        return _on_dask(dask_array, ufunc, function, args, kwargs)
    try:
        return ufunc(*args, **kwargs)
    except (TypeError, ValueError) as error:
        raise _public_error(error, ufunc, function) from None


def _checked_polygon(polygon, kwargs):
    """The polygon, made an array if it is a nested sequence, once its n is checked.

    Its core dimensions are its last two axes, or the pair that ``axes=``
    names for it.  Where the shapes do not tell n (an object that dispatches
    through ``__array_ufunc__`` without a shape, malformed ``axes=``, a dask
    array of unknown size), the check is left to the ufunc and NumPy, which
    report shape faults in their own words.
    """
    shape = getattr(polygon, "shape", None)
    if shape is None:
        if hasattr(polygon, "__array_ufunc__"):
            return polygon  # converting it would take its dispatch away
        polygon = _np.asarray(polygon)
        shape = polygon.shape
    axes = kwargs.get("axes")
    if axes is None:
        core = -2
    else:
        try:
            core = _operator.index(tuple(axes[1])[0])
        except (TypeError, IndexError, KeyError):
            return polygon
    if not -len(shape) <= core < len(shape):
        return polygon
    n = shape[core]
    if isinstance(n, (int, _np.integer)) and n < 3:  # dask: nan where unknown
        last = shape[-1]
        if axes is None and n == 2 and isinstance(last, (int, _np.integer)) and last >= 3:
            raise ValueError(_TRANSPOSED.format(shape=tuple(int(s) for s in shape)))
        raise ValueError(_TOO_FEW_VERTICES)
    return polygon


# --- dask ---------------------------------------------------------------------------
class _OnChunks:
    """The ufunc on one chunk of a dask array and an operand shared by all.

    Under ``blockwise(..., concatenate=False)`` the chunk arrives wrapped in
    one list per core axis, each of one chunk: it is unwrapped, not joined,
    so no chunk is copied.
    """

    def __init__(self, ufunc, kwargs):
        self.ufunc = ufunc
        self.kwargs = kwargs

    def __call__(self, *args):
        return self.ufunc(*(_unwrapped(a) for a in args), **self.kwargs)

    def __dask_tokenize__(self):
        return ("tessarinth", self.ufunc.__name__, sorted(self.kwargs.items()))

    def __reduce__(self):
        # By the ufunc's name in _core.  A ufunc has no __module__, so pickle
        # would search every module in sys.modules for it, getting each one's
        # attribute of that name: about 1 ms per task (modules with a
        # __getattr__ try imports), paid by the scheduler for every task it
        # sends to a worker.
        return (_on_chunks, (self.ufunc.__name__, self.kwargs))


def _on_chunks(name, kwargs):
    return _OnChunks(getattr(_core, name), kwargs)


class _Named:
    """A ufunc as apply_gufunc's tasks carry it: called as the ufunc is,
    pickled by its name in _core (see _OnChunks.__reduce__)."""

    def __init__(self, ufunc):
        self.ufunc = ufunc
        self.__name__ = ufunc.__name__  # dask names the graph's layer by it

    def __call__(self, *args, **kwargs):
        return self.ufunc(*args, **kwargs)

    def __dask_tokenize__(self):
        return ("tessarinth", self.__name__)

    def __reduce__(self):
        return (_named, (self.__name__,))


def _named(name):
    return _Named(getattr(_core, name))


def _unwrapped(x):
    while type(x) is list:
        (x,) = x
    return x


# Keywords that change neither shapes nor where results go, and can be
# bound into every task of a blockwise graph.
_TASK_KEYWORDS = frozenset({"casting", "dtype", "order", "subok", "signature"})


def _on_dask(dask_array, ufunc, function, args, kwargs):
    """The ufunc mapped lazily over the chunks, checked at the call.

    The common case is one dask array of points (or lines, triangles,
    polygons) and one NumPy operand for all of them: then each task applies
    the ufunc to one chunk as it is, with the shared operand bound into the
    task (dask gives an operand of more than about 1 MB a graph key of its
    own).  Anything else, where leading chunks must be aligned or a core
    dimension split across chunks must be joined, goes through
    ``apply_gufunc``.
    """
    lazy = [i for i, x in enumerate(args) if isinstance(x, dask_array.Array)]
    if len(args) == 2 and len(lazy) == 1 and not kwargs.keys() - _TASK_KEYWORDS:
        result = _blockwise(dask_array, ufunc, function, args, kwargs, lazy[0])
        if result is not None:
            return result
    # dask's own dtype inference would call the ufunc on tiny stand-in
    # arrays, which the frozen core dimensions refuse, so it is told what
    # the chunks are: NumPy arrays of this dtype (output_dtypes would take
    # the array type from the first operand, and fails when that is a list
    # or tuple).  A NumPy operand becomes a dask array of other chunks than
    # its partner's, and a core dimension may be split across chunks:
    # allow_rechunk lets dask align the leading chunks and join each core
    # dimension into one (they are small: 2, 3 or a polygon's n).
    try:
        return dask_array.apply_gufunc(_Named(ufunc), ufunc.signature, *args,
                                       meta=_np.empty((0,), function.dtype),
                                       allow_rechunk=True, **kwargs)
    except (TypeError, ValueError) as error:
        raise _public_error(error, ufunc, function) from None


def _blockwise(dask_array, ufunc, function, args, kwargs, at):
    """The copy-free graph, or None where it does not apply."""
    x = args[at]
    core = function.cores[at]
    lead = x.ndim - core
    if lead < 0 or any(len(c) != 1 for c in x.chunks[lead:]):
        return None  # too few dimensions, or a core dimension split
    if any(s != s for s in x.shape[lead:]):
        return None  # core size unknown (nan)
    other = 1 - at
    shared = args[other]
    if type(shared) in (list, tuple, float, int):
        shared = _np.asarray(shared)
    if type(shared) is not _ndarray:
        return None  # a NumPy subclass or another array type: its own rules
    shared_lead = shared.ndim - function.cores[other]
    if shared_lead < 0 or shared_lead > lead or any(s != 1 for s in shared.shape[:shared_lead]):
        return None  # per-element operands: their chunks must be aligned
    shared = shared.reshape(shared.shape[shared_lead:])
    # The shapes are checked now, not at compute(), on no points at all; the
    # empty result is the chunks' meta.
    probe = [None, None]
    probe[at] = _np.empty((0,) * lead + tuple(x.shape[lead:]), x.dtype)
    probe[other] = shared
    try:
        meta = ufunc(*probe, **kwargs)
    except (TypeError, ValueError) as error:
        raise _public_error(error, ufunc, function) from None
    operands = [None] * 4
    operands[2 * at:2 * at + 2] = (x, tuple(range(x.ndim)))
    operands[2 * other:2 * other + 2] = (shared, None)
    return dask_array.blockwise(_OnChunks(ufunc, kwargs), tuple(range(lead)), *operands,
                                token=function.name, dtype=meta.dtype, meta=meta,
                                concatenate=False)


# --- the public functions -------------------------------------------------------------
def half_plane_distance(line, point, normalise=True, *, out=None, **kwargs):
    """Signed distance of each point from the line through each pair of points.

    Parameters
    ----------
    line : array_like, shape (..., 2, 2)
        Lines ``((x1, y1), (x2, y2))``, from the first point towards the second.
    point : array_like, shape (..., 2)
        Points ``(px, py)``.
    normalise : bool, default True
        Judged by its truth value.  True: the Euclidean distance.  False: the
        distance multiplied by the line's length (no square root, no division).
    out, **kwargs
        Passed to the ufunc: ``out=``, ``axes=``, ``casting=``...

    Returns
    -------
    ndarray of float64, shape (...)
        Positive to the right of an observer at ``(x1, y1)`` looking towards
        ``(x2, y2)``, negative to the left, zero on the line (which extends
        beyond both points).  A line whose two points coincide gives NaN
        normalised, a signed zero not normalised.  Very long and very short
        lines are measured correctly (the length is rescaled).

    Examples
    --------
    >>> import tessarinth
    >>> tessarinth.half_plane_distance([[0, 0], [1, 0]], [[0, -1], [0, 2], [3, 0]])
    array([ 1., -2.,  0.])
    >>> tessarinth.half_plane_distance([[0, 0], [2, 0]], [[0, -1]], normalise=False)
    array([2.])
    """
    ufunc = _distance if normalise else _distance_unnormalised
    if (type(point) is _ndarray or type(point) in _PLAIN) and (
            type(line) is _ndarray or type(line) in _PLAIN) and not kwargs:
        try:
            if out is None:
                return ufunc(line, point)
            if type(out) is _ndarray:
                return ufunc(line, point, out=out)
        except (TypeError, ValueError) as error:
            raise _public_error(error, ufunc, _DISTANCE) from None
    return _call(ufunc, _DISTANCE, (line, point), out, kwargs)


def interpolate_triangle(point, triangle, *, out=None, **kwargs):
    """Height at each point of the plane through each triangle's vertices.

    Parameters
    ----------
    point : array_like, shape (..., 2)
        Points ``(px, py)``.
    triangle : array_like, shape (..., 3, 3)
        Triangles ``((x1, y1, z1), (x2, y2, z2), (x3, y3, z3))``; z is the
        height at the vertex.
    out, **kwargs
        Passed to the ufunc: ``out=``, ``axes=``, ``casting=``...

    Returns
    -------
    ndarray of float64, shape (...)
        By barycentric coordinates.  A vertex gives its own height exactly
        (finite input, no overflow); points outside are extrapolated on the
        same plane; collinear vertices give inf or NaN.

    Examples
    --------
    >>> import tessarinth
    >>> tessarinth.interpolate_triangle([[0.25, 0.5], [5, 3]], [[0, 0, 0], [1, 0, 0], [0, 1, 1]])
    array([0.5, 3. ])
    """
    if (type(point) is _ndarray or type(point) in _PLAIN) and (
            type(triangle) is _ndarray or type(triangle) in _PLAIN) and not kwargs:
        # The ufunc's name is the public one: its errors need no rewording.
        if out is None:
            return _triangle(point, triangle)
        if type(out) is _ndarray:
            return _triangle(point, triangle, out=out)
    return _call(_triangle, _TRIANGLE, (point, triangle), out, kwargs)


def point_in_polygon_convex(point, polygon, *, exact=False, out=None, **kwargs):
    """Whether each point lies in each convex polygon, its boundary included.

    Parameters
    ----------
    point : array_like, shape (..., 2)
        Points ``(px, py)``.
    polygon : array_like, shape (..., n, 2)
        Polygons of n >= 3 vertices ``(x, y)``, meant to be convex with their
        vertices counter-clockwise; the last vertex joins the first.
    exact : bool, default False
        Keyword only, judged by its truth value.  False: the edge values are
        rounded to double as in ``_tessarinth_c``, so a point within a few
        units in the last place of a slanted edge may land on either side.
        True: every edge value is decided exactly, for any polygon.  A
        polygon broadcast against many points that is strictly convex and
        counter-clockwise once repeated vertices and vertices on an edge are
        dropped (see :func:`is_convex_ccw`) is searched in O(log n) per
        point when it has more such vertices than
        ``tessarinth._core._exact_fan_vertices()``; the answers are the
        same.  In the default mode, a strictly convex counter-clockwise
        polygon of more vertices than
        ``tessarinth._core._default_fan_vertices()`` (which depends on the
        instruction set of the loops in use) broadcast against many points
        is searched in O(log n) per point too, with the rounded scan's
        answers bit for bit.
    out, **kwargs
        Passed to the ufunc: ``out=``, ``axes=``, ``casting=``...

    Returns
    -------
    ndarray of bool, shape (...)
        True where no edge value (xi - xj)(py - yi) + (yj - yi)(px - xi) is
        positive.  With counter-clockwise vertices that is inside or on the
        boundary; a clockwise polygon contains nothing.  A point with a NaN
        or infinite coordinate is never inside (in exact mode, nor is any
        point of a polygon with one).

    Raises
    ------
    ValueError
        "A valid polygon must have at least three vertices"; for a polygon of
        shape (..., 2, n), n >= 3, a message that it looks transposed; or
        NumPy's own for core dimensions of the wrong size and shapes that do
        not broadcast.
    TypeError
        For ``exact`` given by position, xarray objects and masked arrays
        (each message says what to do instead), ``out=`` with dask arrays,
        and NumPy's own for inputs that are not numbers.
    KeyboardInterrupt
        Or whatever a signal handler raises: a call made on the main thread
        runs Python's signal handlers about every 20 ms of its work and
        stops with a handler's exception, what ``out`` holds then undefined.

    Examples
    --------
    >>> import tessarinth
    >>> square = [[0, 0], [1, 0], [1, 1], [0, 1]]
    >>> tessarinth.point_in_polygon_convex([[0.5, 0.5], [1, 0.5], [2, 2]], square)
    array([ True,  True, False])
    """
    ufunc = _polygon_exact if exact else _polygon
    if (type(point) is _ndarray or type(point) in _PLAIN) and not kwargs and (
            out is None or type(out) is _ndarray) and (
            type(polygon) is _ndarray or type(polygon) in _NESTED):
        if type(polygon) is not _ndarray:
            polygon = _asarray(polygon)  # as the slow path would
        # n >= 3, told from len() where one polygon has n rows, which costs
        # less than building the shape tuple; a polygon of fewer vertices,
        # or of fewer than two dimensions, is looked at by the slow path.
        if len(polygon) > 2 if polygon.ndim == 2 else polygon.ndim > 2 and polygon.shape[-2] > 2:
            try:
                return ufunc(point, polygon) if out is None else ufunc(point, polygon, out=out)
            except (TypeError, ValueError) as error:
                raise _public_error(error, ufunc, _POLYGON) from None
    return _call(ufunc, _POLYGON, (point, polygon), out, kwargs, polygon_at=1)


def is_convex_ccw(polygon, *, out=None, **kwargs):
    """Whether each polygon is strictly convex with its vertices counter-clockwise.

    The check that :func:`point_in_polygon_convex` assumes, decided exactly.
    Repeated vertices (the closing vertex of a GeoJSON, WKT or Shapely ring
    included) and vertices lying on the segment between their neighbours are
    ignored: they change no exact containment answer.

    Parameters
    ----------
    polygon : array_like, shape (..., n, 2)
        Polygons of n vertices ``(x, y)``; the last vertex joins the first.
    out, **kwargs
        Passed to the ufunc: ``out=``, ``axes=``, ``casting=``...

    Returns
    -------
    ndarray of bool, shape (...)
        True where what remains winds once counter-clockwise with every turn
        strictly left.  False for clockwise, non-convex and self-overlapping
        polygons (a pentagram), for fewer than three distinct vertices, for
        all vertices on one line, and for any NaN or infinite coordinate.

    Raises
    ------
    KeyboardInterrupt
        Or whatever a signal handler raises, as for
        :func:`point_in_polygon_convex`.

    Examples
    --------
    >>> import tessarinth
    >>> square = [[0, 0], [1, 0], [1, 1], [0, 1]]
    >>> tessarinth.is_convex_ccw([square, square[::-1]])
    array([ True, False])
    >>> bool(tessarinth.is_convex_ccw(square + [[0, 0]]))  # a closed ring
    True
    """
    if (type(polygon) is _ndarray or type(polygon) in _PLAIN) and not kwargs:
        # The ufunc's name is the public one: its errors need no rewording.
        if out is None:
            return _convex(polygon)
        if type(out) is _ndarray:
            return _convex(polygon, out=out)
    return _call(_convex, _CONVEX, (polygon,), out, kwargs)
