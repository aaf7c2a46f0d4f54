"""Planar geometry over whole NumPy arrays, exact to the bit.

The three routines of the per-call module ``_tessarinth_c``, as NumPy
generalized ufuncs on the same C++ kernel: every element is, bit for bit,
what ``_tessarinth_c`` returns for the same doubles (``True``/``False`` for
``1``/``0``).

- :func:`half_plane_distance` -- signed distance of points from lines;
- :func:`interpolate_triangle` -- heights on the planes of triangles;
- :func:`point_in_polygon_convex` -- containment in convex polygons, by the
  rounded edge values (the default) or exactly (``exact=True``).

Core dimensions come last and the leading dimensions broadcast, as with any
NumPy ufunc.  Inputs are cast to float64 (ints and float32 are accepted;
complex numbers, strings and other objects raise NumPy's ``TypeError``).
Other keyword arguments of a generalized ufunc (``out=``, ``axes=``,
``casting=``...) pass through to NumPy.  A dask array in gives a lazy dask array
out.  The loops release the GIL, so calls from several threads run in
parallel; no thread is started here.
"""

import operator
import sys

import numpy as np

from . import _ufuncs

__version__ = "0.2.0"

__all__ = ["half_plane_distance", "interpolate_triangle", "point_in_polygon_convex",
           "is_convex_ccw"]

_TOO_FEW_VERTICES = "A valid polygon must have at least three vertices"


def _dask_arrays_among(inputs):
    """Whether any input is a dask array (only possible once dask is imported)."""
    dask_array = sys.modules.get("dask.array")
    return dask_array is not None and any(isinstance(x, dask_array.Array) for x in inputs)


def _apply(ufunc, dtype, inputs, kwargs):
    if _dask_arrays_among(inputs):
        # dask maps the ufunc over its chunks.  Its own dtype inference would
        # call the ufunc on tiny stand-in arrays, which the frozen core
        # dimensions refuse, so it is told what the chunks are: NumPy arrays
        # of this dtype (output_dtypes would take the array type from the
        # first operand, and fails when that is a list or tuple).  A NumPy
        # operand becomes a dask array of other chunks than its partner's,
        # and a core dimension may be split across chunks: allow_rechunk
        # lets dask align the leading chunks and join each core dimension
        # into one (they are small: 2, 3 or a polygon's n).
        import dask.array

        return dask.array.apply_gufunc(ufunc, ufunc.signature, *inputs,
                                       meta=np.empty((0,), dtype), allow_rechunk=True,
                                       **kwargs)
    return ufunc(*inputs, **kwargs)


def half_plane_distance(line, point, normalise=True, **kwargs):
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
    **kwargs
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
    ufunc = (_ufuncs.half_plane_distance if operator.truth(normalise)
             else _ufuncs.half_plane_distance_unnormalised)
    return _apply(ufunc, np.float64, (line, point), kwargs)


def interpolate_triangle(point, triangle, **kwargs):
    """Height at each point of the plane through each triangle's vertices.

    Parameters
    ----------
    point : array_like, shape (..., 2)
        Points ``(px, py)``.
    triangle : array_like, shape (..., 3, 3)
        Triangles ``((x1, y1, z1), (x2, y2, z2), (x3, y3, z3))``; z is the
        height at the vertex.
    **kwargs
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
    return _apply(_ufuncs.interpolate_triangle, np.float64, (point, triangle), kwargs)


def _vertex_count(polygon, kwargs):
    """The polygon's n, where the call's shapes tell it; None otherwise.

    The core dimensions of the polygon are its last two axes, or the pair
    that ``axes=`` names for it.  Anything malformed is left to NumPy,
    which reports it in its own words.
    """
    shape = np.shape(polygon)
    axes = kwargs.get("axes")
    if axes is None:
        core = -2
    else:
        try:
            core = operator.index(tuple(axes[1])[0])
        except (TypeError, IndexError, KeyError):
            return None
    if not -len(shape) <= core < len(shape):
        return None
    n = shape[core]
    return n if isinstance(n, (int, np.integer)) else None  # dask: nan if unknown


def point_in_polygon_convex(point, polygon, exact=False, **kwargs):
    """Whether each point lies in each convex polygon, its boundary included.

    Parameters
    ----------
    point : array_like, shape (..., 2)
        Points ``(px, py)``.
    polygon : array_like, shape (..., n, 2)
        Polygons of n >= 3 vertices ``(x, y)``, meant to be convex with their
        vertices counter-clockwise; the last vertex joins the first.
    exact : bool, default False
        False: the edge values are rounded to double as in ``_tessarinth_c``,
        so a point within a few units in the last place of a slanted edge
        may land on either side.  True: every edge value is decided exactly,
        for any polygon.  A polygon of more than 128 vertices broadcast
        against many points, if strictly convex and counter-clockwise, is
        searched in O(log n) per point; the answers are the same.
    **kwargs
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
        "A valid polygon must have at least three vertices", or NumPy's own
        for core dimensions of the wrong size and shapes that do not broadcast.

    Examples
    --------
    >>> import tessarinth
    >>> square = [[0, 0], [1, 0], [1, 1], [0, 1]]
    >>> tessarinth.point_in_polygon_convex([[0.5, 0.5], [1, 0.5], [2, 2]], square)
    array([ True,  True, False])
    """
    if not hasattr(polygon, "shape"):
        polygon = np.asarray(polygon)
    n = _vertex_count(polygon, kwargs)
    if n is not None and n < 3:
        raise ValueError(_TOO_FEW_VERTICES)
    ufunc = (_ufuncs.point_in_polygon_convex_exact if operator.truth(exact)
             else _ufuncs.point_in_polygon_convex)
    return _apply(ufunc, np.bool_, (point, polygon), kwargs)


def is_convex_ccw(polygon, **kwargs):
    """Whether each polygon is strictly convex with its vertices counter-clockwise.

    The check that :func:`point_in_polygon_convex` assumes, decided exactly.
    Repeated vertices (the closing vertex of a GeoJSON, WKT or Shapely ring
    included) and vertices lying on the segment between their neighbours are
    ignored: they change no exact containment answer.

    Parameters
    ----------
    polygon : array_like, shape (..., n, 2)
        Polygons of n vertices ``(x, y)``; the last vertex joins the first.
    **kwargs
        Passed to the ufunc: ``out=``, ``axes=``, ``casting=``...

    Returns
    -------
    ndarray of bool, shape (...)
        True where what remains winds once counter-clockwise with every turn
        strictly left.  False for clockwise, non-convex and self-overlapping
        polygons (a pentagram), for fewer than three distinct vertices, for
        all vertices on one line, and for any NaN or infinite coordinate.

    Examples
    --------
    >>> import tessarinth
    >>> square = [[0, 0], [1, 0], [1, 1], [0, 1]]
    >>> tessarinth.is_convex_ccw([square, square[::-1]])
    array([ True, False])
    >>> bool(tessarinth.is_convex_ccw(square + [[0, 0]]))  # a closed ring
    True
    """
    return _apply(_ufuncs.is_convex_ccw, np.bool_, (polygon,), kwargs)
