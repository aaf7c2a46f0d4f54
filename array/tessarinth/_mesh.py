"""TriangleMesh: many triangles, many points, each point located exactly."""

import functools
import sys

import numpy as np

from . import _core

__all__ = ["TriangleMesh"]

# Integer dtypes NumPy converts to int64 value for value; unsigned ones are
# range-checked before the conversion.
_REAL_KINDS = "biuf"


def _plain(value, name, where):
    """Refuses a masked array or an xarray object, as the array functions do:
    np.asarray would silently take a masked array's hidden values, and an
    xarray object's labels would be lost."""
    if type(value) is np.ndarray:  # the common case, at the cost of one check
        return value
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{where} does not take masked arrays: fill in the masked values "
                        f"first, e.g. {name}.filled(np.nan), or leave out the masked rows")
    xarray = sys.modules.get("xarray")
    if xarray is not None and isinstance(value, (xarray.DataArray, xarray.Dataset,
                                                 xarray.Variable)):
        raise TypeError(f"{where} does not take xarray objects: pass {name}.values, or call "
                        f"it through xarray.apply_ufunc (see docs/arrays.md)")
    return value


def _real_array(value, name, shape_text, where):
    """value as a float64 array, refusing what is not real numbers."""
    array = np.asarray(_plain(value, name, where))
    if array.dtype.kind not in _REAL_KINDS:
        raise TypeError(f"{name} must be an array of real numbers {shape_text}, "
                        f"got dtype {array.dtype}")
    return np.ascontiguousarray(array, dtype=np.float64)


def _frozen(array):
    array = np.array(array, copy=True)
    array.flags.writeable = False
    return array


def _dask_array(value):
    dask_array = sys.modules.get("dask.array")
    return dask_array is not None and isinstance(value, dask_array.Array)


