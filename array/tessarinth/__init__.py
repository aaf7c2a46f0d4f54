"""Planar geometry over whole NumPy arrays, exact to the bit.

The three functions of the per-call module ``_tessarinth_c``, as NumPy
generalized ufuncs on the same C++ kernel: every element is, bit for bit,
what ``_tessarinth_c`` returns for the same doubles (``True``/``False`` for
``1``/``0``); an exact convexity check; and a triangle mesh.

- :func:`half_plane_distance` -- signed distance of points from lines;
- :func:`interpolate_triangle` -- heights on the planes of triangles;
- :func:`point_in_polygon_convex` -- containment in convex polygons, by the
  rounded edge values (the default) or exactly (``exact=True``);
- :func:`is_convex_ccw` -- whether polygons are strictly convex and
  counter-clockwise, decided exactly;
- :class:`TriangleMesh` -- many points located exactly in a triangulation,
  and the heights there.

Core dimensions come last and the leading dimensions broadcast, as with any
NumPy ufunc.  float32 input is read as it is, with the bits of a float64
copy and without making one; other inputs are cast to float64 (ints are
accepted; complex numbers, strings and other objects raise NumPy's
``TypeError``).
Other keyword arguments of a generalized ufunc (``out=``, ``axes=``,
``casting=``...) pass through to NumPy.  A dask array in gives a lazy dask
array out (``out=`` is refused there); xarray objects and masked arrays are
refused with a ``TypeError`` that says what to do instead (docs/arrays.md).
The loops release the GIL, so calls from several threads run in parallel; no
thread is started here.  Long calls made on the main thread run Python's
signal handlers about every 20 ms and stop with a handler's exception
(``KeyboardInterrupt`` for Ctrl-C), the output then undefined.
"""

from ._arrays import half_plane_distance, interpolate_triangle, is_convex_ccw, point_in_polygon_convex
from ._mesh import TriangleMesh

__version__ = "0.2.0"

__all__ = ["half_plane_distance", "interpolate_triangle", "point_in_polygon_convex",
           "is_convex_ccw", "TriangleMesh"]

# Shown, pickled and documented as the package's own.
for _function in (half_plane_distance, interpolate_triangle, point_in_polygon_convex,
                  is_convex_ccw):
    _function.__module__ = __name__
del _function
