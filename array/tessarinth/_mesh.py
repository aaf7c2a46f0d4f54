"""TriangleMesh: many triangles, many points, each point located exactly."""

import math
import operator
import sys
import threading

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


def _nearest(outside, where):
    """Whether outside asks for the nearest boundary point ("nearest") or NaN
    ("nan")."""
    if isinstance(outside, str) and outside in ("nan", "nearest"):
        return outside == "nearest"
    raise ValueError(f'{where}: outside must be "nan" or "nearest", got {outside!r}')


def _max_edge(max_edge):
    """max_edge as the kernel takes it: inf for None."""
    if max_edge is None:
        return math.inf
    if isinstance(max_edge, (str, bytes)) or not isinstance(max_edge, (int, float, np.number)):
        raise TypeError(f"max_edge must be a real number or None, got {type(max_edge).__name__}")
    if isinstance(max_edge, (complex, np.complexfloating)):
        raise TypeError("max_edge must be a real number or None, got a complex number")
    value = float(max_edge)
    if not value > 0.0:  # NaN too
        raise ValueError(f"max_edge must be positive (inf keeps every triangle), got {max_edge!r}")
    return value


def _workers(workers):
    try:
        count = operator.index(workers)
    except TypeError:
        raise TypeError(f"workers must be an integer, got {type(workers).__name__}") from None
    if count < 1:
        raise ValueError(f"workers must be at least 1, got {count}")
    return min(count, 256)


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
    built.  On the main thread the build and the queries run Python's
    signal handlers as they work (about every 20 ms) and stop with a
    handler's exception, ``KeyboardInterrupt`` for Ctrl-C: the call returns
    nothing and the mesh is as it was.  It pickles with its index, which
    loading checks and reads back in a fraction of the time a build takes
    (a pickle of another version of the package, or byte order, is indexed
    again); a pickle is not a format for data from an untrusted source.

    Raises
    ------
    ValueError
        For arrays of the wrong shape, fewer than three points, or a vertex
        index out of range (the message names the first such triangle).
    TypeError
        For points that are not real numbers or triangles that are not
        integers, and for masked arrays and xarray objects (here and in the
        queries: fill the masked values in, or pass ``.values``).
    KeyboardInterrupt
        Or whatever a signal handler raises during the build (on the main
        thread), which then leaves nothing behind.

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

    __slots__ = ("_points", "_triangles", "_mask", "_index", "_token", "__weakref__")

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
            indexed = _indexed(triangles, mask)
            mask = _frozen(mask)
        self._index = _core.MeshIndex(points, indexed)
        self._token = None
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

    def __dask_tokenize__(self):
        """dask's name for the mesh: of its arrays, computed once (the mesh
        never changes), so that a graph names it by its contents and holds
        it under one key however many tasks read it."""
        if self._token is None:
            from dask.base import tokenize

            self._token = tokenize(self._points, self._triangles, self._mask)
        return ("tessarinth.TriangleMesh", self._token)

    def __reduce_ex__(self, protocol):
        # The index's bytes; from protocol 5 on as an array of them, which a
        # pickler given a buffer callback (dask's, distributed's) sends
        # beside the stream instead of copying it in, as it does the arrays.
        index = self._index.to_bytes()
        if protocol >= 5:
            index = np.frombuffer(index, np.uint8)
        return (_loaded, (self._points, self._triangles, self._mask, index))

    def __reduce__(self):
        return self.__reduce_ex__(4)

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

        Raises
        ------
        KeyboardInterrupt
            Or whatever a signal handler raises: on the main thread the
            query runs Python's signal handlers about every 20 ms of its
            work, and stops with a handler's exception (nothing returned,
            the mesh as it was).

        Examples
        --------
        >>> import tessarinth
        >>> mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2], [2, 2]], [[0, 1, 2], [1, 3, 2]])
        >>> mesh.locate([[0.5, 0.5], [1, 1], [1.5, 1.5], [3, 0]])
        array([ 0,  0,  1, -1])
        """
        if _dask_array(query):
            return _lazy(_locate_block, self, (), query, np.int64, None)
        result = self._index.locate(self._query(query, "TriangleMesh.locate()"))
        return result[()] if result.ndim == 0 else result

    def _heights(self, heights, where):
        heights = _real_array(heights, "heights", "of shape (V,) or (V, k)", where)
        vertices = self._points.shape[0]
        if heights.ndim not in (1, 2) or heights.shape[0] != vertices:
            raise ValueError(f"heights must have shape ({vertices},) or ({vertices}, k), one row "
                             f"per point of the mesh, got shape {heights.shape}")
        return heights

    def interpolate(self, query, heights, *, outside="nan"):
        """The height at each point, over the triangle that contains it.

        Parameters
        ----------
        query : array_like or dask array, shape (..., 2)
            Points ``(x, y)``.
        heights : array_like, shape (V,) or (V, k)
            The height of each vertex, or k fields per vertex (sampled at one
            location per point).  Non-finite heights are allowed.
        outside : {"nan", "nearest"}
            What a point in no usable triangle gets: NaN, or the height at the
            nearest point of the boundary of the usable triangles (their edges
            that no other usable triangle shares), interpolated along that
            edge; ties go to the lowest triangle index.  NaN and infinite
            points stay NaN either way.

        Returns
        -------
        ndarray of float64, shape (...) or (..., k)
            Bit for bit what ``interpolate_triangle(point, ((x1, y1, z1),
            (x2, y2, z2), (x3, y3, z3)))`` returns for the triangle that
            :meth:`locate` finds, its vertices in the order of ``triangles``;
            NaN where :meth:`locate` gives -1 (or, with ``outside="nearest"``,
            the blend of :meth:`barycentric`'s weights there).  A dask array in
            gives a lazy dask array out.

        Raises
        ------
        KeyboardInterrupt
            Or whatever a signal handler raises, as for :meth:`locate`.

        Examples
        --------
        >>> import tessarinth
        >>> mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2]], [[0, 1, 2]])
        >>> mesh.interpolate([[0.5, 0.5], [1, 0]], [0.0, 2.0, 4.0])
        array([1.5, 1. ])
        >>> mesh.interpolate([[0.5, 0.5]], [[0, 1], [2, 1], [4, 1]])
        array([[1.5, 1. ]])
        >>> mesh.interpolate([[3, -1], [1, 1]], [0.0, 2.0, 4.0], outside="nearest")
        array([2., 3.])
        """
        nearest = _nearest(outside, "TriangleMesh.interpolate()")
        heights = self._heights(heights, "TriangleMesh.interpolate()")
        if _dask_array(query):
            fields = heights.shape[1] if heights.ndim == 2 else None
            return _lazy(_interpolate_block, self, (heights,), query, np.float64, fields,
                         outside=outside)
        query = self._query(query, "TriangleMesh.interpolate()")
        if nearest:
            result = _core._mesh_interpolate_nearest(self._index, query, heights)
        else:
            result = self._index.interpolate(query, heights)
        return result[()] if result.ndim == 0 else result

    def barycentric(self, query, *, outside="nan"):
        """The triangle located at each point and the point's weights in it,
        for sampling many fields at fixed points.

        Parameters
        ----------
        query : array_like, shape (..., 2)
            Points ``(x, y)``.
        outside : {"nan", "nearest"}
            For a point in no usable triangle: index -1 and NaN weights, or the
            boundary triangle of the nearest boundary point and that point's
            weights (as :meth:`interpolate`).

        Returns
        -------
        index : ndarray of int64, shape (...)
            :meth:`locate`'s triangle (or the nearest point's).
        weights : ndarray of float64, shape (..., 3)
            The weights ``l1, l2, l3`` of the operations page for the
            triangle's vertices in the order of ``triangles``, so that
            ``(w0 * z[a] + w1 * z[b]) + w2 * z[c]`` (with ``a, b, c =
            triangles[index]``) is :meth:`interpolate`'s height to the bit
            (which is the canonical NaN where that blend is NaN).  On the
            boundary the weight of the vertex off the nearest edge is 0.

        Examples
        --------
        >>> import numpy as np
        >>> import tessarinth
        >>> mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2]], [[0, 1, 2]])
        >>> index, weights = mesh.barycentric([[0.5, 0.5], [3, -1]])
        >>> index
        array([ 0, -1])
        >>> weights
        array([[0.5 , 0.25, 0.25],
               [ nan,  nan,  nan]])
        >>> mesh.barycentric([3, -1], outside="nearest")
        (np.int64(0), array([0., 1., 0.]))
        """
        nearest = _nearest(outside, "TriangleMesh.barycentric()")
        query = self._query(query, "TriangleMesh.barycentric()")
        index, weights = _core._mesh_barycentric(self._index, query, nearest)
        return (index[()] if index.ndim == 0 else index), weights

    def gradient(self, query, heights, *, outside="nan"):
        """The slope (dz/dx, dz/dy) of the located triangle's plane at each
        point.

        Parameters
        ----------
        query : array_like, shape (..., 2)
            Points ``(x, y)``.
        heights : array_like, shape (V,) or (V, k)
            As for :meth:`interpolate`.
        outside : {"nan", "nearest"}
            For a point in no usable triangle: NaN, or the slope of the
            boundary triangle of its nearest boundary point.

        Returns
        -------
        ndarray of float64, shape (..., 2) or (..., k, 2)
            ``triangle_gradient`` of the operations page for the triangle that
            :meth:`barycentric` finds, bit for bit; NaN where it finds none.

        Examples
        --------
        >>> import tessarinth
        >>> mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2]], [[0, 1, 2]])
        >>> mesh.gradient([[0.5, 0.5], [3, 3]], [0.0, 2.0, 4.0])
        array([[ 1.,  2.],
               [nan, nan]])
        """
        nearest = _nearest(outside, "TriangleMesh.gradient()")
        heights = self._heights(heights, "TriangleMesh.gradient()")
        query = self._query(query, "TriangleMesh.gradient()")
        return _core._mesh_gradient(self._index, query, heights, nearest)

    def rasterize(self, x, y, heights, *, max_edge=None, outside="nan", workers=1):
        """The heights at the pixel centres ``(x[j], y[i])``: a raster, made
        triangle by triangle rather than by a search per pixel.

        Parameters
        ----------
        x : array_like or dask array, shape (W,)
            The pixel centres' x, strictly increasing or strictly decreasing,
            any spacing (for an xarray coordinate, pass its ``.values``).
        y : array_like or dask array, shape (H,)
            The pixel centres' y, likewise.
        heights : array_like, shape (V,) or (V, k)
            As for :meth:`interpolate`.
        max_edge : float, optional
            Leaves out every triangle with an edge longer than this
            (``dx*dx + dy*dy > max_edge*max_edge`` in float64), as if it were
            not in the mesh, so that long triangles across gaps in the data stay
            empty.  Positive; ``inf`` keeps every triangle.
        outside : {"nan", "nearest"}
            As for :meth:`interpolate`, over the triangles that ``max_edge``
            keeps: "nearest" fills the gaps it leaves.
        workers : int
            Threads for blocks of rows (the results are the same).

        Returns
        -------
        ndarray of float64, shape (H, W) or (H, W, k)
            Bit for bit ``interpolate(np.stack(np.meshgrid(x, y), -1), heights,
            outside=outside)`` over the kept triangles.  With x or y a dask
            array, a lazy dask array of tiles (their chunks; a NumPy x or y is
            one chunk), the axes checked when the tiles are computed.

        Raises
        ------
        ValueError
            For x or y not 1-D, not finite or not strictly monotone, heights of
            the wrong shape, max_edge NaN or not positive, an unknown outside.

        Examples
        --------
        >>> import numpy as np
        >>> import tessarinth
        >>> mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2]], [[0, 1, 2]])
        >>> mesh.rasterize([0.5, 1.5], [1.5, 0.5, -0.5], [0.0, 2.0, 4.0])
        array([[3.5, nan],
               [1.5, 2.5],
               [nan, nan]])
        """
        nearest = _nearest(outside, "TriangleMesh.rasterize()")
        limit = _max_edge(max_edge)
        count = _workers(workers)
        heights = self._heights(heights, "TriangleMesh.rasterize()")
        if _dask_array(x) or _dask_array(y):
            return _lazy_raster(self, x, y, heights, limit, outside, count)
        x = _axis(x, "x")
        y = _axis(y, "y")
        return _core._mesh_rasterize(self._index, x, y, heights, limit, nearest, count)


def _axis(values, name):
    """A raster's axis as the kernel takes it (1-D float64); the kernel finds
    whether it is finite and strictly monotone."""
    values = np.asarray(_plain(values, name, "TriangleMesh.rasterize()"))
    if values.ndim != 1:  # before the conversion, which makes a 0-d array 1-D
        raise ValueError(f"{name} must be 1-D pixel-centre coordinates, got shape {values.shape}")
    return _real_array(values, name, "of shape (n,)", "TriangleMesh.rasterize()")


def _indexed(triangles, mask):
    """The triangles as the index takes them: a masked triangle is indexed
    as three times its first vertex (collinear, so it contains nothing, and
    its row keeps its place)."""
    return np.where(mask[:, None], triangles[:, :1], triangles)


def _with_mask(points, triangles, mask):
    """A mesh with a mask pickled without its index (as earlier versions
    pickled it), rebuilt (mask is keyword-only)."""
    return TriangleMesh(points, triangles, mask=mask)


def _is_array(value, dtype, shape):
    """Whether value is a C-contiguous ndarray of dtype (native byte order)
    of that shape, None in the shape standing for any length."""
    return (type(value) is np.ndarray and value.dtype == dtype and value.flags.c_contiguous
            and value.ndim == len(shape)
            and all(want is None or want == got for want, got in zip(shape, value.shape)))


def _checked_axis(values, name):
    """The whole axis, once checked (the tiles each see a part of it)."""
    values = _axis(values, name)
    _core._check_axis(values, name)
    return values


def _raster_tile(shipped, heights, x, y, columns, rows, max_edge, outside, workers):
    return shipped.mesh().rasterize(x[columns], y[rows], heights, max_edge=max_edge,
                                    outside=outside, workers=workers)


def _lazy_raster(mesh, x, y, heights, max_edge, outside, workers):
    """A dask array of raster tiles, one per pair of chunks of x and y: the
    mesh, the heights and each whole axis enter the graph once, and each
    axis is checked once, when its tiles are computed."""
    import dask
    import dask.array as da
    from dask.highlevelgraph import HighLevelGraph

    axes = []
    for values, name in ((x, "x"), (y, "y")):
        if not _dask_array(values):
            values = da.from_array(_axis(values, name), chunks=-1)
        if values.ndim != 1:
            raise ValueError(f"{name} must be 1-D pixel-centre coordinates, "
                             f"got shape {values.shape}")
        if values.dtype.kind not in _REAL_KINDS:
            raise TypeError(f"{name} must be an array of real numbers of shape (n,), "
                            f"got dtype {values.dtype}")
        if any(math.isnan(c) for c in values.chunks[0]):
            raise ValueError(f"{name} must have known chunk sizes (compute_chunk_sizes())")
        checked = values.rechunk(-1).map_blocks(_checked_axis, name, dtype=np.float64)
        axes.append((checked, values.chunks[0]))
    (x_checked, x_chunks), (y_checked, y_chunks) = axes
    mesh_node = _shipped_node(mesh)
    heights_node = dask.delayed(heights, pure=True, traverse=False)
    token = dask.base.tokenize(mesh_node.key, heights_node.key, x_checked.name,
                               y_checked.name, max_edge, outside, workers)
    name = "rasterize-" + token
    y_starts = np.cumsum((0,) + y_chunks)
    x_starts = np.cumsum((0,) + x_chunks)
    layer = {}
    for i in range(len(y_chunks)):
        rows = slice(int(y_starts[i]), int(y_starts[i + 1]))
        for j in range(len(x_chunks)):
            columns = slice(int(x_starts[j]), int(x_starts[j + 1]))
            key = (name, i, j) if heights.ndim == 1 else (name, i, j, 0)
            layer[key] = (_raster_tile, mesh_node.key, heights_node.key,
                          (x_checked.name, 0), (y_checked.name, 0), columns, rows,
                          max_edge, outside, workers)
    graph = HighLevelGraph.from_collections(
        name, layer, dependencies=[mesh_node, heights_node, x_checked, y_checked])
    chunks = (y_chunks, x_chunks) + (((heights.shape[1],),) if heights.ndim == 2 else ())
    meta = np.empty((0,) * len(chunks), np.float64)
    return da.Array(graph, name, chunks, dtype=np.float64, meta=meta)


def _loaded(points, triangles, mask, index):
    """A pickled mesh, its index read from the bytes it was pickled with.

    Arrays that are not as a mesh keeps them (a pickle made by hand) go
    through TriangleMesh() and its checks; bytes of another version or byte
    order are indexed again from the arrays; damaged bytes raise ValueError
    (the index's checks say which part)."""
    if not (_is_array(points, np.float64, (None, 2)) and len(points) >= 3
            and _is_array(triangles, np.int64, (None, 3))
            and (mask is None or _is_array(mask, np.bool_, (len(triangles),)))):
        return TriangleMesh(points, triangles, mask=mask)
    indexed = triangles if mask is None else _indexed(triangles, mask)
    built = _core.MeshIndex.from_bytes(points, indexed, index)
    mesh = TriangleMesh.__new__(TriangleMesh)
    mesh._index = built if built is not None else _core.MeshIndex(points, indexed)
    mesh._token = None
    # The unpickled arrays are the mesh's own: frozen in place, not copied.
    for array in (points, triangles, mask):
        if array is not None:
            array.flags.writeable = False
    mesh._points, mesh._triangles, mesh._mask = points, triangles, mask
    return mesh


class _Shipped:
    """A mesh as a dask graph holds it: the mesh itself in the process that
    made the graph, its pickled state (the arrays and the index's bytes)
    in any other.

    A scheduler and the workers move the state, which pickles without a
    load (its arrays are sent beside the stream), and each process loads
    the mesh from it once, when its first task asks (mesh()), and keeps it
    as long as it keeps this object: each worker then loads its own copy
    while the others load theirs, instead of waiting for one that loaded it
    to pickle it for them."""

    __slots__ = ("_mesh", "_state", "_lock")

    def __init__(self, mesh, state=None):
        self._mesh, self._state = mesh, state
        self._lock = threading.Lock()

    def __reduce__(self):
        state = self._state if self._mesh is None else self._mesh.__reduce_ex__(5)[1]
        return (_Shipped, (None, state))

    def mesh(self):
        with self._lock:  # one load, whichever of a worker's threads asks first
            if self._mesh is None:
                self._mesh, self._state = _loaded(*self._state), None
            return self._mesh


def _locate_block(block, shipped):
    return shipped.mesh().locate(_unwrapped(block))


def _interpolate_block(block, shipped, heights, outside="nan"):
    return shipped.mesh().interpolate(_unwrapped(block), heights, outside=outside)


def _unwrapped(block):
    """The block of points as the task got it: under blockwise(...,
    concatenate=False) a block whose last axis the result drops arrives in
    a list (one per dropped axis) of the one chunk along it, which is taken
    out as it is; joining it would copy the chunk."""
    while type(block) is list:
        (block,) = block
    return block


def _shipped_node(mesh):
    """The graph's one node of the mesh, named by its contents (_Shipped)."""
    import dask

    return dask.delayed(_Shipped(mesh), pure=True, traverse=False,
                        name=f"TriangleMesh-{mesh.__dask_tokenize__()[1]}")


def _lazy(function, mesh, arrays, query, dtype, fields, **keywords):
    """function(block, shipped, *arrays) mapped over the blocks of a dask
    array of points (..., 2), shipped the mesh as _Shipped.

    The mesh and each array enter the graph once, each under one key named
    by its contents, which every task reads: a scheduler then sends each
    of them once to each worker that runs a task, not once per task."""
    import dask

    if query.ndim == 0 or query.shape[-1] != 2:
        raise ValueError(f"query must have shape (..., 2), got shape {query.shape}")
    import dask.array as da

    query = query.rechunk({query.ndim - 1: -1})  # each block holds whole points
    shared = [_shipped_node(mesh)]
    shared += [dask.delayed(value, pure=True, traverse=False) for value in arrays]
    lead = tuple(range(query.ndim - 1))
    meta = np.empty((0,) * (len(lead) + (fields is not None)), dtype)
    operands = [query, lead + (query.ndim - 1,)]
    for node in shared:
        operands += [node, None]
    # One task per block, the block handed over as it is (concatenate=False:
    # map_blocks would join the one chunk of the dropped axis into a copy of
    # the points); fields replace the points' axis of two in place.
    if fields is None:
        out, adjust = lead, None
    else:
        out, adjust = lead + (query.ndim - 1,), {query.ndim - 1: fields}
    return da.blockwise(function, out, *operands, token=function.__name__.strip("_"),
                        dtype=dtype, meta=meta, adjust_chunks=adjust, concatenate=False,
                        align_arrays=False, **keywords)

