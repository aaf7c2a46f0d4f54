"""Planar geometry over whole NumPy arrays, exact to the bit."""

from collections.abc import Sequence
from typing import Any, Literal, Protocol, SupportsIndex, TypeVar, overload

import numpy as np
from numpy.typing import ArrayLike, DTypeLike, NDArray

from . import _core as _core
from ._mesh import TriangleMesh as TriangleMesh

__version__: str
__all__ = ["half_plane_distance", "interpolate_triangle", "point_in_polygon_convex",
           "is_convex_ccw", "TriangleMesh"]

# In: anything NumPy turns into an array of numbers (arrays, nested lists and
# tuples, scalars).  Complex numbers and strings type-check as ArrayLike but
# NumPy refuses them at run time (TypeError), as it refuses xarray objects and
# masked arrays.  Out, by the overloads, in this order:
# - a dask array in gives a lazy dask array of the same type (out= is refused
#   with dask, so it is not in those overloads);
# - arguments that are plain sequences nested exactly as one line, point,
#   triangle or polygon (no leading dimensions) give a NumPy scalar;
# - anything else gives an ndarray (at run time a NumPy scalar where no
#   argument has leading dimensions, which the types of arrays do not tell).
# The keywords are the generalized ufunc's own, passed through.

class _DaskArray(Protocol):
    """What tells a dask array (an xarray object has a graph, not blocks)."""

    def __dask_graph__(self) -> Any: ...
    @property
    def numblocks(self) -> tuple[int, ...]: ...

_D = TypeVar("_D", bound=_DaskArray)

_Number = float  # ints and bools too, by the numeric tower
_Pair = Sequence[_Number]             # a point, or one vertex
_Pairs = Sequence[Sequence[_Number]]  # a line, a polygon, a triangle
_Out = NDArray[Any] | tuple[NDArray[Any]]
_Axes = Sequence[tuple[SupportsIndex, ...] | SupportsIndex]
_Casting = Literal["no", "equiv", "safe", "same_kind", "unsafe"]
_Order = Literal["K", "A", "C", "F"]
_Signature = str | tuple[DTypeLike, ...]

# --- half_plane_distance -----------------------------------------------------------
@overload
def half_plane_distance(
    line: _D, point: ArrayLike | _D, normalise: object = True, *,
    axes: _Axes | None = None, casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> _D: ...
@overload
def half_plane_distance(
    line: ArrayLike, point: _D, normalise: object = True, *,
    axes: _Axes | None = None, casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> _D: ...
@overload
def half_plane_distance(  # type: ignore[overload-overlap]
    line: _Pairs, point: _Pair, normalise: object = True, *,
    casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> np.float64: ...
@overload
def half_plane_distance(
    line: ArrayLike, point: ArrayLike, normalise: object = True, *,
    out: _Out | None = None, axes: _Axes | None = None, casting: _Casting = "same_kind",
    order: _Order | None = "K", dtype: DTypeLike | None = None, subok: bool = True,
    signature: _Signature | None = None,
) -> NDArray[np.float64]:
    """Signed distance of each point from the line through each pair of points.

    normalise is judged by its truth value; false gives the distance
    multiplied by the line's length.
    """

# --- interpolate_triangle ----------------------------------------------------------
@overload
def interpolate_triangle(
    point: _D, triangle: ArrayLike | _D, *,
    axes: _Axes | None = None, casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> _D: ...
@overload
def interpolate_triangle(
    point: ArrayLike, triangle: _D, *,
    axes: _Axes | None = None, casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> _D: ...
@overload
def interpolate_triangle(  # type: ignore[overload-overlap]
    point: _Pair, triangle: _Pairs, *,
    casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> np.float64: ...
@overload
def interpolate_triangle(
    point: ArrayLike, triangle: ArrayLike, *,
    out: _Out | None = None, axes: _Axes | None = None, casting: _Casting = "same_kind",
    order: _Order | None = "K", dtype: DTypeLike | None = None, subok: bool = True,
    signature: _Signature | None = None,
) -> NDArray[np.float64]:
    """Height at each point of the plane through each triangle's vertices."""

# --- point_in_polygon_convex -------------------------------------------------------
@overload
def point_in_polygon_convex(
    point: _D, polygon: ArrayLike | _D, *, exact: object = False,
    axes: _Axes | None = None, casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> _D: ...
@overload
def point_in_polygon_convex(
    point: ArrayLike, polygon: _D, *, exact: object = False,
    axes: _Axes | None = None, casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> _D: ...
@overload
def point_in_polygon_convex(  # type: ignore[overload-overlap]
    point: _Pair, polygon: _Pairs, *, exact: object = False,
    casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> np.bool_: ...
@overload
def point_in_polygon_convex(
    point: ArrayLike, polygon: ArrayLike, *, exact: object = False,
    out: _Out | None = None, axes: _Axes | None = None, casting: _Casting = "same_kind",
    order: _Order | None = "K", dtype: DTypeLike | None = None, subok: bool = True,
    signature: _Signature | None = None,
) -> NDArray[np.bool_]:
    """Whether each point lies in each convex counter-clockwise polygon, its boundary included.

    exact (keyword only) is judged by its truth value; true decides every
    edge value exactly.
    """

# --- is_convex_ccw ------------------------------------------------------------------
@overload
def is_convex_ccw(
    polygon: _D, *,
    axes: _Axes | None = None, casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> _D: ...
@overload
def is_convex_ccw(  # type: ignore[overload-overlap]
    polygon: _Pairs, *,
    casting: _Casting = "same_kind", order: _Order | None = "K",
    dtype: DTypeLike | None = None, subok: bool = True, signature: _Signature | None = None,
) -> np.bool_: ...
@overload
def is_convex_ccw(
    polygon: ArrayLike, *,
    out: _Out | None = None, axes: _Axes | None = None, casting: _Casting = "same_kind",
    order: _Order | None = "K", dtype: DTypeLike | None = None, subok: bool = True,
    signature: _Signature | None = None,
) -> NDArray[np.bool_]:
    """Whether each polygon is strictly convex with its vertices counter-clockwise.

    Decided exactly, ignoring repeated vertices (the closing one included) and
    vertices on the segment between their neighbours.
    """