class TriangleMesh:
    """A triangulated surface, indexed once for locating and sampling many points.

    Parameters
    ----------
    points : array_like, shape (V, 2)
        Vertex coordinates ``(x, y)``, real numbers (converted to float64).
    triangles : array_like, shape (T, 3)
        Vertex indices of each triangle, integers in ``0 .. V - 1``, in either
        orientation (for example ``Delaunay(xy).points`` and ``.simplices``);
        ``[]`` for a mesh of no triangles.
    mask : array_like of bool, shape (T,), optional
        True for the triangles to leave out: they stay in ``triangles`` (so
        the others keep their indices) and contain nothing, as matplotlib's
        ``Triangulation.mask``.  :meth:`from_triangulation` takes a SciPy or
        matplotlib triangulation as it is, mask included.

    Containment is decided exactly, the boundary included: a point on an
    edge or a vertex is in every triangle that has it, and the lowest index
    among them is the answer.  A triangle whose vertices are collinear, or
    with a NaN or infinite coordinate, contains nothing; a point with a NaN
    or infinite coordinate is in nothing.  Queries release the GIL, so
    threads can query one mesh at once; the mesh never changes after it is
    built, and pickles (its index is rebuilt from the arrays).

    Raises
    ------
    ValueError
        For arrays of the wrong shape, fewer than three points, or a vertex
        index out of range (the message names the first such triangle).
    TypeError
        For points that are not real numbers or triangles that are not
        integers, and for masked arrays and xarray objects (here and in the
        queries: fill the masked values in, or pass ``.values``).

    Examples
    --------
    >>> import numpy as np
    >>> import tessarinth
    >>> square = tessarinth.TriangleMesh([[0, 0], [1, 0], [1, 1], [0, 1]],
    ...                                  [[0, 1, 2], [0, 2, 3]])
    >>> square.locate([[0.75, 0.25], [0.25, 0.75], [0.5, 0.5], [2, 2]])
    array([ 0,  1,  0, -1])
    >>> square.interpolate([[0.5, 0.25], [2, 2]], np.array([0.0, 1.0, 2.0, 1.0]))
    array([0.75,  nan])
    """

    __slots__ = ("_points", "_triangles", "_mask", "_index", "__weakref__")

    def __init__(self, points, triangles, *, mask=None):
        points = _real_array(points, "points", "of shape (V, 2)", "TriangleMesh()")
        if points.ndim != 2 or points.shape[1] != 2:
            raise ValueError(f"points must have shape (V, 2), got shape {points.shape}")
        if points.shape[0] < 3:
            raise ValueError(f"a mesh needs at least three points, got {points.shape[0]}")
        triangles = np.asarray(_plain(triangles, "triangles", "TriangleMesh()"))
        if triangles.shape == (0,):
            triangles = np.empty((0, 3), np.int64)  # [], whatever its dtype: no triangles
        if triangles.dtype.kind not in "iu":
            raise TypeError("triangles must be an array of integer vertex indices of shape "
                            f"(T, 3), got dtype {triangles.dtype}")
        if triangles.ndim != 2 or triangles.shape[1] != 3:
            raise ValueError(f"triangles must have shape (T, 3), got shape {triangles.shape}")
        vertices = points.shape[0]
        if triangles.size:
            bad = (triangles < 0) | (triangles >= vertices)
            if bad.any():
                row = int(np.flatnonzero(bad.any(axis=1))[0])
                raise ValueError(
                    f"triangle {row} has vertex indices {triangles[row].tolist()}, but points "
                    f"has {vertices} rows: each index must be in 0 .. {vertices - 1}")
        triangles = np.ascontiguousarray(triangles, dtype=np.int64)
        indexed = triangles
        if mask is not None:
            mask = np.asarray(_plain(mask, "mask", "TriangleMesh()"))
            if mask.dtype != np.bool_:
                raise TypeError(f"mask must be an array of booleans of shape (T,), "
                                f"got dtype {mask.dtype}")
            if mask.shape != (triangles.shape[0],):
                raise ValueError(f"mask must have shape ({triangles.shape[0]},), one flag per "
                                 f"triangle, got shape {mask.shape}")
            # A masked triangle is indexed as three times its first vertex:
            # collinear, so it contains nothing, and its row keeps its place.
            indexed = np.where(mask[:, None], triangles[:, :1], triangles)
            mask = _frozen(mask)
        self._index = _core.MeshIndex(points, indexed)
        self._points = _frozen(points)
        self._triangles = _frozen(triangles)
        self._mask = mask

    @classmethod
    def from_triangulation(cls, triangulation):
        """The mesh of a SciPy ``Delaunay`` of points in the plane, or of a
        matplotlib ``Triangulation`` (its mask included).

        Raises ``TypeError`` for any other object, and ``ValueError`` for a
        triangulation of points in more than two dimensions.

        Examples
        --------
        >>> import numpy as np
        >>> from scipy.spatial import Delaunay
        >>> import tessarinth
        >>> tri = Delaunay(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]))
        >>> mesh = tessarinth.TriangleMesh.from_triangulation(tri)
        >>> int(mesh.locate([0.25, 0.25])) == int(tri.find_simplex([0.25, 0.25]))
        True
        """
        delaunay = getattr(sys.modules.get("scipy.spatial"), "Delaunay", None)
        if delaunay is not None and isinstance(triangulation, delaunay):
            if triangulation.ndim != 2:
                raise ValueError(f"from_triangulation() takes a triangulation of points in the "
                                 f"plane, got one in {triangulation.ndim} dimensions")
            return cls(triangulation.points, triangulation.simplices)
        matplotlib = getattr(sys.modules.get("matplotlib.tri"), "Triangulation", None)
        if matplotlib is not None and isinstance(triangulation, matplotlib):
            points = np.column_stack([triangulation.x, triangulation.y])
            return cls(points, triangulation.triangles, mask=triangulation.mask)
        raise TypeError(f"from_triangulation() takes a scipy.spatial.Delaunay or a "
                        f"matplotlib.tri.Triangulation, got {type(triangulation).__name__}")

    @classmethod
    def delaunay(cls, points):
        """The mesh of the Delaunay triangulation of ``points``, decided exactly.

        ``points`` (V, 2) are real numbers, converted to float64: they are the
        mesh's ``points``, row for row.  The triangles are counter-clockwise
        and tile the convex hull of the distinct points (0.0 and -0.0 are one
        value); every distinct point is a vertex (points on hull edges too),
        by the lowest row among its copies, and no vertex lies strictly inside
        any triangle's circumcircle.  Cocircular points are settled by their
        rows (docs/mesh.md gives the rule), so ``triangles`` is the same,
        row for row, on every machine.  The build releases the GIL and stops
        at a KeyboardInterrupt.

        Raises ``ValueError`` for a NaN or infinite coordinate (naming the
        first such row), for fewer than three distinct points and for points
        all on one line; shapes and dtypes as ``TriangleMesh()``.

        Examples
        --------
        >>> import tessarinth
        >>> corners = [[0, 0], [1, 0], [0, 1], [1, 1], [0, 0]]  # the last a copy
        >>> mesh = tessarinth.TriangleMesh.delaunay(corners)
        >>> mesh.triangles.shape, int(mesh.locate([0.25, 0.25])) >= 0
        ((2, 3), True)
        """
        points = _real_array(points, "points", "of shape (V, 2)", "TriangleMesh.delaunay()")
        if points.ndim != 2 or points.shape[1] != 2:
            raise ValueError(f"points must have shape (V, 2), got shape {points.shape}")
        triangles = _core._delaunay(points)
        mesh = cls.__new__(cls)
        mesh._index = _core.MeshIndex(points, triangles)
        mesh._points = _frozen(points)
        triangles.flags.writeable = False  # our own array: no copy
        mesh._triangles = triangles
        mesh._mask = None
        return mesh

    @property
    def points(self):
        """The vertices, a read-only (V, 2) float64 array."""
        return self._points

    @property
    def triangles(self):
        """The triangles' vertex indices, a read-only (T, 3) int64 array."""
        return self._triangles

    @property
    def mask(self):
        """The triangles left out, a read-only (T,) bool array, or None."""
        return self._mask

    def __repr__(self):
        return (f"TriangleMesh(<{self._points.shape[0]} points>, "
                f"<{self._triangles.shape[0]} triangles>)")

    def __reduce__(self):
        if self._mask is None:
            return (TriangleMesh, (self._points, self._triangles))
        return (_with_mask, (self._points, self._triangles, self._mask))

    def _query(self, query, where):
        query = _real_array(query, "query", "of shape (..., 2)", where)
        if query.ndim == 0 or query.shape[-1] != 2:
            raise ValueError(f"query must have shape (..., 2), got shape {query.shape}")
        return query

    def locate(self, query):
        """The index of a triangle containing each point, or -1.

        Parameters
        ----------
        query : array_like or dask array, shape (..., 2)
            Points ``(x, y)``.

        Returns
        -------
        ndarray of int64, shape (...)
            The lowest index of a triangle that contains the point, its
            boundary included, decided exactly; -1 where none does.  A dask
            array in gives a lazy dask array out.

        Examples
        --------
        >>> import tessarinth
        >>> mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2], [2, 2]], [[0, 1, 2], [1, 3, 2]])
        >>> mesh.locate([[0.5, 0.5], [1, 1], [1.5, 1.5], [3, 0]])
        array([ 0,  0,  1, -1])
        """
        if _dask_array(query):
            return _lazy(self.locate, query, np.int64, None)
        result = self._index.locate(self._query(query, "TriangleMesh.locate()"))
        return result[()] if result.ndim == 0 else result

    def interpolate(self, query, heights):
        """The height at each point, over the triangle that contains it.

        Parameters
        ----------
        query : array_like or dask array, shape (..., 2)
            Points ``(x, y)``.
        heights : array_like, shape (V,) or (V, k)
            The height of each vertex, or k fields per vertex (sampled at one
            location per point).  Non-finite heights are allowed.

        Returns
        -------
        ndarray of float64, shape (...) or (..., k)
            Bit for bit what ``interpolate_triangle(point, ((x1, y1, z1),
            (x2, y2, z2), (x3, y3, z3)))`` returns for the triangle that
            :meth:`locate` finds, its vertices in the order of ``triangles``;
            NaN where :meth:`locate` gives -1.  A dask array in gives a lazy
            dask array out.

        Examples
        --------
        >>> import tessarinth
        >>> mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2]], [[0, 1, 2]])
        >>> mesh.interpolate([[0.5, 0.5], [1, 0]], [0.0, 2.0, 4.0])
        array([1.5, 1. ])
        >>> mesh.interpolate([[0.5, 0.5]], [[0, 1], [2, 1], [4, 1]])
        array([[1.5, 1. ]])
        """
        heights = _real_array(heights, "heights", "of shape (V,) or (V, k)",
                              "TriangleMesh.interpolate()")
        vertices = self._points.shape[0]
        if heights.ndim not in (1, 2) or heights.shape[0] != vertices:
            raise ValueError(f"heights must have shape ({vertices},) or ({vertices}, k), one row "
                             f"per point of the mesh, got shape {heights.shape}")
        if _dask_array(query):
            fields = heights.shape[1] if heights.ndim == 2 else None
            return _lazy(functools.partial(_interpolate_block, self, heights), query, np.float64,
                         fields)
        result = self._index.interpolate(self._query(query, "TriangleMesh.interpolate()"),
                                         heights)
        return result[()] if result.ndim == 0 else result


def _with_mask(points, triangles, mask):
    """A pickled mesh with a mask, rebuilt (mask is keyword-only)."""
    return TriangleMesh(points, triangles, mask=mask)


def _interpolate_block(mesh, heights, block):
    return mesh.interpolate(block, heights)


def _lazy(function, query, dtype, fields):
    """function mapped over the blocks of a dask array of points (..., 2)."""
    if query.ndim == 0 or query.shape[-1] != 2:
        raise ValueError(f"query must have shape (..., 2), got shape {query.shape}")
    query = query.rechunk({query.ndim - 1: -1})  # each block holds whole points
    meta = np.empty((0,) * (query.ndim - 1 + (fields is not None)), dtype)
    if fields is None:
        return query.map_blocks(function, drop_axis=query.ndim - 1, dtype=dtype, meta=meta)
    chunks = query.chunks[:-1] + ((fields,),)
    return query.map_blocks(function, chunks=chunks, dtype=dtype, meta=meta)

