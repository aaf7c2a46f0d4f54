"""Planar geometry over whole NumPy arrays, exact to the bit."""

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ufuncs as _ufuncs

__version__: str
__all__ = ["half_plane_distance", "interpolate_triangle", "point_in_polygon_convex",
           "is_convex_ccw"]

# In: anything NumPy turns into an array of numbers (arrays, nested lists and
# tuples, scalars).  Complex numbers and strings type-check as ArrayLike but
# NumPy refuses them at run time (TypeError).  The keywords go to the ufunc
# (out=, axes=, casting=...).  Out: NumPy arrays of the dtype given here,
# with two exceptions at run time that the types do not tell: inputs without
# leading dimensions give a NumPy scalar (np.float64, np.bool_), and a dask
# array in gives a lazy dask array.

def half_plane_distance(
    line: ArrayLike, point: ArrayLike, normalise: object = True, **kwargs: Any
) -> NDArray[np.float64]:
    """Signed distance of each point from the line through each pair of points.

    normalise is judged by its truth value; false gives the distance
    multiplied by the line's length.
    """

def interpolate_triangle(
    point: ArrayLike, triangle: ArrayLike, **kwargs: Any
) -> NDArray[np.float64]:
    """Height at each point of the plane through each triangle's vertices."""

def point_in_polygon_convex(
    point: ArrayLike, polygon: ArrayLike, exact: object = False, **kwargs: Any
) -> NDArray[np.bool_]:
    """Whether each point lies in each convex counter-clockwise polygon, its boundary included.

    exact is judged by its truth value; true decides every edge value exactly.
    """

def is_convex_ccw(polygon: ArrayLike, **kwargs: Any) -> NDArray[np.bool_]:
    """Whether each polygon is strictly convex with its vertices counter-clockwise.

    Decided exactly, ignoring repeated vertices (the closing one included) and
    vertices on the segment between their neighbours.
    """
